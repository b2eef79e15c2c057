// A guide re-import ended by SIGKILL part-way: vexa-dev imports a large guide served on
// loopback, the server holds back the rest of the document, and the process dies mid-import.
// Every channel the import had not reached keeps its previous programmes, the source shows
// that its import did not finish, and the next import completes the guide.
#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <signal.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include "fakes/fake_http_server.h"
#include "fakes/vexa_dev_run.h"
#include "test_support.h"
#include "util/unix_time.h"

extern char** environ;

namespace vexa::test {
namespace {

using Json = nlohmann::json;

constexpr int CHANNELS = 2000;
constexpr int PROGRAMMES_PER_CHANNEL = 10;
constexpr std::int64_t HOUR = 3'600'000;

std::string xmltv_time(std::int64_t ms)
{
    const std::time_t seconds = ms / 1000;
    std::tm utc {};
    gmtime_r(&seconds, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%d%H%M%S +0000", &utc);
    return text;
}

// Every channel's programmes together, channel after channel, as most guides lay them out.
std::string guide(const std::string& title)
{
    const std::int64_t start = util::now_unix_ms() / HOUR * HOUR - 2 * HOUR;
    std::string xml = "<?xml version=\"1.0\"?>\n<tv>\n";
    for (int c = 0; c < CHANNELS; ++c) {
        for (int p = 0; p < PROGRAMMES_PER_CHANNEL; ++p)
            xml += "<programme start=\"" + xmltv_time(start + p * HOUR) + "\" stop=\""
                + xmltv_time(start + (p + 1) * HOUR) + "\" channel=\"c" + std::to_string(c) + "\"><title>"
                + title + "</title><desc>Programme " + std::to_string(p) + " of channel " + std::to_string(c)
                + "</desc></programme>\n";
    }
    return xml + "</tv>\n";
}

struct ChannelGuide {
    int old_rows = 0;
    int new_rows = 0;
};

// The stored programmes by channel, read from the library file as another process sees it.
std::map<std::string, ChannelGuide> stored_guide(const std::filesystem::path& db_path)
{
    std::map<std::string, ChannelGuide> out;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(db_path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        ADD_FAILURE() << "cannot open " << db_path;
        return out;
    }
    sqlite3_busy_timeout(db, 10'000);
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db,
        "SELECT channel_tvg_id, SUM(title = 'Old'), SUM(title = 'New') FROM epg_programs GROUP BY "
        "channel_tvg_id",
        -1, &stmt, nullptr);
    while (stmt != nullptr && sqlite3_step(stmt) == SQLITE_ROW) {
        const std::string id = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
        // The demo playlist's guide is none of ours.
        if (id.size() > 1 && id[0] == 'c' && id.find_first_not_of("0123456789", 1) == std::string::npos)
            out[id] = { sqlite3_column_int(stmt, 1), sqlite3_column_int(stmt, 2) };
    }
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return out;
}

int new_rows(const std::map<std::string, ChannelGuide>& guide)
{
    int total = 0;
    for (const auto& [id, rows] : guide)
        total += rows.new_rows;
    return total;
}

TEST(GuideImportKill, AKilledReImportKeepsTheGuideOfChannelsItHadNotReached)
{
    ScopedXdg xdg;
    TempDir scratch;
    FakeHttpServer server;
    std::string m3u = "#EXTM3U\n";
    for (int c = 0; c < CHANNELS; ++c)
        m3u += "#EXTINF:-1 tvg-id=\"c" + std::to_string(c) + "\",Channel " + std::to_string(c)
            + "\nhttp://127.0.0.1:9/" + std::to_string(c) + ".ts\n";
    server.route("/list.m3u", FakeReply::text(m3u));
    server.route("/guide.xml", FakeReply::text(guide("Old")));

    const Json playlist = invoke_ok(scratch, "playlist_add",
        { { "playlist", { { "name", "Big" }, { "type", "M3U" }, { "url", server.url("/list.m3u") } } } });
    ASSERT_TRUE(playlist.is_number_integer());
    ASSERT_EQ(invoke_ok(scratch, "sync_start", { { "playlistId", playlist } }), true);
    const Json source = invoke_ok(scratch, "epg_source_add",
        { { "playlistId", playlist }, { "name", "Guide" }, { "url", server.url("/guide.xml") } });
    ASSERT_TRUE(source.is_object());
    invoke_ok(scratch, "epg_import", { { "playlistId", playlist } });
    const auto db_path = xdg.data_dir() / "vexa.db";
    ASSERT_EQ(stored_guide(db_path).size(), static_cast<std::size_t>(CHANNELS));

    // The re-import gets the first part of the new guide and then waits for the rest.
    const std::string fresh = guide("New");
    FakeReply held = FakeReply::text(fresh);
    held.trickle_bytes = fresh.size() * 2 / 5;
    held.trickle_pause = std::chrono::minutes(10);
    server.route("/guide.xml", held);

    std::string tool = std::string(VEXA_BINARY_DIR) + "/vexa-dev";
    std::vector<std::string> args
        = { tool, "invoke", "epg_import", Json({ { "playlistId", playlist } }).dump() };
    std::vector<char*> argv;
    for (auto& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    const std::string err = (scratch.path() / "import-err.txt").string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t child = 0;
    ASSERT_EQ(posix_spawn(&child, tool.c_str(), &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);

    // Killed once new programmes are in the library: the first part is being written.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(3);
    while (new_rows(stored_guide(db_path)) == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << read_file(err);

    const auto after_kill = stored_guide(db_path);
    ASSERT_GT(new_rows(after_kill), 0) << "the import never wrote: " << read_file(err);
    int untouched = 0;
    for (int c = 0; c < CHANNELS; ++c) {
        const std::string id = "c" + std::to_string(c);
        const auto found = after_kill.find(id);
        ASSERT_TRUE(found != after_kill.end()) << id << " lost its guide";
        const ChannelGuide& rows = found->second;
        // Either untouched or replaced, never emptied or mixed.
        if (rows.new_rows == 0) {
            EXPECT_EQ(rows.old_rows, PROGRAMMES_PER_CHANNEL) << id;
            ++untouched;
        } else {
            EXPECT_EQ(rows.old_rows, 0) << id;
        }
    }
    // The held back part of the document covers more than half the channels.
    EXPECT_GE(untouched, CHANNELS / 2);

    // The source shows that its import did not finish, with no time, so it counts as due.
    const Json sources = invoke_ok(scratch, "epg_sources", { { "playlistId", playlist } });
    ASSERT_TRUE(sources.is_array() && sources.size() == 1) << sources.dump();
    EXPECT_TRUE(sources[0]["lastSynced"].is_null()) << sources.dump();
    EXPECT_EQ(sources[0]["lastError"], "The last guide import did not finish.");

    // The next import completes the guide.
    server.route("/guide.xml", FakeReply::text(fresh));
    invoke_ok(scratch, "epg_import", { { "playlistId", playlist } });
    const auto completed = stored_guide(db_path);
    ASSERT_EQ(completed.size(), static_cast<std::size_t>(CHANNELS));
    for (const auto& [id, rows] : completed) {
        EXPECT_EQ(rows.old_rows, 0) << id;
        EXPECT_EQ(rows.new_rows, PROGRAMMES_PER_CHANNEL) << id;
    }
    const Json done = invoke_ok(scratch, "epg_sources", { { "playlistId", playlist } });
    EXPECT_TRUE(done[0]["lastSynced"].is_number_integer()) << done.dump();
    EXPECT_TRUE(done[0]["lastError"].is_null()) << done.dump();
}

} // namespace
} // namespace vexa::test
