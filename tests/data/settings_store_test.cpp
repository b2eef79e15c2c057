/*
 * Tests storing and loading settings against a real library database in a temporary folder. Writes
 * go through the writer's lock, while reads open a fresh read connection, so a value that comes
 * back has been through the database. Rows that the store itself wouldn't write are put in with
 * plain SQL.
 */
#include "data/library_database.h"
#include "data/read_connection.h"
#include "data/settings_store.h"
#include "db_test_support.h"
#include "test_support.h"
#include "util/unix_time.h"

#include <gtest/gtest.h>

namespace vexa::data {
namespace {

using test::exec;
using test::query_int;

class SettingsStore : public ::testing::Test {
protected:
    // Declared before m_db, which opens its files in this folder; the reverse destruction order
    // then drops the database before the folder.
    vexa::test::TempDir m_dir;
    LibraryDatabase m_db = open_library_database(m_dir.path()).value();

    // An error can't pass for a missing key: value() unwraps both results, so nullopt means that
    // nothing is stored under the key.
    std::optional<std::string> read(std::string_view key)
    {
        auto read = open_read_connection(m_db.db_path, *m_db.writer).value();
        return load_setting(read, key).value();
    }
    void store(std::string_view key, std::string_view value)
    {
        auto lock = m_db.writer->lock();
        // A failed ASSERT leaves this helper only; the calling test goes on.
        ASSERT_TRUE(store_setting(lock, key, value).has_value());
    }
};

TEST_F(SettingsStore, KeepsAnyTextPerKey)
{
    struct Case {
        std::string key;
        std::string value;
    };
    const Case cases[] = {
        { "app", R"({"theme":"dark","autoSyncHours":6})" },
        { "activePlaylistId", "3" },
        { "null-valued", "null" },
        { "", R"("empty key")" },
        { "broken", "{not json" }, // stored as given: the store never parses values
        { "opensubtitles.saved.movie:1", "[]" },
    };
    // Everything is written before the first read, so a write that disturbed another key's value
    // would be noticed.
    for (const auto& c : cases)
        store(c.key, c.value);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(read(c.key), c.value);
    }
    EXPECT_EQ(read("never-stored"), std::nullopt);
}

TEST_F(SettingsStore, SecondWriteReplacesValueAndTime)
{
    store("app", "1");
    // With the time forced to 0, a second write that kept the old time would fall below before and
    // fail.
    m_db.writer->with_lock([](Connection& db) { exec(db, "UPDATE settings SET updated_at = 0"); });
    const std::int64_t before = util::now_unix_ms();
    store("app", "2");
    const std::int64_t after = util::now_unix_ms();

    EXPECT_EQ(read("app"), "2");
    auto lock = m_db.writer->lock();
    EXPECT_EQ(query_int(lock, "SELECT COUNT(*) FROM settings"), 1);
    const std::int64_t updated = query_int(lock, "SELECT updated_at FROM settings");
    EXPECT_GE(updated, before);
    EXPECT_LE(updated, after);
}

TEST_F(SettingsStore, FailuresAreDatabaseErrors)
{
    // Plain SQL puts a blob where store_setting, which takes text, couldn't.
    m_db.writer->with_lock(
        [](Connection& db) { exec(db, "INSERT INTO settings VALUES ('blob', x'00', 0)"); });
    auto read = open_read_connection(m_db.db_path, *m_db.writer).value();
    auto blob = load_setting(read, "blob");
    ASSERT_FALSE(blob.has_value());
    EXPECT_EQ(app_error_text(blob.error()), "sqlite: Invalid column type Blob at index: 0, name: value");

    auto on_reader = store_setting(read, "app", "{}");
    ASSERT_FALSE(on_reader.has_value());
    EXPECT_EQ(app_error_text(on_reader.error()), "sqlite: attempt to write a readonly database");
}

} // namespace
} // namespace vexa::data
