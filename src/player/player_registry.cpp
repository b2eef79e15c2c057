/*
 * Keeps the live players by id and the removed ones whose threads still run, loads libmpv once,
 * and tears players down. A player is first taken out of the map, then its render context is freed
 * and its threads are told to stop. If those threads have not ended it stays in the retired list,
 * because dropping the last owner joins them. One mutex guards both the map and the list, and it
 * is released before any teardown step.
 */
#include "player/player_registry.h"

#include <algorithm>
#include <chrono>
#include <iterator>
#include <utility>

#include "diagnostics/crash_report.h"
#include "diagnostics/log.h"
#include "util/expected.h"

namespace vexa::player {

namespace {

constexpr std::string_view LOG_TARGET = "vizuzidevadovizud_eri::player";

// Everything but the libmpv calls, which the event thread makes once stopped.
void stop_player_here(Player& player)
{
    // Freed before the stop request, because that request lets the event thread quit libmpv and
    // destroy the handle, which the render context must not outlive.
    player.host->free_render_context();
    player.threads.request_stop();
}

} // namespace

PlayerRegistry::PlayerRegistry(LibmpvLoadResult library, std::shared_ptr<VideoPlatform> platform)
    : m_platform(std::move(platform))
{
    // Uses up the once flag, so library() never reaches m_loader, which is empty with this
    // constructor.
    std::call_once(m_load_once, [&] { take_load_result(std::move(library)); });
}

PlayerRegistry::PlayerRegistry(LibmpvLoader loader, std::shared_ptr<VideoPlatform> platform)
    : m_loader(std::move(loader))
    , m_platform(std::move(platform))
{
}

std::shared_ptr<PlayerRegistry> PlayerRegistry::create(std::shared_ptr<VideoPlatform> platform)
{
    return std::make_shared<PlayerRegistry>(LibmpvLoader(load_libmpv), std::move(platform));
}

void PlayerRegistry::take_load_result(LibmpvLoadResult library) const
{
    if (!library) {
        m_library_error = library.error().text();
        diagnostics::log_error(LOG_TARGET, "libmpv unavailable, playback disabled: {}", m_library_error);
        return;
    }
    m_library = std::move(*library);
    // The major version sits above the low 16 bits, the minor in them: 0x20003 is logged as 2.3.
    unsigned long version = m_library->mpv_client_api_version();
    diagnostics::log_info(LOG_TARGET, "libmpv loaded from {} (client API {}.{})", m_library->path,
        version >> 16, version & 0xFFFF);
}

const std::shared_ptr<const Libmpv>& PlayerRegistry::library() const
{
    std::call_once(m_load_once, [this] { take_load_result(std::exchange(m_loader, {})()); });
    return m_library;
}

const std::string& PlayerRegistry::library_error() const
{
    (void)library();
    return m_library_error;
}

void PlayerRegistry::insert(std::shared_ptr<Player> player)
{
    std::lock_guard lock(m_mutex);
    // Read before the pointer is moved away. A player already stored under the same id is
    // replaced.
    auto id = player->id;
    m_players.insert_or_assign(id, std::move(player));
}

Result<std::shared_ptr<Player>, PlayerError> PlayerRegistry::get_player(std::uint32_t id) const
{
    std::lock_guard lock(m_mutex);
    auto it = m_players.find(id);
    if (it == m_players.end())
        return std::unexpected(no_such_player(id));
    // The caller gets shared ownership, so the player outlives the lock even if another thread
    // removes it meanwhile.
    return it->second;
}

std::shared_ptr<Player> PlayerRegistry::remove(std::uint32_t id)
{
    std::lock_guard lock(m_mutex);
    // Lookup and removal are one step under the lock, so of two callers racing on an id one gets
    // the player and the other null.
    auto node = m_players.extract(id);
    return node ? std::move(node.mapped()) : nullptr;
}

std::vector<std::shared_ptr<Player>> PlayerRegistry::take_all()
{
    std::lock_guard lock(m_mutex);
    std::vector<std::shared_ptr<Player>> out;
    for (auto& [id, player] : m_players)
        out.push_back(std::move(player));
    m_players.clear();
    return out;
}

void PlayerRegistry::retire(std::shared_ptr<Player> player)
{
    std::vector<std::shared_ptr<Player>> ended;
    {
        std::lock_guard lock(m_mutex);
        if (player)
            m_retired.push_back(std::move(player));
        // Running players go to the front, ended ones to the back, in no kept order: running,
        // ended, running leaves one to drop.
        auto first_ended = std::partition(m_retired.begin(), m_retired.end(),
            [](const std::shared_ptr<Player>& retired) { return !retired->threads.ended(); });
        ended.assign(std::make_move_iterator(first_ended), std::make_move_iterator(m_retired.end()));
        m_retired.erase(first_ended, m_retired.end());
    }
    // The ended ones are dropped here, outside the lock; joining threads that have ended
    // does not wait.
}

std::vector<std::shared_ptr<Player>> PlayerRegistry::take_retired()
{
    std::lock_guard lock(m_mutex);
    return std::exchange(m_retired, {});
}

void PlayerRegistry::set_own_file_check(OwnFileCheck check)
{
    m_own_file_check.with_lock([&](OwnFileCheck& installed) { installed = std::move(check); });
}

OwnFileCheck PlayerRegistry::own_file_check() const
{
    // Copied out, so callers run the check without holding its lock.
    return m_own_file_check.with_lock([](const OwnFileCheck& installed) { return installed; });
}

std::vector<std::uint32_t> PlayerRegistry::ids() const
{
    std::lock_guard lock(m_mutex);
    std::vector<std::uint32_t> out;
    for (const auto& [id, player] : m_players)
        out.push_back(id);
    return out;
}

void stop_player_stream(Player& player)
{
    // The event thread also comes here through on_stop, so one player can pass more than once.
    player.current_url.with_lock([](auto& url) { url.reset(); });
    std::lock_guard lock(player.tap_mutex);
    end_player_tap(player);
}

Result<void, PlayerError> player_destroy(PlayerRegistry& registry, std::uint32_t id)
{
    auto player = registry.remove(id);
    if (!player)
        return std::unexpected(no_such_player(id));
    // Ended here, so that a recording sees its tap detached when the answer comes.
    stop_player_stream(*player);
    stop_player_here(*player);
    // The task captures the host alone. Holding the player could make the view thread its last
    // owner, which would then have to join the player's threads.
    auto handed
        = registry.platform().run_on_view_thread([host = player->host] { host->destroy_video_host(); });
    // Retired before the handover result is looked at, so a failed handover still leaves the
    // player's threads with an owner.
    registry.retire(std::move(player));
    if (!handed)
        return std::unexpected(other_error(handed.error()));
    return {};
}

void shutdown_all_players(PlayerRegistry& registry)
{
    auto players = registry.take_all();
    auto retired = registry.take_retired();
    if (players.empty() && retired.empty())
        return;
    diagnostics::log_info(LOG_TARGET, "stopping {} player(s)", players.size());
    // Render contexts go first, here: the GTK host frees them on the main thread, which is
    // the thread that waits below, and they must be gone before libmpv's cores are.
    for (const auto& player : players)
        stop_player_here(*player);
    // One deadline for all players together: if the first uses up the 1500 ms, the others are only
    // checked for having ended already.
    auto deadline = std::chrono::steady_clock::now() + SHUTDOWN_WAIT;
    for (const auto* group : { &players, &retired }) {
        for (const auto& player : *group) {
            if (player->threads.wait_ended_until(deadline))
                continue;
            // Its event thread is inside libmpv (a call that does not return, or libmpv's own
            // shutdown), which cannot be cut short; joining it is left to the registry.
            diagnostics::log_warn(LOG_TARGET, "player {}: libmpv did not shut down in time", player->id);
            // Passes a copy of the pointer, as the loop below still needs the host.
            registry.retire(player);
        }
    }
    // Retired players are left out, since player_destroy already handed their hosts to the view
    // thread.
    for (const auto& player : players)
        player->host->destroy_video_host();
}

nlohmann::ordered_json player_info(const PlayerRegistry& registry)
{
    nlohmann::ordered_json info = nlohmann::ordered_json::object();
    // Asking for the library loads it if nothing has yet.
    if (registry.library()) {
        info["libmpvPath"] = registry.library()->path;
        info["apiVersion"] = libmpv_api_version_text(*registry.library());
    } else {
        info["libmpvPath"] = "unavailable: " + registry.library_error();
        info["apiVersion"] = "0.0";
    }
    info["players"] = registry.ids();
    return info;
}

} // namespace vexa::player
