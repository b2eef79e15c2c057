/*
 * Runs one COUNT query per table in turn on the caller's connection; no transaction is opened
 * here, so the three numbers match one moment only if the caller keeps writers out.
 */
#include "playlist/playlist_counts.h"

#include "data/statement.h"
#include "util/expected.h"

namespace vexa::playlist {
Result<PlaylistCounts, data::AppError> count_playlist_items(
    data::Connection& db, std::int64_t playlist_id)
{
    PlaylistCounts counts;
    counts.live = VEXA_TRY(data::query_int64(db, "SELECT COUNT(*) FROM channels WHERE playlist_id=?1", playlist_id));
    counts.vod = VEXA_TRY(data::query_int64(db, "SELECT COUNT(*) FROM vod WHERE playlist_id=?1", playlist_id));
    counts.series = VEXA_TRY(data::query_int64(db, "SELECT COUNT(*) FROM series WHERE playlist_id=?1", playlist_id));
    return counts;
}

} // namespace vexa::playlist
