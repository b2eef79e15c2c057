/*
 * Runs SQL whose parameters are known only at run time, on top of Statement. Both runners follow
 * one path: prepare, bind in order, run, and let the local Statement finalize itself on return.
 * The first error ends the path and goes back to the caller.
 */
#include "data/sql_params.h"

#include <algorithm>
#include <vector>

#include <fmt/format.h>

#include "data/connection.h"
#include "data/statement.h"
#include "util/expected.h"

namespace vexa::data {

// The type each variant holds picks the Statement::bind overload: null, 64-bit integer or copied
// text. Parameters past params.size() stay unbound, which SQLite reads as NULL, while one value
// too many fails with "Invalid parameter index".
Result<void, AppError> bind_params(Statement& statement, std::span<const SqlParam> params)
{
    int index = 1;
    for (const auto& param : params) {
        auto bound = std::visit([&](const auto& value) { return statement.bind(index, value); }, param);
        VEXA_TRY_VOID(bound);
        ++index;
    }
    return {};
}

Result<std::int64_t, AppError> execute_with_params(
    Connection& connection, std::string_view sql, std::span<const SqlParam> params)
{
    auto statement = VEXA_TRY(Statement::prepare(connection, sql));
    VEXA_TRY_VOID(bind_params(statement, params));
    VEXA_TRY_VOID(statement.execute());
    return connection.changes();
}

Result<std::int64_t, AppError> query_int64_with_params(
    Connection& connection, std::string_view sql, std::span<const SqlParam> params)
{
    auto statement = VEXA_TRY(Statement::prepare(connection, sql));
    VEXA_TRY_VOID(bind_params(statement, params));
    // Only the first row is stepped to. The strict get() then wants an INTEGER, so a row holding
    // NULL, as MAX() gives over an empty table, is an error and not 0.
    if (VEXA_TRY(statement.step()) != Step::Row)
        return 0;
    return statement.get<std::int64_t>(0);
}

namespace {

constexpr std::size_t DELETE_CHUNK = 500;

} // namespace

// The iterator carries on across chunks, so 1100 ids run as statements of 500, 500 and 100, and an
// empty set runs none. Each chunk is its own statement: when one fails, the earlier ones have
// already run, so all-or-nothing needs a transaction around the call.
Result<void, AppError> delete_where_in(Connection& db, std::string_view table, std::string_view column,
    const std::unordered_set<std::int64_t>& ids)
{
    auto it = ids.begin();
    while (it != ids.end()) {
        std::vector<std::int64_t> chunk;
        chunk.reserve(std::min(ids.size(), DELETE_CHUNK));
        for (; it != ids.end() && chunk.size() < DELETE_CHUNK; ++it)
            chunk.push_back(*it);
        std::string placeholders;
        // Two characters an id is enough: three ids give "?,?,?", five characters.
        placeholders.reserve(chunk.size() * 2);
        for (std::size_t i = 0; i < chunk.size(); ++i)
            placeholders += i == 0 ? "?" : ",?";
        auto stmt = VEXA_TRY(Statement::prepare(
            db, fmt::format("DELETE FROM {} WHERE {} IN ({})", table, column, placeholders)));
        for (std::size_t i = 0; i < chunk.size(); ++i)
            VEXA_TRY_VOID(stmt.bind(static_cast<int>(i + 1), chunk[i]));
        VEXA_TRY_VOID(stmt.execute());
    }
    return {};
}

} // namespace vexa::data
