// A library in a temporary folder with the shared state a playlist load uses, the events it
// sends recorded, and helpers to start loads through the command table and wait for them.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/command_table.h"
#include "commands/background_work.h"
#include "commands/event_sink.h"
#include "commands/state_registry.h"
#include "data/app_state.h"
#include "data/channel_summary_store.h"
#include "data/library_database.h"
#include "data/playlist_store.h"
#include "data/statement.h"
#include "fakes/call_recorder.h"
#include "fakes/channel_summary_check.h"
#include "guide/guide_import.h"
#include "playlist/sync_run.h"
#include "sync/sync_handle.h"
#include "test_support.h"

namespace vexa::test {

// Runs playlist loads against a real library database in a temporary folder and keeps what they
// publish for a test to inspect. The constructor registers the shared state, load runner, event
// sink, background work and sync handle in one registry, which call() hands to each command.
// Events and sync notifications are appended to lists under m_mutex, because a load runs on
// another thread than the test. A test adds a playlist, calls load(), which returns once
// background work is idle, and then reads the recorded states or queries the database.
class LoadLibrary {
public:
    // Members are initialised in declaration order, so the folder exists before the database opens
    // in it, and the sink and background work exist before the body registers them.
    LoadLibrary()
        : m_db(data::open_library_database(m_dir.path()).value())
        , m_state(data::make_app_state(m_db))
    {
        m_states.manage(m_state);
        m_states.manage(std::make_shared<playlist::SyncRunner>(m_state->load));
        m_states.manage(m_events);
        m_states.manage(m_background);
        m_sync = std::make_shared<sync::SyncHandle>(m_db.db_path, m_db.writer, nullptr);
        // Commands are kept as plain integers in order of arrival, for notified() to return.
        m_sync->set_notify_observer_for_testing([this](sync::SyncCommand command) {
            std::lock_guard lock(m_mutex);
            m_notified.push_back(static_cast<int>(command));
        });
        m_states.manage(m_sync);
        m_events->add_listener([this](std::string_view name, const nlohmann::ordered_json& payload) {
            std::lock_guard lock(m_mutex);
            if (name == "sync://state")
                m_states_seen.push_back(payload);
            if (name == "epg://state")
                m_guide_states.push_back(payload);
            // This runs for every event whatever its name, guide states included. m_mutex is not
            // recursive, so a callback that calls last_state() or another locking helper here
            // would deadlock.
            if (m_on_state)
                m_on_state(payload);
        });
    }

    // The listener captures this, and the mutex and lists are destroyed before the sink and
    // background work. Waiting here lets a running load end while they still exist.
    ~LoadLibrary() { wait_idle(); }

    // Returns once the command has answered, which for sync_start is before the load has ended;
    // load() therefore waits separately.
    RecordedAnswer call(std::string name, nlohmann::json args = nlohmann::json::object())
    {
        commands::CallContext context;
        context.states = &m_states;
        context.events = m_events.get();
        return invoke_and_wait(app::command_table(), std::move(name), std::move(args), context);
    }

    std::int64_t add_playlist(
        std::string url, bool live_only = false, data::PlaylistKind kind = data::PlaylistKind::M3U)
    {
        data::NewPlaylist playlist;
        playlist.name = "Test";
        playlist.kind = kind;
        playlist.url = std::move(url);
        playlist.live_only = live_only;
        return m_db.writer->with_lock(
            [&](data::Connection& db) { return data::insert_playlist(db, playlist).value(); });
    }

    // Starts a load and waits until it has ended; the last published state.
    nlohmann::ordered_json load(std::int64_t playlist_id)
    {
        // The answer "true" only says that the load began. A failed expectation does not return
        // early, so the state handed back may then come from an earlier load.
        auto started = call("sync_start", { { "playlistId", playlist_id } });
        EXPECT_TRUE(started.ok) << started.text();
        EXPECT_EQ(started.json_text, "true");
        wait_idle();
        return last_state();
    }

    void wait_idle()
    {
        // Gives up after 60 seconds and records a test failure, so a stuck load does not hang here
        // forever.
        EXPECT_TRUE(
            m_background->wait_idle_until(std::chrono::steady_clock::now() + std::chrono::seconds(60)));
    }

    // From now on a load that names a guide source imports it, as in the application.
    void enable_guide_import()
    {
        // Call this before load(). The importer shares the sink, so its states reach
        // guide_states(), and it is given the same background work that wait_idle() watches.
        m_states.manage(std::make_shared<guide::GuideImporter>(
            m_state, guide::GuideImportServices { .events = m_events }, m_background));
    }
    std::vector<nlohmann::ordered_json> guide_states()
    {
        std::lock_guard lock(m_mutex);
        return m_guide_states;
    }

