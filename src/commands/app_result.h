// Store results inside a command handler: app_result turns an AppError into the rejection the
// page receives ("sqlite: {}", "io: {}" or the message), so a handler that reads its
// arguments with VEXA_TRY can take store results the same way:
//     auto rows = VEXA_TRY(app_result(read_rows(db)));
// Any thread.
#pragma once

#include <expected>
#include <type_traits>
#include <utility>

#include "commands/respond.h"
#include "data/app_error.h"
#include "util/expected.h"

namespace vexa::commands {

template <typename T> CommandResult<T> app_result(Result<T, data::AppError>&& result)
{
    if (!result)
        return std::unexpected(app_error_to_ipc(result.error()));
    if constexpr (std::is_void_v<T>)
        return {};
    else
        return std::move(*result);
}

} // namespace vexa::commands
