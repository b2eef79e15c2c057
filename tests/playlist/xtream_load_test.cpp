/*
 * Runs whole loads of an Xtream playlist against a fake panel and checks what they leave in the
 * tables, the preferences, the state events and the log. Most tests add a playlist, load it once
 * as a baseline, change what the panel answers or the database holds, load again and compare.
 * Expected row counts are mostly worked out from the fixture bodies, so they follow the fixtures.
 * The tests that read the log stand outside the XtreamLoad class, because logging must be
 * redirected before the library is built and the library must be gone before the file is read.
 */
#include <map>
#include <string>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "account/account_state.h"
#include "account/panel_categories.h"
#include "data/playlist_store.h"
#include "data/prefs_store.h"
#include "diagnostics/log.h"
#include "fakes/fake_device_service.h"
#include "fakes/fake_xtream_server.h"
#include "load_fixture.h"
#include "playlist/xtream_load.h"
#include "xtream/xtream_client.h"

namespace vexa::test {
namespace {

using Json = nlohmann::ordered_json;
using nlohmann::json;

// The rows a fixture list should give: its records that carry an id.
std::vector<json> records_with_id(const std::string& body, const char* id_key)
{
    std::vector<json> kept;
    // The key is looked up with contains() first, since operator[] on a const object requires it
    // to exist. The id goes through the playlist code's own lenient reader, so ids sent as numbers
    // or as text are judged as that code judges them.
    for (const json& record : json::parse(body))
        if (playlist::lenient_string_field(record.contains(id_key) ? &record[id_key] : nullptr))
            kept.push_back(record);
    return kept;
}

class XtreamLoad : public ::testing::Test {
protected:
    std::int64_t add_xtream(bool live_only = false)
    {
        return add_xtream_playlist(*lib.database().writer, panel, live_only);
    }
    std::string pref(std::int64_t id, const std::string& key)
    {
        return lib.database()
            .writer->with_lock([&](data::Connection& db) { return data::playlist_pref_get(db, id, key); })
            .value()
            .value_or("<none>");
    }
    // The table name goes into the statement as it is, so it must name a table with a playlist_id
    // column.
    std::int64_t count(const std::string& table, std::int64_t id)
    {
        return lib.query_int("SELECT COUNT(*) FROM " + table + " WHERE playlist_id=" + std::to_string(id));
    }

