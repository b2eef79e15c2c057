/*
 * Runs the backup commands, and the playlist health functions beside them, against a test library
 * filled through SQL. Each test that adds channels recounts the channel summaries before it asks
 * for an answer. The answer then comes either from a command, as JSON, or from a direct call on a
 * read connection opened after the inserts. The last test also relies on the channel index cache,
 * which outlives a single library, so it clears that cache first.
 */
#include <chrono>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "backup/channel_index.h"
#include "backup/playlist_health.h"
#include "data/read_connection.h"
#include "data/statement.h"
#include "fakes/command_library.h"

namespace vexa::backup {
namespace {

// Whole seconds, the unit in which the cases below write `exp_date`.
std::int64_t unix_now()
{
    return std::chrono::duration_cast<std::chrono::seconds>(
        std::chrono::system_clock::now().time_since_epoch())
        .count();
}

TEST(PlaylistHealth, StatusFromTheAddressTheAccountAndTheRows)
{
    // The defaults describe a playlist with one channel and no movies, so a row names a count only
    // where the count matters. `movies` stands last so that most rows can leave it out.
    struct Case {
        std::string label;
        std::string url;
        std::optional<std::string> user_info; // the stored account record
        int channels = 1;
        std::string status;
        int movies = 0;
    };
    // One second back is already past when the command runs; an hour ahead stays in the future for
    // the length of the test.
    const std::string past = std::to_string(unix_now() - 1);
    const std::string future = std::to_string(unix_now() + 3600);
    const std::vector<Case> cases = {
        { "demo with rows", "vexa://demo", {}, 1, "demo", 1 },
        { "demo address in other case", "VEXA://demo", {}, 1, "ok" },
        { "demo address with more", "vexa://demo2", {}, 1, "ok" },
        { "M3U without rows", "http://h/a.m3u", {}, 0, "empty" },
        { "M3U with a movie only", "http://h/a.m3u", {}, 0, "ok", 1 },
        { "active in any case", "", R"({"status":"ACTIVE"})", 1, "ok" },
        { "banned", "", R"({"status":"Banned","exp_date":null})", 1, "expired" },
        { "expired without rows", "", R"({"status":"Expired"})", 0, "expired" },
        { "blank status, past expiry", "", fmt::format(R"({{"status":"  ","exp_date":"{}"}})", past), 1,
            "expired" },
        { "past expiry with blanks", "", fmt::format(R"({{"exp_date":" {} "}})", past), 1, "expired" },
        // An active account still ends at its expiry.
        { "active, past expiry as a number", "", fmt::format(R"({{"status":"Active","exp_date":{}}})", past),
            1, "expired" },
        { "active, past expiry", "", fmt::format(R"({{"status":"Active","exp_date":"{}"}})", past), 1,
            "expired" },
        { "active, future expiry", "", fmt::format(R"({{"status":"Active","exp_date":"{}"}})", future), 1,
            "ok" },
        { "padded active", "", R"({"status":" active "})", 1, "ok" },
        { "padded active, past expiry", "", fmt::format(R"({{"status":" Active ","exp_date":"{}"}})", past),
            1, "expired" },
        { "future expiry", "", fmt::format(R"({{"exp_date":"{}"}})", future), 1, "ok" },
        { "zero expiry", "", R"({"exp_date":"0"})", 1, "ok" },
        { "negative expiry", "", R"({"exp_date":"-5"})", 1, "ok" },
        { "expiry as a date", "", R"({"exp_date":"2020-01-01"})", 1, "ok" },
        { "trailing text", "", R"({"status":"Disabled"} x)", 1, "ok" },
        { "field given twice", "", R"({"status":"Disabled","status":"Disabled"})", 1, "ok" },
        { "not JSON", "", "status=Disabled", 0, "empty" },
        // The array form holds exactly the stored fields, in their order.
        { "array of the seven fields", "", R"(["me","Disabled",null,null,null,null,[]])", 1, "expired" },
        { "array of two fields", "", R"(["me","Disabled"])", 1, "ok" },
        { "array with the login verdict", "", R"(["me","Disabled",null,null,null,null,[],1])", 1, "ok" },
    };

    // All cases share one library. Playlist ids are the case index plus one, so an answer in id
    // order lines up with `cases` by position.
    test::CommandLibrary lib;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto& c = cases[i];
        const auto id = static_cast<std::int64_t>(i + 1);
        // The label and address are pasted into quoted SQL, so neither may contain a single quote.
        // The type is 'M3U' in every row, also for those with an account record, so the type
        // cannot account for a differing status.
        lib.exec(fmt::format("INSERT INTO playlists (id, name, type, url) VALUES ({}, '{}', 'M3U', '{}')", id,
            c.label, c.url));
        for (int row = 0; row < c.channels; ++row)
            lib.exec(fmt::format(
                "INSERT INTO channels (playlist_id, name, stream_url) VALUES ({}, 'C', 'u')", id));
        for (int row = 0; row < c.movies; ++row)
            lib.exec(fmt::format(
                "INSERT INTO vod (playlist_id, stream_id, name, stream_url) VALUES ({}, 'v', 'F', 'u')", id));
        // Without a record no preference row is written at all, which differs from a stored but
        // unreadable one such as "not JSON".
        if (c.user_info) {
            // The account text is bound as a parameter because it is free-form JSON. The writer
            // lock ends with this block, before the next round uses the library again.
            auto writer = lib.app_state().writer->lock();
            auto stmt = data::Statement::prepare(writer,
                "INSERT INTO playlist_prefs (playlist_id, key, value, updated_at) VALUES (?1, "
                "'xtream_user_info', ?2, 0)");
            // The order matters: the statement is dereferenced only once preparing it has
            // succeeded, and run only once both values are bound.
            ASSERT_TRUE(stmt && stmt->bind_all(id, *c.user_info) && stmt->execute());
        }
    }
    // Comes after the last insert, so that the summaries cover the channels of all cases.
    lib.recount_channel_summaries();
    const auto answer = lib.ok("backup_playlists");
    // Stops the test on a wrong length, since the loop below indexes both lists with the same `i`.
    ASSERT_EQ(answer.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].label);
        EXPECT_EQ(answer[i]["status"], cases[i].status);
    }
    // Every count, the demo's included; keys in their order.
    EXPECT_TRUE(
        lib.call("backup_playlists")
            .json_text.starts_with(
                R"([{"id":1,"name":"demo with rows","status":"demo","live":1,"movies":1,"series":0},)"));
    // Index 4 is "M3U with a movie only": no channels and one movie, which is enough for "ok"
    // instead of "empty".
    EXPECT_EQ(answer[4]["movies"], 1);
}

