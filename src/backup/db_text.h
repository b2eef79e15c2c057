// Statements of alternative sources with their failures as plain texts: the database's own
// message, as the finders pass it on. Header-only helpers over data::Statement; the thread
// that holds the connection.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "backup/backup_error.h"
#include "data/statement.h"
#include "util/expected.h"

namespace vexa::backup {

template <typename T> Result<T, std::string> db_text(Result<T, data::AppError> result)
{
    if (!result)
        return std::unexpected(db_message(result.error()));
    if constexpr (!std::is_void_v<T>)
        return std::move(*result);
    else
        return {};
}

// The statement prepared with the values bound to ?1, ?2, …
template <typename... Values>
Result<data::Statement, std::string> bound_statement(
    data::Connection& db, std::string_view sql, const Values&... values)
{
    auto stmt = VEXA_TRY(db_text(data::Statement::prepare(db, sql)));
    VEXA_TRY_VOID(db_text(stmt.bind_all(values...)));
    return stmt;
}

// The statement on its first row; NO_ROW_TEXT when it gives none.
template <typename... Values>
Result<data::Statement, std::string> single_row(
    data::Connection& db, std::string_view sql, const Values&... values)
{
    auto stmt = VEXA_TRY(bound_statement(db, sql, values...));
    if (VEXA_TRY(db_text(stmt.step())) != data::Step::Row)
        return std::unexpected(std::string(NO_ROW_TEXT));
    return stmt;
}

template <typename T> Result<T, std::string> column(const data::Statement& row, int index)
{
    return db_text(row.get<T>(index));
}

} // namespace vexa::backup
