/*
 * Checks the commands for application settings and playlist preferences, each test on a library of
 * its own. It covers what a read gives back for missing, unreadable or secret values, and which
 * writes are queued for sync and announced. The last two tests follow the hidden_channels
 * preference, whose write also sets the hidden flags of the channels and must keep the group
 * summaries right, or change nothing if it fails.
 */
#include <gtest/gtest.h>

#include "data/settings_store.h"
#include "fakes/command_library.h"
#include "meta/meta_services.h"
#include "subtitles/opensubtitles_client.h"
#include "subtitles/os_account.h"
#include "util/digest.h"

namespace vexa::library {
namespace {

using namespace vexa::commands;
using namespace vexa::data;

using nlohmann::json;

TEST(SettingsCommands, StoredTextsAnswerAsJsonOrNull)
{
    test::CommandLibrary lib;
    // Inserted with SQL because the "broken" text is not JSON, while settings_set takes a JSON
    // value.
    lib.exec("INSERT INTO settings (key, value, updated_at) VALUES ('app', "
             "'{\"theme\":\"dark\",\"autoSyncHours\":6}', 0),"
             "('stored_null', 'null', 0), ('broken', '{not json', 0), ('activePlaylistId', '3', 0)");
    struct Case {
        std::string key;
        std::string answer;
    };
    // null covers several situations the caller cannot tell apart: a stored null, text that does
    // not parse and a key that is not there. "App" is such a key, since case matters.
    const Case cases[] = {
        { "app", R"({"theme":"dark","autoSyncHours":6})" }, // keys keep their stored order
        { "activePlaylistId", "3" },
        { "stored_null", "null" },
        { "broken", "null" },
        { "never_written", "null" },
        { "App", "null" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        auto answer = lib.call("settings_get", { { "key", c.key } });
        EXPECT_TRUE(answer.ok);
        // Compared as text, because parsing into nlohmann::json would sort the keys and hide a
        // change of their order.
        EXPECT_EQ(answer.json_text, c.answer);
    }
}

TEST(SettingsCommands, SecretsAreNeverAnswered)
{
    // The built-in service credentials and the sealed subtitle account are read by the core
    // only; the page asking for them gets nothing, as for a key never written.
    test::CommandLibrary lib;
    const std::string_view secrets[] = { meta::DEFAULT_TMDB_TOKEN_SETTING, meta::DEFAULT_TMDB_API_KEY_SETTING,
        subtitles::API_KEY_SETTING, subtitles::ACCOUNT_SETTING };
    for (const auto key : secrets) {
        SCOPED_TRACE(key);
        EXPECT_EQ(lib.ok("settings_set", { { "key", key }, { "value", "secret-value-123" } }), nullptr);
        EXPECT_EQ(lib.call("settings_get", { { "key", key } }).json_text, "null");
        auto read = data::open_read_connection(lib.app_state());
        ASSERT_TRUE(read);
        // Reading the table directly shows that the write did happen, with the value stored as a
        // quoted JSON string; only the answer holds it back.
        EXPECT_EQ(data::load_setting(*read, key).value(), "\"secret-value-123\"");
    }
    // Their neighbours are answered as ever.
    EXPECT_EQ(lib.ok("settings_set", { { "key", meta::TMDB_API_ORIGIN_SETTING }, { "value", "http://a" } }),
        nullptr);
    EXPECT_EQ(
        lib.call("settings_get", { { "key", meta::TMDB_API_ORIGIN_SETTING } }).json_text, "\"http://a\"");
}

TEST(SettingsCommands, PreferencesOfAPlaylistLeaveOutWhatIsNotJsonAndTheStoredPin)
{
    test::CommandLibrary lib;
    // The broken entry is left out because it does not parse. The pin is a valid JSON string, so
    // it has to be left out by its key.
    lib.exec("INSERT INTO playlists (id, name, type) VALUES (1, 'One', 'M3U'), (2, 'Two', 'M3U');"
             "INSERT INTO playlist_prefs (playlist_id, key, value, updated_at) VALUES "
             "(1, 'hidden_channels', '[\"http://s/1\"]', 0), (1, 'epg_fill_gaps', 'true', 0),"
             "(1, 'broken', 'nope', 0), (1, 'pin', '\"$argon2id$v=19$m=65536,t=2,p=1$c2FsdA$aGFzaA\"', 0),"
             "(2, 'live_category_order', '[\"News\"]', 0)");
    EXPECT_EQ(lib.ok("prefs_get_all", { { "playlistId", 1 } }),
        json({ { "hidden_channels", { "http://s/1" } }, { "epg_fill_gaps", true } }));
    // A playlist that does not exist gives an empty object, not an error.
    EXPECT_EQ(lib.ok("prefs_get_all", { { "playlistId", 99 } }), json::object());
    EXPECT_EQ(lib.fails("prefs_get_all", { { "playlistId", "1" } }),
        "invalid args `playlistId` for command `prefs_get_all`: invalid type: string \"1\", expected a "
        "64-bit "
        "signed integer");
}

// Writes four settings in one library and checks the stored text, the outbox and the notifications
// after each. The key must be exactly "app": another case or a trailing space makes it an ordinary
// setting that is stored but not queued.
TEST(SettingsCommands, OnlyTheAppSettingsAreRecordedForSync)
{
    test::CommandLibrary lib;
    struct Case {
        std::string key;
        json value;
        std::string stored;
        // The total so far, not the records of this case: it stays at 1 after the first write
        // because the later keys add none.
        std::int64_t outbox;
        std::vector<int> notified;
    };
    const Case cases[] = {
        { "app", { { "theme", "dark" } }, R"({"theme":"dark"})", 1, { 2 } },
        { "App", { { "theme", "light" } }, R"({"theme":"light"})", 1, {} },
        { "app ", json::array(), "[]", 1, {} },
        { "activePlaylistId", nullptr, "null", 1, {} },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        // The recorded codes pile up over the cases, so they are cleared to see those of this
        // write alone.
        lib.clear_notified();
        EXPECT_EQ(lib.ok("settings_set", { { "key", c.key }, { "value", c.value } }), nullptr);
        EXPECT_EQ(lib.call("settings_get", { { "key", c.key } }).json_text, c.stored);
        EXPECT_EQ(lib.query_int("SELECT COUNT(*) FROM sync_outbox"), c.outbox);
        EXPECT_EQ(lib.notified(), c.notified);
    }
    // A missing value is an error, unlike an explicit null, which the activePlaylistId case
    // stores.
    EXPECT_EQ(lib.fails("settings_set", { { "key", "app" } }),
        "invalid args `value` for command `settings_set`: command settings_set missing required key value");
}

TEST(SettingsCommands, HiddenChannelsPreferenceHidesChannels)
{
    test::CommandLibrary lib;
    lib.exec("INSERT INTO playlists (id, name, type) VALUES (1, 'One', 'M3U');"
             "INSERT INTO channels (playlist_id, name, stream_url, group_name, sort_order) VALUES "
             "(1, 'A', 'http://s/a', 'News', 0), (1, 'B', 'http://s/b', NULL, 1), (1, 'C', 'http://s/c', "
             "'News', 2)");
    // The channels were inserted with plain SQL, so the summaries are counted once here to give
    // the later comparisons a correct start.
    lib.recount_channel_summaries();
    struct Case {
        std::string label;
        json value;
        std::int64_t hidden;
    };
    // The cases run in order on the same channels, and each list replaces the one before: after a
    // and c, sending only b must leave 1 hidden channel, not 3. A value that is not a list hides
    // nothing.
    const Case cases[] = {
        { "two addresses", { "http://s/a", "http://s/c" }, 2 },
        { "one", { "http://s/b" }, 1 },
        { "empty list", json::array(), 0 },
        { "again", { "http://s/a" }, 1 },
        { "not a list", { { "a", 1 } }, 0 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(
            lib.ok("prefs_set", { { "playlistId", 1 }, { "key", "hidden_channels" }, { "value", c.value } }),
            nullptr);
        EXPECT_EQ(lib.query_int("SELECT COUNT(*) FROM channels WHERE is_hidden = 1"), c.hidden);
        lib.expect_summary_matches();
    }
    // The last case's object is kept as it was sent, even though it hid no channel.
    EXPECT_EQ(lib.ok("prefs_get_all", { { "playlistId", 1 } })["hidden_channels"], json({ { "a", 1 } }));

    lib.clear_notified();
    EXPECT_EQ(
        lib.ok("prefs_set", { { "playlistId", 1 }, { "key", "epg_fill_gaps" }, { "value", true } }), nullptr);
    EXPECT_EQ(lib.notified(), (std::vector<int> { 2 }));
    // Playlist 9 does not exist, so the foreign key refuses the row.
    EXPECT_EQ(lib.fails("prefs_set", { { "playlistId", 9 }, { "key", "epg_fill_gaps" }, { "value", true } }),
        "sqlite: FOREIGN KEY constraint failed");
    // The list was not cleared in between, so it still holds just the code of the successful
    // write.
    EXPECT_EQ(lib.notified(), (std::vector<int> { 2 }));
}

TEST(SettingsCommands, AFailingHiddenFlagUpdateIsReportedWithNothingWritten)
{
    test::CommandLibrary lib;
    lib.exec("INSERT INTO playlists (id, name, type, url) VALUES (1, 'One', 'M3U', 'http://s/list.m3u');"
             "INSERT INTO channels (playlist_id, name, stream_url, group_name, sort_order) VALUES "
             "(1, 'A', 'http://s/a', 'News', 0), (1, 'B', 'http://s/b', 'News', 1)");
    lib.recount_channel_summaries();
    const auto set_hidden = [&](const json& urls) {
        return lib.call(
            "prefs_set", { { "playlistId", 1 }, { "key", "hidden_channels" }, { "value", urls } });
    };
    ASSERT_TRUE(set_hidden({ "http://s/a" }).ok);
    // Takes a snapshot of all that the write touches: both flags, the stored list, the number of
    // HIDDEN records and the record naming the first address by its digest. Comparing it before
    // and after shows any partial write.
    const auto state = [&] {
        return std::vector<std::int64_t> {
            lib.query_int("SELECT is_hidden FROM channels WHERE stream_url='http://s/a'"),
            lib.query_int("SELECT is_hidden FROM channels WHERE stream_url='http://s/b'"),
            lib.query_int("SELECT COUNT(*) FROM playlist_prefs WHERE key='hidden_channels' AND "
                          "value='[\"http://s/a\"]'"),
            lib.query_int("SELECT COUNT(*) FROM sync_outbox WHERE kind='HIDDEN'"),
            lib.query_int("SELECT COUNT(*) FROM sync_outbox WHERE payload='{\"values\":[\"url:"
                + util::short_digest_hex("http://s/a") + "\"]}'"),
        };
    };
    const auto before = state();
    // Drops the codes of the first, successful write, so the final check sees only the refused
    // one.
    lib.clear_notified();

    // Hiding is refused after the old flags were cleared in the same write.
    lib.exec("CREATE TRIGGER refuse BEFORE UPDATE OF is_hidden ON channels WHEN NEW.is_hidden = 1 "
             "BEGIN SELECT RAISE(ABORT, 'hiding refused'); END");
    // Moving from a to b first clears the flag of a, which the trigger lets through, and then
    // fails on setting b. The flag of a must therefore be back afterwards.
    const auto refused = set_hidden({ "http://s/b" });
    EXPECT_FALSE(refused.ok);
    EXPECT_NE(refused.json_text.find("hiding refused"), std::string::npos) << refused.json_text;
    EXPECT_EQ(state(), before) << "the list, the flags and the queued record stay as they were";
    lib.expect_summary_matches();
    EXPECT_TRUE(lib.notified().empty());
}

} // namespace
} // namespace vexa::library
