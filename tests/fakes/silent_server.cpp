/*
 * Holds a loopback port open by listening without accepting, from construction to destruction, and
 * builds URLs that point at it.
 */
#include "fakes/silent_server.h"

#include <stdexcept>

#include <arpa/inet.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vexa::test {

SilentServer::SilentServer()
{
    m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Port 0 lets the system pick a free one; getsockname then writes the chosen port back into
    // address.
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (m_fd < 0 || ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
        || ::listen(m_fd, 16) != 0
        || ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        // A constructor that throws runs no destructor, so the descriptor is closed here.
        if (m_fd >= 0)
            ::close(m_fd);
        throw std::runtime_error("no listening socket");
    }
    m_port = ntohs(address.sin_port);
}

SilentServer::~SilentServer()
{
    ::close(m_fd);
}

std::string SilentServer::url(std::string_view path) const
{
    return fmt::format("http://127.0.0.1:{}{}", m_port, path);
}

} // namespace vexa::test