    // Declared before the library, so it is destroyed after it and still answers while the library
    // shuts down.
    FakeXtreamServer panel;
    LoadLibrary lib;
};

// A list whose records are counted as the readers should keep them, for each fixture provider.
class XtreamProviders : public XtreamLoad, public ::testing::WithParamInterface<std::string> {
protected:
    XtreamProviders()
        : provider(GetParam())
    {
    }
    std::string provider;
};

TEST_P(XtreamProviders, FullLoadKeepsCountsOrderAndCategories)
{
    // A second panel is needed because the one in the base class is built without a provider name.
    // Its fixtures decide both what is loaded and what is expected.
    FakeXtreamServer own(provider);
    const auto live = records_with_id(own.fixture_body("get_live_streams"), "stream_id");
    const auto movies = records_with_id(own.fixture_body("get_vod_streams"), "stream_id");
    const auto series = records_with_id(own.fixture_body("get_series"), "series_id");

    const std::int64_t id = add_xtream_playlist(*lib.database().writer, own);

    const Json done = lib.load(id);
    // Comparing the dumps of ordered JSON checks the order of the members as well as the counts.
    EXPECT_EQ(done.dump(),
        Json({ { "status", "done" }, { "playlistId", id }, { "live", live.size() }, { "vod", movies.size() },
                 { "series", series.size() }, { "guide", true } })
            .dump());
    EXPECT_EQ(count("channels", id), static_cast<std::int64_t>(live.size()));
    EXPECT_EQ(count("vod", id), static_cast<std::int64_t>(movies.size()));
    EXPECT_EQ(count("series", id), static_cast<std::int64_t>(series.size()));
    // The playlist row keeps its own channel count, apart from the channel rows, so it is checked
    // separately.
    EXPECT_EQ(lib.query_int("SELECT channel_count FROM playlists WHERE id=" + std::to_string(id)),
        static_cast<std::int64_t>(live.size()));

    // Rows are written in the provider's order, so ids follow it.
    const std::string first = "SELECT stream_id FROM channels WHERE playlist_id=" + std::to_string(id)
        + " ORDER BY id LIMIT 1 OFFSET ";
    // Samples the first, middle and last channel. This needs a fixture with at least one channel,
    // since live.size() - 1 would wrap around on an empty list.
    for (std::size_t at : { std::size_t { 0 }, live.size() / 2, live.size() - 1 })
        EXPECT_EQ(lib.query_text(first + std::to_string(at)),
            *playlist::lenient_string_field(&live[at]["stream_id"]));

    // Categories: the group of a channel, and each kind's order as the provider sent it.
    const json categories = json::parse(own.fixture_body("get_live_categories"));
    std::map<std::string, std::string> names;
    std::vector<std::string> order;
    for (const json& category : categories) {
        names[category["category_id"].get<std::string>()] = category["category_name"].get<std::string>();
        // Several category ids may share a name. The order keeps such a name once, at the place
        // where it first appears.
        if (std::find(order.begin(), order.end(), category["category_name"]) == order.end())
            order.push_back(category["category_name"].get<std::string>());
    }
    EXPECT_EQ(pref(id, "live_server_order"), json(order).dump());
    const json& sample = live.front();
    const std::string group = lib.query_text(
        "SELECT IFNULL(group_name, '<null>') FROM channels WHERE stream_id='"
        + *playlist::lenient_string_field(&sample["stream_id"]) + "' AND playlist_id=" + std::to_string(id));
    const auto category = playlist::lenient_string_field(&sample["category_id"]);
    // A channel without a category, or with one the provider's list does not name, is stored with
    // a NULL group.
    EXPECT_EQ(group, category && names.contains(*category) ? names[*category] : "<null>");
    // An empty category list stores no order at all, not an empty array.
    if (json::parse(own.fixture_body("get_vod_categories")).empty())
        EXPECT_EQ(pref(id, "vod_server_order"), "<none>");

    EXPECT_NE(pref(id, "xtream_user_info").find("\"status\":\"Active\""), std::string::npos);
    EXPECT_NE(pref(id, "xtream_server_info").find("\"timestamp_now\":"), std::string::npos);
    // The provider guide is registered with the account's credentials.
    EXPECT_EQ(lib.query_int("SELECT COUNT(*) FROM epg_sources WHERE url='" + own.origin()
                  + "/xmltv.php?username=user&password=pass'"),
        1);
}

TEST_F(XtreamLoad, CredentialsWithAddressCharactersReachEveryAddressWhole)
{
    panel.username = "tv fan/1";
    panel.password = "p&ss#w rd/2";
    // The guide answers this account only, as panels do.
    panel.http().route("/xmltv.php", [this](const FakeRequest& request) {
        // The parameters are compared with the raw credentials. If the address carried the
        // password unencoded, its "&" would end the value after "p" and the guide would answer
        // 401.
        if (request.param("username") == panel.username && request.param("password") == panel.password)
            return FakeReply::text("<?xml version=\"1.0\"?><tv></tv>");
        return FakeReply::text("", 401);
    });
    lib.enable_guide_import();
    const std::int64_t id = add_xtream();
    const Json done = lib.load(id);
    ASSERT_EQ(done["status"], "done") << done.dump();

    // What the credentials must look like inside an address: the space becomes %20, "/" becomes
    // %2F, "&" becomes %26 and "#" becomes %23.
    const std::string user = "tv%20fan%2F1", password = "p%26ss%23w%20rd%2F2";
    const std::string where = " WHERE playlist_id=" + std::to_string(id);
    EXPECT_EQ(lib.query_text("SELECT url FROM epg_sources" + where),
        panel.origin() + "/xmltv.php?username=" + user + "&password=" + password);
    const auto guide = lib.guide_states();
    ASSERT_FALSE(guide.empty());
    EXPECT_EQ(guide.back()["status"], "done") << guide.back().dump();
    const auto requests = panel.http().requests_for("/xmltv.php");
    // One request means that the guide was not tried first with another form of the address.
    ASSERT_EQ(requests.size(), 1U);
    EXPECT_EQ(requests[0].param("password"), panel.password);

    // In stream addresses the credentials are path segments, so a "/" left as it is would add a
    // segment and shift the ones after it.
    const std::string paths = "/" + user + "/" + password + "/";
    EXPECT_TRUE(lib.query_text("SELECT stream_url FROM channels" + where + " LIMIT 1")
                    .starts_with(panel.origin() + "/live" + paths));
    EXPECT_TRUE(lib.query_text("SELECT stream_url FROM vod" + where + " LIMIT 1")
                    .starts_with(panel.origin() + "/movie" + paths));
}

// The user typed the account's own guide address as the panel gave it, credentials unencoded,
// or in another spelling of the same address: it is the provider's guide, not a second source
// chosen over it.
TEST_F(XtreamLoad, ATypedGuideAddressThatIsTheAccountsOwnAddsNoSecondSource)
{
    panel.username = "tv fan";
    panel.password = "p&ss w";
    const std::string origin = panel.origin();
    // The host is cut out of the origin so that the second spelling can put an upper-case scheme
    // in front of it.
    const std::string host = origin.substr(std::string_view("http://").size());
    // In turn: a leading blank with raw credentials, an upper-case scheme, the parameters swapped,
    // and a trailing "&". The raw form is the hard one, because the "&" inside the password looks
    // like the start of another parameter.
    const std::string typed_addresses[] = {
        " " + origin + "/xmltv.php?username=tv fan&password=p&ss w",
        "HTTP://" + host + "/xmltv.php?username=tv%20fan&password=p%26ss%20w",
        origin + "/xmltv.php?password=p%26ss%20w&username=tv%20fan",
        origin + "/xmltv.php?username=tv%20fan&password=p%26ss%20w&",
    };
    for (const auto& typed : typed_addresses) {
        SCOPED_TRACE(typed);
        // Each spelling gets its own playlist, so a guide source left by the spelling before it
        // cannot satisfy the checks.
        const std::int64_t id = add_xtream();
        lib.database().writer->with_lock(
            [&](data::Connection& db) { ASSERT_TRUE(data::set_playlist_epg_url(db, id, typed)); });
        ASSERT_EQ(lib.load(id)["status"], "done");

        const std::string where = " WHERE playlist_id=" + std::to_string(id);
        EXPECT_EQ(lib.query_int("SELECT COUNT(*) FROM epg_sources" + where), 1);
        // The one source left is the automatic one, selected and with the encoded address,
        // whichever spelling was typed.
        EXPECT_EQ(lib.query_text("SELECT id || ' ' || selected || ' ' || url FROM epg_sources" + where),
            "auto_" + std::to_string(id) + " 1 " + origin
                + "/xmltv.php?username=tv%20fan&password=p%26ss%20w");
        // The typed address is removed from the playlist row as well, so it cannot come back as a
        // source of its own on a later load.
        EXPECT_EQ(
            lib.query_text("SELECT IFNULL(epg_url, '<none>') FROM playlists WHERE id=" + std::to_string(id)),
            "<none>");
    }
}

// Each name picks the set of fixtures that the fake panel serves, and the full-load test runs once
// for each.
INSTANTIATE_TEST_SUITE_P(Fixtures, XtreamProviders, ::testing::Values("eternal", "hellraiser", "iris"));

TEST_F(XtreamLoad, ReloadKeepsIdsFavouritesAndHiddenFlagsAndPrunesVanishedRows)
{
    const std::int64_t id = add_xtream();
    ASSERT_EQ(lib.load(id)["status"], "done");
    const std::string where = " WHERE playlist_id=" + std::to_string(id);
    // The lowest ids are remembered because favourites, hidden flags and stored episodes hang on
    // the row. A load that deleted and reinserted rows would give new ids and lose them.
    const std::int64_t first_channel = lib.query_int("SELECT MIN(id) FROM channels" + where);
    const std::int64_t series_row = lib.query_int("SELECT MIN(id) FROM series" + where);
    lib.expect_summary_matches();
    lib.exec("UPDATE channels SET is_favorite=1, is_hidden=1 WHERE id=" + std::to_string(first_channel));
    // The flags above were set by plain SQL, so the channel summaries are recounted before the
    // next load has to keep them right.
    lib.recount_channel_summaries();
    lib.exec(
        "UPDATE series SET is_favorite=1, raw_episodes_json='{\"info\":{},\"episodes\":{\"1\":[]}}' WHERE id="
        + std::to_string(series_row));
    const std::int64_t channels = count("channels", id);

    // The next day the provider lists one channel fewer (the last one).
    json live = json::parse(panel.fixture_body("get_live_streams"));
    const std::string gone = live.back()["stream_id"].dump();
    live.erase(live.size() - 1);
    panel.answer("get_live_streams", FakeReply::json(live.dump()));
    ASSERT_EQ(lib.load(id)["status"], "done");

    EXPECT_EQ(count("channels", id), channels - 1);
    EXPECT_EQ(lib.query_int("SELECT MIN(id) FROM channels" + where), first_channel);
    // Adding the two flags checks both at once: 2 is reached only when each is still 1.
    EXPECT_EQ(lib.query_int(
                  "SELECT is_favorite + is_hidden FROM channels WHERE id=" + std::to_string(first_channel)),
        2);
    EXPECT_EQ(lib.query_int("SELECT COUNT(*) FROM channels" + where + " AND stream_id=" + gone), 0);
    // Stored episodes survive a reload; the provider's list says nothing about them.
    EXPECT_EQ(lib.query_text("SELECT raw_episodes_json FROM series WHERE id=" + std::to_string(series_row)),
        "{\"info\":{},\"episodes\":{\"1\":[]}}");
    EXPECT_EQ(lib.query_int("SELECT is_favorite FROM series WHERE id=" + std::to_string(series_row)), 1);
    lib.expect_summary_matches();
}

TEST_F(XtreamLoad, LiveOnlyLoadsChannelsAndLeavesStoredMoviesAndSeries)
{
    const std::int64_t id = add_xtream();
    ASSERT_EQ(lib.load(id)["status"], "done");
    const std::int64_t movies = count("vod", id);
    const std::int64_t series = count("series", id);
    ASSERT_GT(series, 0);
    lib.exec("UPDATE playlists SET live_only=1 WHERE id=" + std::to_string(id));
    // The first load stored these orders. Removing them shows below whether the live-only load
    // writes one for a kind it should not touch.
    lib.exec("DELETE FROM playlist_prefs WHERE key LIKE '%_server_order'");
    // Drops the events of the first, full load, whose movie and series phases would fail the check
    // at the end.
    lib.clear_states();
    const std::size_t vod_requests = panel.requests_for_action("get_vod_streams").size();

    const Json done = lib.load(id);
    EXPECT_EQ(done["status"], "done");
    EXPECT_EQ(done["vod"], 0);
    EXPECT_EQ(done["series"], 0);
    // The counter also holds the requests of the first load, so an unchanged value is what shows
    // that no movies were asked for.
    EXPECT_EQ(panel.requests_for_action("get_vod_streams").size(), vod_requests);
    EXPECT_TRUE(panel.requests_for_action("get_series_categories").size() == 1);
    EXPECT_EQ(count("vod", id), movies);
    EXPECT_EQ(count("series", id), series);
    EXPECT_EQ(pref(id, "series_server_order"), "<none>");
    for (const auto& state : lib.states_seen())
        if (state["status"] == "syncing")
            for (const auto& phase : state["running"])
                EXPECT_TRUE(phase == "connect" || phase == "live") << phase;
}

TEST_F(XtreamLoad, OneKindFailingKeepsItsRowsAndSaysSo)
{
    const std::int64_t id = add_xtream();
    ASSERT_EQ(lib.load(id)["status"], "done");
    const std::int64_t series = count("series", id);
    // An old time that a new sync is bound to exceed, so the check below can tell whether the load
    // moved it.
    lib.exec("UPDATE playlists SET last_synced=1 WHERE id=" + std::to_string(id));

    // Movies time out on the provider's side (a 504 here); series answer an empty list.
    panel.answer("get_vod_streams", FakeReply::text("Gateway Timeout", 504));
    panel.answer("get_series", FakeReply::json("[]"));
    Json failed = lib.load(id);
    EXPECT_EQ(failed["status"], "error");
    EXPECT_EQ(failed["message"],
        "Movies & Series didn't load. Live TV is available \u2014 retry to load the rest.");
    EXPECT_EQ(count("vod", id), 1);
    // An empty list for a kind that had rows counts as a failure of that kind. Taking it at its
    // word would delete every stored series.
    EXPECT_EQ(count("series", id), series);
    // The sync time moves on although the status is an error, because the live list did load.
    EXPECT_GT(lib.query_int("SELECT last_synced FROM playlists WHERE id=" + std::to_string(id)), 1);

    // Brings the movie list back, so the next message names series alone.
    panel.clear_answers();
    panel.answer("get_series", FakeReply::text("<html>busy</html>"));
    failed = lib.load(id);
    EXPECT_EQ(failed["message"], "Series didn't load. Live TV is available \u2014 retry to load the rest.");

    // A live failure fails the load: nothing further is fetched and nothing is deleted.
    panel.clear_answers();
    // The live categories are refused although the live streams themselves would still load, and
    // that is enough to fail the whole load.
    panel.answer("get_live_categories", FakeReply::text("<html>Welcome</html>"));
    const std::size_t vod_requests = panel.requests_for_action("get_vod_categories").size();
    failed = lib.load(id);
    EXPECT_EQ(failed["message"], "Unexpected response from the server");
    EXPECT_EQ(panel.requests_for_action("get_vod_categories").size(), vod_requests);
    EXPECT_EQ(count("series", id), series);
}

TEST_F(XtreamLoad, AListCutShortWritesNoneOfItsRows)
{
    const std::int64_t id = add_xtream();
    ASSERT_EQ(lib.load(id)["status"], "done");
    // Joins the id and name of each channel into one text, so a changed name, a new row or a
    // missing row would all show in a single comparison.
    const std::string channels = lib.query_text(
        "SELECT group_concat(id || name, ',') FROM channels WHERE playlist_id=" + std::to_string(id));

    // The provider's list stops part-way: its readable records are neither written nor do
    // the stored ones vanish.
    json live = json::parse(panel.fixture_body("get_live_streams"));
    // With new names in the reply, even one record written from the readable part would change the
    // joined text.
    for (json& record : live)
        record["name"] = "Renamed";
    const std::string whole = live.dump();
    // Keeps nine tenths of the text. Multiplying before dividing avoids the 0 that 9 / 10 gives in
    // whole numbers. The array is never closed, so the body as a whole is not valid JSON.
    panel.answer("get_live_streams", FakeReply::json(whole.substr(0, whole.size() * 9 / 10)));
    const Json failed = lib.load(id);
    EXPECT_EQ(failed["status"], "error");
    EXPECT_EQ(failed["message"], "Unexpected response from the server");
    EXPECT_EQ(lib.query_text("SELECT group_concat(id || name, ',') FROM channels WHERE playlist_id="
                  + std::to_string(id)),
        channels);
}

TEST_F(XtreamLoad, LoginFailuresEndTheLoadBeforeAnythingIsWritten)
{
    struct Case {
        std::string name;
        std::function<void()> arrange;
        std::string message;
    };
    const Case cases[] = {
        { "auth 0", [&] { panel.password = "changed"; },
            "Authentication failed. Check the server URL, username and password." },
        { "HTML", [&] { panel.answer("", FakeReply::text("<html></html>")); },
            "Authentication failed: unexpected response. Check the server URL." },
        { "expired",
            [&] {
                panel.user_info_changes = { { "status", "Expired" }, { "exp_date", nullptr } };
            },
            "Your playlist subscription has expired. Contact your playlist provider to renew it." },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The playlist is added before the panel changes, so it holds the password that was right
        // until then.
        const std::int64_t id = add_xtream();
        c.arrange();
        EXPECT_EQ(lib.load(id)["message"], c.message);
        EXPECT_EQ(pref(id, "xtream_user_info"), "<none>");
        EXPECT_EQ(count("channels", id), 0);
        // The cases share one panel, so its answers, password and account changes are put back
        // before the next one.
        panel.clear_answers();
        panel.password = "pass";
        panel.user_info_changes = json::object();
    }
    const std::int64_t id = add_xtream();
    // Here the password is missing from the playlist itself, which gives a message of its own
    // instead of an authentication failure.
    lib.exec("UPDATE playlists SET xtream_password=NULL WHERE id=" + std::to_string(id));
    EXPECT_EQ(lib.load(id)["message"], "No password configured for this playlist");
}

TEST_F(XtreamLoad, CancelStopsBetweenAndInsideLists)
{
    const std::int64_t id = add_xtream();
    // Between lists: the movie list is held back until the live list is written and the cancel
    // has been sent.
    const auto live_rows = static_cast<std::int64_t>(
        records_with_id(panel.fixture_body("get_live_streams"), "stream_id").size());
    // Set in the panel's request handler and read by the test afterwards, possibly from different
    // threads, hence atomic.
    std::atomic<bool> cancelled { false };
    panel.answer("get_vod_streams", [&](const FakeRequest&) {
        // The limit keeps the handler from waiting forever when the live rows never arrive; the
        // checks after the load then fail instead of the test hanging.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (count("channels", id) < live_rows && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_EQ(lib.call("sync_cancel").json_text, "null");
        cancelled = true;
        // The movie list is answered whole and valid, so nothing but the cancel can explain why no
        // movie is stored.
        return FakeReply::json(panel.fixture_body("get_vod_streams"));
    });
    EXPECT_EQ(lib.load(id)["message"], "Cancelled");
    // Shows that the handler ran to the point of cancelling, and that the load did not stop for an
    // earlier reason.
    EXPECT_TRUE(cancelled);
    EXPECT_GT(count("channels", id), 0) << "the live list was written before the cancel";
    EXPECT_EQ(count("vod", id), 0);
    EXPECT_TRUE(panel.requests_for_action("get_series").empty());
    EXPECT_FALSE(lib.state().load->running.load());
    EXPECT_EQ(
        lib.query_int("SELECT IFNULL(last_synced, 0) FROM playlists WHERE id=" + std::to_string(id)), 0);

    // Inside a list: the body's first half comes at once and the rest only after minutes, so a
    // cancel sent once the request has arrived certainly lands while the list downloads. A load
    // that looked at the cancel only once the list was in would sit out the pause.
    panel.clear_answers();
    // A new playlist has no channels yet, so a count of 0 at the end proves that nothing of the
    // half-received list was written.
    const std::int64_t fresh = add_xtream();
    FakeReply slow = FakeReply::json(panel.fixture_body("get_live_streams"));
    // Integer division rounds down and the 1 makes the first piece more than half: a body of 101
    // bytes sends 51 and then pauses.
    slow.trickle_bytes = slow.body.size() / 2 + 1;
    slow.trickle_pause = std::chrono::minutes(3);
    panel.answer("get_live_streams", slow);
    // Earlier loads asked for this list too, so the canceller waits for the count to change from
    // here and not for a first request.
    const std::size_t asked = panel.requests_for_action("get_live_streams").size();
    // load() holds the test's own thread until the load ends, so the cancel has to come from
    // another one.
    std::jthread canceller([&](std::stop_token stop) {
        while (!stop.stop_requested() && panel.requests_for_action("get_live_streams").size() == asked)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        lib.state().load->cancel->store(true);
    });
    EXPECT_EQ(lib.load(fresh)["message"], "Cancelled");
    // Ends the polling even if the live list was never asked for, so that joining the thread
    // cannot hang.
    canceller.request_stop();
    EXPECT_EQ(count("channels", fresh), 0);
}

TEST_F(XtreamLoad, AThreadThatBreaksOffStillEndsTheLoad)
{
    const std::int64_t id = add_xtream();
    for (auto fault :
        { playlist::XtreamFaultForTesting::WriterThrows, playlist::XtreamFaultForTesting::LoadThrows }) {
        playlist::set_xtream_fault_for_testing(fault);
        const Json failed = lib.load(id);
        // Cleared straight after the load and before the checks, so the loads that follow run
        // without the fault.
        playlist::set_xtream_fault_for_testing(playlist::XtreamFaultForTesting::None);
        EXPECT_EQ(failed["status"], "error");
        EXPECT_FALSE(failed["message"].get<std::string>().empty());
        // The running flag must come down on this path too, although the thread did not finish its
        // work.
        EXPECT_FALSE(lib.state().load->running.load());
    }
    // A clean load after both faults shows that neither left the library stuck.
    EXPECT_EQ(lib.load(id)["status"], "done");
}

TEST_F(XtreamLoad, EmptyListKeepsWhatWasLoadedAndIdSortedOrderIsDropped)
{
    const std::int64_t id = add_xtream();
    // A stored Live TV order that merely lists the categories by id text.
    std::map<std::string, std::string> by_id;
    // std::map sorts the ids as text, so an id "10" comes before "2". Walking it below gives the
    // order in which the names are then stored.
    for (const json& category : json::parse(panel.fixture_body("get_live_categories")))
        by_id[category["category_id"].get<std::string>()] = category["category_name"].get<std::string>();
    json id_sorted = json::array();
    for (const auto& [category, name] : by_id)
        id_sorted.push_back(name);
    ASSERT_EQ(lib.load(id)["status"], "done");
    // Stored after the first load and before the failing one, so each of the two later loads meets
    // this same order.
    lib.database().writer->with_lock([&](data::Connection& db) {
        ASSERT_TRUE(data::playlist_pref_set(db, id, "live_category_order", id_sorted.dump()));
    });
    const std::int64_t channels = count("channels", id);

    panel.answer("get_live_streams", FakeReply::json("[]"));
    const Json failed = lib.load(id);
    // An empty live list fails the load with a message of its own, and the channels already stored
    // are kept.
    EXPECT_EQ(failed["message"], std::string(playlist::EMPTY_LIST_TEXT));
    EXPECT_EQ(count("channels", id), channels);
    EXPECT_EQ(pref(id, "live_category_order"), id_sorted.dump()) << "a failed load leaves the order alone";

    panel.clear_answers();
    // This time the load succeeds, and the order that merely follows the id text is removed rather
    // than replaced by another list.
    ASSERT_EQ(lib.load(id)["status"], "done");
    EXPECT_EQ(pref(id, "live_category_order"), "<none>");
}

TEST(XtreamCredentials, AppearInNoLogLineEventOrErrorText)
{
    // The directories and the variable are set before logging is started again, so the log of this
    // test goes to its own file. The block below ends the library and the panel before that file
    // is read.
    ScopedXdg xdg;
    ScopedEnv log_to_file("VEXA_LOG_STDERR", std::nullopt);
    diagnostics::reinit_logging_for_testing();
    {
        FakeXtreamServer panel;
        panel.username = "alice-Xq7";
        // The "&" is changed when the password is encoded. The search below therefore looks for
        // "S3cret", the part that reads the same in the raw and in the encoded form.
        panel.password = "S3cret&pw";
        LoadLibrary lib;
        const std::int64_t id = add_xtream_playlist(*lib.database().writer, panel);
        EXPECT_EQ(lib.load(id)["status"], "done");
        // The loads that follow fail in different ways: a 404, a page that is not JSON, a live
        // failure and a port where nobody listens. Each has an error text or log line that could
        // carry an address with the credentials.
        panel.answer("get_vod_streams", FakeReply::text("gone", 404));
        panel.answer("get_series", FakeReply::text("<html></html>"));
        EXPECT_EQ(lib.load(id)["status"], "error");
        panel.answer("get_live_categories", FakeReply::text("<html></html>"));
        EXPECT_EQ(lib.load(id)["status"], "error");
        lib.exec("UPDATE playlists SET xtream_server='http://127.0.0.1:" + std::to_string(closed_port())
            + "' WHERE id=" + std::to_string(id));
        EXPECT_EQ(lib.load(id)["status"], "error");

        std::string events;
        for (const auto& state : lib.states_seen())
            events += state.dump() + "\n";
        for (const char* secret : { "alice-Xq7", "S3cret" })
            EXPECT_EQ(events.find(secret), std::string::npos) << events;
    }
    diagnostics::reinit_logging_for_testing();
    const std::string log = read_file(xdg.log_dir() / "vexa.log");
    // Makes sure that the loads were logged to this file. On an empty log the searches below would
    // pass without proving anything.
    EXPECT_NE(log.find("Xtream done"), std::string::npos);
    for (const char* secret : { "alice-Xq7", "S3cret" })
        EXPECT_EQ(log.find(secret), std::string::npos) << log;
}

// Each list of the provider with two records that no JSON parser took whole: one whose name is
// cut between the halves of an emoji, one whose id is a number beyond a double. The first loads
// with U+FFFD in its name (its category's name cut the same way); the second is left out alone,
// counted in the log and never quoted there.
TEST(XtreamUnreadableRecords, AreLeftOutAloneAndCountedInTheLog)
{
    ScopedXdg xdg;
    ScopedEnv log_to_file("VEXA_LOG_STDERR", std::nullopt);
    diagnostics::reinit_logging_for_testing();
    // Declared outside the block, because the counts are needed again when the log is read.
    std::map<std::string, std::size_t> dropped;
    {
        FakeXtreamServer panel;
        LoadLibrary lib;
        const std::int64_t id = add_xtream_playlist(*lib.database().writer, panel);
        // Adds raw records to a fixture list. Parsing and dumping first makes sure that the text
        // ends in "]", which is removed and put back after the new records. They are joined as
        // text because a json value cannot hold 1e400. The list must not be empty, or the comma
        // would follow the opening bracket.
        const auto append = [&](const std::string& action, const std::string& records) {
            std::string body = json::parse(panel.fixture_body(action)).dump();
            body.pop_back();
            panel.answer(action, FakeReply::json(body + "," + records + "]"));
        };
        append("get_live_categories",
            R"({"category_id":"q21","category_name":"Sport \ud83c"},{"category_id":1e400,"category_name":"H"})");
        const std::pair<std::string, std::string> lists[]
            = { { "live", "get_live_streams" }, { "vod", "get_vod_streams" }, { "series", "get_series" } };
        std::map<std::string, std::size_t> good;
        for (const auto& [kind, action] : lists) {
            const char* id_key = kind == "series" ? "series_id" : "stream_id";
            const std::string fixture = panel.fixture_body(action);
            good[kind] = records_with_id(fixture, id_key).size();
            // The records the fixture itself has without an id are left out too, so they count.
            // With 10 records of which 9 carry an id, 10 - 9 + 1 gives 2.
            dropped[kind] = json::parse(fixture).size() - good[kind] + 1;
            // In a format string doubled braces stand for single ones, and {0} puts in the id key,
            // which is different for series.
            append(action,
                fmt::format(R"({{"{0}":"q21-cut","name":"Cut \ud83d","category_id":"q21"}},)"
                            R"({{"{0}":1e400,"name":"Leaked-Name-q21"}})",
                    id_key));
        }

        const Json done = lib.load(id);
        EXPECT_EQ(done["status"], "done") << done.dump();
        const std::string where = " WHERE playlist_id=" + std::to_string(id);
        // One more than the good records: the one with the cut name is stored, the one with the
        // huge id is not.
        EXPECT_EQ(lib.query_int("SELECT COUNT(*) FROM channels" + where), good["live"] + 1);
        EXPECT_EQ(lib.query_int("SELECT COUNT(*) FROM vod" + where), good["vod"] + 1);
        EXPECT_EQ(lib.query_int("SELECT COUNT(*) FROM series" + where), good["series"] + 1);
        EXPECT_EQ(lib.query_text(
                      "SELECT name || '|' || group_name FROM channels" + where + " AND stream_id='q21-cut'"),
            "Cut \uFFFD|Sport \uFFFD");
        EXPECT_EQ(lib.query_int("SELECT COUNT(*) FROM series" + where + " AND name LIKE 'Leaked%'"), 0);
    }
    diagnostics::reinit_logging_for_testing();
    const std::string log = read_file(xdg.log_dir() / "vexa.log");
    for (const auto& [kind, count] : dropped)
        EXPECT_NE(
            log.find(fmt::format("sync: {} {} records could not be read and were left out", count, kind)),
            std::string::npos)
            << log;
    EXPECT_EQ(log.find("Leaked-Name"), std::string::npos);
}

TEST_F(XtreamLoad, PanelPlaylistPullsTheWebsiteLayoutAndPushesTheProvidersCategories)
{
    FakeDeviceService service;
    service.add_device("0A:1B:2C:3D:4E:5F", "KEY23456");
    lib.exec("INSERT OR REPLACE INTO settings (key, value, updated_at) VALUES ('device_service_origin', '"
        + json(service.origin()).dump() + "', 0)");
    // The account uses the same database path and writer as the library, so the layout pulled for
    // a playlist lands where the load and this test look for it.
    auto account = std::make_shared<account::AccountState>();
    account->db_path = lib.database().db_path;
    account->writer = lib.database().writer;
    // The address and key are those registered with the device service above; the two have to
    // agree.
    account->identity.with_lock([](account::DeviceIdentity& identity) {
        identity = { "0A:1B:2C:3D:4E:5F", "KEY23456", "Test", "Linux", "US", "1.0.4" };
    });
    auto events = std::make_shared<commands::EventSink>();
    std::mutex mutex;
    std::vector<std::string> prefs_events;
    // Events may be sent from another thread, so the list is filled here and read below under the
    // same mutex.
    events->add_listener([&](std::string_view name, const nlohmann::ordered_json& payload) {
        std::lock_guard lock(mutex);
        prefs_events.push_back(std::string(name) + " " + payload.dump());
    });
    auto categories = std::make_shared<account::PanelCategories>(
        account::PanelCategoriesSetup { .account = account, .events = events });
    lib.states().manage(account);
    lib.states().manage(categories);

    const auto live = playlist::read_categories(json::parse(panel.fixture_body("get_live_categories")));
    const auto vod = playlist::read_categories(json::parse(panel.fixture_body("get_vod_categories")));
    const auto series = playlist::read_categories(json::parse(panel.fixture_body("get_series_categories")));
    // The layout and the checks below use the first two live categories.
    ASSERT_GE(live.size(), 2u);

    // A playlist without panel id asks nothing.
    const std::int64_t local = add_xtream();
    ASSERT_EQ(lib.load(local)["status"], "done");
    // Any exchange with the service has to be over before the requests are counted, or the check
    // for none could pass too early.
    ASSERT_TRUE(categories->wait_idle_for_testing(std::chrono::steady_clock::now() + std::chrono::seconds(120)));
    EXPECT_TRUE(service.http().requests().empty());

    const std::int64_t id = add_xtream();
    // The panel id ties this playlist to the one added to the service below. Without it the load
    // would skip the exchange, as the local playlist above does.
    lib.exec("UPDATE playlists SET remote_id='pl-9' WHERE id=" + std::to_string(id));
    service.add_playlist("0A:1B:2C:3D:4E:5F", { .id = "pl-9", .name = "Panel", .type = "XTREAM" });
    // The layout turns the first category off and gives it order 5, while the second has order 1
    // and says nothing about being enabled. The result is one hidden name and an order with the
    // second category first, the reverse of the provider's.
    service.set_categories("pl-9",
        { { "categories",
            json::array({ { { "id", live[0].category_id }, { "name", live[0].category_name }, { "type", "LIVETV" },
                              { "order", 5 }, { "enabled", false } },
                { { "id", live[1].category_id }, { "name", live[1].category_name }, { "type", "LIVETV" },
                    { "order", 1 } } }) } });
    ASSERT_EQ(lib.load(id)["status"], "done");
    EXPECT_EQ(pref(id, "hidden_live_categories"), json::array({ live[0].category_name }).dump());
    EXPECT_EQ(pref(id, "live_category_order"), json::array({ live[1].category_name, live[0].category_name }).dump());
    {
        std::lock_guard lock(mutex);
        // The load changes two preferences, yet listeners get a single event naming the playlist.
        EXPECT_EQ(prefs_events, std::vector<std::string> { "sync-devices://prefs " + std::to_string(id) });
    }

    ASSERT_TRUE(categories->wait_idle_for_testing(std::chrono::steady_clock::now() + std::chrono::seconds(120)));
    const auto pushed = service.requests_for("POST", "/api/playlist/{}/categories");
    ASSERT_EQ(pushed.size(), 1u);
    const json body = json::parse(pushed[0].body);
    EXPECT_EQ(body["isCustomization"], false);
    // The pushed list holds the live categories, then the movies, then the series, so live.size()
    // is the index of the first movie category.
    ASSERT_EQ(body["categories"].size(), live.size() + vod.size() + series.size());
    // What is pushed is the provider's own list: the second live category is still at index 1, not
    // first as in the layout pulled above.
    EXPECT_EQ(body["categories"][1], (json { { "id", live[1].category_id }, { "name", live[1].category_name },
                                         { "type", "LIVETV" }, { "enabled", true }, { "order", 1 } }));
    if (!vod.empty())
        EXPECT_EQ(body["categories"][live.size()]["order"], 0) << "each kind counts from 0";
}

TEST(XtreamCategories, ReadLenientlyAndKeepTheFirstPlaceOfAName)
{
    // A number as id is read as text, and a two-element array counts as id and name. Records
    // without an id, without a name or with an empty name are skipped, and so is the bare number.
    const auto categories = playlist::read_categories(json::parse(
        R"([{"category_id":"1","category_name":"Sports"},{"category_id":2,"category_name":"News"},
            {"category_id":"3","category_name":"Sports"},{"category_id":"4"},{"category_id":"5","category_name":""},
            {"category_name":"no id"},["6","Kids"],7])"));
    EXPECT_EQ(categories,
        (std::vector<playlist::Category> {
            { "1", "Sports" }, { "2", "News" }, { "3", "Sports" }, { "6", "Kids" } }));
    // The ids "1" and "3" share a name: Sports, News, Sports, Kids becomes Sports, News, Kids.
    EXPECT_EQ(
        playlist::server_order_map(categories), (std::vector<std::string> { "Sports", "News", "Kids" }));
    // An object in place of the list gives no categories, even though its members would read as
    // pairs of id and name.
    EXPECT_TRUE(playlist::read_categories(json::parse(R"({"1":"Sports"})")).empty());
}

} // namespace
} // namespace vexa::test
