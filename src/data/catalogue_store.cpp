#include "data/catalogue_store.h"

#include "data/connection.h"
#include "data/statement.h"
#include "util/expected.h"

#include <fmt/format.h>

namespace vexa::data {
namespace {

using OptionalText = std::optional<std::string>;
using OptionalInt = std::optional<std::int64_t>;

template <typename Record, typename Map>
Result<std::optional<Record>, AppError> load_row(
    Connection& db, std::string_view table, std::string_view columns, std::int64_t id, Map map)
{
    auto statement
        = VEXA_TRY(Statement::prepare(db, fmt::format("SELECT {} FROM {} WHERE id=?1", columns, table)));
    VEXA_TRY_VOID(statement.bind(1, id));
    if (VEXA_TRY(statement.step()) != Step::Row)
        return std::optional<Record>();
    return std::optional<Record>(VEXA_TRY(map(statement)));
}

} // namespace

Result<Channel, AppError> map_channel_row(const Statement& row)
{
    Channel c;
    c.id = VEXA_TRY(row.get<std::int64_t>("id"));
    c.playlist_id = VEXA_TRY(row.get<std::int64_t>("playlist_id"));
    c.stream_id = VEXA_TRY(row.get<OptionalText>("stream_id"));
    c.name = VEXA_TRY(row.get<std::string>("name"));
    c.logo_url = VEXA_TRY(row.get<OptionalText>("logo_url"));
    c.stream_url = VEXA_TRY(row.get<std::string>("stream_url"));
    c.group_name = VEXA_TRY(row.get<OptionalText>("group_name"));
    c.tvg_id = VEXA_TRY(row.get<OptionalText>("tvg_id"));
    c.tvg_chno = VEXA_TRY(row.get<OptionalInt>("tvg_chno"));
    c.catchup = VEXA_TRY(row.get<OptionalText>("catchup"));
    c.catchup_source = VEXA_TRY(row.get<OptionalText>("catchup_source"));
    c.catchup_days = VEXA_TRY(row.get<std::int64_t>("catchup_days"));
    c.sort_order = VEXA_TRY(row.get<std::int64_t>("sort_order"));
    c.is_favorite = VEXA_TRY(row.get<std::int64_t>("is_favorite")) != 0;
    c.last_watched = VEXA_TRY(row.get<OptionalInt>("last_watched"));
    c.watch_count = VEXA_TRY(row.get<std::int64_t>("watch_count"));
    return c;
}

Result<Vod, AppError> map_vod_row(const Statement& row)
{
    Vod v;
    v.id = VEXA_TRY(row.get<std::int64_t>("id"));
    v.playlist_id = VEXA_TRY(row.get<std::int64_t>("playlist_id"));
    v.stream_id = VEXA_TRY(row.get<std::string>("stream_id"));
    v.name = VEXA_TRY(row.get<std::string>("name"));
    v.cover_url = VEXA_TRY(row.get<OptionalText>("cover_url"));
    v.plot = VEXA_TRY(row.get<OptionalText>("plot"));
    v.genre = VEXA_TRY(row.get<OptionalText>("genre"));
    v.rating = VEXA_TRY(row.get<OptionalText>("rating"));
    v.release_date = VEXA_TRY(row.get<OptionalText>("release_date"));
    v.stream_url = VEXA_TRY(row.get<std::string>("stream_url"));
    v.sort_order = VEXA_TRY(row.get<std::int64_t>("sort_order"));
    v.tmdb = row_get_or_default(row, "tmdb");
    v.is_favorite = VEXA_TRY(row.get<std::int64_t>("is_favorite")) != 0;
    v.last_watched = VEXA_TRY(row.get<OptionalInt>("last_watched"));
    v.added_at = VEXA_TRY(row.get<std::int64_t>("added_at"));
    return v;
}

Result<Series, AppError> map_series_row(const Statement& row)
{
    Series s;
    s.id = VEXA_TRY(row.get<std::int64_t>("id"));
    s.playlist_id = VEXA_TRY(row.get<std::int64_t>("playlist_id"));
    s.series_id = VEXA_TRY(row.get<std::string>("series_id"));
    s.name = VEXA_TRY(row.get<std::string>("name"));
    s.cover_url = VEXA_TRY(row.get<OptionalText>("cover_url"));
    s.plot = VEXA_TRY(row.get<OptionalText>("plot"));
    s.genre = VEXA_TRY(row.get<OptionalText>("genre"));
    s.rating = VEXA_TRY(row.get<OptionalText>("rating"));
    s.episode_count = VEXA_TRY(row.get<std::int64_t>("episode_count"));
    s.raw_episodes_json = VEXA_TRY(row.get<OptionalText>("raw_episodes_json"));
    s.tmdb = row_get_or_default(row, "tmdb");
    s.is_favorite = VEXA_TRY(row.get<std::int64_t>("is_favorite")) != 0;
    s.last_watched = VEXA_TRY(row.get<OptionalInt>("last_watched"));
    s.added_at = VEXA_TRY(row.get<std::int64_t>("added_at"));
    return s;
}

Result<std::optional<Channel>, AppError> load_channel_row(Connection& db, std::int64_t id)
{
    return load_row<Channel>(db, "channels", CHANNEL_COLUMNS, id, map_channel_row);
}

Result<std::optional<Vod>, AppError> load_vod_row(Connection& db, std::int64_t id)
{
    return load_row<Vod>(db, "vod", VOD_COLUMNS, id, map_vod_row);
}

Result<std::optional<Series>, AppError> load_series_row(Connection& db, std::int64_t id)
{
    return load_row<Series>(db, "series", SERIES_COLUMNS, id, map_series_row);
}

std::optional<std::string> row_get_or_default(const Statement& row, std::string_view column)
{
    auto value = row.get<std::optional<std::string>>(column);
    return value ? std::move(*value) : std::nullopt;
}

} // namespace vexa::data
