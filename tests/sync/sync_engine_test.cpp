#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "data/prefs_store.h"
#include "sync/sync_engine.h"
#include "sync/sync_fixture.h"
#include "util/unix_time.h"

namespace vexa::sync {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The loop driven by hand: a clock the test moves, steps that count their calls.
class EngineLoop : public ::testing::Test {
protected:
    EngineLoop()
        : m_loop(steps(), EngineClock { [this] { return m_now; }, [this] { return m_unix_ms; } }, m_foreground)
    {
    }

    EngineSteps steps()
    {
        EngineSteps out;
        out.push = [this] {
            ++m_pushes;
            return m_push_result;
        };
        out.pull = [this] {
            ++m_pulls;
            return m_pull_result;
        };
        out.cursor = [] { return std::int64_t { 10 }; };
        out.playlist_imported = [this] {
            ++m_imports;
            return m_pull_result;
        };
        out.group_created = [this] { ++m_groups; };
        return out;
    }

    // Moves the clock to `at` after the start, checking as the thread does on a wake-up.
    void at(std::chrono::nanoseconds since_start)
    {
        m_now = m_start + since_start;
        m_loop.check();
    }
    void command(std::chrono::nanoseconds since_start, SyncCommand code)
    {
        m_now = m_start + since_start;
        m_loop.handle(code);
        m_loop.check();
    }
    std::chrono::nanoseconds push_in() const { return *m_loop.push_deadline() - m_now; }
    std::chrono::nanoseconds pull_in() const { return m_loop.pull_deadline() - m_now; }

