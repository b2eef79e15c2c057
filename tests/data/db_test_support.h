// Small helpers for the data tests: raw statements on a connection and one-value queries.
#pragma once

#include "data/connection.h"
#include "data/statement.h"

#include <cstdint>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>

namespace vexa::test {

using data::app_error_text;
using data::AppError;
using data::Connection;
using data::OpenMode;
using data::Statement;
using data::Step;

inline Connection open_raw(const std::filesystem::path& path)
{
    auto connection = Connection::open(path.string(), OpenMode::ReadWriteCreate);
    EXPECT_TRUE(connection.has_value()) << (connection ? "" : app_error_text(connection.error()));
    return std::move(*connection);
}

inline void exec(Connection& db, const std::string& sql)
{
    auto done = db.execute_batch(sql);
    ASSERT_TRUE(done.has_value()) << sql << ": " << app_error_text(done.error());
}

// The first column of the first row as an integer (0 when there is no row).
inline std::int64_t query_int(Connection& db, const std::string& sql)
{
    auto stmt = Statement::prepare(db, sql);
    EXPECT_TRUE(stmt.has_value()) << sql << ": " << (stmt ? "" : app_error_text(stmt.error()));
    if (!stmt)
        return 0;
    auto step = stmt->step();
    EXPECT_TRUE(step.has_value()) << sql;
    if (!step || *step != Step::Row)
        return 0;
    return stmt->int64(0);
}

} // namespace vexa::test
