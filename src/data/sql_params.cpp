#include "data/sql_params.h"

#include "data/connection.h"
#include "data/statement.h"
#include "util/expected.h"

namespace vexa::data {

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
    if (VEXA_TRY(statement.step()) != Step::Row)
        return 0;
    return statement.get<std::int64_t>(0);
}

} // namespace vexa::data
