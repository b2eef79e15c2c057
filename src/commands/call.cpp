#include "commands/call.h"

#include <mutex>
#include <optional>

namespace vexa::commands {

struct Answer::Impl {
    mutable std::mutex mutex;
    std::optional<AnswerFn> fn; // empty once answered
};

Answer::Answer(AnswerFn fn)
    : m_impl(std::make_unique<Impl>())
{
    m_impl->fn.emplace(std::move(fn));
}

Answer::~Answer()
{
    try {
        if (!answered())
            fail(Json(UNANSWERED_TEXT));
    } catch (...) {
        // The shell's answer function failed; nothing is left to tell.
    }
}

namespace {

// Takes the answer function out under the lock, so that it runs outside it exactly once.
std::optional<AnswerFn> take(std::mutex& mutex, std::optional<AnswerFn>& slot)
{
    std::lock_guard lock(mutex);
    std::optional<AnswerFn> out = std::move(slot);
    slot.reset();
    return out;
}

template <typename JsonType> std::optional<std::string> dump_strict(const JsonType& value, std::string& error)
{
    try {
        return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
    } catch (const std::exception& e) {
        error = e.what();
        return std::nullopt;
    }
}

} // namespace

void Answer::ok(const Json& value)
{
    std::string error;
    if (auto text = dump_strict(value, error))
        ok_text(std::move(*text));
    else
        fail(Json(error));
}

void Answer::ok(const OrderedJson& value)
{
    std::string error;
    if (auto text = dump_strict(value, error))
        ok_text(std::move(*text));
    else
        fail(Json(error));
}

void Answer::ok_text(std::string json_text)
{
    if (auto fn = take(m_impl->mutex, m_impl->fn))
        (*fn)(true, std::move(json_text));
}

void Answer::fail(const Json& value)
{
    std::string error;
    auto text = dump_strict(value, error);
    if (!text) {
        // A rejection text that is not UTF-8 is replaced, never lost.
        text = value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    }
    if (auto fn = take(m_impl->mutex, m_impl->fn))
        (*fn)(false, std::move(*text));
}

bool Answer::answered() const
{
    std::lock_guard lock(m_impl->mutex);
    return !m_impl->fn.has_value();
}

} // namespace vexa::commands
