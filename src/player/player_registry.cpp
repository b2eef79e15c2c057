#include "player/player_registry.h"

#include <chrono>
#include <future>
#include <system_error>
#include <thread>

#include "diagnostics/log.h"
#include "util/expected.h"

namespace vexa::player {

namespace {

constexpr std::string_view LOG_TARGET = "vizuzidevadovizud_eri::player";

void quit_player(Player& player)
{
    stop_player_stream(player);
    player.host->free_render_context();
    const std::string quit[] = { "quit" };
    (void)mpv_command_checked(player.mpv, quit);
    *player.running = false;
}

} // namespace

PlayerRegistry::PlayerRegistry(LibmpvLoadResult library, std::shared_ptr<VideoPlatform> platform)
    : m_platform(std::move(platform))
{
    if (!library) {
        m_library_error = library.error().text();
        diagnostics::log_error(LOG_TARGET, "libmpv unavailable, playback disabled: {}", m_library_error);
        return;
    }
    m_library = std::move(*library);
    unsigned long version = m_library->mpv_client_api_version();
    diagnostics::log_info(LOG_TARGET, "libmpv loaded from {} (client API {}.{})", m_library->path,
        version >> 16, version & 0xFFFF);
}

std::shared_ptr<PlayerRegistry> PlayerRegistry::create(std::shared_ptr<VideoPlatform> platform)
{
    return std::make_shared<PlayerRegistry>(load_libmpv(), std::move(platform));
}

void PlayerRegistry::insert(std::shared_ptr<Player> player)
{
    std::lock_guard lock(m_mutex);
    auto id = player->id;
    m_players.insert_or_assign(id, std::move(player));
}

Result<std::shared_ptr<Player>, PlayerError> PlayerRegistry::get_player(std::uint32_t id) const
{
    std::lock_guard lock(m_mutex);
    auto it = m_players.find(id);
    if (it == m_players.end())
        return std::unexpected(no_such_player(id));
    return it->second;
}

std::shared_ptr<Player> PlayerRegistry::remove(std::uint32_t id)
{
    std::lock_guard lock(m_mutex);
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
    player.current_url.with_lock([](auto& url) { url.reset(); });
    std::lock_guard lock(player.tap_mutex);
    end_player_tap(player);
}

Result<void, PlayerError> player_destroy(PlayerRegistry& registry, std::uint32_t id)
{
    auto player = registry.remove(id);
    if (!player)
        return std::unexpected(no_such_player(id));
    quit_player(*player);
    auto handed = registry.platform().run_on_view_thread([player]() mutable {
        player->host->destroy_video_host();
        player.reset();
    });
    if (!handed)
        return std::unexpected(other_error(handed.error()));
    return {};
}

void shutdown_all_players(PlayerRegistry& registry)
{
    auto players = registry.take_all();
    if (players.empty())
        return;
    diagnostics::log_info(LOG_TARGET, "stopping {} player(s)", players.size());
    // Render contexts go first, here: the GTK host frees them on the main thread, which is
    // the thread that waits below, and they must be gone before libmpv's cores are.
    for (const auto& player : players)
        player->host->free_render_context();
    auto done = std::make_shared<std::promise<void>>();
    auto signal = done->get_future();
    auto deadline = std::chrono::steady_clock::now() + SHUTDOWN_WAIT;
    try {
        std::thread([players, done]() {
            for (const auto& player : players)
                quit_player(*player);
            done->set_value();
        }).detach();
        signal.wait_until(deadline);
    } catch (const std::system_error& error) {
        diagnostics::log_error(LOG_TARGET, "cannot start the exit thread: {}", error.what());
    }
    for (const auto& player : players)
        player->host->destroy_video_host();
}

nlohmann::json player_info(const PlayerRegistry& registry)
{
    nlohmann::json info = nlohmann::json::object();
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
