// The guide import as the application wires it: the automatic refresh imports the active
// playlist's guide when it is older than its interval.
#include <chrono>
#include <optional>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/command_table.h"
#include "app/core_setup.h"
#include "data/app_state.h"
#include "data/playlist_store.h"
#include "data/statement.h"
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
    // Turns milliseconds into the XMLTV time form, dropping the fraction of a second. The fields
    // are taken in UTC, which is what makes the fixed "+0000" true: 0 gives "19700101000000
    // +0000".
    const auto xmltv = [](std::int64_t ms) {
        const std::time_t seconds = ms / 1000;
        std::tm utc {};
        gmtime_r(&seconds, &utc);
        char text[32];
        std::strftime(text, sizeof text, "%Y%m%d%H%M%S +0000", &utc);
        return std::string(text);
    };
    const std::int64_t now = util::now_unix_ms();
    // One hour to either side of now, so the programme is still on the air however slowly the test
    // runs within that hour.
    return "<tv><programme channel=\"one.uk\" start=\"" + xmltv(now - 3'600'000) + "\" stop=\""
        + xmltv(now + 3'600'000) + "\"><title>On now</title></programme></tv>";
}

// Loads the playlist first and adds its guide afterwards, so that the guide is the one thing left
// for the automatic check to do.
TEST(CoreGuide, TheAutomaticRefreshImportsAStaleGuideOfTheActivePlaylist)
{
    test::ScopedXdg xdg;
    const auto guide = xdg.root() / "guide.xml";
    test::write_file(guide, guide_airing_now());
    test::write_file(xdg.root() / "list.m3u", "#EXTM3U\n#EXTINF:-1 tvg-id=\"one.uk\",One\nhttp://h/1\n");

    // Declared before the core so that it is destroyed after it, but filled only once the core
    // exists, because it listens on the core's event sink.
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
    // True only says that the load has begun; its end is announced by the event awaited next.
    ASSERT_EQ(call("sync_start", { { "playlistId", id } }).json_text, "true");
    ASSERT_TRUE(events->wait_for_event("sync://state", [](const Json& s) { return s["status"] == "done"; }));
    // Added after the load is done, so that load cannot have imported this guide already.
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
        // The automatic check looks at the active playlist, which is kept as a setting holding the
        // row id as text, such as '1'.
        ASSERT_TRUE(db.execute_batch("INSERT OR REPLACE INTO settings (key, value, updated_at) VALUES "
                                     "('activePlaylistId', '"
            + std::to_string(id) + "', 0)"));
    });
    // The answer does not wait for the import, hence the wait for the guide's own event.
    ASSERT_TRUE(call("sync_check_due", Json::object()).ok);
    ASSERT_TRUE(events->wait_for_event("epg://state", [](const Json& s) { return s["status"] == "done"; }));

    // The guide's channel attribute and the playlist's tvg-id are both "one.uk"; that match is
    // what leads from the channel to the programme.
    const auto now_next = call("epg_now_next", { { "tvgIds", { "one.uk" } } });
    ASSERT_TRUE(now_next.ok) << now_next.text();
    EXPECT_EQ(now_next.value()["one.uk"]["now"]["title"], "On now");
    core.reset();
}

