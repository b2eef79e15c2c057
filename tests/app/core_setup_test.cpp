// Stopping the core as the tools do (runtime first, then the core) while a playlist load and
// a player run: every thread of ours that the core and its commands started is gone after.
#include "app/core_setup.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/command_table.h"
#include "app/quiet_core.h"
#include "commands/runtime.h"
#include "data/app_state.h"
#include "data/writer.h"
#include "fakes/call_recorder.h"
#include "fakes/fake_http_server.h"
#include "player/load_gate.h"
#include "player/player_fixtures.h"
#include "test_support.h"
#include "util/folders.h"

namespace vexa::app {
namespace {

using Json = nlohmann::json;

// The names our threads give themselves. Threads of libmpv, libcurl and the test's fakes
// are theirs and are not counted.
constexpr std::string_view OUR_THREAD_PREFIXES[] = { "sync-", "mpv-events-", "mpv-stall-", "mpv-audio-",
    "mpv-render", "auto-refresh", "async-", "blocking-", "bridge", "guide-import", "thumbs-", "epg-",
    "account-refresh" };

std::vector<std::string> our_threads()
{
    std::vector<std::string> names;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        // A thread that ended meanwhile has no name left to read.
        if (!std::getline(comm, name))
            continue;
        auto ours = [&](std::string_view prefix) { return name.starts_with(prefix); };
        if (std::ranges::any_of(OUR_THREAD_PREFIXES, ours))
            names.push_back(name);
    }
    std::ranges::sort(names);
    return names;
}

// The whole run in the process of its own that the test starts; the text of what went
// wrong, empty when nothing did.
std::string stop_the_core_while_it_works()
{
    test::ScopedXdg xdg;
    test::FakeHttpServer server;
    // A server that never answers keeps the load in its download until it is stopped.
    server.route("/stalled.m3u", test::FakeReply { .head_delay = std::chrono::minutes(10) });
    // Loads open local files only among the application's own media.
    const auto movies = util::default_media_dir() / "Movies";
    std::filesystem::create_directories(movies);
    const auto clip = movies / "red.mkv";
    std::filesystem::copy_file(test::make_clip("red.mkv", "red"), clip);

    std::string failures;
    auto check = [&](bool ok, std::string_view what) {
        if (!ok)
            failures += fmt::format("{}\n", what);
        return ok;
    };
    if (!check(our_threads().empty(), "threads of ours before the core started"))
        return failures;

    // Declared first: the core's threads report to it until the core is gone.
    std::optional<test::EventRecorder> events;
    auto started = Core::start({ .periodic_workers = PeriodicWorkers::On });
    if (!check(started.has_value(), "the core did not start"))
        return failures;
    auto core = std::move(*started);
    events.emplace(core->states().get<commands::EventSink>());
    auto call = [&](std::string name, nlohmann::json args) {
        return test::invoke_and_wait(
            command_table(), std::move(name), std::move(args), core->call_context("main"));
    };

    const auto created = call("player_create", { { "bounds", { 0, 0, 320, 180 } } });
    if (!check(created.ok, "player_create: " + created.text()))
        return failures;
    const auto player = created.value().get<std::uint32_t>();
    check(call("player_load", { { "id", player }, { "url", clip.string() } }).ok, "player_load refused");
    check(events->wait_for(player, "file-loaded"), "the player loaded no file");

    const auto added = call("playlist_add",
        { { "playlist",
            { { "name", "Stalled" }, { "type", "M3U" }, { "url", server.url("/stalled.m3u") } } } });
    if (!check(added.ok, "playlist_add: " + added.text()))
        return failures;
    check(call("sync_start", { { "playlistId", added.value() } }).json_text == "true", "sync_start refused");
    check(events->wait_for_event(
              "sync://state", [](const Json& state) { return state["status"] == "syncing"; }),
        "the load did not start");

    // The audio check may be over already on a slow machine; the others run until the stop.
    const auto running = our_threads();
    for (std::string_view prefix :
        { "sync-", "mpv-events-", "mpv-stall-", "mpv-render", "auto-refresh", "async-", "thumbs-" }) {
        check(std::ranges::any_of(running, [&](const std::string& name) { return name.starts_with(prefix); }),
            fmt::format("no {}* thread while the core works: {}", prefix, fmt::join(running, " ")));
    }

    commands::shutdown_runtime();
    core.reset();

    const auto left = our_threads();
    check(left.empty(), fmt::format("threads of ours left: {}", fmt::join(left, " ")));
    // The load ended because the core stopped it, not because the server gave up.
    const Json last_state = events->last("sync://state");
    check(last_state.value("message", "") == "Cancelled",
        "the load did not end cancelled: " + last_state.dump());
    check(events->wait_for(player, "shutdown"), "the player's libmpv did not shut down");
    return failures;
}

TEST(CoreSetup, StoppingTheCoreLeavesNoThreadOfOurs)
{
    // A process of its own: among other tests' threads the names would prove nothing, and
    // the runtime, once shut down, stays down for the rest of the process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            const std::string failures = stop_the_core_while_it_works();
            std::fputs(failures.c_str(), stderr);
            std::fflush(stderr);
            std::_Exit(failures.empty() ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

// The page plays its local files by the paths the core gives it: a finished download's from
// download_local_file, a recording's from recordings_list. Those open, wherever the media
// folder was when they were written; no other local file does, however it is named.
TEST(CoreSetup, LoadsOpenTheApplicationsOwnFilesOnly)
{
    namespace fs = std::filesystem;
    test::ScopedXdg xdg;
    // Declared first: the core's threads report to it until the core is gone.
    std::optional<test::EventRecorder> recorder;
    auto core = Core::start(test::quiet_core_options()).value();
    auto& events = recorder.emplace(core->states().get<commands::EventSink>());
    auto call = [&](std::string name, Json args) {
        return test::invoke_and_wait(
            command_table(), std::move(name), std::move(args), core->call_context("main"));
    };

    const auto clip = test::make_clip("red.mkv", "red");
    const auto media = util::default_media_dir();
    const auto old_media = xdg.root() / "Old Media";
    const auto movie = media / "Movies" / "Heat (1995).mkv";
    const auto earlier = old_media / "Movies" / "Ronin (1998).mkv";
    const auto recording = media / "Recordings" / "News - 2025-03-01 20-05.ts";
    for (const auto& file : { movie, earlier, recording }) {
        fs::create_directories(file.parent_path());
        fs::copy_file(clip, file);
    }
    const auto bashrc = xdg.root() / ".bashrc";
    test::write_file(bashrc, "export KEPT=1\n");
    fs::create_symlink(bashrc, media / "Movies" / "Linked.mkv");
    // The download of Ronin finished while the media folder was another one.
    core->states().get<data::AppState>()->writer->with_lock([&](data::Connection& db) {
        ASSERT_TRUE(db.execute_batch(fmt::format(
            "INSERT INTO downloads (kind, ref_id, title, url, file_path, state, created_at) VALUES "
            "('MOVIE', 1, 'Heat', 'http://h/1.mkv', '{}', 'COMPLETED', 1),"
            "('MOVIE', 2, 'Ronin', 'http://h/2.mkv', '{}', 'COMPLETED', 2);"
            "INSERT INTO recordings (channel_name, stream_url, file_path, state) VALUES "
            "('News', 'http://h/news.ts', '{}', 'COMPLETED')",
            movie.string(), earlier.string(), recording.string())));
    });

    const auto created = call("player_create", { { "bounds", { 0, 0, 320, 180 } } });
    ASSERT_TRUE(created.ok) << created.text();
    const auto player = created.value().get<std::uint32_t>();
    auto load = [&](const std::string& url) {
        return call("player_load", { { "id", player }, { "url", url } });
    };

    std::vector<std::string> own;
    for (const std::int64_t ref : { 1, 2 })
        own.push_back(
            call("download_local_file", { { "kind", "MOVIE" }, { "refId", ref }, { "episodeId", nullptr } })
                .value()
                .get<std::string>());
    own.push_back(call("recordings_list", Json::object()).value()[0]["filePath"].get<std::string>());
    EXPECT_EQ(own, (std::vector<std::string> { movie.string(), earlier.string(), recording.string() }));
    for (const auto& path : own) {
        SCOPED_TRACE(path);
        const auto loads = events.count(player, "file-loaded");
        const auto loaded = load(path);
        ASSERT_TRUE(loaded.ok) << loaded.text();
        EXPECT_TRUE(events.wait_for_count(player, "file-loaded", loads + 1));
    }
    // A stream address is handed on; whether it plays is libmpv's business.
    EXPECT_TRUE(load("http://127.0.0.1:9/live/1.ts").ok);

    const std::string refused[] = {
        bashrc.string(),
        "file://" + bashrc.string(),
        (media / "Movies" / ".." / ".." / ".." / ".bashrc").string(),
        (media / "Movies" / "Linked.mkv").string(),
        (old_media / "Movies" / "..").string(),
        "av://lavfi:sine,ametadata=mode=print:file=" + bashrc.string(),
    };
    for (const auto& url : refused) {
        SCOPED_TRACE(url);
        const auto answer = load(url);
        EXPECT_FALSE(answer.ok);
        EXPECT_EQ(answer.text(), player::NOT_PLAYABLE_TEXT);
    }
    EXPECT_EQ(test::read_file(bashrc), "export KEPT=1\n");
}

} // namespace
} // namespace vexa::app
