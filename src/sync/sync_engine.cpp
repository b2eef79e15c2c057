/*
 * Runs device sync on one thread that sleeps until the nearer of a push and a pull deadline or
 * until a command code arrives, handles the code, then runs whatever is due. The loop holds only
 * deadlines and counters; its effects and its clock are passed in, and engine_steps binds the
 * effects to the shared handle. The result of each push or pull moves the deadlines, with growing
 * waits after failures or capped pulls. Seeding a new group replays the stored library through the
 * same hooks that announce changes, then asks for a push.
 */
#include "sync/sync_engine.h"

#include <algorithm>
#include <set>

#include "data/connection.h"
#include "data/playlist_store.h"
#include "data/prefs_store.h"
#include "data/settings_store.h"
#include "data/statement.h"
#include "data/writer.h"
#include "diagnostics/log.h"
#include "sync/sync_hooks.h"
#include "sync/sync_records.h"
#include "util/thread_name.h"
#include "util/unix_time.h"

namespace vexa::sync {
namespace {

using namespace std::chrono_literals;
using data::Connection;
using data::Statement;
using data::Step;

constexpr std::string_view LOG_TARGET = "vizuzidevadovizud_eri::sync";
constexpr auto FIRST_PUSH = 3s;
constexpr auto FIRST_PULL = 5s;
constexpr auto LOCAL_CHANGE_PUSH = 1500ms;
constexpr auto LOCAL_CHANGE_PULL = 15s;
constexpr auto SOON = 1s;
// Stands in for the push wait when no push is pending, so that the pull deadline decides.
constexpr auto NO_PUSH_WAIT = 3600s;
// Floor of the wait: an overdue deadline must not turn the loop into a busy one.
constexpr auto SHORTEST_WAIT = 50ms;
constexpr std::int64_t SEED_WATCH_WINDOW_MS = 7'776'000'000; // 90 days
// The engine's channel is unbounded in spirit: codes are one byte and the engine drains them.
constexpr std::size_t CHANNEL_CAPACITY = 1 << 20;

// 30, 60, 120, 240 s, then 300 s for every further failed push (or capped pull) in a row.
std::chrono::nanoseconds backoff(std::uint32_t in_a_row)
{
    // Capping the exponent at 4 keeps the shift in range however long the row: 3 gives 30 s × 8 =
    // 240 s, while 4 gives 480 s, which the next line cuts to 300 s.
    const auto delay = 30s * (1u << std::min<std::uint32_t>(in_a_row, 4));
    return std::min<std::chrono::nanoseconds>(delay, 300s);
}

// The ids one favourite query gives; the database's message when it cannot be prepared or bound.
Result<std::vector<std::int64_t>, std::string> ids_of(Connection& db, std::string_view sql, std::int64_t playlist_id)
{
    auto statement = Statement::prepare(db, sql);
    if (!statement)
        return std::unexpected(statement.error().detail);
    if (auto bound = statement->bind(1, playlist_id); !bound)
        return std::unexpected(bound.error().detail);
    std::vector<std::int64_t> ids;
    while (true) {
        auto step = statement->step();
        if (!step || *step != Step::Row)
            break;
        if (auto id = statement->get<std::int64_t>(0))
            ids.push_back(*id);
    }
    return ids;
}

// The seeding under the held writer; the failure's text when it stopped early.
std::optional<std::string> seed_library(Connection& db)
{
    auto playlists = data::list_playlists(db);
    if (!playlists)
        return data::app_error_text(playlists.error());
    // Seeding goes by ascending id, whatever order the listing has.
    std::sort(playlists->begin(), playlists->end(), [](const auto& a, const auto& b) { return a.id < b.id; });
    const std::pair<std::string_view, void (*)(Connection&, std::int64_t, bool)> favourites[] = {
        { "SELECT id FROM channels WHERE playlist_id=?1 AND is_favorite=1", &hook_channel_favorite },
        { "SELECT id FROM vod WHERE playlist_id=?1 AND is_favorite=1", &hook_vod_favorite },
        { "SELECT id FROM series WHERE playlist_id=?1 AND is_favorite=1", &hook_series_favorite },
    };
    constexpr std::string_view PREFS[] = { "hidden_live_categories", "hidden_vod_categories",
        "hidden_series_categories", "live_category_order", "vod_category_order", "series_category_order",
        "hidden_channels" };
    for (const auto& playlist : *playlists) {
        // A playlist without an identity cannot be named to other devices, so nothing of it is
        // seeded.
        if (!playlist_sync_identity(playlist))
            continue;
        for (const auto& [sql, hook] : favourites) {
            // The ids are read out and the statement is gone before the first hook runs, so no
            // select is half stepped while the hooks use the same connection.
            auto ids = ids_of(db, sql, playlist.id);
            if (!ids)
                return ids.error();
            for (const std::int64_t id : *ids)
                hook(db, id, true);
        }
        for (const auto key : PREFS) {
            auto stored = data::playlist_pref_get(db, playlist.id, key);
            if (!stored || !*stored)
                continue;
            // With exceptions off, malformed text yields a discarded value, and that one
            // preference is skipped while the seeding goes on.
            auto value = nlohmann::json::parse(**stored, nullptr, false);
            if (!value.is_discarded())
                (void)hook_prefs_changed(db, playlist.id, key, value);
        }
    }

    const std::int64_t cutoff = util::now_unix_ms() - SEED_WATCH_WINDOW_MS;
    std::vector<data::WatchUpdate> updates;
    {
        // The inner block ends this statement before the hooks below use the connection.
        auto statement = Statement::prepare(db,
            "SELECT channel_id, vod_id, series_id, episode_id, progress_ms, duration_ms, type FROM watch_history "
            "WHERE watched_at >= ?1");
        if (!statement)
            return statement.error().detail;
        if (auto bound = statement->bind(1, cutoff); !bound)
            return bound.error().detail;
        updates = seed_watch_updates(*statement);
    }
    for (const auto& update : updates) {
        // Live entries are left out; only the other kinds are handed to the hook.
        if (update.type != data::WatchKind::Live)
            hook_watch_recorded(db, update, Force::Yes);
    }

    if (auto stored = data::load_setting(db, "app"); stored && *stored) {
        auto value = nlohmann::json::parse(**stored, nullptr, false);
        if (!value.is_discarded())
            hook_settings_changed(db, value);
    }
    return std::nullopt;
}

} // namespace

// Deadlines run on the steady clock, so setting the system time cannot bring them forward or hold
// them up. Unix time only feeds the spread of the poll interval.
EngineClock system_engine_clock()
{
    return { [] { return std::chrono::steady_clock::now(); }, [] { return util::now_unix_ms(); } };
}

// From the 20th empty pull in a row the base rises from 15 s to 60 s. The last digits of the time
// spread it by a factor of 0.8 to 1.199: a remainder of 0 gives 12 s, 200 gives 15 s and 399 about
// 18 s, so devices do not poll in step.
std::chrono::nanoseconds sync_poll_interval(std::uint32_t empty_pulls, std::int64_t now_unix_ms)
{
    const double base = empty_pulls >= 20 ? 60.0 : 15.0;
    const double factor = static_cast<double>(now_unix_ms % 400) / 1000.0 - 0.2 + 1.0;
    return std::chrono::nanoseconds(static_cast<std::int64_t>(base * factor * 1e9));
}

SyncEngineLoop::SyncEngineLoop(EngineSteps steps, EngineClock clock, std::atomic<bool>& foreground)
    : m_steps(std::move(steps))
    , m_clock(std::move(clock))
    , m_foreground(foreground)
{
    // The first push is due before the first pull, so changes left from an earlier run go out
    // first.
    const auto now = m_clock.now();
    m_push_deadline = now + FIRST_PUSH;
    m_pull_deadline = now + FIRST_PULL;
}

// Overdue deadlines count as 0: with the push due in 2 s and the pull in 10 s the result is 2 s,
// and with either overdue it is the 50 ms floor.
std::chrono::nanoseconds SyncEngineLoop::wait_time() const
{
    const auto now = m_clock.now();
    const std::chrono::nanoseconds push_wait
        = m_push_deadline ? std::max<std::chrono::nanoseconds>(*m_push_deadline - now, 0ns) : NO_PUSH_WAIT;
    const std::chrono::nanoseconds pull_wait = std::max<std::chrono::nanoseconds>(m_pull_deadline - now, 0ns);
    const auto wait = std::min(push_wait, pull_wait);
    return wait <= SHORTEST_WAIT ? std::chrono::nanoseconds(SHORTEST_WAIT) : wait;
}

std::chrono::nanoseconds SyncEngineLoop::poll_interval() const
{
    return sync_poll_interval(m_empty_pulls, m_clock.unix_ms());
}

void SyncEngineLoop::handle(SyncCommand command)
{
    const auto now = m_clock.now();
    switch (command) {
    case SyncCommand::ForegroundOff:
        m_foreground = false;
        break;
    case SyncCommand::ForegroundOn:
        m_foreground = true;
        // Resetting the count brings back the short interval, and the pull comes in 1 s unless a
        // rest lasts longer.
        schedule_pull(now + SOON);
        m_empty_pulls = 0;
        break;
    case SyncCommand::LocalChange:
        // Only the first change sets the deadline. Changes at 0 s and 1 s both leave at 1.5 s, so
        // a steady stream cannot put off the push, and a retry already waiting after a failure
        // keeps its time.
        if (!m_push_deadline)
            m_push_deadline = now + LOCAL_CHANGE_PUSH;
        // Brings the pull forward to at most 15 s away but never delays one due sooner.
        schedule_pull(std::min(
            m_pull_deadline, now + std::chrono::duration_cast<std::chrono::nanoseconds>(LOCAL_CHANGE_PULL)));
        m_empty_pulls = 0;
        break;
    case SyncCommand::PushNow:
        // The check() that follows each handled code runs the push right away.
        m_push_deadline = now;
        break;
    case SyncCommand::PullNow:
        // During a back-off the pull waits for its deadline, which ends the back-off.
        if (resting())
            break;
        // The result is taken in before scheduling, because a capped pull sets the rest that
        // schedule_pull must respect.
        after_pull(m_steps.pull());
        schedule_pull(m_clock.now() + poll_interval());
        break;
    case SyncCommand::PlaylistImported:
        // Unlike PullNow this runs even during a rest, since the imported rows have none of the
        // group's state yet.
        after_pull(m_steps.playlist_imported());
        schedule_pull(m_clock.now() + poll_interval());
        break;
    case SyncCommand::GroupCreated:
        m_steps.group_created();
        schedule_pull(m_clock.now() + SOON);
        break;
    }
}

bool SyncEngineLoop::resting() const
{
    return m_pull_rest_until && m_clock.now() < *m_pull_rest_until;
}

// After construction every pull deadline is set here, so no command or poll can slip in before the
// rest ends. A rest already past has no effect on the maximum.
void SyncEngineLoop::schedule_pull(TimePoint at)
{
    m_pull_deadline = m_pull_rest_until ? std::max(at, *m_pull_rest_until) : at;
}

void SyncEngineLoop::after_pull(const PullResult& result)
{
    if (!result.capped) {
        m_capped_pulls = 0;
        m_pull_rest_until.reset();
        return;
    }
    // A service that always says "more follows" would otherwise be asked for its pages again at
    // every poll, for ever.
    const auto delay = backoff(m_capped_pulls);
    ++m_capped_pulls;
    m_pull_rest_until = m_clock.now() + delay;
    diagnostics::log_info(LOG_TARGET, "sync: more changes wait on the service; next pull in {} s",
        std::chrono::duration_cast<std::chrono::seconds>(delay).count());
}

void SyncEngineLoop::after_push(const PushAttempt& attempt)
{
    switch (attempt.outcome) {
    case PushOutcome::NotInGroup:
    case PushOutcome::NothingToSend:
    case PushOutcome::ReadFailed:
    case PushOutcome::Settled:
        // No push is due until a LocalChange or PushNow sets a deadline again.
        m_push_deadline.reset();
        m_failed_pushes = 0;
        break;
    case PushOutcome::Success:
        m_push_deadline.reset();
        m_failed_pushes = 0;
        // A sequence number beyond the cursor means that the group has records this device has not
        // pulled yet, so they are fetched now and not at the next poll.
        if (!resting() && attempt.latest_seq > m_steps.cursor()) {
            after_pull(m_steps.pull());
            // Sets the same deadline again so that a rest which this pull may have begun moves it
            // back.
            schedule_pull(m_pull_deadline);
        }
        break;
    case PushOutcome::Failed: {
        const auto delay = backoff(m_failed_pushes);
        m_push_deadline = m_clock.now() + delay;
        diagnostics::log_info(LOG_TARGET, "sync: push retry in {} s",
            std::chrono::duration_cast<std::chrono::seconds>(delay).count());
        ++m_failed_pushes;
        break;
    }
    }
}

// The push goes first, and the clock is read again for the pull, as the push may have taken a
// while or moved the pull deadline.
void SyncEngineLoop::check()
{
    if (m_push_deadline && m_clock.now() >= *m_push_deadline)
        after_push(m_steps.push());
    if (m_clock.now() >= m_pull_deadline) {
        if (m_foreground) {
            const auto result = m_steps.pull();
            m_empty_pulls = result.received > 0 ? 0 : m_empty_pulls + 1;
            after_pull(result);
        }
        // Moved on in the background too; a deadline left in the past would wake the loop every 50
        // ms.
        schedule_pull(m_clock.now() + poll_interval());
    }
}

// Each step holds a share of the handle, which therefore lives as long as the steps. The stop
// token goes into the pushes and pulls so that a shutdown can reach them while they run.
EngineSteps engine_steps(std::shared_ptr<SyncHandle> handle, std::stop_token stop)
{
    EngineSteps steps;
    steps.push = [handle, stop] { return push_outbox_batch(*handle, stop); };
    steps.pull = [handle, stop] { return pull_changes(*handle, stop); };
    // Read from the store each time, because commands on other threads can replace the membership.
    steps.cursor = [handle] { return load_sync_membership(*handle->writer).cursor; };
    steps.playlist_imported = [handle, stop] {
        // The group's records again from the start, so the loaded playlists' new rows get them;
        // for every other item this device is up to date already.
        std::set<std::string> identities;
        const auto loaded = handle->take_imported_playlists();
        auto playlists = handle->writer->with_lock([](Connection& db) { return data::list_playlists(db); });
        if (playlists) {
            for (const auto& playlist : *playlists) {
                // Walking the present listing drops an imported playlist that has since been
                // deleted.
                if (std::find(loaded.begin(), loaded.end(), playlist.id) == loaded.end())
                    continue;
                if (auto identity = playlist_sync_identity(playlist))
                    identities.insert(std::move(*identity));
            }
        }
        // The replay has to be set up before the pull that carries it out.
        begin_pull_replay(*handle, identities);
        return pull_changes(*handle, stop);
    };
    steps.group_created = [handle] {
        auto membership = load_sync_membership(*handle->writer);
        // A joined device is stored as CHILD and already seeded, so only the parent passes, and
        // only until the mark is set.
        if (membership.in_group && membership.role == std::optional<std::string>("PARENT") && !membership.seeded)
            (void)seed_sync_group(*handle, std::move(membership));
    };
    return steps;
}

bool seed_sync_group(SyncHandle& handle, SyncMembership membership)
{
    diagnostics::log_info(LOG_TARGET, "sync: seeding group with current state");
    // One hold of the writer's lock spans the whole seeding, so no other writer changes the
    // library halfway.
    auto failure = handle.writer->with_lock([](Connection& db) { return seed_library(db); });
    if (failure) {
        diagnostics::log_warn(LOG_TARGET, "sync: seed failed: {}", *failure);
        // The group stays unmarked, so a later GroupCreated seeds it again from the start.
        return false;
    }
    // Marked under one lock, and only in the group seeded: a leave, a join or a pull's cursor
    // stored while the library was queued stands.
    const bool marked = account::update_sync_membership(*handle.writer, [&](SyncMembership& now) {
        if (!now.in_group || now.group_id != membership.group_id)
            return false;
        now.seeded = true;
        return true;
    });
    if (!marked)
        return false;
    // Goes through the channel like any other code; the engine takes it up on a later round, after
    // the current step returns.
    sync_engine_notify(handle, SyncCommand::PushNow);
    return true;
}

Result<std::unique_ptr<SyncEngine>, std::string> SyncEngine::start(std::shared_ptr<SyncHandle> handle, EngineClock clock)
{
    std::unique_ptr<SyncEngine> engine(new SyncEngine());
    engine->m_handle = handle;
    engine->m_channel = std::make_shared<SyncCommandChannel>(CHANNEL_CAPACITY);
    // The channel is in place before the thread starts, so codes sent in between wait in it.
    handle->set_sender(engine->m_channel);
    try {
        engine->m_thread = std::jthread([handle, channel = engine->m_channel, clock = std::move(clock)](
                                            std::stop_token stop) {
            util::set_current_thread_name("sync-engine");
            try {
                SyncEngineLoop loop(engine_steps(handle, stop), clock, handle->foreground);
                while (!stop.stop_requested()) {
                    // The wait ends at the deadline or as soon as a code arrives. Either way
                    // check() runs, so a stream of codes cannot starve the deadlines.
                    auto received = channel->receive_until(std::chrono::steady_clock::now() + loop.wait_time());
                    if (received.status == util::ReceiveStatus::Closed)
                        return;
                    if (received.value)
                        loop.handle(*received.value);
                    loop.check();
                }
            } catch (...) {
                // An exception leaving the thread function would end the whole process; caught
                // here, it ends only sync.
                diagnostics::log_error(LOG_TARGET, "sync: the engine stopped after an unexpected failure");
            }
        });
    } catch (...) {
        // No thread will read the channel, so the handle must not go on sending to it.
        handle->set_sender(nullptr);
        return std::unexpected(std::string("spawn sync engine"));
    }
    return engine;
}

// The order matters: the handle stops sending, then closing the channel wakes a waiting receive,
// and the stop request reaches a step under way. The join comes last and lasts until that step
// returns.
SyncEngine::~SyncEngine()
{
    if (m_handle)
        m_handle->set_sender(nullptr);
    if (m_channel)
        m_channel->close();
    if (m_thread.joinable()) {
        m_thread.request_stop();
        m_thread.join();
    }
}

} // namespace vexa::sync
