// A live channel on 127.0.0.1 for recording tests: every GET streams the given MPEG-TS bytes
// in paced pieces, looping, for as long as the script says (for ever by default), or answers
// an error status or an empty body. The script can be changed and the stream paused from
// any thread while the server runs; the server stops in its destructor.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace vexa::test {

struct StreamScript {
    int status = 200; // anything else is answered with an empty body
    // 200 only: the bytes each connection delivers before it closes; 0 streams for ever.
    std::size_t bytes_per_connection = 0;
    bool empty_body = false; // 200 with nothing in it
    std::size_t piece_bytes = 16'384;
    std::chrono::milliseconds pause { 40 }; // between pieces
};

class FakeStreamServer {
public:
    explicit FakeStreamServer(std::string ts_bytes);
    ~FakeStreamServer();
    FakeStreamServer(const FakeStreamServer&) = delete;
    FakeStreamServer& operator=(const FakeStreamServer&) = delete;

    // "http://127.0.0.1:PORT" followed by `path`.
    std::string url(std::string_view path) const;

    void set_script(StreamScript script);
    // While paused, open connections stay open and send nothing.
    void set_paused(bool paused);
    // Requests received so far.
    std::size_t requests() const;
    // Called as each request arrives, before it is answered.
    void on_request(std::function<void()> hook);

    struct State;

private:
    std::shared_ptr<State> m_state;
};

} // namespace vexa::test
