// The device record as the application wires it: refreshed once at start-up, with the guide
// sources of a playlist whose guide address the panel changed brought in line and the page
// told; and the device's identity, which only the account writes.
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "account/account_state.h"
#include "account/device_record.h"
#include "app/command_table.h"
#include "app/core_setup.h"
#include "app/quiet_core.h"
#include "commands/event_sink.h"
#include "data/library_database.h"
#include "data/playlist_store.h"
#include "data/settings_store.h"
#include "fakes/call_recorder.h"
#include "fakes/fake_device_service.h"
#include "guide/epg_source_store.h"
#include "test_support.h"

namespace vexa::app {
namespace {

// Starts the real core on temporary folders against a fake device service and checks that the
// account record, playlists, guide sources and settings agree afterwards. Whatever the core must
// find at start-up is written to the database first, in a block that lets go of the database
// before the core opens it. The refresh then runs in the background, so one test polls the store
// and another waits for an event, each with a time limit. The identity test uses quiet options and
// starts the core twice on the same folders, to compare what was kept.
TEST(CoreAccount, TheStartUpRefreshAppliesTheDeviceRecord)
{
    test::ScopedXdg xdg;
    test::FakeDeviceService service;
    std::int64_t panel_id = 0;
    std::int64_t local_id = 0;
    {
        // The database and its lock live only in this block, so both are released before the core
        // starts on the same folder.
        auto database = data::open_library_database(xdg.data_dir()).value();
        auto held = database.writer->lock();
        ASSERT_TRUE(
            data::store_setting(held, "device_service_origin", nlohmann::json(service.origin()).dump()));
        // A device the service knows already, with a playlist whose guide the panel gives.
        ASSERT_TRUE(data::store_setting(held, "device_mac", "\"AA:BB:CC:DD:EE:FF\""));
        ASSERT_TRUE(data::store_setting(held, "device_key", "\"KEY23456\""));
        service.add_device("AA:BB:CC:DD:EE:FF", "KEY23456");
        // Has the same id as the stored row's `remote_id` but brings a guide address that the row
        // lacks; that difference is what the refresh must act on.
        service.add_playlist("AA:BB:CC:DD:EE:FF",
            { .id = "pl-panel",
                .name = "Panel",
                .m3u_url = "http://a.test/panel.m3u",
                .epg_url = "http://g.test/e.xml" });
        data::NewPlaylist playlist;
        playlist.name = "Panel";
        playlist.url = "http://a.test/panel.m3u";
        playlist.remote_id = "pl-panel";
        panel_id = data::insert_playlist(held, playlist).value();
        playlist.name = "Local";
        playlist.url = "http://a.test/local.m3u";
        // No remote id means the service does not know this playlist yet. Gaining one later is the
        // sign that it was uploaded.
        playlist.remote_id.reset();
        local_id = data::insert_playlist(held, playlist).value();
    }

    // No command is called in this test, so the refresh has to come from the core itself.
    auto core = Core::start({ .periodic_workers = PeriodicWorkers::On }).value();
    const auto account = core->states().get<account::AccountState>();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // The first `value()` unwraps the query's result, the second the row, which must exist. The id
    // inside stays empty until the upload is done.
    const auto local_remote_id = [&] {
        return account->writer->with_lock(
            [&](data::Connection& db) { return data::get_playlist(db, local_id).value().value().remote_id; });
    };
    while (!local_remote_id() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(local_remote_id().has_value()) << "the start-up refresh did not upload the local playlist";
    EXPECT_EQ(service.requests_for("GET", "/api/device/{}").size(), 1u);
    auto source = account->writer->with_lock([&](data::Connection& db) {
        // The source's id is made from the playlist's row id, so row 1 has "custom_1". It is read
        // without a further wait and must therefore be stored by the time the upload shows.
        return guide::get_epg_source(db, "custom_" + std::to_string(panel_id)).value();
    });
    ASSERT_TRUE(source.has_value());
    EXPECT_EQ(source->url, "http://g.test/e.xml");
}

// Checks the order of two effects: by the time the event is sent, the playlist must already be in
// the database.
TEST(CoreAccount, ThePageHearsOfTheStartUpRefresh)
{
    test::ScopedXdg xdg;
    test::FakeDeviceService service;
    {
        auto database = data::open_library_database(xdg.data_dir()).value();
        auto held = database.writer->lock();
        // Settings are stored as JSON text, so `dump()` supplies the quotes around the origin. It
        // has to be stored before the core starts, as that is how the core finds the fake service.
        ASSERT_TRUE(
            data::store_setting(held, "device_service_origin", nlohmann::json(service.origin()).dump()));
    }
    // The record is held back until the test listens, so the event cannot come first.
    std::promise<void> release;
    // Shared, because the handler keeps its own copy and may be asked more than once; a plain
    // future can be neither copied nor read twice.
    auto released = release.get_future().share();
    service.answer("GET", "/api/device/{}", [released](const test::FakeRequest&, const auto&) {
        // The limit is longer than the test's own wait of 60 seconds, yet keeps the service from
        // blocking for good if the release never comes.
        released.wait_for(std::chrono::seconds(120));
        test::PanelPlaylist panel {
            .id = "pl-1", .name = "From the panel", .m3u_url = "http://a.test/panel.m3u"
        };
        return test::FakeReply::json(
            nlohmann::json { { "playlists", nlohmann::json::array({ test::panel_playlist_json(panel) }) } }
                .dump());
    });

    // Before the core, so that they outlive whatever it still sends as it shuts down.
    std::mutex mutex;
    std::condition_variable heard;
    std::vector<std::string> names;
    auto core = Core::start({ .periodic_workers = PeriodicWorkers::On }).value();
    // The listener may run on another thread than the test, so the names are touched only under
    // the mutex.
    core->events().add_listener([&](std::string_view name, const nlohmann::ordered_json&) {
        std::lock_guard lock(mutex);
        names.emplace_back(name);
        heard.notify_all();
    });
    // Only now may the service answer, as the listener is in place.
    release.set_value();
    std::unique_lock lock(mutex);
    // The predicate searches all names so far, so an event that came before this wait began is
    // still found, and other events arriving first do no harm.
    ASSERT_TRUE(heard.wait_for(lock, std::chrono::seconds(60),
        [&] { return std::find(names.begin(), names.end(), "account://refreshed") != names.end(); }));
    // The listener needs this mutex for each event. Holding it while waiting for the writer would
    // stall whoever is sending.
    lock.unlock();
    const auto account = core->states().get<account::AccountState>();
    const auto playlists
        = account->writer->with_lock([](data::Connection& db) { return data::list_playlists(db).value(); });
    // Read once, without polling: a playlist stored only after the event would fail here.
    EXPECT_TRUE(std::any_of(playlists.begin(), playlists.end(), [](const data::Playlist& p) {
        return p.name == "From the panel";
    })) << "the playlist is there when the page hears of it";
}

// Tries to overwrite the identity through the general settings command, then restarts the core to
// see that nothing of it changed.
TEST(CoreAccount, TheDevicesIdentityIsNotAGeneralSetting)
{
    test::ScopedXdg xdg;
    const auto call
        = [](Core& core, const std::string& name, nlohmann::json args = nlohmann::json::object()) {
              return test::invoke_and_wait(command_table(), name, std::move(args), core.call_context());
          };
    const CoreOptions quiet = test::quiet_core_options();
    nlohmann::json identity;
    {
        // The block ends this core before the second one opens the same folders.
        auto core = Core::start(quiet).value();
        identity = call(*core, "account_identity").value();
        const std::pair<std::string, nlohmann::json> refused[] = {
            { "device_key", "ZZZZ9999" },
            { "device_mac", "02:00:00:00:00:01" },
            { "sync_membership",
                { { "in_group", true }, { "role", "CHILD" }, { "group_id", "g" }, { "cursor", 5 },
                    { "seeded", true } } },
        };
        for (const auto& [key, value] : refused) {
            SCOPED_TRACE(key);
            // The stored text is taken before the attempt and compared after it, so a command that
            // reports failure but writes all the same is caught.
            const auto before = call(*core, "settings_get", { { "key", key } }).json_text;
            const auto answer = call(*core, "settings_set", { { "key", key }, { "value", value } });
            EXPECT_FALSE(answer.ok);
            // The refusal has to name the key it is about.
            EXPECT_NE(answer.text().find(key), std::string::npos) << answer.text();
            EXPECT_EQ(call(*core, "settings_get", { { "key", key } }).json_text, before) << "reading stays";
        }
        // An ordinary key still goes through, which shows that the refusal depends on the key and
        // not on the command as a whole.
        EXPECT_TRUE(
            call(*core, "settings_set", { { "key", "app" }, { "value", { { "language", "de" } } } }).ok);
        // The refused sync_membership value had `in_group` set to true, so false here means it had
        // no effect on the running core either.
        EXPECT_EQ(call(*core, "sync_devices_state").value()["inGroup"], false);
    }
    auto again = Core::start(quiet).value();
    // Equal across a restart, so the identity was read back from the database and not made anew.
    EXPECT_EQ(call(*again, "account_identity").value(), identity);
    EXPECT_EQ(call(*again, "sync_devices_state").value()["inGroup"], false);
}

} // namespace
} // namespace vexa::app
