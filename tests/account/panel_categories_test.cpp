/*
 * Runs PanelCategories against a fake device service and a library database, in both directions: a
 * pull turns the panel's categories into playlist prefs, while a push or a customise uploads them.
 * The fixture seeds the device identity, stores the fake service's origin as a setting and hands
 * the object to the command library, so that prefs_set commands reach it. Uploads happen on
 * workers, so the tests wait with idle() before counting requests, whereas the effects of pull are
 * checked as soon as it returns.
 */
#include <gtest/gtest.h>

#include "account/account_state.h"
#include "account/panel_categories.h"
#include "commands/event_sink.h"
#include "data/playlist_store.h"
#include "data/prefs_store.h"
#include "fakes/command_library.h"
#include "fakes/fake_device_service.h"

namespace vexa::account {
namespace {

using nlohmann::json;
using test::FakeDeviceService;
using test::FakeReply;

constexpr const char* MAC = "0A:1B:2C:3D:4E:5F";
constexpr const char* KEY = "KEY23456";
constexpr const char* CATEGORIES = "/api/playlist/{}/categories";

// The extra keys are merged last and would replace an equal key set here. Leaving out order or
// enabled gives a row without that key, which is how the pull test reaches the defaults.
json category(std::string id, std::string name, std::string type, json extra = json::object())
{
    json out = { { "id", std::move(id) }, { "name", std::move(name) }, { "type", std::move(type) } };
    out.update(extra);
    return out;
}

class PanelCategoriesTest : public ::testing::Test {
protected:
    PanelCategoriesTest()
    {
        m_account->identity.with_lock([](DeviceIdentity& identity) {
            identity = { MAC, KEY, "Test", "Linux", "US", "1.0.4" };
        });
        m_lib.states().manage(m_account);
        m_lib.states().manage(m_categories);
        // The settings value is JSON text, so dump() puts double quotes round the origin, inside
        // the single quotes of the SQL string.
        m_lib.exec(
            "INSERT OR REPLACE INTO settings (key, value, updated_at) VALUES ('device_service_origin', '"
            + json(m_service.origin()).dump() + "', 0)");
        m_service.add_device(MAC, KEY);
        // Each entry is the event name, a space and the payload as JSON. The lock is the one
        // seen() takes, so an event raised on a worker cannot race with a test reading the list.
        m_events->add_listener([this](std::string_view name, const nlohmann::ordered_json& payload) {
            std::lock_guard lock(m_mutex);
            m_seen.push_back(std::string(name) + " " + payload.dump());
        });
    }

    // This body runs while all members are still alive. m_seen and m_mutex are declared last and
    // so destroyed first; a worker that raised an event after that would reach dead members
    // through the listener's captured this.
    ~PanelCategoriesTest() override { EXPECT_TRUE(idle()); }

    bool idle()
    {
        // The limit is shorter than the ten-minute customise delay, so a test that schedules a
        // customise has to skip the delay first or this wait runs out.
        return m_categories->wait_idle_for_testing(
            std::chrono::steady_clock::now() + std::chrono::seconds(120));
    }

    // Only a non-empty remote id is registered with the fake service, so nullopt and "" both stand
    // for a playlist the panel does not know. The service's entry is of type XTREAM even for an
    // M3U row: in those cases it is the local kind alone that must stop the request.
    std::int64_t add_playlist(data::PlaylistKind kind, std::optional<std::string> remote_id)
    {
        data::NewPlaylist playlist;
        playlist.name = "P";
        playlist.kind = kind;
        playlist.xtream_server = "http://provider";
        playlist.xtream_username = "u";
        playlist.xtream_password = "p";
        playlist.remote_id = std::move(remote_id);
        if (playlist.remote_id && !playlist.remote_id->empty())
            m_service.add_playlist(MAC, { .id = *playlist.remote_id, .name = "P", .type = "XTREAM" });
        return m_lib.database().writer->with_lock(
            [&](data::Connection& db) { return data::insert_playlist(db, playlist).value(); });
    }
    data::Playlist playlist(std::int64_t id)
    {
        // The first value() unwraps the read and the second the row, so a failed read or an
        // unknown id throws and fails the test.
        return m_lib.database().writer->with_lock(
            [&](data::Connection& db) { return data::get_playlist(db, id).value().value(); });
    }
    std::string pref(std::int64_t id, const std::string& key)
    {
        return m_lib.database()
            .writer->with_lock([&](data::Connection& db) { return data::playlist_pref_get(db, id, key); })
            .value()
            .value_or("<none>");
    }
    void set_pref(std::int64_t id, const std::string& key, const std::string& value)
    {
        // Writes through the store and not through prefs_set, the command that leads to an upload
        // in the customise test. ASSERT_TRUE returns from the lambda only: a failed write is
        // reported, but the test runs on.
        m_lib.database().writer->with_lock(
            [&](data::Connection& db) { ASSERT_TRUE(data::playlist_pref_set(db, id, key, value)); });
    }
    std::vector<std::string> seen()
    {
        std::lock_guard lock(m_mutex);
        return m_seen;
    }
    // Counts requests of every method and path, so an unchanged number also rules out a GET;
    // uploads() sees only the POSTs.
    std::size_t sent() { return m_service.http().requests().size(); }
    std::vector<test::FakeRequest> uploads() { return m_service.requests_for("POST", CATEGORIES); }