    const Clock::time_point m_start = Clock::time_point(1000h);
    Clock::time_point m_now = m_start;
    std::int64_t m_unix_ms = 1'700'000'000'200; // ms mod 400 = 200: no jitter
    std::atomic<bool> m_foreground { true };
    PushAttempt m_push_result { PushOutcome::NothingToSend };
    PullResult m_pull_result;
    int m_pushes = 0, m_pulls = 0, m_imports = 0, m_groups = 0;
    SyncEngineLoop m_loop;
};

TEST_F(EngineLoop, FirstPushAfterThreeSecondsAndFirstPullAfterFive)
{
    EXPECT_EQ(m_loop.wait_time(), 3s);
    at(2999ms);
    EXPECT_EQ(m_pushes, 0);
    at(3s);
    EXPECT_EQ(m_pushes, 1);
    EXPECT_FALSE(m_loop.push_deadline());
    EXPECT_EQ(m_loop.wait_time(), 2s);
    at(5s);
    EXPECT_EQ(m_pulls, 1);
    EXPECT_EQ(pull_in(), 15s);
    EXPECT_EQ(m_loop.empty_pulls(), 1u);
    // With nothing due soon the wait is the pull's; never below 50 ms.
    m_now = m_start + 20s - 10ms;
    EXPECT_EQ(m_loop.wait_time(), 50ms);
}

TEST_F(EngineLoop, LocalChangesPushOnceAndBringThePullCloser)
{
    at(3s);
    at(5s); // first push and pull done; the next pull at 20 s
    command(10s, SyncCommand::LocalChange);
    EXPECT_EQ(push_in(), 1500ms);
    EXPECT_EQ(pull_in(), 10s) << "15 s from now would be later";
    command(11s, SyncCommand::LocalChange);
    EXPECT_EQ(push_in(), 500ms) << "the first change's deadline stands";
    at(11500ms);
    EXPECT_EQ(m_pushes, 2);

    // Twenty empty pulls in a row stretch the interval to 60 s.
    for (int i = 0; i < 20; ++i)
        at(m_now - m_start + pull_in());
    EXPECT_EQ(m_loop.empty_pulls(), 20u);
    EXPECT_EQ(pull_in(), 60s);
    command(m_now - m_start + 20s, SyncCommand::LocalChange);
    EXPECT_EQ(pull_in(), 15s) << "40 s away comes to 15 s";
    EXPECT_EQ(m_loop.empty_pulls(), 0u);
    command(m_now - m_start + 10s, SyncCommand::LocalChange);
    EXPECT_EQ(pull_in(), 5s) << "5 s away stays";
    m_pull_result = { 2 };
    at(m_now - m_start + pull_in());
    EXPECT_EQ(m_loop.empty_pulls(), 0u);
}

TEST_F(EngineLoop, FailedPushesBackOffUntilASuccess)
{
    m_push_result = { PushOutcome::Failed };
    std::vector<std::chrono::nanoseconds> delays;
    at(3s);
    for (int i = 0; i < 5; ++i) {
        delays.push_back(push_in());
        at(m_now - m_start + push_in());
    }
    EXPECT_EQ(delays, (std::vector<std::chrono::nanoseconds> { 30s, 60s, 120s, 240s, 300s }));
    EXPECT_EQ(push_in(), 300s);

    const auto before = push_in();
    command(m_now - m_start + 1s, SyncCommand::LocalChange);
    EXPECT_EQ(push_in(), before - 1s) << "a change does not bring a back-off forward";
    m_push_result = { PushOutcome::Success, 5 };
    int pulls = m_pulls;
    command(m_now - m_start + 1s, SyncCommand::PushNow);
    EXPECT_FALSE(m_loop.push_deadline());
    EXPECT_EQ(m_loop.failed_pushes(), 0u);
    EXPECT_EQ(m_pulls, pulls) << "latest_seq 5 is behind the cursor 10";
    m_push_result = { PushOutcome::Failed };
    command(m_now - m_start + 1s, SyncCommand::PushNow);
    EXPECT_EQ(push_in(), 30s);

    m_push_result = { PushOutcome::Success, 11 };
    pulls = m_pulls;
    command(m_now - m_start + 1s, SyncCommand::PushNow);
    EXPECT_EQ(m_pulls, pulls + 1) << "the service holds records this device has not pulled";
}

TEST_F(EngineLoop, BackgroundSkipsTimedPullsButNotPushes)
{
    command(1s, SyncCommand::ForegroundOff);
    EXPECT_FALSE(m_foreground.load());
    at(5s);
    EXPECT_EQ(m_pulls, 0);
    EXPECT_EQ(m_pushes, 1);
    EXPECT_EQ(pull_in(), 15s);
    command(6s, SyncCommand::PullNow);
    EXPECT_EQ(m_pulls, 1);
    command(7s, SyncCommand::ForegroundOn);
    EXPECT_EQ(pull_in(), 1s);
    at(8s);
    EXPECT_EQ(m_pulls, 2);
}

TEST_F(EngineLoop, ImportsAndNewGroups)
{
    command(1s, SyncCommand::PlaylistImported);
    EXPECT_EQ(m_imports, 1);
    EXPECT_EQ(pull_in(), 15s);
    command(2s, SyncCommand::GroupCreated);
    EXPECT_EQ(m_groups, 1);
    EXPECT_EQ(pull_in(), 1s);
}

TEST_F(EngineLoop, APullThatLeftRecordsOnTheServiceIsFollowedByABackOff)
{
    at(3s);
    m_pull_result = { 500 * 200, true };
    at(5s);
    EXPECT_EQ(pull_in(), 30s);
    // Nothing brings the next pull forward meanwhile.
    command(6s, SyncCommand::PullNow);
    command(7s, SyncCommand::ForegroundOn);
    command(8s, SyncCommand::LocalChange);
    m_push_result = { PushOutcome::Success, 99 };
    command(9s, SyncCommand::PushNow);
    EXPECT_EQ(m_pulls, 1);
    EXPECT_EQ(pull_in(), 26s);

    std::vector<std::chrono::nanoseconds> delays;
    for (int i = 0; i < 5; ++i) {
        at(m_now - m_start + pull_in());
        delays.push_back(pull_in());
    }
    EXPECT_EQ(delays, (std::vector<std::chrono::nanoseconds> { 60s, 120s, 240s, 300s, 300s }));
    EXPECT_EQ(m_pulls, 6);

    // The first pull that reads to the end ends the back-off.
    m_pull_result = { 3, false };
    at(m_now - m_start + pull_in());
    EXPECT_EQ(m_loop.capped_pulls(), 0u);
    EXPECT_EQ(pull_in(), 15s);
    command(m_now - m_start + 1s, SyncCommand::PullNow);
    EXPECT_EQ(m_pulls, 8);
}

TEST(SyncPollInterval, BaseAndJitter)
{
    struct Case {
        std::uint32_t empty;
        std::int64_t ms;
        std::chrono::nanoseconds expected;
    };
    const Case cases[] = {
        { 0, 0, 12s },
        { 19, 399, 17985ms },
        { 20, 0, 48s },
        { 25, 399, 71940ms },
        { 3, 200, 15s },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.empty);
        EXPECT_NEAR(static_cast<double>(sync_poll_interval(c.empty, c.ms).count()),
            static_cast<double>(c.expected.count()), 1000.0);
    }
}

