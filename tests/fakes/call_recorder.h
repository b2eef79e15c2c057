// The shell's side of calls, for tests: builds calls whose answers are recorded and waits
// for them with a deadline. Answers may arrive on any thread.
#pragma once

#include "commands/call.h"
#include "commands/dispatcher.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace vexa::test {

struct RecordedAnswer {
    bool ok = false;
    std::string json_text;

    nlohmann::json value() const { return nlohmann::json::parse(json_text); }
    // The rejection as the page shows it: a string's text, or the JSON of a record.
    std::string text() const;
};

// For waits on answers: generous, since a busy machine runs a command (a password hash, an
// import) many times slower, and a wait ends as soon as its answer comes anyway.
inline constexpr std::chrono::milliseconds ANSWER_CEILING = std::chrono::seconds(180);

// Records the answers of any number of calls, in the order they arrive.
class CallRecorder {
public:
    // A call whose answer is recorded under `tag` (by default its name).
    commands::Call make_call(std::string name, nlohmann::json args = nlohmann::json::object(),
        commands::CallContext context = {}, std::string tag = {});

    // Waits until `count` answers arrived in all; false when the deadline passed first.
    bool wait_for(std::size_t count, std::chrono::milliseconds timeout = ANSWER_CEILING);

    // Waits for the answer recorded under the tag.
    std::optional<RecordedAnswer> wait_answer(
        const std::string& tag, std::chrono::milliseconds timeout = ANSWER_CEILING);

    // The tags in the order their answers arrived.
    std::vector<std::string> order() const;

private:
    // Shared with the calls' answer functions, which may outlive the recorder.
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        std::vector<std::pair<std::string, RecordedAnswer>> answers;
    };
    std::shared_ptr<State> m_state = std::make_shared<State>();
};

// Calls a command through the table as the shell does and waits for its answer.
RecordedAnswer invoke_and_wait(const commands::CommandTable& table, std::string name,
    nlohmann::json args = nlohmann::json::object(), commands::CallContext context = {});

} // namespace vexa::test
