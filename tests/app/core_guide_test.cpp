// The guide import as the application wires it: the automatic refresh imports the active
// playlist's guide when it is older than its interval.
#include <chrono>
#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/command_table.h"
#include "app/core_setup.h"
#include "data/app_state.h"
#include "data/playlist_store.h"
#include "data/writer.h"
#include "fakes/call_recorder.h"
#include "player/player_fixtures.h"
#include "test_support.h"
#include "util/unix_time.h"

namespace vexa::app {
namespace {

using Json = nlohmann::json;

// A programme airing now on channel "one.uk".
std::string guide_airing_now()
{
    const auto xmltv = [](std::int64_t ms) {
        const std::time_t seconds = ms / 1000;
        std::tm utc {};
        gmtime_r(&seconds, &utc);
        char text[32];
        std::strftime(text, sizeof text, "%Y%m%d%H%M%S +0000", &utc);
        return std::string(text);
    };
    const std::int64_t now = util::now_unix_ms();
    return "<tv><programme channel=\"one.uk\" start=\"" + xmltv(now - 3'600'000) + "\" stop=\""
        + xmltv(now + 3'600'000) + "\"><title>On now</title></programme></tv>";
}

TEST(CoreGuide, TheAutomaticRefreshImportsAStaleGuideOfTheActivePlaylist)
{
    test::ScopedXdg xdg;
    const auto guide = xdg.root() / "guide.xml";
    test::write_file(guide, guide_airing_now());
    test::write_file(xdg.root() / "list.m3u", "#EXTM3U\n#EXTINF:-1 tvg-id=\"one.uk\",One\nhttp://h/1\n");

    std::optional<test::EventRecorder> events;
    auto core = Core::start({ .periodic_workers = PeriodicWorkers::On }).value();
    events.emplace(core->states().get<commands::EventSink>());
    auto call = [&](std::string name, Json args) {
        return test::invoke_and_wait(command_table(), std::move(name), std::move(args), core->call_context());
    };

    const auto added = call("playlist_add",
        { { "playlist",
            { { "name", "Mine" }, { "type", "M3U" }, { "url", (xdg.root() / "list.m3u").string() } } } });
    ASSERT_TRUE(added.ok) << added.text();
    const std::int64_t id = added.value();
    ASSERT_EQ(call("sync_start", { { "playlistId", id } }).json_text, "true");
    ASSERT_TRUE(events->wait_for_event("sync://state", [](const Json& s) { return s["status"] == "done"; }));
    ASSERT_TRUE(call(
        "epg_source_add", { { "playlistId", id }, { "name", "File" }, { "url", "file://" + guide.string() } })
                    .ok);

    // The playlist is fresh, the guide never imported: a poke imports the guide only. (Done
    // is published just before the load lets go of its running flag; a check before that
    // would find the core busy.)
    auto st = core->states().get<data::AppState>();
    ASSERT_TRUE(
        core->background().wait_idle_until(std::chrono::steady_clock::now() + std::chrono::seconds(20)));
    st->writer->with_lock([&](data::Connection& db) {
        ASSERT_TRUE(db.execute_batch("INSERT OR REPLACE INTO settings (key, value, updated_at) VALUES "
                                     "('activePlaylistId', '"
            + std::to_string(id) + "', 0)"));
    });
    ASSERT_TRUE(call("sync_check_due", Json::object()).ok);
    ASSERT_TRUE(events->wait_for_event("epg://state", [](const Json& s) { return s["status"] == "done"; }));

    const auto now_next = call("epg_now_next", { { "tvgIds", { "one.uk" } } });
    ASSERT_TRUE(now_next.ok) << now_next.text();
    EXPECT_EQ(now_next.value()["one.uk"]["now"]["title"], "On now");
    core.reset();
}

} // namespace
} // namespace vexa::app
