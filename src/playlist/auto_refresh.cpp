/*
 * Keeps the active playlist and its guide fresh from one background thread. The loop waits on a
 * channel until a poke comes or the period ends, runs one check and lets the result choose the
 * next wait. A check reads settings and playlist under the writer lock, lets go of it, and then
 * starts at most one piece of work: a load, or else a guide import. The channel is put into the
 * shared control before the thread starts and taken out before it is closed and the thread joined,
 * since the thread uses the object's members.
 */
#include "playlist/auto_refresh.h"

#include <limits>
#include <system_error>

#include <nlohmann/json.hpp>

#include "data/playlist_store.h"
#include "data/settings_store.h"
#include "diagnostics/crash_report.h"
#include "diagnostics/log.h"
#include "playlist/sync_run.h"
#include "util/decimal.h"
#include "util/expected.h"
#include "util/unix_time.h"

namespace vexa::playlist {
namespace {

constexpr std::string_view TARGET = "vizuzidevadovizud_eri::playlist::auto_refresh";
constexpr std::int64_t HOUR_MS = 3'600'000;
// Wake-ups that may wait; more are dropped, since one already asks for a check.
constexpr std::size_t WAKE_CAPACITY = 1024;

// The stored text of activePlaylistId: a decimal number with an optional sign, nothing else
// (a JSON string holding the number does not count).
std::optional<std::int64_t> read_playlist_id(const std::optional<std::string>& text)
{
    return text ? util::parse_signed_decimal(*text) : std::nullopt;
}

// Never synced counts as due. The comparison is strict: 24 hours give 86,400,000 ms, and an age of
// exactly that is not yet due. Callers pass positive hours only, as they treat zero or less as
// switched off.
bool is_due(std::optional<std::int64_t> last_synced, std::int64_t hours, std::int64_t now_ms)
{
    if (!last_synced)
        return true;
    // Hours beyond any sensible interval saturate rather than overflow.
    const std::int64_t interval = hours > std::numeric_limits<std::int64_t>::max() / HOUR_MS
        ? std::numeric_limits<std::int64_t>::max()
        : hours * HOUR_MS;
    return now_ms - *last_synced > interval;
}

struct ActiveSettings {
    std::optional<std::string> app;
    std::optional<std::string> active_playlist;
};

} // namespace

std::int64_t setting_hours(
    const std::optional<std::string>& app_json, std::string_view key, std::int64_t fallback)
{
    if (!app_json)
        return fallback;
    // With exceptions turned off, broken text gives a discarded value, which is not an object and
    // so takes the fallback below.
    const nlohmann::json app = nlohmann::json::parse(*app_json, nullptr, false);
    if (!app.is_object())
        return fallback;
    auto it = app.find(key);
    if (it == app.end())
        return fallback;
    // Must come before the signed test, which also accepts unsigned numbers: 9223372036854775808
    // would turn negative there instead of taking the fallback.
    if (it->is_number_unsigned()) {
        const auto value = it->get<std::uint64_t>();
        return value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
            ? fallback
            : static_cast<std::int64_t>(value);
    }
    if (it->is_number_integer())
        return it->get<std::int64_t>();
    // Fractions such as 24.0, strings, booleans and null end here; nothing is rounded or
    // converted.
    return fallback;
}

RefreshCheck auto_refresh_check(data::PlaylistLoadControl& control, const AutoRefreshHooks& hooks)
{
    // The flags are only read, not claimed, so a load may still begin right after this line; the
    // start hook has to allow for that.
    if (control.running.load() || control.guide_busy.load())
        return RefreshCheck::Busy;

    auto settings = control.writer->with_lock(
        [](data::Connection& db) -> Result<ActiveSettings, data::AppError> {
            ActiveSettings read;
            read.app = VEXA_TRY(data::load_setting(db, "app"));
            read.active_playlist = VEXA_TRY(data::load_setting(db, "activePlaylistId"));
            return read;
        });
    // A failed read counts as Checked, so the next try waits for the normal period, not the short
    // busy one.
    if (!settings) {
        diagnostics::log_warn(TARGET, "auto refresh: {}", data::app_error_text(settings.error()));
        return RefreshCheck::Checked;
    }
    const std::optional<std::int64_t> active = read_playlist_id(settings->active_playlist);
    if (!active)
        return RefreshCheck::Checked;
    auto playlist
        = control.writer->with_lock([&](data::Connection& db) { return data::get_playlist(db, *active); });
    if (!playlist) {
        diagnostics::log_warn(TARGET, "auto refresh: {}", data::app_error_text(playlist.error()));
        return RefreshCheck::Checked;
    }
    // The outer result tells whether the query worked, the inner one whether the playlist exists.
    // An id with no playlist behind it ends the check without a warning.
    if (!*playlist)
        return RefreshCheck::Checked;

    const std::int64_t now_ms = hooks.now_unix_ms ? hooks.now_unix_ms() : util::now_unix_ms();
    const bool demo = (*playlist)->url && *(*playlist)->url == DEMO_PLAYLIST_URL;
    // The demo playlist ignores the user's setting, so a stored 0 does not switch its refresh off.
    const std::int64_t load_hours
        = demo ? DEMO_REFRESH_HOURS : setting_hours(settings->app, "autoSyncHours", DEFAULT_AUTO_SYNC_HOURS);
    if (load_hours > 0 && is_due((*playlist)->last_synced, load_hours, now_ms)) {
        diagnostics::log_info(
            TARGET, "auto refresh: playlist {} is older than {} h, syncing", (*playlist)->id, load_hours);
        // The playlist is moved away here, so the log line has to come before this and nothing
        // after it may read the playlist.
        if (hooks.start_load)
            hooks.start_load(std::move(**playlist));
        // The load imports the guide itself when it ends.
        return RefreshCheck::Checked;
    }

    const std::int64_t guide_hours = setting_hours(settings->app, "epgSyncHours", DEFAULT_EPG_SYNC_HOURS);
    if (guide_hours <= 0 || demo || !hooks.guide_plan || !hooks.import_guide)
        return RefreshCheck::Checked;
    const std::vector<guide::EpgSource> plan = hooks.guide_plan((*playlist)->id);
    if (plan.empty())
        return RefreshCheck::Checked;
    // The first source alone decides: when it is fresh, an older one behind it starts no import.
    if (is_due(plan.front().last_synced, guide_hours, now_ms)) {
        diagnostics::log_info(
            TARGET, "auto refresh: guide {} is older than {} h, importing", plan.front().id, guide_hours);
        // Runs on this thread, so the loop takes no wake-up until the import returns; pokes sent
        // meanwhile wait in the channel.
        hooks.import_guide((*playlist)->id);
    }
    return RefreshCheck::Checked;
}

void auto_refresh_loop(data::AutoRefreshChannel& wake, AutoRefreshPeriods periods,
    data::PlaylistLoadControl& control, const AutoRefreshHooks& hooks)
{
    // The first check comes after a full normal period unless a poke arrives earlier.
    std::chrono::milliseconds period = periods.normal;
    while (true) {
        // The deadline is counted from the end of the last check, so slow checks do not pile up. A
        // poke and a timeout both lead to a check.
        auto received = wake.receive_until(std::chrono::steady_clock::now() + period);
        if (received.status == util::ReceiveStatus::Closed)
            return;
        // A burst of pokes leads to one check.
        while (wake.try_receive()) { }
        const RefreshCheck result = auto_refresh_check(control, hooks);
        period = result == RefreshCheck::Busy ? periods.busy : periods.normal;
        if (hooks.checked_for_testing)
            hooks.checked_for_testing(result);
    }
}

Result<std::unique_ptr<AutoRefresh>, std::string> AutoRefresh::start(
    std::shared_ptr<data::PlaylistLoadControl> control, AutoRefreshHooks hooks, AutoRefreshPeriods periods)
{
    std::unique_ptr<AutoRefresh> refresh(new AutoRefresh());
    refresh->m_control = std::move(control);
    refresh->m_wake = std::make_shared<data::AutoRefreshChannel>(WAKE_CAPACITY);
    refresh->m_hooks = std::move(hooks);
    refresh->m_control->wake_sender.with_lock(
        [&](std::shared_ptr<data::AutoRefreshChannel>& sender) { sender = refresh->m_wake; });
    try {
        // The raw pointer stays valid because handing over the unique_ptr does not move the
        // object, and the destructor joins before any member goes away.
        AutoRefresh* self = refresh.get();
        refresh->m_thread = std::jthread([self, periods] {
            diagnostics::run_guarded("auto-refresh",
                [&] { auto_refresh_loop(*self->m_wake, periods, *self->m_control, self->m_hooks); });
        });
    } catch (const std::system_error& error) {
        refresh->m_control->wake_sender.with_lock(
            [](std::shared_ptr<data::AutoRefreshChannel>& sender) { sender.reset(); });
        return std::unexpected(std::string("spawn auto refresh: ") + error.what());
    }
    return refresh;
}

AutoRefresh::~AutoRefresh()
{
    m_control->wake_sender.with_lock(
        [](std::shared_ptr<data::AutoRefreshChannel>& sender) { sender.reset(); });
    m_wake->close();
    // A failed start destroys the object too, and then there is no thread to join.
    if (m_thread.joinable())
        m_thread.join();
}

} // namespace vexa::playlist
