/*
 * Runs the settings and preferences commands against a test library whose rows are written with
 * raw SQL, so that malformed stored text can be set up directly. The tests fill the tables through
 * lib.exec and read back through the command layer: settings_get is compared by the text of its
 * answer, prefs_get_all by its parsed object or its failure text.
 */
#include <gtest/gtest.h>

#include "fakes/command_library.h"

namespace vexa::commands {
namespace {

using nlohmann::json;

TEST(SettingsCommands, StoredTextsAnswerAsJsonOrNull)
{
    test::CommandLibrary lib;
    lib.exec("INSERT INTO settings (key, value, updated_at) VALUES ('app', "
             "'{\"theme\":\"dark\",\"autoSyncHours\":6}', 0),"
             "('stored_null', 'null', 0), ('broken', '{not json', 0), ('activePlaylistId', '3', 0)");
    struct Case {
        std::string key;
        std::string answer;
    };
    // Keys match by exact case, so App finds nothing although app is stored. A missing row, a
    // stored null and text that does not parse give the same successful null answer.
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
        EXPECT_EQ(answer.json_text, c.answer);
    }
}

TEST(SettingsCommands, PreferencesOfAPlaylistLeaveOutWhatIsNotJson)
{
    test::CommandLibrary lib;
    lib.exec("INSERT INTO playlists (id, name, type) VALUES (1, 'One', 'M3U'), (2, 'Two', 'M3U');"
             "INSERT INTO playlist_prefs (playlist_id, key, value, updated_at) VALUES "
             "(1, 'hidden_channels', '[\"http://s/1\"]', 0), (1, 'epg_fill_gaps', 'true', 0),"
             "(1, 'broken', 'nope', 0), (2, 'live_category_order', '[\"News\"]', 0)");
    // The row that does not parse is dropped without failing the call, and the row of playlist 2
    // stays out.
    EXPECT_EQ(lib.ok("prefs_get_all", { { "playlistId", 1 } }),
        json({ { "hidden_channels", { "http://s/1" } }, { "epg_fill_gaps", true } }));
    // An id without any rows gives an empty object, neither null nor an error.
    EXPECT_EQ(lib.ok("prefs_get_all", { { "playlistId", 99 } }), json::object());
    // A number sent as text is refused, not converted.
    EXPECT_EQ(lib.fails("prefs_get_all", { { "playlistId", "1" } }),
        "invalid args `playlistId` for command `prefs_get_all`: invalid type: string \"1\", expected a "
        "64-bit "
        "signed integer");
}

} // namespace
} // namespace vexa::commands
