// Reading catalogue rows (channels, movies, series) into records. Columns are looked up by name,
// so any SELECT that yields the record's column names maps, in any order and with extra columns.
// Runs on the caller's thread with the caller's connection (a read connection, or the writer
// while its lock is held).
#pragma once

#include "data/app_error.h"
#include "data/catalogue.h"
#include "util/expected.h"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace vexa::data {

class Connection;
class Statement;

// The current row; the first column of the wrong storage class fails it (except `tmdb`).
[[nodiscard]] Result<Channel, AppError> map_channel_row(const Statement& row);
[[nodiscard]] Result<Vod, AppError> map_vod_row(const Statement& row);
[[nodiscard]] Result<Series, AppError> map_series_row(const Statement& row);

// One record by row id; nothing when no row has it (a hidden channel is still found).
[[nodiscard]] Result<std::optional<Channel>, AppError> load_channel_row(
    Connection& db, std::int64_t id);
[[nodiscard]] Result<std::optional<Vod>, AppError> load_vod_row(Connection& db, std::int64_t id);
[[nodiscard]] Result<std::optional<Series>, AppError> load_series_row(Connection& db, std::int64_t id);

// The column as optional text; nothing when it is missing or not text.
std::optional<std::string> row_get_or_default(const Statement& row, std::string_view column);

} // namespace vexa::data
