/*
 * Tests the shared writer connection and the transactions on it. Code reaches the connection by
 * taking the lock, by passing a function to with_lock, or by beginning a transaction, which is
 * undone unless commit is called. Most checks insert settings rows and then count them, either
 * through a separate read connection, which sees committed rows, or on the writer itself.
 */
#include "util/expected.h"
#include "data/library_database.h"
#include "data/read_connection.h"
#include "data/statement.h"
#include "data/transaction.h"
#include "data/writer.h"
#include "db_test_support.h"
#include "test_support.h"

#include <gtest/gtest.h>
#include <latch>
#include <stdexcept>
#include <thread>

namespace vexa::data {
namespace {

using test::exec;
using test::query_int;

// The folder must outlive the returned database, so tests declare the folder first.
LibraryDatabase open_in(const vexa::test::TempDir& dir)
{
    auto database = open_library_database(dir.path());
    EXPECT_TRUE(database.has_value());
    return std::move(*database);
}

// A plain INSERT, so a key that already exists is an error rather than an update; the transaction
// test relies on that to make a statement fail.
Result<void, AppError> insert_setting(Connection& db, const std::string& key)
{
    auto stmt = Statement::prepare(db, "INSERT INTO settings (key, value, updated_at) VALUES (?1, '1', 0)");
    if (!stmt)
        return std::unexpected(stmt.error());
    if (auto bound = stmt->bind(1, key); !bound)
        return bound;
    return stmt->execute();
}

std::int64_t settings_count(LibraryDatabase& database)
{
    auto read = open_read_connection(database.db_path, *database.writer);
    EXPECT_TRUE(read.has_value());
    return query_int(*read, "SELECT COUNT(*) FROM settings");
}

TEST(Writer, TwoThreadsWritingAtOnceBothSucceed)
{
    vexa::test::TempDir dir;
    LibraryDatabase database = open_in(dir);
    constexpr int PER_THREAD = 200;
    // Neither thread starts its loop until both have arrived, so the writes really overlap.
    std::latch start(2);
    // The tag keeps the keys apart (a0 to a199, b0 to b199), so no insert can fail as a duplicate.
    // Each thread has its own flag, which therefore needs no lock.
    auto writer_thread = [&](char tag, bool& all_ok) {
        start.arrive_and_wait();
        for (int i = 0; i < PER_THREAD; ++i) {
            // The lock is taken per statement, so the two threads interleave.
            auto done = database.writer->with_lock(
                [&](Connection& db) { return insert_setting(db, tag + std::to_string(i)); });
            all_ok = all_ok && done.has_value();
        }
    };
    bool a_ok = true;
    bool b_ok = true;
    {
        // A jthread copies its arguments, so std::ref is needed to reach the flags. Both threads
        // are joined at the end of the block, before the flags are read.
        std::jthread a(writer_thread, 'a', std::ref(a_ok));
        std::jthread b(writer_thread, 'b', std::ref(b_ok));
    }
    EXPECT_TRUE(a_ok);
    EXPECT_TRUE(b_ok);
    EXPECT_EQ(settings_count(database), 2 * PER_THREAD);
}

TEST(Writer, HolderThatThrowsLeavesTheConnectionUsable)
{
    vexa::test::TempDir dir;
    LibraryDatabase database = open_in(dir);
    EXPECT_THROW(database.writer->with_lock([](Connection& db) {
        // Begun with plain SQL, so no Transaction object is there to roll it back when the
        // exception leaves the function.
        exec(db, "BEGIN");
        (void)insert_setting(db, "half-done");
        throw std::runtime_error("holder failed");
    }),
        std::runtime_error);

    auto lock = database.writer->lock();
    EXPECT_FALSE(lock.connection().in_transaction());
    ASSERT_TRUE(insert_setting(lock, "next").has_value());
    // Counted on the writer's own connection, which would see the row even if it were still
    // uncommitted.
    EXPECT_EQ(query_int(lock, "SELECT COUNT(*) FROM settings WHERE key = 'half-done'"), 0);
}

TEST(Transaction, CommitsOnlyWhenAsked)
{
    vexa::test::TempDir dir;
    LibraryDatabase database = open_in(dir);
    {
        auto transaction = Transaction::begin(*database.writer).value();
        // Succeeds, but the block ends without a commit, so the row must not last.
        ASSERT_TRUE(insert_setting(transaction, "dropped").has_value());
        // Reads don't wait for the writer: they see the last commit.
        EXPECT_EQ(settings_count(database), 0);
    }
    {
        auto transaction = Transaction::begin(*database.writer).value();
        ASSERT_TRUE(insert_setting(transaction, "kept-1").has_value());
        ASSERT_TRUE(insert_setting(transaction, "kept-2").has_value());
        ASSERT_TRUE(transaction.commit().has_value());
    }
    {
        // A failing statement: the caller returns early and the whole transaction is undone.
        auto transaction = Transaction::begin(*database.writer).value();
        ASSERT_TRUE(insert_setting(transaction, "undone").has_value());
        // kept-1 was committed by the block above, so this insert fails. The row "undone" was fine
        // by itself and must go as well.
        EXPECT_FALSE(insert_setting(transaction, "kept-1").has_value());
    }
    EXPECT_EQ(settings_count(database), 2);

    // The lock is free again, and a transaction can run under a lock the caller holds.
    auto lock = database.writer->lock();
    // Declared after the lock, so it is destroyed first, while the lock is still held.
    auto transaction = Transaction::begin(lock).value();
    ASSERT_TRUE(insert_setting(transaction, "under-lock").has_value());
    ASSERT_TRUE(transaction.commit().has_value());
    // A second commit has nothing to commit and must report an error.
    EXPECT_FALSE(transaction.commit().has_value());
    EXPECT_EQ(query_int(lock, "SELECT COUNT(*) FROM settings"), 3);
}

} // namespace
} // namespace vexa::data
