#include "playlist/import_writer.h"

#include <chrono>
#include <type_traits>

#include <fmt/format.h>

#include "data/connection.h"
#include "data/statement.h"
#include "data/transaction.h"
#include "data/writer.h"
#include "playlist/playlist_error.h"
#include "util/expected.h"

namespace vexa::playlist {
namespace {

using data::AppError;
using data::Connection;
using data::Statement;
using data::Step;

constexpr std::size_t DELETE_CHUNK_IDS = 500;

constexpr const char* CHANNEL_UPDATE
    = "UPDATE channels SET stream_id=?2, name=?3, logo_url=?4, stream_url=?5, group_name=?6, tvg_id=?7, "
      "tvg_chno=?8, catchup=?9, catchup_source=?10, catchup_days=?11, sort_order=?12 WHERE id=?1";
constexpr const char* CHANNEL_INSERT = "INSERT INTO channels (playlist_id, stream_id, name, logo_url, "
                                       "stream_url, group_name, tvg_id, tvg_chno, "
                                       "catchup, catchup_source, catchup_days, sort_order) "
                                       "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12)";
constexpr const char* VOD_UPDATE
    = "UPDATE vod SET stream_id=?2, name=?3, cover_url=?4, plot=?5, genre=?6, rating=?7, release_date=?8, "
      "stream_url=?9, sort_order=?10, tmdb=?11 WHERE id=?1";
constexpr const char* VOD_INSERT = "INSERT INTO vod (playlist_id, stream_id, name, cover_url, plot, genre, "
                                   "rating, release_date, stream_url, "
                                   "sort_order, tmdb) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)";
constexpr const char* SERIES_UPDATE_WITH_EPISODES = "UPDATE series SET series_id=?2, name=?3, cover_url=?4, "
                                                    "plot=?5, genre=?6, rating=?7, episode_count=?8, "
                                                    "raw_episodes_json=?9, tmdb=?10 WHERE id=?1";
constexpr const char* SERIES_UPDATE_KEEP_EPISODES = "UPDATE series SET series_id=?2, name=?3, cover_url=?4, "
                                                    "plot=?5, genre=?6, rating=?7, episode_count=?8, "
                                                    "tmdb=?9 WHERE id=?1";
constexpr const char* SERIES_INSERT
    = "INSERT INTO series (playlist_id, series_id, name, cover_url, plot, genre, rating, episode_count, "
      "raw_episodes_json, tmdb) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)";

std::string match_key(
    const std::optional<std::string>& stream_id, const std::string& stream_url, MatchBy match)
{
    if (match == MatchBy::StreamId && stream_id && !stream_id->empty())
        return "S:" + *stream_id;
    return "U:" + stream_url;
}

Result<ExistingRows, AppError> build_index(
    Connection& db, const char* sql, std::int64_t playlist_id, auto&& key_of_row)
{
    auto stmt = VEXA_TRY(Statement::prepare(db, sql));
    VEXA_TRY_VOID(stmt.bind(1, playlist_id));
    std::vector<std::pair<std::string, std::int64_t>> keyed;
    while (VEXA_TRY(stmt.step()) == Step::Row) {
        const std::int64_t id = VEXA_TRY(stmt.get<std::int64_t>(0));
        keyed.emplace_back(VEXA_TRY(key_of_row(stmt)), id);
    }
    return index_existing_rows(std::move(keyed));
}

// Runs one batch in one transaction: for each row, the UPDATE of the stored row it matches,
// or the INSERT. `bind_fields` binds ?2 and up, which both statements share.
template <typename Row, typename KeyOf, typename BindFields>
Result<void, AppError> upsert_batch(Connection& db, std::int64_t playlist_id,
    std::span<const Row> rows, ExistingRows& index, const char* update_sql, const char* insert_sql,
    KeyOf&& key_of, BindFields&& bind_fields)
{
    if (rows.empty())
        return {};
    auto transaction = VEXA_TRY(data::Transaction::begin(db));
    auto update = VEXA_TRY(Statement::prepare(db, update_sql));
    auto insert = VEXA_TRY(Statement::prepare(db, insert_sql));
    for (const Row& row : rows) {
        const std::optional<std::int64_t> existing = take_existing_id(index, key_of(row));
        Statement& stmt = existing ? update : insert;
        stmt.reset();
        VEXA_TRY_VOID(stmt.bind(1, existing ? *existing : playlist_id));
        VEXA_TRY_VOID(bind_fields(stmt, row));
        VEXA_TRY_VOID(stmt.execute());
    }
    return transaction.commit();
}

Result<void, AppError> bind_channel(Statement& stmt, const ChannelRow& row)
{
    VEXA_TRY_VOID(stmt.bind(2, row.stream_id));
    VEXA_TRY_VOID(stmt.bind(3, row.name));
    VEXA_TRY_VOID(stmt.bind(4, row.logo_url));
    VEXA_TRY_VOID(stmt.bind(5, row.stream_url));
    VEXA_TRY_VOID(stmt.bind(6, row.group_name));
    VEXA_TRY_VOID(stmt.bind(7, row.tvg_id));
    VEXA_TRY_VOID(stmt.bind(8, row.tvg_chno));
    VEXA_TRY_VOID(stmt.bind(9, row.catchup));
    VEXA_TRY_VOID(stmt.bind(10, row.catchup_source));
    VEXA_TRY_VOID(stmt.bind(11, row.catchup_days));
    return stmt.bind(12, row.sort_order);
}

Result<void, AppError> bind_vod(Statement& stmt, const VodRow& row)
{
    VEXA_TRY_VOID(stmt.bind(2, row.stream_id));
    VEXA_TRY_VOID(stmt.bind(3, row.name));
    VEXA_TRY_VOID(stmt.bind(4, row.cover_url));
    VEXA_TRY_VOID(stmt.bind(5, row.plot));
    VEXA_TRY_VOID(stmt.bind(6, row.genre));
    VEXA_TRY_VOID(stmt.bind(7, row.rating));
    VEXA_TRY_VOID(stmt.bind(8, row.release_date));
    VEXA_TRY_VOID(stmt.bind(9, row.stream_url));
    VEXA_TRY_VOID(stmt.bind(10, row.sort_order));
    return stmt.bind(11, row.tmdb);
}

} // namespace

ExistingRows index_existing_rows(std::vector<std::pair<std::string, std::int64_t>> keyed_ids)
{
    ExistingRows index;
    index.by_key.reserve(keyed_ids.size());
    index.unmatched.reserve(keyed_ids.size());
    for (auto& [key, id] : keyed_ids) {
        index.by_key[std::move(key)].ids.push_back(id);
        index.unmatched.insert(id);
    }
    return index;
}

std::optional<std::int64_t> take_existing_id(ExistingRows& index, const std::string& key)
{
    auto it = index.by_key.find(key);
    if (it == index.by_key.end() || it->second.next >= it->second.ids.size())
        return std::nullopt;
    const std::int64_t id = it->second.ids[it->second.next++];
    index.unmatched.erase(id);
    return id;
}

Result<ExistingRows, AppError> existing_channels_map(
    Connection& db, std::int64_t playlist_id, MatchBy match)
{
    return build_index(db, "SELECT id, stream_id, stream_url FROM channels WHERE playlist_id=?1", playlist_id,
        [match](const Statement& row) -> Result<std::string, AppError> {
            auto stream_id = VEXA_TRY(row.get<std::optional<std::string>>(1));
            return match_key(stream_id, VEXA_TRY(row.get<std::string>(2)), match);
        });
}

Result<ExistingRows, AppError> existing_vod_map(
    Connection& db, std::int64_t playlist_id, MatchBy match)
{
    return build_index(db, "SELECT id, stream_id, stream_url FROM vod WHERE playlist_id=?1", playlist_id,
        [match](const Statement& row) -> Result<std::string, AppError> {
            std::optional<std::string> stream_id = VEXA_TRY(row.get<std::string>(1));
            return match_key(stream_id, VEXA_TRY(row.get<std::string>(2)), match);
        });
}

Result<ExistingRows, AppError> existing_series_map(Connection& db, std::int64_t playlist_id)
{
    return build_index(db, "SELECT id, series_id FROM series WHERE playlist_id=?1", playlist_id,
        [](const Statement& row) { return row.get<std::string>(1); });
}

Result<void, AppError> upsert_channel_batch(Connection& db, std::int64_t playlist_id,
    std::span<const ChannelRow> rows, ExistingRows& index, MatchBy match)
{
    return upsert_batch(
        db, playlist_id, rows, index, CHANNEL_UPDATE, CHANNEL_INSERT,
        [match](const ChannelRow& row) { return match_key(row.stream_id, row.stream_url, match); },
        bind_channel);
}

Result<void, AppError> upsert_vod_batch(Connection& db, std::int64_t playlist_id,
    std::span<const VodRow> rows, ExistingRows& index, MatchBy match)
{
    return upsert_batch(
        db, playlist_id, rows, index, VOD_UPDATE, VOD_INSERT,
        [match](const VodRow& row) { return match_key(row.stream_id, row.stream_url, match); }, bind_vod);
}

Result<void, AppError> upsert_series_batch(Connection& db, std::int64_t playlist_id,
    std::span<const SeriesRow> rows, ExistingRows& index, SeriesEpisodes episodes)
{
    const bool replace = episodes == SeriesEpisodes::Replace;
    // The statements share ?1 to ?8; after that the UPDATE without episodes has tmdb at ?9,
    // where the others have the episode list.
    auto bind_series = [replace](Statement& stmt, const SeriesRow& row) -> Result<void, AppError> {
        VEXA_TRY_VOID(stmt.bind(2, row.series_id));
        VEXA_TRY_VOID(stmt.bind(3, row.name));
        VEXA_TRY_VOID(stmt.bind(4, row.cover_url));
        VEXA_TRY_VOID(stmt.bind(5, row.plot));
        VEXA_TRY_VOID(stmt.bind(6, row.genre));
        VEXA_TRY_VOID(stmt.bind(7, row.rating));
        VEXA_TRY_VOID(stmt.bind(8, row.episode_count));
        return {};
    };
    if (rows.empty())
        return {};
    auto transaction = VEXA_TRY(data::Transaction::begin(db));
    auto update = VEXA_TRY(
        Statement::prepare(db, replace ? SERIES_UPDATE_WITH_EPISODES : SERIES_UPDATE_KEEP_EPISODES));
    auto insert = VEXA_TRY(Statement::prepare(db, SERIES_INSERT));
    for (const SeriesRow& row : rows) {
        const std::optional<std::int64_t> existing = take_existing_id(index, row.series_id);
        if (existing) {
            update.reset();
            VEXA_TRY_VOID(update.bind(1, *existing));
            VEXA_TRY_VOID(bind_series(update, row));
            if (replace) {
                VEXA_TRY_VOID(update.bind(9, row.raw_episodes_json));
                VEXA_TRY_VOID(update.bind(10, row.tmdb));
            } else {
                VEXA_TRY_VOID(update.bind(9, row.tmdb));
            }
            VEXA_TRY_VOID(update.execute());
        } else {
            insert.reset();
            VEXA_TRY_VOID(insert.bind(1, playlist_id));
            VEXA_TRY_VOID(bind_series(insert, row));
            VEXA_TRY_VOID(insert.bind(9, row.raw_episodes_json));
            VEXA_TRY_VOID(insert.bind(10, row.tmdb));
            VEXA_TRY_VOID(insert.execute());
        }
    }
    return transaction.commit();
}

std::string storage_error_message(const AppError& error)
{
    const std::string text = data::app_error_text(error);
    for (std::string_view marker : { "disk is full", "SQLITE_FULL", "No space left" })
        if (text.find(marker) != std::string::npos)
            return std::string(STORAGE_FULL_TEXT);
    return database_error_text(text);
}

Result<WrittenIndexes, std::string> import_writer(
    ImportBatchChannel& batches, WrittenIndexes indexes, data::Writer& writer, std::int64_t playlist_id)
{
    while (true) {
        // Waits as long as the reader takes; the reader always closes the channel at the end.
        auto received = batches.receive_until(std::chrono::steady_clock::now() + std::chrono::minutes(1));
        if (received.status == util::ReceiveStatus::TimedOut)
            continue;
        if (received.status == util::ReceiveStatus::Closed)
            return indexes;
        Result<void, AppError> written = writer.with_lock([&](Connection& db) {
            return std::visit(
                [&](const auto& rows) -> Result<void, AppError> {
                    using Rows = std::decay_t<decltype(rows)>;
                    if constexpr (std::is_same_v<Rows, std::vector<ChannelRow>>)
                        return upsert_channel_batch(
                            db, playlist_id, rows, indexes.channels, MatchBy::Address);
                    else
                        return upsert_vod_batch(db, playlist_id, rows, indexes.movies, MatchBy::Address);
                },
                received.value->rows);
        });
        received.value.reset();
        if (!written) {
            batches.close();
            return std::unexpected(storage_error_message(written.error()));
        }
    }
}

Result<RemovedCounts, AppError> delete_removed_rows(
    Connection& db, const ExistingRows* channels, const ExistingRows* movies, const ExistingRows* series)
{
    auto transaction = VEXA_TRY(data::Transaction::begin(db));
    RemovedCounts removed;
    if (channels != nullptr) {
        VEXA_TRY_VOID(delete_ids_in(db, "channels", "id", channels->unmatched));
        VEXA_TRY_VOID(delete_ids_in(db, "watch_history", "channel_id", channels->unmatched));
        removed.channels = channels->unmatched.size();
    }
    if (movies != nullptr) {
        VEXA_TRY_VOID(delete_ids_in(db, "vod", "id", movies->unmatched));
        VEXA_TRY_VOID(delete_ids_in(db, "watch_history", "vod_id", movies->unmatched));
        removed.movies = movies->unmatched.size();
    }
    if (series != nullptr) {
        VEXA_TRY_VOID(delete_ids_in(db, "series", "id", series->unmatched));
        VEXA_TRY_VOID(delete_ids_in(db, "watch_history", "series_id", series->unmatched));
        removed.series = series->unmatched.size();
    }
    VEXA_TRY_VOID(transaction.commit());
    return removed;
}

Result<void, AppError> delete_ids_in(Connection& db, std::string_view table, std::string_view column,
    const std::unordered_set<std::int64_t>& ids)
{
    auto it = ids.begin();
    while (it != ids.end()) {
        std::vector<std::int64_t> chunk;
        chunk.reserve(std::min(ids.size(), DELETE_CHUNK_IDS));
        for (; it != ids.end() && chunk.size() < DELETE_CHUNK_IDS; ++it)
            chunk.push_back(*it);
        std::string placeholders;
        placeholders.reserve(chunk.size() * 2);
        for (std::size_t i = 0; i < chunk.size(); ++i)
            placeholders += i == 0 ? "?" : ",?";
        auto stmt = VEXA_TRY(Statement::prepare(
            db, fmt::format("DELETE FROM {} WHERE {} IN ({})", table, column, placeholders)));
        for (std::size_t i = 0; i < chunk.size(); ++i)
            VEXA_TRY_VOID(stmt.bind(static_cast<int>(i + 1), chunk[i]));
        VEXA_TRY_VOID(stmt.execute());
    }
    return {};
}

} // namespace vexa::playlist
