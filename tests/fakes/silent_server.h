// A server on 127.0.0.1 that takes every connection and never answers: a socket that listens
// and never accepts (the system completes the handshakes), so a client waits on its request
// until its own timeout or the server's end. Any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vexa::test {

class SilentServer {
public:
    // Throws when no loopback socket can listen.
    SilentServer();
    ~SilentServer();
    SilentServer(const SilentServer&) = delete;
    SilentServer& operator=(const SilentServer&) = delete;

    std::uint16_t port() const { return m_port; }
    // "http://127.0.0.1:PORT" followed by `path`.
    std::string url(std::string_view path) const;

private:
    int m_fd = -1;
    std::uint16_t m_port = 0;
};

} // namespace vexa::test
