// A small HTTP/1.1 file server on 127.0.0.1 for the player suites: serves one folder, one
// request per connection, and remembers every request's headers. Enough for libmpv's HLS
// and plain reads; nothing else listens.
#pragma once

#include <algorithm>
#include <atomic>
#include <cctype>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "test_support.h"

namespace vexa::test {

// One thread accepts, and each connection gets a thread that reads one request, records it,
// answers and closes. m_mutex guards the records, which the test reads while those threads add to
// them.
class LoopbackFileServer {
public:
    struct Request {
        // The target as it was sent, query included and nothing decoded.
        std::string path;
        std::multimap<std::string, std::string> headers; // names in lower case
    };

    explicit LoopbackFileServer(std::filesystem::path root)
        : m_root(std::move(root))
    {
        m_listener = socket(AF_INET, SOCK_STREAM, 0);
        int yes = 1;
        setsockopt(m_listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        // Zeroed, so the port asked for is 0: the kernel picks a free one, and getsockname below
        // tells which.
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
            || listen(m_listener, 16) != 0)
            throw std::runtime_error("loopback server: cannot listen");
        socklen_t length = sizeof address;
        getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length);
        m_port = ntohs(address.sin_port);
        // Started last: serve() needs the listening socket, and a throw above with the thread
        // already running would end the process.
        m_thread = std::thread([this] { serve(); });
    }

    ~LoopbackFileServer()
    {
        // The order matters: the shutdown wakes the accept loop, and once that thread is joined
        // nothing adds to m_workers while the loop below walks it.
        m_stopping = true;
        shutdown(m_listener, SHUT_RDWR);
        close(m_listener);
        m_thread.join();
        for (auto& worker : m_workers)
            worker.join();
    }

    std::string url(const std::string& path) const
    {
        return "http://127.0.0.1:" + std::to_string(m_port) + path;
    }

    std::vector<Request> requests()
    {
        std::lock_guard lock(m_mutex);
        return m_requests;
    }

private:
    void serve()
    {
        while (!m_stopping) {
            int client = accept(m_listener, nullptr, nullptr);
            if (client < 0)
                return;
            std::lock_guard lock(m_mutex);
            m_workers.emplace_back([this, client] { answer(client); });
        }
    }

    void answer(int client)
    {
        std::string head;
        char buffer[4096];
        // A head may arrive in pieces, so reading goes on until the blank line that ends it or
        // until the client closes.
        while (head.find("\r\n\r\n") == std::string::npos) {
            auto got = recv(client, buffer, sizeof buffer, 0);
            if (got <= 0)
                break;
            head.append(buffer, static_cast<std::size_t>(got));
        }
        Request request = parse(head);
        {
            // Recorded before the reply goes out, so a test that has its answer finds the request
            // in requests(). Paths answered with 404 are recorded too.
            std::lock_guard lock(m_mutex);
            m_requests.push_back(request);
        }
        // The leading slash must go, or the path would be absolute and replace m_root. The query
        // goes as well: in "/a.ts?x=1" the mark is at 5, so 4 characters from index 1 give "a.ts".
        // Without a query the count is huge and substr stops at the end.
        auto file = m_root / request.path.substr(1, request.path.find('?') - 1);
        std::string body, status = "200 OK";
        if (request.path.find("..") != std::string::npos || !std::filesystem::is_regular_file(file))
            status = "404 Not Found";
        else
            body = read_file(file);
        std::string type = file.extension() == ".m3u8" ? "application/vnd.apple.mpegurl" : "video/mp2t";
        std::string reply = "HTTP/1.1 " + status + "\r\nContent-Type: " + type
            + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
        for (std::size_t sent = 0; sent < reply.size();) {
            // send may take only part of the reply, so the next turn goes on from there.
            // MSG_NOSIGNAL makes a client that hung up an error here, not a SIGPIPE that ends the
            // test process.
            auto put = send(client, reply.data() + sent, reply.size() - sent, MSG_NOSIGNAL);
            if (put <= 0)
                break;
            sent += static_cast<std::size_t>(put);
        }
        close(client);
    }

    static Request parse(const std::string& head)
    {
        Request request;
        std::size_t line_end = head.find("\r\n");
        std::string first = head.substr(0, line_end);
        auto space = first.find(' ');
        // Takes what lies between the first and the last space: in "GET /a.ts HTTP/1.1" they are
        // at 3 and 9, so 5 characters from index 4 give "/a.ts".
        request.path = first.substr(space + 1, first.rfind(' ') - space - 1);
        for (std::size_t start = line_end + 2; start < head.size();) {
            auto end = head.find("\r\n", start);
            if (end == std::string::npos || end == start)
                break;
            std::string line = head.substr(start, end - start);
            auto colon = line.find(':');
            if (colon != std::string::npos) {
                std::string name = line.substr(0, colon);
                std::transform(
                    name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
                auto value = line.substr(colon + 1);
                // An empty or all-space value gives npos here, which erases it whole.
                value.erase(0, value.find_first_not_of(' '));
                request.headers.emplace(name, value);
            }
            start = end + 2;
        }
        return request;
    }

    std::filesystem::path m_root;
    int m_listener = -1;
    int m_port = 0;
    std::atomic<bool> m_stopping = false;
    std::thread m_thread;
    std::mutex m_mutex;
    std::vector<std::thread> m_workers;
    std::vector<Request> m_requests;
};

} // namespace vexa::test
