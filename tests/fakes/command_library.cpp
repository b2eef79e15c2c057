/*
 * Builds a temporary library and sends commands through the real command table against it. The
 * constructor registers the shared state in m_states, and call hands that registry to each
 * command. Direct SQL goes through the database's writer under its lock.
 */
#include "fakes/command_library.h"

#include <gtest/gtest.h>

#include "app/command_table.h"
#include "data/channel_summary_store.h"
#include "data/db_test_support.h"
#include "data/statement.h"
#include "fakes/channel_summary_check.h"

namespace vexa::test {

CommandLibrary::CommandLibrary()
    : m_db(data::open_library_database(m_dir.path()).value())
    , m_app_state(data::make_app_state(m_db))
    , m_sync(std::make_shared<sync::SyncHandle>(m_db.db_path, m_db.writer, nullptr))
    , m_codes(std::make_shared<std::pair<std::mutex, std::vector<int>>>())
{
    // The observer holds the code list itself and not this object, so it stays valid for as long
    // as the sync handle keeps it.
    m_sync->set_notify_observer_for_testing([codes = m_codes](sync::SyncCommand command) {
        std::lock_guard lock(codes->first);
        codes->second.push_back(static_cast<int>(command));
    });
    m_states.manage(m_app_state);
    m_states.manage(m_sync);
}

std::vector<int> CommandLibrary::notified() const
{
    std::lock_guard lock(m_codes->first);
    return m_codes->second;
}

void CommandLibrary::clear_notified()
{
    std::lock_guard lock(m_codes->first);
    m_codes->second.clear();
}

RecordedAnswer CommandLibrary::call(std::string name, nlohmann::json args)
{
    commands::CallContext context;
    // A plain pointer to a member, so this object must outlive the command.
    context.states = &m_states;
    return invoke_and_wait(app::command_table(), std::move(name), std::move(args), context);
}

nlohmann::json CommandLibrary::ok(std::string name, nlohmann::json args)
{
    auto answer = call(name, std::move(args));
    EXPECT_TRUE(answer.ok) << name << ": " << answer.text();
    // EXPECT_TRUE does not stop the test, so a rejected call goes on with a null JSON value.
    return answer.ok ? answer.value() : nlohmann::json();
}

std::string CommandLibrary::fails(std::string name, nlohmann::json args)
{
    auto answer = call(name, std::move(args));
    EXPECT_FALSE(answer.ok) << name << " answered " << answer.json_text;
    return answer.text();
}

void CommandLibrary::exec(const std::string& sql)
{
    m_db.writer->with_lock([&](data::Connection& db) { test::exec(db, sql); });
}

void CommandLibrary::recount_channel_summaries()
{
    m_db.writer->with_lock([&](data::Connection& db) {
        // The ids are collected first, so no recount writes while the SELECT is still being
        // stepped through.
        std::vector<std::int64_t> ids;
        auto playlists = data::Statement::prepare(db, "SELECT id FROM playlists").value();
        while (playlists.step().value() == data::Step::Row)
            ids.push_back(playlists.int64(0));
        // ASSERT_TRUE returns from the lambda alone: the remaining playlists are skipped, but the
        // calling test runs on.
        for (const std::int64_t id : ids)
            ASSERT_TRUE(data::recount_channel_summary(db, id).has_value());
    });
}

void CommandLibrary::expect_summary_matches()
{
    m_db.writer->with_lock([](data::Connection& db) { expect_summary_matches_channels(db); });
}

std::int64_t CommandLibrary::query_int(const std::string& sql)
{
    return m_db.writer->with_lock([&](data::Connection& db) { return test::query_int(db, sql); });
}

} // namespace vexa::test
