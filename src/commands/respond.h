// Answering a call from a handler's result. A handler is written as a function
//     CommandResult<T> name(Call& call)
// that reads its parameters with VEXA_TRY (args.h), does its work and returns a value or
// a rejection; answer_with<name> is then its table entry's handler. Any thread.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "commands/call.h"
#include "data/app_error.h"
#include "util/expected.h"
#include "util/json_read.h"

namespace vexa::commands {

// The rejection is the JSON value the page receives: a string, or an error record with a
// "message" field.
template <typename T> using CommandResult = Result<T, Json>;

// The rejection of an AppError: "sqlite: {}", "io: {}" or the message itself, as a string.
inline Json app_error_to_ipc(const data::AppError& error)
{
    return Json(data::app_error_text(error));
}

// How a handler's error becomes the rejection: AppError by its text, a Json as it stands,
// anything else through its to_json (an error record with a "message" field).
inline Json rejection_json(const data::AppError& error)
{
    return app_error_to_ipc(error);
}
template <typename E>
requires(!std::is_same_v<std::remove_cvref_t<E>, data::AppError>) Json rejection_json(E&& error)
{
    return Json(std::forward<E>(error));
}

// An answer already written as JSON text, for lists large enough that building a document
// first would cost more than the query.
struct JsonText {
    std::string text;
};

namespace detail {

template <typename T> void answer_value(Answer& answer, T&& value)
{
    using Plain = std::remove_cvref_t<T>;
    if constexpr (std::is_same_v<Plain, JsonText>) {
        answer.ok_text(std::move(value.text));
    } else if constexpr (std::is_same_v<Plain, Json> || std::is_same_v<Plain, OrderedJson>) {
        answer.ok(value);
    } else if constexpr (util::IS_OPTIONAL<Plain>) {
        if (value)
            answer_value(answer, *std::forward<T>(value));
        else
            answer.ok(Json(nullptr));
    } else {
        answer.ok(Json(std::forward<T>(value)));
    }
}

} // namespace detail

// Success: the value's JSON (null for void and for an absent optional). Failure: the
// rejection as it stands.
template <typename T, typename E> void answer_result(Call& call, Result<T, E>&& result)
{
    if (!result) {
        call.answer->fail(rejection_json(std::move(result).error()));
        return;
    }
    if constexpr (std::is_void_v<T>)
        call.answer->ok(Json(nullptr));
    else
        detail::answer_value(*call.answer, std::move(*result));
}

// The table handler for a handler written as a function returning a result.
template <auto Fn> void answer_with(Call& call)
{
    answer_result(call, Fn(call));
}

} // namespace vexa::commands
