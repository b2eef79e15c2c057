#include "data/library_database.h"
#include "data/read_connection.h"
#include "db_test_support.h"
#include "test_support.h"

#include <gtest/gtest.h>

namespace vexa::data {
namespace {

using test::exec;
using test::query_int;

TEST(ReadConnection, OpensReadOnlyWithItsSettings)
{
    vexa::test::TempDir dir;
    auto database = open_library_database(dir.path()).value();
    auto read = open_read_connection(database.db_path, *database.writer);
    ASSERT_TRUE(read.has_value());
    EXPECT_FALSE(read->shares_writer());
    EXPECT_EQ(query_int(*read, "PRAGMA busy_timeout"), 10000);
    EXPECT_EQ(query_int(*read, "PRAGMA foreign_keys"), 1);
    auto write = read->connection().execute_batch("INSERT INTO settings VALUES ('k', '1', 0)");
    ASSERT_FALSE(write.has_value());
    EXPECT_EQ(app_error_text(write.error()), "sqlite: attempt to write a readonly database");
}

TEST(ReadConnection, BadPathsOpenNothing)
{
    vexa::test::TempDir dir;
    Writer writer(open_writer_connection(":memory:").value());
    struct Case {
        std::string path;
        std::string text;
    };
    const Case cases[] = {
        { (dir.path() / "missing.db").string(), "sqlite: unable to open database file" },
        { (dir.path() / "a").string() + std::string(1, '\0') + "b.db",
            "sqlite: nul byte found in provided data at position: "
                + std::to_string(dir.path().string().size() + 2) },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto read = open_read_connection(c.path, writer);
        ASSERT_FALSE(read.has_value());
        EXPECT_EQ(read.error().kind, AppErrorKind::Database);
        EXPECT_EQ(app_error_text(read.error()), c.text);
    }
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST(ReadConnection, InMemoryDatabaseIsReadThroughTheWriter)
{
    Writer writer(open_writer_connection(":memory:").value());
    writer.with_lock([](Connection& db) { exec(db, "INSERT INTO settings VALUES ('k', '1', 0)"); });
    // Two reads in a row on one thread: each releases the writer when it ends.
    for (int i = 0; i < 2; ++i) {
        auto read = open_read_connection(MEMORY_DATABASE_PATH, writer);
        ASSERT_TRUE(read.has_value());
        EXPECT_TRUE(read->shares_writer());
        EXPECT_EQ(query_int(*read, "SELECT COUNT(*) FROM settings"), 1);
    }
}

} // namespace
} // namespace vexa::data