TEST(PlaylistHealth, UsablePlaylistsAreTheOkOnesNotExcluded)
{
    test::CommandLibrary lib;
    lib.exec("INSERT INTO playlists (id, name, type, url) VALUES (1, 'A', 'M3U', 'u'), (2, 'B', 'M3U', 'u'), "
             "(3, 'Demo', 'M3U', 'vexa://demo'), (4, 'Empty', 'M3U', 'u');"
             "INSERT INTO channels (playlist_id, name, stream_url) VALUES (1, 'C', 'u'), (2, 'C', 'u'), (3, "
             "'C', 'u')");
    lib.recount_channel_summaries();
    auto read = data::open_read_connection(lib.app_state()).value();
    // Unwraps the result, so a failed query ends the test rather than looking like an empty list.
    const auto usable
        = [&](std::vector<std::int64_t> exclude) { return usable_backup_playlists(read, exclude).value(); };
    // Playlist 3 drops out for its demo address and 4 for having no rows.
    EXPECT_EQ(usable({}), (std::vector<UsablePlaylist> { { 1, "A" }, { 2, "B" } }));
    // 77 belongs to no playlist and has no effect.
    EXPECT_EQ(usable({ 2, 77 }), (std::vector<UsablePlaylist> { { 1, "A" } }));
    EXPECT_TRUE(usable({ 1, 2 }).empty());
    // An unknown table counts as zero rows and raises no error.
    EXPECT_EQ(count_playlist_rows(read, "no_such_table", 1), 0);
}

