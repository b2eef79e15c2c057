// One call from the page: a command name, its JSON arguments and the channel that takes
// exactly one answer. A call is moved from the bridge into the dispatcher, then into its
// handler (or that handler's task); it may be answered from any thread.
#pragma once

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

namespace vexa::commands {

class StateRegistry;
class EventSink;

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

// Receives the one answer of a call. ok: the text is the JSON of the result; !ok: the text
// is the JSON of the rejection (a string or an error record with a "message" field).
// It runs on the thread that answers, so it must only hand the text on (to the main loop,
// a socket, a promise) and return.
using AnswerFn = std::move_only_function<void(bool ok, std::string json_text)>;

// The text a call is rejected with when it is dropped without an answer.
inline constexpr const char* UNANSWERED_TEXT = "the command ended without an answer";

// The answer channel: thread-safe and answered at most once. A second answer is ignored.
// When the last owner drops a call that was never answered, the destructor rejects it with
// UNANSWERED_TEXT, so the page's promise never hangs.
class Answer {
public:
    explicit Answer(AnswerFn fn);
    ~Answer();
    Answer(const Answer&) = delete;
    Answer& operator=(const Answer&) = delete;

    // Writing the value can fail only for text that is not UTF-8; the call is then
    // rejected with the JSON writer's description instead.
    void ok(const Json& value);
    void ok(const OrderedJson& value);
    void ok_text(std::string json_text);
    void fail(const Json& value);
    bool answered() const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

// What a handler gets besides its arguments.
struct CallContext {
    StateRegistry* states = nullptr; // shared state objects registered at setup
    EventSink* events = nullptr; // events to the page
    std::string window_label; // the calling page's window ("main"), empty when headless
};

struct Call {
    std::string name;
    Json args = Json::object();
    bool bytes_payload = false; // the shell delivered raw bytes instead of JSON
    std::shared_ptr<Answer> answer;
    CallContext context;
};

} // namespace vexa::commands
