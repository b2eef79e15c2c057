// One player: its libmpv handle, the video host that draws it, the stream it plays and the
// recording that taps it. Shared by the registry, the player's own threads, commands in
// progress and a recording. Lock order: current_url alone; tap_mutex, then the handle's lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "player/mpv_handle.h"
#include "player/recording_tap.h"
#include "player/video_host.h"
#include "util/guarded.h"

namespace vexa::player {

struct Player {
    std::uint32_t id = 0;
    MpvHandle mpv;
    std::shared_ptr<VideoHost> host;
    util::Guarded<std::optional<std::string>> current_url; // none before the first load and after a stop
    std::mutex tap_mutex; // held while "stream-record" changes
    std::shared_ptr<RecordingTap> tap; // under tap_mutex
    std::atomic<bool> exact = false; // keeps the page's rectangle, see player_view.h
    std::shared_ptr<std::atomic<bool>> running = std::make_shared<std::atomic<bool>>(true);
};

} // namespace vexa::player
