#include "playlist/playlist_counts.h"

#include "data/statement.h"
#include "util/expected.h"

namespace vexa::playlist {
namespace {

std::expected<std::int64_t, data::AppError> count(
    data::Connection& db, const char* sql, std::int64_t playlist_id)
{
    auto stmt = VEXA_TRY(data::Statement::prepare(db, sql));
    VEXA_TRY_VOID(stmt.bind(1, playlist_id));
    if (VEXA_TRY(stmt.step()) != data::Step::Row)
        return 0;
    return stmt.get<std::int64_t>(0);
}

} // namespace

std::expected<PlaylistCounts, data::AppError> count_playlist_items(
    data::Connection& db, std::int64_t playlist_id)
{
    PlaylistCounts counts;
    counts.live = VEXA_TRY(count(db, "SELECT COUNT(*) FROM channels WHERE playlist_id=?1", playlist_id));
    counts.vod = VEXA_TRY(count(db, "SELECT COUNT(*) FROM vod WHERE playlist_id=?1", playlist_id));
    counts.series = VEXA_TRY(count(db, "SELECT COUNT(*) FROM series WHERE playlist_id=?1", playlist_id));
    return counts;
}

} // namespace vexa::playlist