// A provider's catch-up template is kept as the playlist gave it, but one that names no
// network stream (here a filter graph whose filter would empty a file) gives no address to
// play; a query suffix on the stream address still does, and that address plays.
TEST(CoreGuide, ACatchupTemplateThatIsNoStreamGivesNoAddress)
{
    test::ScopedXdg xdg;
    const auto bashrc = xdg.root() / ".bashrc";
    test::write_file(bashrc, "export KEPT=1\n");
    // Ends in a start placeholder like a usual template, but its scheme is no network stream. The
    // filter's output file is the one written above, whose content is compared at the end.
    const std::string hostile
        = "av://lavfi:sine,ametadata=mode=print:file=" + bashrc.string() + "?s=${start}";
    // The first channel's template is a whole address that would replace the stream's; the
    // second's is a suffix added to it. Both share one tvg-id, so a single programme row serves
    // both.
    test::write_file(xdg.root() / "list.m3u",
        "#EXTM3U\n"
        "#EXTINF:-1 tvg-id=\"one.uk\" catchup=\"default\" catchup-source=\""
            + hostile
            + "\",Hostile\nhttp://127.0.0.1:9/live/1.ts\n"
              "#EXTINF:-1 tvg-id=\"one.uk\" catchup=\"append\" catchup-source=\"?utc={utc}\",Append\n"
              "http://127.0.0.1:9/live/2.ts\n");

    std::optional<test::EventRecorder> events;
    // With the periodic workers off, no automatic refresh runs beside the steps of this test.
    auto core = Core::start({ .periodic_workers = PeriodicWorkers::Off }).value();
    events.emplace(core->states().get<commands::EventSink>());
    auto call = [&](std::string name, Json args) {
        return test::invoke_and_wait(
            command_table(), std::move(name), std::move(args), core->call_context("main"));
    };
    const auto added = call("playlist_add",
        { { "playlist",
            { { "name", "Mine" }, { "type", "M3U" }, { "url", (xdg.root() / "list.m3u").string() } } } });
    ASSERT_TRUE(added.ok) << added.text();
    ASSERT_EQ(call("sync_start", { { "playlistId", added.value() } }).json_text, "true");
    ASSERT_TRUE(events->wait_for_event("sync://state", [](const Json& s) { return s["status"] == "done"; }));

    const std::int64_t now = util::now_unix_ms();
    // Two hours ago to one hour ago, so the programme lies wholly in the past, as catch-up needs.
    const std::int64_t start = now - 7'200'000;
    const std::int64_t end = now - 3'600'000;
    auto st = core->states().get<data::AppState>();
    std::int64_t hostile_id = 0, append_id = 0;
    std::int64_t kept = 0;
    st->writer->with_lock([&](data::Connection& db) {
        // Written straight into the table in place of a guide import, with exactly the times that
        // are asked for below.
        ASSERT_TRUE(
            db.execute_batch(fmt::format("INSERT INTO epg_programs (channel_tvg_id, title, start_time, "
                                         "end_time) VALUES ('one.uk', 'Earlier', {}, {})",
                start, end)));
        hostile_id = data::query_int64(db, "SELECT id FROM channels WHERE name = 'Hostile'").value();
        append_id = data::query_int64(db, "SELECT id FROM channels WHERE name = 'Append'").value();
        // The template is bound as a parameter and compared whole, so a count of 1 means it was
        // stored unchanged.
        kept = data::query_int64(
            db, "SELECT COUNT(*) FROM channels WHERE name = 'Hostile' AND catchup_source = ?1", hostile)
                   .value();
    });
    EXPECT_EQ(kept, 1); // stored as the playlist gave it

    const Json window = { { "start", start }, { "end", end } };
    // Copies the window before adding the channel, so each request starts from the same two times.
    auto ask = [&](const std::string& name, std::int64_t channel) {
        Json args = window;
        args["channelId"] = channel;
        return call(name, args);
    };
    // A template that gives no address is answered with null and not as an error. The list is
    // empty although the programme is stored, since it has nothing to play.
    EXPECT_EQ(ask("catchup_url", hostile_id).json_text, "null");
    EXPECT_EQ(ask("catchup_link", hostile_id).json_text, "null");
    EXPECT_EQ(call("catchup_list", { { "channelId", hostile_id } }).json_text, "[]");

    // The placeholder takes seconds while the store holds milliseconds: a start of 1700000000123
    // gives `utc=1700000000`.
    const auto expected = fmt::format("http://127.0.0.1:9/live/2.ts?utc={}", start / 1000);
    EXPECT_EQ(ask("catchup_url", append_id).value(), expected);
    const auto listed = call("catchup_list", { { "channelId", append_id } }).value();
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0]["url"], expected);
    // catchup_link answers an object with the address under `url`, where catchup_url gives the
    // bare string.
    const auto link = ask("catchup_link", append_id).value();
    const auto created = call("player_create", { { "bounds", { 0, 0, 320, 180 } } });
    ASSERT_TRUE(created.ok) << created.text();
    EXPECT_TRUE(call("player_load",
        { { "id", created.value() }, { "url", link["url"] }, { "options", { { "live", false } } } })
                    .ok);
    // Checked last, after the player was given an address, so a write at any earlier step would
    // show.
    EXPECT_EQ(test::read_file(bashrc), "export KEPT=1\n");
    core.reset();
}

} // namespace
} // namespace vexa::app