    // The order of these members matters: m_account's initializer reads m_lib, and m_categories
    // copies m_account and m_events, so each must be declared after what it uses.
    test::CommandLibrary m_lib;
    FakeDeviceService m_service;
    std::shared_ptr<commands::EventSink> m_events = std::make_shared<commands::EventSink>();
    std::shared_ptr<AccountState> m_account = [this] {
        auto account = std::make_shared<AccountState>();
        account->db_path = m_lib.database().db_path;
        account->writer = m_lib.database().writer;
        return account;
    }();
    // Long enough that only skip_delay_for_testing ends a customise wait.
    std::shared_ptr<PanelCategories> m_categories = std::make_shared<PanelCategories>(PanelCategoriesSetup {
        .account = m_account, .events = m_events, .customise_delay = std::chrono::minutes(10) });

    std::mutex m_mutex;
    std::vector<std::string> m_seen;
};

TEST_F(PanelCategoriesTest, PullWritesThePanelsLayoutPerKind)
{
    const auto id = add_playlist(data::PlaylistKind::Xtream, "pl-x");
    set_pref(id, "hidden_series_categories", R"(["Kept"])");
    set_pref(id, "series_category_order", R"(["Kept"])");
    m_service.set_categories("pl-x",
        { { "customized", true },
            { "categories",
                {
                    category("1", "News", "LIVETV", { { "order", 2 } }),
                    category("2", "Sport", "LIVETV", { { "order", 1 }, { "enabled", false } }),
                    category("3", "News", "LIVETV", { { "order", 3 }, { "enabled", false } }),
                    category("4", "Kids", "LIVETV"), // no order: 0; no enabled: shown
                    category("5", "Docs", "LIVETV", { { "order", 1 } }), // equal order: reply order kept
                    category("6", "Odd", "livetv", { { "order", -5 } }), // not a panel type
                    category("7", "Action", "MOVIES", { { "order", 0 }, { "unknown", json::array() } }),
                } } });

    m_categories->pull(playlist(id));
    // Sorted by order: Kids 0, Sport 1, Docs 1, News 2. The second News, at 3, adds no entry,
    // since the pref holds names and each name appears once.
    EXPECT_EQ(pref(id, "live_category_order"), R"(["Kids","Sport","Docs","News"])");
    // News is hidden although row 1 shows it, because row 3 of the same name is disabled: one
    // disabled row is enough to hide the name.
    EXPECT_EQ(pref(id, "hidden_live_categories"), R"(["Sport","News"])");
    EXPECT_EQ(pref(id, "vod_category_order"), R"(["Action"])");
    // A type that is in the reply with nothing disabled stores an empty list, while a type absent
    // from the reply leaves its prefs alone.
    EXPECT_EQ(pref(id, "hidden_vod_categories"), "[]");
    EXPECT_EQ(pref(id, "series_category_order"), R"(["Kept"])") << "no SERIES in the reply";
    EXPECT_EQ(pref(id, "hidden_series_categories"), R"(["Kept"])");
    // One event covers the whole pull, although four prefs were written.
    EXPECT_EQ(seen(), std::vector<std::string> { "sync-devices://prefs " + std::to_string(id) });
    const auto asked = m_service.requests_for("GET", CATEGORIES);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].target, "/api/playlist/pl-x/categories?mac=0A%3A1B%3A2C%3A3D%3A4E%3A5F&key=KEY23456");
    EXPECT_EQ(m_lib.query_int("SELECT COUNT(*) FROM sync_outbox"), 0) << "the panel's layout is not synced";

