// The failure texts and log target of alternative sources. The finders and the commands fail with plain
// texts, passing a database failure on as the database's own message (without the "sqlite: "
// that an AppError's display text puts in front). Pure; any thread.
#pragma once

#include <string>
#include <string_view>

#include "data/app_error.h"

namespace vexa::backup {

// Where the subsystem's log lines go.
inline constexpr std::string_view BACKUP_LOG_TARGET = "vizuzidevadovizud_eri::backup";

// A single-row query that found no row.
inline constexpr std::string_view NO_ROW_TEXT = "Query returned no rows";
// A movie or series id without a row.
inline constexpr std::string_view NO_SUCH_TITLE_TEXT = "No such title";

// The database's own message of a store failure (the detail of any AppError).
inline std::string db_message(const data::AppError& error)
{
    return error.detail;
}

} // namespace vexa::backup