TEST(BackupCommands, RejectionsAndEmptyAnswers)
{
    test::CommandLibrary lib;
    const nlohmann::json none = nlohmann::json::array();
    // With no playlists the answer is an empty array, not null.
    EXPECT_EQ(lib.ok("backup_playlists"), none);
    lib.exec("INSERT INTO playlists (id, name, type) VALUES (1, 'One', 'M3U');"
             "INSERT INTO vod (id, playlist_id, stream_id, name, stream_url) VALUES (1, 1, 's', 'Lonely "
             "Film', 'u')");
    // Kinds are matched by exact case: "Movie" is refused where "movie" is accepted below.
    EXPECT_EQ(lib.fails("backup_sources", { { "kind", "Movie" }, { "id", 1 }, { "exclude", none } }),
        "unknown kind Movie");
    EXPECT_EQ(lib.fails("backup_sources", { { "kind", "movie" }, { "id", 5 }, { "exclude", none } }),
        "No such title");
    // The film exists but has no copy in another playlist; that is an empty answer, unlike the
    // error for the missing id 5.
    EXPECT_EQ(lib.ok("backup_sources", { { "kind", "movie" }, { "id", 1 }, { "exclude", none } }), none);
    // The bridge rejects a call without `exclude` before any work.
    EXPECT_NE(
        lib.fails("backup_sources", { { "kind", "movie" }, { "id", 1 } }).find("exclude"), std::string::npos);
    // The only playlist is excluded, and the command still succeeds with null.
    EXPECT_TRUE(lib.ok("backup_warm", { { "exclude", { 1 } } }).is_null());
}

// Warming builds the indexes of the usable playlists that are not excluded: a channel hidden
// afterwards stays in a warmed index (no rebuild without a sync), and is missing from one built
// only now.
TEST(BackupCommands, WarmBuildsTheUsablePlaylistsIndexes)
{
    // Other tests use the same small playlist ids, so an index left over from them could be taken
    // for one of this library's.
    clear_channel_index_cache_for_testing();
    test::CommandLibrary lib;
    // Each playlist gets exactly one channel, so an entry count of 1 or 0 is enough to tell an
    // index built before the hiding from one built after it.
    lib.exec("INSERT INTO playlists (id, name, type) VALUES (1, 'One', 'M3U'), (2, 'Two', 'M3U'), (3, "
             "'Demo', 'M3U');"
             "UPDATE playlists SET url = 'vexa://demo' WHERE id = 3;"
             "INSERT INTO channels (id, playlist_id, name, stream_url) VALUES (1, 1, 'Orbit', 'u'), (2, 2, "
             "'Orbit', 'u'), "
             "(3, 3, 'Orbit', 'u')");
    lib.recount_channel_summaries();
    EXPECT_TRUE(lib.ok("backup_warm", { { "exclude", { 2 } } }).is_null());
    // Hides the channels of all three playlists and changes nothing in `playlists`, so no sync is
    // recorded that would renew the warmed index.
    lib.exec("UPDATE channels SET is_hidden = 1");
    auto read = data::open_read_connection(lib.app_state()).value();
    EXPECT_EQ(build_channel_index(read, 1).value()->entries.size(), 1u); // warmed
    EXPECT_EQ(build_channel_index(read, 2).value()->entries.size(), 0u); // excluded
    EXPECT_EQ(build_channel_index(read, 3).value()->entries.size(), 0u); // the demo is not usable
}

} // namespace
} // namespace vexa::backup