    // Nothing is written from an empty or unreadable reply, nor on a failure.
    set_pref(id, "live_category_order", R"(["Before"])");
    // One bad row spoils the whole reply: an order of 1.5 or a numeric id is refused, not skipped.
    // The other replies have an empty list, no list, no body or an error status.
    const FakeReply replies[] = {
        FakeReply::json(R"({"categories":[]})"),
        FakeReply::json(R"({"categories":[{"id":"1","name":"A","type":"LIVETV","order":1.5}]})"),
        FakeReply::json(R"({"categories":[{"id":1,"name":"A","type":"LIVETV"}]})"),
        FakeReply::json(R"({"customized":true})"),
        FakeReply::text("", 204),
        FakeReply::text("", 500),
        FakeReply::json(R"({"error":"PLAYLIST_NOT_FOUND"})", 404),
    };
    for (const auto& reply : replies) {
        SCOPED_TRACE(reply.body);
        m_service.answer("GET", CATEGORIES, reply);
        m_categories->pull(playlist(id));
        EXPECT_EQ(pref(id, "live_category_order"), R"(["Before"])");
    }
    // Still the event of the first pull: a pull that writes nothing also announces nothing.
    EXPECT_EQ(seen().size(), 1u);

    // Only panel Xtream playlists ask at all.
    const auto before = sent();
    m_categories->pull(playlist(add_playlist(data::PlaylistKind::M3U, "pl-m3u")));
    m_categories->pull(playlist(add_playlist(data::PlaylistKind::Xtream, std::nullopt)));
    m_categories->pull(playlist(add_playlist(data::PlaylistKind::Xtream, "")));
    EXPECT_EQ(sent(), before);
}

TEST_F(PanelCategoriesTest, PushSendsTheProvidersCategoriesAsTheDefault)
{
    const auto id = add_playlist(data::PlaylistKind::Xtream, "pl-x");
    // The three lists are live, movies and series. Order restarts at 0 in each, so Drama gets 0
    // after News 0 and Sport 1, and the empty movie list adds no rows.
    m_categories->start_push(
        playlist(id), { { "10", "News" }, { "11", "Sport" } }, {}, { { "30", "Drama" } });
    ASSERT_TRUE(idle());
    ASSERT_EQ(uploads().size(), 1u);
    EXPECT_EQ(uploads()[0].body,
        R"({"categories":[{"id":"10","name":"News","type":"LIVETV","enabled":true,"order":0},)"
        R"({"id":"11","name":"Sport","type":"LIVETV","enabled":true,"order":1},)"
        R"({"id":"30","name":"Drama","type":"SERIES","enabled":true,"order":0}],"isCustomization":false})");
    EXPECT_EQ(uploads()[0].header("Content-Type"), "application/json");

    // No categories, or a playlist that is not the panel's: nothing is sent.
    m_categories->start_push(playlist(id), {}, {}, {});
    m_categories->start_push(
        playlist(add_playlist(data::PlaylistKind::M3U, "pl-m")), { { "1", "A" } }, {}, {});
    ASSERT_TRUE(idle());
    EXPECT_EQ(uploads().size(), 1u);
}