    // Returns a copy made under the lock, so a test can walk it while a load still publishes.
    std::vector<nlohmann::ordered_json> states_seen()
    {
        std::lock_guard lock(m_mutex);
        return m_states_seen;
    }
    // A null JSON value means that no sync state has arrived since the start or the last
    // clear_states().
    nlohmann::ordered_json last_state()
    {
        std::lock_guard lock(m_mutex);
        return m_states_seen.empty() ? nlohmann::ordered_json() : m_states_seen.back();
    }
    // Guide states and the on_state() callback are kept.
    void clear_states()
    {
        std::lock_guard lock(m_mutex);
        m_states_seen.clear();
        m_notified.clear();
    }
    std::vector<int> notified()
    {
        std::lock_guard lock(m_mutex);
        return m_notified;
    }
    // Called with each state, on the load's thread, while the recorder's lock is held.
    void on_state(std::function<void(const nlohmann::ordered_json&)> fn)
    {
        std::lock_guard lock(m_mutex);
        m_on_state = std::move(fn);
    }

    // Brings every playlist's summary by group up to date, as the code's own writes do, after
    // channels changed by hand.
    void recount_channel_summaries()
    {
        m_db.writer->with_lock([](data::Connection& db) {
            auto ids = data::Statement::prepare(db, "SELECT id FROM playlists").value();
            std::vector<std::int64_t> playlists;
            // All ids are read before the first recount, so no recount writes while the SELECT is
            // part way through its rows.
            while (ids.step().value() == data::Step::Row)
                playlists.push_back(ids.int64(0));
            for (const std::int64_t id : playlists)
                EXPECT_TRUE(data::recount_channel_summary(db, id).has_value());
        });
    }
    // The summary by group against a count of the channels.
    void expect_summary_matches()
    {
        m_db.writer->with_lock([](data::Connection& db) { expect_summary_matches_channels(db); });
    }

    void exec(const std::string& sql)
    {
        m_db.writer->with_lock([&](data::Connection& db) {
            auto done = db.execute_batch(sql);
            EXPECT_TRUE(done) << sql << ": " << data::app_error_text(done.error());
        });
    }
    // Reads the first column of the first row. A query without rows gives -1, while SELECT
    // COUNT(*) on an empty table has one row and gives 0. A failed step also gives -1 without a
    // test failure of its own; only a failed prepare records one.
    std::int64_t query_int(const std::string& sql)
    {
        return m_db.writer->with_lock([&](data::Connection& db) -> std::int64_t {
            auto stmt = data::Statement::prepare(db, sql);
            EXPECT_TRUE(stmt) << sql;
            if (!stmt || stmt->step().value_or(data::Step::Done) != data::Step::Row)
                return -1;
            return stmt->int64(0);
        });
    }
    // Follows the same rules as query_int(), with "<no row>" in place of -1.
    std::string query_text(const std::string& sql)
    {
        return m_db.writer->with_lock([&](data::Connection& db) -> std::string {
            auto stmt = data::Statement::prepare(db, sql);
            EXPECT_TRUE(stmt) << sql;
            if (!stmt || stmt->step().value_or(data::Step::Done) != data::Step::Row)
                return "<no row>";
            return stmt->text(0);
        });
    }

    const std::filesystem::path& folder() const { return m_dir.path(); }
    data::AppState& state() { return *m_state; }
    data::LibraryDatabase& database() { return m_db; }
    commands::StateRegistry& states() { return m_states; }

private:
    // Declared first so that it is destroyed last, after the database member that was opened
    // inside it.
    TempDir m_dir;
    data::LibraryDatabase m_db;
    std::shared_ptr<data::AppState> m_state;
    std::shared_ptr<commands::EventSink> m_events = std::make_shared<commands::EventSink>();
    std::shared_ptr<commands::BackgroundWork> m_background = std::make_shared<commands::BackgroundWork>();
    std::shared_ptr<sync::SyncHandle> m_sync;
    commands::StateRegistry m_states;

    std::mutex m_mutex; // guards what follows
    std::vector<nlohmann::ordered_json> m_states_seen;
    std::vector<nlohmann::ordered_json> m_guide_states;
    std::vector<int> m_notified;
    // Empty until on_state() sets it; the listener checks for that before calling.
    std::function<void(const nlohmann::ordered_json&)> m_on_state;
};

} // namespace vexa::test
