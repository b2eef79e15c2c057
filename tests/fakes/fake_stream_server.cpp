#include "fakes/fake_stream_server.h"

#include <atomic>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <httplib.h>

namespace vexa::test {

struct FakeStreamServer::State {
    std::string bytes;
    httplib::Server server;
    std::thread thread;
    int port = 0;
    std::atomic<bool> stopping = false;
    std::atomic<bool> paused = false;
    std::atomic<std::size_t> requests = 0;
    mutable std::mutex mutex;
    StreamScript script; // inside mutex
    std::function<void()> hook; // inside mutex
};

FakeStreamServer::FakeStreamServer(std::string ts_bytes)
    : m_state(std::make_shared<State>())
{
    if (ts_bytes.empty())
        throw std::runtime_error("the stream needs bytes");
    m_state->bytes = std::move(ts_bytes);
    State* state = m_state.get();
    state->server.Get(R"(/.*)", [state](const httplib::Request&, httplib::Response& response) {
        StreamScript script;
        std::function<void()> hook;
        {
            std::lock_guard lock(state->mutex);
            script = state->script;
            hook = state->hook;
        }
        ++state->requests;
        if (hook)
            hook();
        if (script.status != 200) {
            response.status = script.status;
            return;
        }
        if (script.empty_body) {
            response.set_content("", "video/mp2t");
            return;
        }
        auto sent = std::make_shared<std::size_t>(0);
        response.set_chunked_content_provider(
            "video/mp2t", [state, script, sent](std::size_t, httplib::DataSink& sink) {
                if (state->stopping)
                    return false;
                if (state->paused) {
                    std::this_thread::sleep_for(script.pause);
                    return true;
                }
                if (script.bytes_per_connection > 0 && *sent >= script.bytes_per_connection) {
                    sink.done();
                    return true;
                }
                std::size_t piece = script.piece_bytes;
                if (script.bytes_per_connection > 0)
                    piece = std::min(piece, script.bytes_per_connection - *sent);
                const std::size_t at = *sent % state->bytes.size();
                piece = std::min(piece, state->bytes.size() - at);
                if (*sent > 0)
                    std::this_thread::sleep_for(script.pause);
                if (!sink.write(state->bytes.data() + at, piece))
                    return false;
                *sent += piece;
                return true;
            });
    });
    state->server.new_task_queue = [] { return new httplib::ThreadPool(8); };
    state->port = state->server.bind_to_any_port("127.0.0.1");
    if (state->port <= 0)
        throw std::runtime_error("the stream server cannot listen");
    state->thread = std::thread([state] { state->server.listen_after_bind(); });
    while (!state->server.is_running())
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

FakeStreamServer::~FakeStreamServer()
{
    m_state->stopping = true;
    m_state->server.stop();
    if (m_state->thread.joinable())
        m_state->thread.join();
}

std::string FakeStreamServer::url(std::string_view path) const
{
    return "http://127.0.0.1:" + std::to_string(m_state->port) + std::string(path);
}

void FakeStreamServer::set_script(StreamScript script)
{
    std::lock_guard lock(m_state->mutex);
    m_state->script = script;
}

void FakeStreamServer::set_paused(bool paused)
{
    m_state->paused = paused;
}

std::size_t FakeStreamServer::requests() const
{
    return m_state->requests;
}

void FakeStreamServer::on_request(std::function<void()> hook)
{
    std::lock_guard lock(m_state->mutex);
    m_state->hook = std::move(hook);
}

} // namespace vexa::test
