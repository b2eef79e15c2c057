// A library database in a temporary folder with the shared state that commands fetch, for
// tests that call commands through the program's command table as the page does.
#pragma once

#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "commands/state_registry.h"
#include "data/app_state.h"
#include "data/library_database.h"
#include "fakes/call_recorder.h"
#include "sync/sync_handle.h"
#include "test_support.h"

namespace vexa::test {

class CommandLibrary {
public:
    CommandLibrary();

    // Calls the command and waits for its answer.
    RecordedAnswer call(std::string name, nlohmann::json args = nlohmann::json::object());
    // The answer's JSON; fails the test when the call was rejected.
    nlohmann::json ok(std::string name, nlohmann::json args = nlohmann::json::object());
    // The rejection's text; fails the test when the call succeeded.
    std::string fails(std::string name, nlohmann::json args = nlohmann::json::object());

    // Runs statements on the writer.
    void exec(const std::string& sql);
    // Brings every playlist's summary by group up to date, as the code's own writes do, after
    // channels written or hidden by hand.
    void recount_channel_summaries();
    // The summary by group against a count of the channels (channel_summary_check.h).
    void expect_summary_matches();
    std::int64_t query_int(const std::string& sql);

    // The codes sent to the sync engine so far, in order, and forgetting them.
    std::vector<int> notified() const;
    void clear_notified();

    const std::filesystem::path& folder() const { return m_dir.path(); }
    data::LibraryDatabase& database() { return m_db; }
    commands::StateRegistry& states() { return m_states; }
    data::AppState& app_state() { return *m_app_state; }

private:
    TempDir m_dir;
    data::LibraryDatabase m_db;
    std::shared_ptr<data::AppState> m_app_state;
    std::shared_ptr<sync::SyncHandle> m_sync;
    commands::StateRegistry m_states;
    // Written by the observer on the calling thread, read by the test.
    std::shared_ptr<std::pair<std::mutex, std::vector<int>>> m_codes;
};

} // namespace vexa::test
