// The one place that knows every live player: the libmpv load result for the process, the
// players by id, the id counter, and the removed players whose threads have not ended yet.
// Built once at start-up and registered as shared state; any thread may call it. libmpv is
// mapped on first need (a player, player_info), since most runs of the core never play. The players
// mutex is held only for map work, never around libmpv or host calls (except that a stream
// search reads each player's address under it).
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "player/libmpv.h"
#include "player/load_gate.h"
#include "player/player.h"
#include "player/player_error.h"
#include "player/video_host.h"
#include "util/expected.h"
#include "util/guarded.h"

namespace vexa::player {

class PlayerRegistry {
public:
    // Keeps the load result (logging it) and the platform that makes video hosts.
    PlayerRegistry(LibmpvLoadResult library, std::shared_ptr<VideoPlatform> platform);

    // Loads libmpv with the loader when first asked for it.
    using LibmpvLoader = std::function<LibmpvLoadResult()>;
    PlayerRegistry(LibmpvLoader loader, std::shared_ptr<VideoPlatform> platform);

    // Loads libmpv from the usual candidates, on first need.
    static std::shared_ptr<PlayerRegistry> create(std::shared_ptr<VideoPlatform> platform);

    PlayerRegistry(const PlayerRegistry&) = delete;
    PlayerRegistry& operator=(const PlayerRegistry&) = delete;
    // Waits for the threads of every player still held, libmpv's shutdown included (see
    // shutdown_all_players for the bounded wait at exit).
    ~PlayerRegistry() = default;

    // Null when libmpv could not be loaded; library_error() then says why. The first call
    // of either loads it (and logs the outcome); later ones wait for that load.
    const std::shared_ptr<const Libmpv>& library() const;
    const std::string& library_error() const;
    VideoPlatform& platform() const { return *m_platform; }

    // A fresh id: never given out twice in a process, used up even when creation fails.
    std::uint32_t take_id() { return m_next_id.fetch_add(1); }

    void insert(std::shared_ptr<Player> player);
    Result<std::shared_ptr<Player>, PlayerError> get_player(std::uint32_t id) const;
    std::shared_ptr<Player> remove(std::uint32_t id);
    std::vector<std::shared_ptr<Player>> take_all();
    std::vector<std::uint32_t> ids() const;

    // Keeps a removed, stopped player until its threads have ended, so that joining them
    // never falls to a thread that must not wait on libmpv (the view thread, the player's
    // own). Players whose threads have ended are let go here, on the calling thread.
    void retire(std::shared_ptr<Player> player);
    std::vector<std::shared_ptr<Player>> take_retired();

    // Which local files loads may open (load_gate.h): none until the application, which knows
    // its media folder and its downloads and recordings, installs its check at start-up.
    void set_own_file_check(OwnFileCheck check);
    OwnFileCheck own_file_check() const;

    // Runs fn with the map locked; fn must not call libmpv or the hosts.
    template <typename Fn> void with_players(Fn&& fn) const
    {
        std::lock_guard lock(m_mutex);
        fn(m_players);
    }

private:
    void take_load_result(LibmpvLoadResult library) const;

    // Set once under m_load_once, read-only after.
    mutable std::once_flag m_load_once;
    mutable LibmpvLoader m_loader;
    mutable std::shared_ptr<const Libmpv> m_library;
    mutable std::string m_library_error;

    std::shared_ptr<VideoPlatform> m_platform;
    mutable std::mutex m_mutex;
    std::map<std::uint32_t, std::shared_ptr<Player>> m_players;
    std::vector<std::shared_ptr<Player>> m_retired;
    std::atomic<std::uint32_t> m_next_id = 1;
    util::Guarded<OwnFileCheck> m_own_file_check;
};

// Forgets the player's stream and ends any recording tap it feeds.
void stop_player_stream(Player& player);

// Removes the player, ends its stream, frees its render context, asks its threads to stop
// (libmpv is told to quit) and has the view destroyed on the view thread. The handle itself
// is destroyed by the event thread; the registry keeps the player until that thread ended.
Result<void, PlayerError> player_destroy(PlayerRegistry& registry, std::uint32_t id);

// Stops every player at exit: the render contexts are freed on the calling thread, the rest
// of libmpv's shutdown is left to each player's event thread, and those threads (and the
// ones of players destroyed earlier) are waited for at most SHUTDOWN_WAIT; the hosts are
// destroyed on the calling thread in any case. A player whose libmpv has not shut down by
// then stays with the registry, whose destruction waits for it; the desktop application
// ends its process without destroying the registry.
void shutdown_all_players(PlayerRegistry& registry);

inline constexpr std::chrono::milliseconds SHUTDOWN_WAIT { 1500 };

// {"libmpvPath", "apiVersion", "players"}.
nlohmann::ordered_json player_info(const PlayerRegistry& registry);

} // namespace vexa::player