class SyncEngineThread : public SyncServiceTest {
protected:
    // The engine threads of this process.
    static int engine_threads()
    {
        int found = 0;
        std::error_code error;
        for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error)) {
            std::ifstream comm(task.path() / "comm");
            std::string name;
            found += std::getline(comm, name) && name == "sync-engine";
        }
        return found;
    }
};

TEST_F(SyncEngineThread, PushesOnRequestAndStopsWithItsOwner)
{
    make_group();
    queue("SETTINGS", "settings:user", R"({"timeFormat":"12h"})", 1);
    {
        auto engine = SyncEngine::start(m_handle).value();
        sync_engine_notify(*m_handle, SyncCommand::PushNow);
        const auto deadline = Clock::now() + 60s;
        while (count("SELECT COUNT(*) FROM sync_outbox") > 0 && Clock::now() < deadline)
            std::this_thread::sleep_for(20ms);
        EXPECT_EQ(count("SELECT COUNT(*) FROM sync_outbox"), 0);
        EXPECT_EQ(m_service.sync_changes(*membership().group_id).size(), 1u);
    }
    // Gone with its owner: its thread has ended, so a code sent now has no one to act on it
    // and nothing can reach the service however long the check waited.
    EXPECT_EQ(engine_threads(), 0);
    const auto pushes = m_service.requests_for("POST", "/api/sync/push").size();
    queue("SETTINGS", "settings:user", "{}", 2);
    sync_engine_notify(*m_handle, SyncCommand::PushNow);
    EXPECT_EQ(codes().back(), static_cast<int>(SyncCommand::PushNow));
    EXPECT_EQ(m_service.requests_for("POST", "/api/sync/push").size(), pushes);
    EXPECT_EQ(count("SELECT COUNT(*) FROM sync_outbox"), 1);
}

TEST_F(SyncEngineThread, AServiceThatAlwaysHasMoreIsAskedAgainOnlyAfterTheBackOff)
{
    make_group();
    std::atomic<int> next { 0 };
    m_service.answer("GET", "/api/sync/changes", [&](const test::FakeRequest&, const auto&) {
        return test::FakeReply::json(nlohmann::json { { "records", nlohmann::json::array() },
            { "next_cursor", ++next },
            { "has_more", true } }.dump());
    });
    Clock::time_point now = Clock::time_point(1000h);
    std::atomic<bool> foreground { true };
    SyncEngineLoop loop(engine_steps(m_handle, {}),
        EngineClock { [&] { return now; }, [] { return std::int64_t { 200 }; } }, foreground);
    const auto requests = [&] { return m_service.requests_for("GET", "/api/sync/changes").size(); };

    loop.handle(SyncCommand::PullNow);
    EXPECT_EQ(requests(), MAX_PULL_PAGES);
    EXPECT_EQ(membership().cursor, static_cast<std::int64_t>(MAX_PULL_PAGES));
    EXPECT_EQ(loop.pull_deadline() - now, 30s);
    now += 29s;
    loop.check();
    loop.handle(SyncCommand::PullNow);
    EXPECT_EQ(requests(), MAX_PULL_PAGES);
    now += 1s;
    loop.check();
    EXPECT_EQ(requests(), 2 * MAX_PULL_PAGES);
    EXPECT_EQ(loop.pull_deadline() - now, 60s);
}

class SyncSeeding : public SyncServiceTest { };

