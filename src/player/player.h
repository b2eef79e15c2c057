// One player: its libmpv handle, the video host that draws it, the stream it plays, the
// recording that taps it and the threads that watch it. Shared by the registry, commands in
// progress and a recording; its own threads use it by reference, since it outlives them.
// Lock order: current_url alone; tap_mutex, then the handle's lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "player/load_tags.h"
#include "player/mpv_handle.h"
#include "player/player_threads.h"
#include "player/recording_tap.h"
#include "player/subtitle_choice.h"
#include "player/video_host.h"
#include "player/view_cover.h"
#include "util/guarded.h"

namespace vexa::player {

struct Player {
    // A player dropped without being stopped first: the render context must be gone before
    // libmpv's core, which the event thread destroys while the threads are joined below.
    ~Player()
    {
        if (host && !threads.ended())
            host->free_render_context();
    }

    std::uint32_t id = 0;
    MpvHandle mpv;
    std::shared_ptr<VideoHost> host;
    util::Guarded<std::optional<std::string>> current_url; // none before the first load and after a stop
    std::mutex tap_mutex; // held while "stream-record" changes
    std::shared_ptr<RecordingTap> tap; // under tap_mutex
    std::atomic<bool> exact = false; // keeps the page's rectangle, see player_view.h
    // The view shows the background from a load of another stream until that stream's first
    // frame: covered by loads, uncovered by the event thread (see view_cover.h).
    util::Guarded<ViewCover> cover;
    std::int64_t started_entry = 0; // event thread only: the playlist entry started last
    LoadTags loads; // which load each event belongs to
    util::Guarded<SubtitleChoiceState> subtitles; // the page's writes and the event thread's choices
    // Last, so that the threads are joined before the fields they use are destroyed.
    PlayerThreads threads;
};

} // namespace vexa::player
