/*
 * Lets a test block on answers that arrive through callbacks. make_call plants a callback that
 * appends to the shared state and signals it, and the waits check that list again after each
 * signal. invoke_and_wait joins both for a single call.
 */
#include "fakes/call_recorder.h"

#include <stdexcept>

namespace vexa::test {

// The JSON string "gone" comes back without its quotes, while an object comes back as compact
// JSON. Text that is not JSON throws from the parse.
std::string RecordedAnswer::text() const
{
    auto parsed = value();
    return parsed.is_string() ? parsed.get<std::string>() : parsed.dump();
}

commands::Call CallRecorder::make_call(
    std::string name, nlohmann::json args, commands::CallContext context, std::string tag)
{
    // Must come before the move below, which empties name.
    if (tag.empty())
        tag = name;
    commands::Call call;
    call.name = std::move(name);
    call.args = std::move(args);
    call.context = std::move(context);
    call.answer = std::make_shared<commands::Answer>([state = m_state, tag](bool ok, std::string text) {
        std::lock_guard lock(state->mutex);
        state->answers.push_back({ tag, RecordedAnswer { ok, std::move(text) } });
        state->changed.notify_all();
    });
    return call;
}

bool CallRecorder::wait_for(std::size_t count, std::chrono::milliseconds timeout)
{
    std::unique_lock lock(m_state->mutex);
    // Counts answers since the recorder was made, so earlier ones count too.
    return m_state->changed.wait_for(lock, timeout, [&] { return m_state->answers.size() >= count; });
}

std::optional<RecordedAnswer> CallRecorder::wait_answer(
    const std::string& tag, std::chrono::milliseconds timeout)
{
    std::unique_lock lock(m_state->mutex);
    std::optional<RecordedAnswer> found;
    m_state->changed.wait_for(lock, timeout, [&] {
        // The oldest answer under a tag wins, so calls that share a tag need wait_for instead.
        for (const auto& [answer_tag, answer] : m_state->answers) {
            if (answer_tag == tag) {
                found = answer;
                return true;
            }
        }
        return false;
    });
    return found;
}

std::vector<std::string> CallRecorder::order() const
{
    std::lock_guard lock(m_state->mutex);
    std::vector<std::string> tags;
    for (const auto& entry : m_state->answers)
        tags.push_back(entry.first);
    return tags;
}

RecordedAnswer invoke_and_wait(
    const commands::CommandTable& table, std::string name, nlohmann::json args, commands::CallContext context)
{
    CallRecorder recorder;
    std::string tag = name;
    commands::invoke_command(table, recorder.make_call(std::move(name), std::move(args), std::move(context)));
    auto answer = recorder.wait_answer(tag);
    if (!answer)
        throw std::runtime_error("no answer for " + tag);
    return *answer;
}

} // namespace vexa::test
