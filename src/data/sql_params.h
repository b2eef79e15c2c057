// Values bound to numbered placeholders (?1, ?2, ...) of statements whose shape depends on a
// request, and the one-statement runner built on them. Use on the thread that holds the
// connection.
#pragma once

#include "data/app_error.h"
#include "util/expected.h"

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <variant>

namespace vexa::data {

class Connection;
class Statement;

// A value for one placeholder; params[0] binds ?1. Null binds SQL NULL.
using SqlParam = std::variant<std::nullptr_t, std::int64_t, std::string>;

[[nodiscard]] Result<void, AppError> bind_params(
    Statement& statement, std::span<const SqlParam> params);

// Prepares and runs one statement; answers the number of rows it changed.
[[nodiscard]] Result<std::int64_t, AppError> execute_with_params(
    Connection& connection, std::string_view sql, std::span<const SqlParam> params);

// Prepares and runs one query; answers the first column of its first row as an integer, 0 when
// it gives no row (counts).
[[nodiscard]] Result<std::int64_t, AppError> query_int64_with_params(
    Connection& connection, std::string_view sql, std::span<const SqlParam> params);

// "DELETE FROM {table} WHERE {column} IN (...)" in chunks of 500 ids. The names are the
// stores' own, never outside input.
[[nodiscard]] Result<void, AppError> delete_where_in(Connection& db, std::string_view table,
    std::string_view column, const std::unordered_set<std::int64_t>& ids);

} // namespace vexa::data
