#include "player/view_cover.h"

namespace vexa::player {

namespace {

bool uncover_if_due(ViewCover& cover)
{
    if (!cover.cleared || cover.restarted_entry < cover.first_entry)
        return false;
    cover.cleared = false;
    ++cover.version;
    return true;
}

} // namespace

void cover_for_load(ViewCover& cover)
{
    cover.first_entry = ViewCover::UNKNOWN_ENTRY;
    if (!cover.cleared) {
        cover.cleared = true;
        ++cover.version;
    }
}

bool cover_learn_entry(ViewCover& cover, std::optional<std::int64_t> entry)
{
    if (!cover.cleared)
        return false;
    if (!entry) {
        // Without entry ids the restart that uncovers must come after this point.
        cover.first_entry = 0;
        cover.restarted_entry = -1;
        return false;
    }
    cover.first_entry = *entry;
    // The event thread may have seen the entry restart before the load got its id.
    return uncover_if_due(cover);
}

bool cover_restarted(ViewCover& cover, std::int64_t entry)
{
    cover.restarted_entry = entry;
    return uncover_if_due(cover);
}

} // namespace vexa::player
