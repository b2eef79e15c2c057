// A loopback HTTP server in a child process, for benchmarks whose memory figures must be the
// measured code's own and not the server's. Fork it before the benchmark starts any thread.
#pragma once

#include <csignal>
#include <cstdint>
#include <functional>

#include <sys/wait.h>
#include <unistd.h>

#include "fakes/fake_http_server.h"

namespace vexa::bench {

// Forks a child that builds its routes with `setup` and serves until it is ended; answers
// the port (0 when the child did not start) and sets `child`.
inline std::uint16_t serve_in_child(const std::function<void(test::FakeHttpServer&)>& setup, pid_t& child)
{
    int port_pipe[2];
    if (pipe(port_pipe) != 0)
        return 0;
    child = fork();
    if (child == 0) {
        close(port_pipe[0]);
        test::FakeHttpServer server;
        setup(server);
        const std::uint16_t port = server.port();
        (void)!write(port_pipe[1], &port, sizeof port);
        while (true)
            pause();
    }
    close(port_pipe[1]);
    std::uint16_t port = 0;
    if (child < 0 || read(port_pipe[0], &port, sizeof port) != sizeof port)
        port = 0;
    close(port_pipe[0]);
    return port;
}

inline void end_child(pid_t child)
{
    kill(child, SIGTERM);
    waitpid(child, nullptr, 0);
}

} // namespace vexa::bench