TEST_F(PanelCategoriesTest, CustomiseUploadsOnceForABurstOfChanges)
{
    const auto id = add_playlist(data::PlaylistKind::Xtream, "pl-x");
    m_service.set_categories("pl-x",
        { { "categories",
            {
                category("1", "A", "LIVETV", { { "order", 0 } }),
                category("2", "B", "LIVETV", { { "order", 1 } }),
                category("3", "C", "LIVETV", { { "order", 2 }, { "enabled", false } }),
                category("4", "M", "MOVIES", { { "order", 7 }, { "enabled", false } }),
                category("5", "x", "livetv", { { "order", 9 }, { "enabled", false } }),
            } } });

    // Three changes while the first worker waits: only the newest worker uploads.
    m_lib.ok("prefs_set",
        { { "playlistId", id }, { "key", "hidden_live_categories" }, { "value", json::array({ "B" }) } });
    // Positions count from 0 and a later duplicate wins: C gets 3, not 0, and A gets 2. B is not
    // named and keeps the panel's 1; Gone matches no panel row and adds none.
    m_lib.ok("prefs_set",
        { { "playlistId", id }, { "key", "live_category_order" },
            { "value", json::array({ "C", "Gone", "A", "C" }) } });
    m_lib.ok("prefs_set", { { "playlistId", id }, { "key", "hidden_channels" }, { "value", json::array() } });
    m_lib.ok(
        "prefs_set", { { "playlistId", id }, { "key", "vod_category_order" }, { "value", json::array() } });
    EXPECT_TRUE(uploads().empty());
    // The skip stays in force, so the later changes in this test need no second call and each
    // idle() ends a burst.
    m_categories->skip_delay_for_testing();
    ASSERT_TRUE(idle());
    ASSERT_EQ(uploads().size(), 1u);
    // B hidden, C shown again and last by its later entry; M shown (no hidden movies), its
    // order kept; the unknown type passes unchanged.
    EXPECT_EQ(uploads()[0].body,
        R"({"categories":[{"id":"1","name":"A","type":"LIVETV","enabled":true,"order":2},)"
        R"({"id":"2","name":"B","type":"LIVETV","enabled":false,"order":1},)"
        R"({"id":"3","name":"C","type":"LIVETV","enabled":true,"order":3},)"
        R"({"id":"4","name":"M","type":"MOVIES","enabled":true,"order":7},)"
        R"({"id":"5","name":"x","type":"livetv","enabled":false,"order":9}],"isCustomization":true})");
    // The upload is built on the panel's current list, fetched once; the workers that were
    // overtaken did not ask for it.
    EXPECT_EQ(m_service.requests_for("GET", CATEGORIES).size(), 1u);

    // A change after that is a burst of its own; a panel failure or an empty list sends nothing.
    m_lib.ok("prefs_set",
        { { "playlistId", id }, { "key", "hidden_vod_categories" }, { "value", json::array({ "M" }) } });
    ASSERT_TRUE(idle());
    ASSERT_EQ(uploads().size(), 2u);
    EXPECT_NE(uploads()[1].body.find(R"("name":"M","type":"MOVIES","enabled":false)"), std::string::npos);
    for (const auto& reply : { FakeReply::text("", 503), FakeReply::json(R"({"categories":[]})") }) {
        m_service.answer("GET", CATEGORIES, reply);
        m_lib.ok("prefs_set",
            { { "playlistId", id }, { "key", "series_category_order" }, { "value", json::array({ "S" }) } });
        ASSERT_TRUE(idle());
    }
    EXPECT_EQ(uploads().size(), 2u);

    // Playlists that are not the panel's Xtream ones never ask.
    m_service.clear_answers();
    // Taken after the earlier bursts have ended, so that none of their requests can fall into the
    // comparison.
    const auto before = sent();
    for (const auto other : { add_playlist(data::PlaylistKind::M3U, "pl-m"),
             add_playlist(data::PlaylistKind::Xtream, std::nullopt) })
        m_lib.ok("prefs_set",
            { { "playlistId", other }, { "key", "live_category_order" }, { "value", json::array({ "A" }) } });
    ASSERT_TRUE(idle());
    EXPECT_EQ(sent(), before);
}

TEST_F(PanelCategoriesTest, ShutdownEndsAWaitingCustomise)
{
    const auto id = add_playlist(data::PlaylistKind::Xtream, "pl-x");
    // This object is not given to m_lib, so the unique_ptr is its only owner and reset() really
    // runs the destructor.
    auto waiting = std::make_unique<PanelCategories>(
        PanelCategoriesSetup { .account = m_account, .customise_delay = std::chrono::minutes(10) });
    waiting->schedule_customise(id);
    // Stops and joins the worker, which is still in its ten-minute wait.
    waiting.reset();
    // The pending change is dropped at shutdown, not uploaded early.
    EXPECT_TRUE(uploads().empty());
}

} // namespace
} // namespace vexa::account
