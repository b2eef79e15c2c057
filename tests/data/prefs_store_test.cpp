/*
 * Runs the playlist preference functions against a real database in a temporary directory. Values
 * are written under the writer's lock and read back through a separately opened read connection,
 * so a read sees only committed data. Each test starts from a new database holding playlists 1 and
 * 2, because a preference can be stored only for a playlist that exists.
 */
#include "util/expected.h"
#include "data/library_database.h"
#include "data/prefs_store.h"
#include "data/read_connection.h"
#include "db_test_support.h"
#include "test_support.h"

#include <gtest/gtest.h>

namespace vexa::data {
namespace {

using test::exec;
using test::query_int;

class PrefsStore : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_db.writer->with_lock([](Connection& db) {
            exec(db, "INSERT INTO playlists (id, name, type) VALUES (1, 'One', 'M3U'), (2, 'Two', 'XTREAM')");
        });
    }

    // Both results are unwrapped here, so an empty optional means that no value is stored, not
    // that the read failed.
    std::optional<std::string> read(std::int64_t playlist_id, std::string_view key)
    {
        auto read = open_read_connection(m_db.db_path, *m_db.writer).value();
        return playlist_pref_get(read, playlist_id, key).value();
    }
    Result<void, AppError> store(
        std::int64_t playlist_id, std::string_view key, std::string_view value)
    {
        auto lock = m_db.writer->lock();
        return playlist_pref_set(lock, playlist_id, key, value);
    }

    // Declared before the database: the directory must exist when the database is opened in it,
    // and must outlast it on destruction.
    vexa::test::TempDir m_dir;
    LibraryDatabase m_db = open_library_database(m_dir.path()).value();
};

TEST_F(PrefsStore, ValuesArePerPlaylistAndKey)
{
    ASSERT_TRUE(store(1, "hidden_channels", R"(["http://a/1"])").has_value());
    ASSERT_TRUE(store(2, "hidden_channels", "[]").has_value());
    ASSERT_TRUE(store(1, "live_category_order", R"(["News"])").has_value());
    ASSERT_TRUE(store(1, "live_category_order", R"(["Kids","News"])").has_value());
    ASSERT_TRUE(store(1, "", "null").has_value());

    EXPECT_EQ(read(1, "hidden_channels"), R"(["http://a/1"])");
    EXPECT_EQ(read(2, "hidden_channels"), "[]");
    EXPECT_EQ(read(1, "live_category_order"), R"(["Kids","News"])");
    EXPECT_EQ(read(1, ""), "null");
    EXPECT_EQ(read(2, "live_category_order"), std::nullopt);
    EXPECT_EQ(read(3, "hidden_channels"), std::nullopt);

    auto lock = m_db.writer->lock();
    // Five stores leave four rows, because the second category order for playlist 1 replaces the
    // first. The empty key counts as a row of its own.
    EXPECT_EQ(query_int(lock, "SELECT COUNT(*) FROM playlist_prefs"), 4);
}

TEST_F(PrefsStore, UnknownPlaylistFailsAndDeletedPlaylistTakesItsPrefs)
{
    // Playlist 99 was never inserted, so the foreign key refuses the row, and the failure comes
    // back as a result.
    auto unknown = store(99, "pin", R"("x")");
    ASSERT_FALSE(unknown.has_value());
    EXPECT_EQ(app_error_text(unknown.error()), "sqlite: FOREIGN KEY constraint failed");

    ASSERT_TRUE(store(1, "pin", R"("x")").has_value());
    m_db.writer->with_lock([](Connection& db) { exec(db, "DELETE FROM playlists WHERE id = 1"); });
    EXPECT_EQ(read(1, "pin"), std::nullopt);
}

TEST_F(PrefsStore, FillGapsOnlyForTheTextTrue)
{
    struct Case {
        std::optional<std::string> stored;
        bool enabled;
    };
    // White space around the word is ignored, Unicode spaces included, but the rest must match
    // exactly: a capital letter or JSON quotes make it false.
    const Case cases[] = {
        { "true", true },
        { " true\n", true },
        { "\t\r\ntrue \f", true },
        { "\xC2\xA0true\xE3\x80\x80", true }, // no-break space and ideographic space
        { "\xE2\x80\x83true\xE2\x80\xA8", true }, // em space and line separator
        { "True", false },
        { "1", false },
        { R"("true")", false },
        { "false", false },
        { "truex", false },
        { "true\xE2\x80\x8B", false }, // zero-width space is not white space
        { "", false },
        { std::nullopt, false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored.value_or("(absent)"));
        // Clears the previous case's row; otherwise the last case, which stores nothing, would
        // read the empty string left before it.
        m_db.writer->with_lock([](Connection& db) { exec(db, "DELETE FROM playlist_prefs"); });
        if (c.stored)
            ASSERT_TRUE(store(1, "epg_fill_gaps", *c.stored).has_value());
        auto read = open_read_connection(m_db.db_path, *m_db.writer).value();
        EXPECT_EQ(epg_fill_gaps_enabled(read, 1), c.enabled);
    }

    // A read that fails counts as false.
    auto bare = Connection::open(":memory:", OpenMode::ReadWriteCreate).value();
    // This database was opened without a schema, so the lookup has no table to query.
    EXPECT_FALSE(epg_fill_gaps_enabled(bare, 1));
}

} // namespace
} // namespace vexa::data
