#include "data/library_database.h"
#include "data/read_connection.h"
#include "db_test_support.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <filesystem>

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

// Reads reuse their connections: each later read sees every commit and schema change made
// since, none keeps a snapshot that would hold the writer's checkpoint back, and a database
// file replaced or deleted behind the kept connections is read afresh, or fails as a read of
// a missing file always did.
TEST(ReadConnection, KeptConnectionsFollowTheDatabase)
{
    vexa::test::TempDir dir;
    auto database = open_library_database(dir.path()).value();
    auto write = [&](const std::string& sql) { database.writer->with_lock([&](Connection& db) { exec(db, sql); }); };
    auto read_int = [&](const std::string& sql) {
        auto read = open_read_connection(database.db_path, *database.writer);
        EXPECT_TRUE(read.has_value()) << (read ? "" : app_error_text(read.error()));
        return read ? query_int(*read, sql) : -1;
    };

    // A connection is told apart by a temporary table of its own.
    const std::string MARKED = "SELECT COUNT(*) FROM sqlite_temp_master WHERE name = 'marker'";
    {
        auto read = open_read_connection(database.db_path, *database.writer).value();
        exec(read, "CREATE TEMP TABLE marker (x INTEGER)");
        EXPECT_EQ(query_int(read, "SELECT COUNT(*) FROM settings"), 0);
        // A read that leaves a transaction open ends it by ending: the connection is not kept.
        exec(read, "BEGIN; SELECT COUNT(*) FROM settings;");
    }
    {
        auto read = open_read_connection(database.db_path, *database.writer).value();
        EXPECT_EQ(query_int(read, MARKED), 0) << "a fresh connection";
        exec(read, "CREATE TEMP TABLE marker (x INTEGER)");
        EXPECT_EQ(query_int(read, "SELECT COUNT(*) FROM settings"), 0);
    }
    write("INSERT INTO settings VALUES ('k', '1', 0)");
    {
        auto read = open_read_connection(database.db_path, *database.writer).value();
        EXPECT_EQ(query_int(read, MARKED), 1) << "the kept connection is reused";
        EXPECT_EQ(query_int(read, "SELECT COUNT(*) FROM settings"), 1);
    }
    // Nothing kept holds the log: a full checkpoint goes through at once.
    write("INSERT INTO settings VALUES ('k2', '2', 0)");
    database.writer->with_lock([](Connection& db) {
        EXPECT_EQ(query_int(db, "PRAGMA wal_checkpoint(TRUNCATE)"), 0) << "busy";
    });
    // A table made by the writer after the connection read the schema.
    write("CREATE TABLE later (x INTEGER); INSERT INTO later VALUES (7);");
    EXPECT_EQ(read_int("SELECT x FROM later"), 7);

    // Another database file takes the name.
    {
        vexa::test::TempDir other_dir;
        auto other = open_library_database(other_dir.path()).value();
        other.writer->with_lock([](Connection& db) {
            exec(db, "INSERT INTO settings VALUES ('a', '1', 0), ('b', '2', 0), ('c', '3', 0)");
            exec(db, "PRAGMA wal_checkpoint(TRUNCATE)");
        });
        database.writer->with_lock([](Connection& db) { exec(db, "PRAGMA wal_checkpoint(TRUNCATE)"); });
        std::filesystem::copy_file(other.db_path, database.db_path + ".new");
    }
    std::filesystem::rename(database.db_path + ".new", database.db_path);
    std::filesystem::remove(database.db_path + "-wal");
    std::filesystem::remove(database.db_path + "-shm");
    EXPECT_EQ(read_int("SELECT COUNT(*) FROM settings"), 3);

    std::filesystem::remove(database.db_path);
    auto gone = open_read_connection(database.db_path, *database.writer);
    ASSERT_FALSE(gone.has_value());
    EXPECT_EQ(app_error_text(gone.error()), "sqlite: unable to open database file");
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
