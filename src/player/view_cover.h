// Whether a player's view shows the background instead of libmpv's frames, and which stream's
// first frame ends that. A load of another stream covers the view; only a playback restart of
// that load's playlist entry, or of an entry libmpv made from it later, uncovers it, so that a
// late restart of the stream loaded before never shows its picture under the new one's name.
// Plain state: the player keeps it in a Guarded (loads and the event thread both change it).
#pragma once

#include <cstdint>
#include <limits>
#include <optional>

namespace vexa::player {

struct ViewCover {
    // Until the covering load has learned its entry, no restart uncovers the view.
    static constexpr std::int64_t UNKNOWN_ENTRY = std::numeric_limits<std::int64_t>::max();

    bool cleared = false;
    // libmpv numbers playlist entries in increasing order, so the entries a load leads to (a
    // playlist address expands into new ones) come at or after its own.
    std::int64_t first_entry = 0;
    std::int64_t restarted_entry = -1; // the entry of the latest restart; -1 before any
    std::uint64_t version = 0; // counts the changes of `cleared`
};

// A load of another stream: covered until an entry of that load restarts.
void cover_for_load(ViewCover& cover);

// A load's playlist entry, once libmpv has taken the load; nothing when libmpv could not say
// (any later restart then uncovers). A restart of that entry seen before is taken into account.
// True when the view was uncovered.
bool cover_learn_entry(ViewCover& cover, std::optional<std::int64_t> entry);

// A playback restart (the first frame is ready) of the entry that was started last. True when
// the view was uncovered.
bool cover_restarted(ViewCover& cover, std::int64_t entry);

} // namespace vexa::player