TEST_F(SyncSeeding, QueuesTheLibraryOnceForANewGroup)
{
    const auto playlist = add_playlist("M", "http://example.test/list.m3u");
    add_playlist("Demo", "vexa://demo");
    add_channel(playlist, "A", "http://example.test/a", ", is_favorite", ", 1");
    const auto movie = add_vod(playlist, "Old");
    const auto recent = add_vod(playlist, "New");
    const auto channel = add_channel(playlist, "B", "http://example.test/b");
    const std::int64_t day = 86'400'000;
    const std::int64_t now = util::now_unix_ms();
    add_history("VOD", "vod_id", movie, "NULL", now - 91 * day);
    add_history("VOD", "vod_id", recent, "NULL", now - 89 * day);
    add_history("LIVE", "channel_id", channel, "NULL", now);
    ASSERT_TRUE(data::playlist_pref_set(writer(), playlist, "live_category_order", R"(["News"])"));
    ASSERT_TRUE(data::playlist_pref_set(writer(), playlist, "hidden_vod_categories", "not json"));
    insert(R"(INSERT INTO settings (key, value, updated_at) VALUES ('app', '{"language":"de"}', 1))");

    // A child, or a group already seeded, seeds nothing.
    auto steps = engine_steps(m_handle, {});
    save_sync_membership(*m_db.writer, SyncMembership { true, "CHILD", "g", 0, false });
    steps.group_created();
    save_sync_membership(*m_db.writer, SyncMembership { true, "PARENT", "g", 0, true });
    steps.group_created();
    EXPECT_EQ(count("SELECT COUNT(*) FROM sync_outbox"), 0);
    EXPECT_TRUE(codes().empty());

    save_sync_membership(*m_db.writer, SyncMembership { true, "PARENT", "g", 3, false });
    steps.group_created();
    EXPECT_EQ(count("SELECT COUNT(*) FROM sync_outbox WHERE kind='FAVORITE'"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM sync_outbox WHERE kind='ORDER'"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM sync_outbox WHERE kind='HIDDEN'"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM sync_outbox WHERE kind='WATCH'"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM sync_outbox WHERE kind='WATCH' AND payload LIKE '%\"New\"%'"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM sync_outbox WHERE kind='SETTINGS'"), 1);
    EXPECT_EQ(membership(), (SyncMembership { true, "PARENT", "g", 3, true }));
    EXPECT_EQ(codes(), std::vector<int> { 3 });
}

// The device leaves its group while its library is queued (the leave's write lands between
// the seeding's read of the membership and its own write): the leave stands.
TEST_F(SyncSeeding, ALeaveWhileSeedingIsNotUndone)
{
    const auto playlist = add_playlist("M", "http://example.test/list.m3u");
    add_channel(playlist, "A", "http://example.test/a", ", is_favorite", ", 1");
    save_sync_membership(*m_db.writer, SyncMembership { true, "PARENT", "g", 3, false });
    insert("CREATE TEMP TRIGGER leave_while_seeding AFTER INSERT ON sync_outbox BEGIN "
           "UPDATE settings SET value='"
        + serialize_sync_membership(SyncMembership {}) + "' WHERE key='sync_membership'; END");
    ASSERT_GT(count("SELECT COUNT(*) FROM sqlite_temp_master WHERE name='leave_while_seeding'"), 0);

    engine_steps(m_handle, {}).group_created();
    ASSERT_GT(count("SELECT COUNT(*) FROM sync_outbox"), 0);
    EXPECT_EQ(serialize_sync_membership(membership()), serialize_sync_membership(SyncMembership {}));
}

TEST_F(SyncSeeding, AnImportPullsTheGroupAgainFromTheStart)
{
    other_joins();
    other_pushes({ record("settings:user", "SETTINGS", { { "liveLayout", "grid" } }, 5) });
    auto steps = engine_steps(m_handle, {});
    auto stored = membership();
    stored.cursor = 1;
    save_sync_membership(*m_db.writer, stored);
    m_handle->playlist_imported(add_playlist("Loaded", "http://example.test/loaded.m3u"));
    steps.playlist_imported();
    EXPECT_EQ(membership().cursor, 1);
    EXPECT_EQ(m_service.requests_for("GET", "/api/sync/changes").at(0).param("since"), "0");
    EXPECT_EQ(events("sync-devices://applied"), std::vector<nlohmann::json> { 1 });
}

} // namespace
} // namespace vexa::sync
