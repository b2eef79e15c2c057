/*
 * Turns a load's rows into updates, inserts and deletes against what the database already holds.
 * The map functions read a playlist's stored ids into an index by match key; the upsert functions
 * take ids out of it through upsert_batch, updating a row whose key still has an id and inserting
 * the others. Ids left unmatched are what delete_removed_rows deletes. The same index must
 * therefore pass through every batch before that delete, and must be built with the MatchBy the
 * batches use. import_writer feeds the channel and movie upserts from a queue.
 */
#include "playlist/import_writer.h"

#include <algorithm>
#include <chrono>
#include <type_traits>

#include <fmt/format.h>

#include "data/catalogue_store.h"
#include "data/connection.h"
#include "data/statement.h"
#include "data/transaction.h"
#include "data/watch_history_store.h"
#include "data/writer.h"
#include "playlist/playlist_error.h"
#include "util/expected.h"

namespace vexa::playlist {
namespace {

using data::AppError;
using data::Connection;
using data::Statement;
using data::Step;

// The prefix keeps an id from matching an address with the same text. With MatchBy::StreamId, id
// "42" gives "S:42", while an empty or absent id at address "a.ts" gives "U:a.ts";
// MatchBy::Address gives "U:a.ts" whatever the id.
void write_match_key(std::string& key, const std::optional<std::string>& stream_id,
    const std::string& stream_url, MatchBy match)
{
    const bool by_stream = match == MatchBy::StreamId && stream_id && !stream_id->empty();
    key.assign(by_stream ? "S:" : "U:");
    key.append(by_stream ? *stream_id : stream_url);
}

std::string match_key(
    const std::optional<std::string>& stream_id, const std::string& stream_url, MatchBy match)
{
    std::string key;
    write_match_key(key, stream_id, stream_url, match);
    return key;
}

// The query must select the row id as its first column and take the playlist id as its only
// parameter; key_of_row reads the key from the same row and may fail, which ends the build.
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

// Runs one batch in one transaction: for each row, the update of the stored row it matches,
// or the insert, then `finish` before the commit. The match key is built in one buffer reused
// for every row.
template <typename Row, typename KeyOf, typename Insert, typename Update, typename Finish>
Result<void, AppError> upsert_batch(Connection& db, std::int64_t playlist_id, std::span<const Row> rows,
    ExistingRows& index, KeyOf&& key_of, Insert&& insert, Update&& update, Finish&& finish)
{
    if (rows.empty())
        return {};
    auto transaction = VEXA_TRY(data::Transaction::begin(db));
    std::string key;
    for (const Row& row : rows) {
        key_of(row, key);
        // Taking the id changes the index in memory at once, and a batch that fails later does not
        // put it back. After a failure the index no longer agrees with the tables, so it must not
        // serve another batch or the delete.
        if (const std::optional<std::int64_t> existing = take_existing_id(index, key))
            VEXA_TRY_VOID(update(*existing, row));
        else
            VEXA_TRY_VOID(insert(playlist_id, row));
    }
    // Inserts that the callbacks only collected are written here, before the commit, so they stand
    // or fall with the updates.
    VEXA_TRY_VOID(finish());
    return transaction.commit();
}

Result<void, AppError> no_finish()
{
    return {};
}

} // namespace

// For example, the pairs (U:a, 7), (U:a, 9) and (U:b, 8) give U:a the ids 7 and 9, U:b the id 8,
// and an unmatched set of 7, 8 and 9.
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

// With ids 7 and 9 under one key, the first call gives 7, the second 9 and the third nothing, so a
// third incoming row with that key is inserted. The ids stay in the list and only `next` moves, so
// each is given out once.
std::optional<std::int64_t> take_existing_id(ExistingRows& index, const std::string& key)
{
    auto it = index.by_key.find(key);
    if (it == index.by_key.end() || it->second.next >= it->second.ids.size())
        return std::nullopt;
    const std::int64_t id = it->second.ids[it->second.next++];
    index.unmatched.erase(id);
    return id;
}

// Each distinct group is stored once and the entry keeps its index: groups "News", null, "News"
// get slots 0, 1 and 0.
void ChannelPlaces::add(
    std::int64_t id, std::optional<std::string> group, std::int64_t sort_order, bool hidden)
{
    std::uint32_t slot = 0;
    // The null group has a slot of its own outside m_named, whose keys are plain strings, so it
    // stays distinct from a group named by the empty string.
    if (!group) {
        if (!m_null) {
            m_null = static_cast<std::uint32_t>(m_groups.size());
            m_groups.emplace_back();
        }
        slot = *m_null;
    } else if (const auto known = m_named.find(*group); known != m_named.end()) {
        slot = known->second;
    } else {
        slot = static_cast<std::uint32_t>(m_groups.size());
        // The map copies the name before the next line moves it away; the other way round, the key
        // would be a moved-from string.
        m_named.emplace(*group, slot);
        m_groups.push_back(std::move(group));
    }
    // The rows come in id order as a rule; sort() puts them in it when they did not.
    if (!m_entries.empty() && m_entries.back().id >= id)
        m_sorted = false;
    m_entries.push_back({ id, sort_order, slot, hidden });
}

void ChannelPlaces::sort()
{
    if (!m_sorted)
        std::sort(
            m_entries.begin(), m_entries.end(), [](const Stored& a, const Stored& b) { return a.id < b.id; });
    m_sorted = true;
}

const ChannelPlaces::Stored* ChannelPlaces::find(std::int64_t id) const
{
    // lower_bound gives the first entry whose id is not below the wanted one: among 3, 7 and 9 a
    // search for 5 lands on 7, so the id must still be compared.
    const auto at = std::lower_bound(m_entries.begin(), m_entries.end(), id,
        [](const Stored& stored, std::int64_t wanted) { return stored.id < wanted; });
    return at != m_entries.end() && at->id == id ? &*at : nullptr;
}

Result<ExistingRows, AppError> existing_channels_map(Connection& db, std::int64_t playlist_id, MatchBy match)
{
    ChannelPlaces places;
    auto index = VEXA_TRY(build_index(db,
        "SELECT id, stream_id, stream_url, group_name, sort_order, is_hidden FROM channels WHERE "
        "playlist_id=?1",
        playlist_id, [&](const Statement& row) -> Result<std::string, AppError> {
            places.add(VEXA_TRY(row.get<std::int64_t>(0)), VEXA_TRY(row.get<std::optional<std::string>>(3)),
                VEXA_TRY(row.get<std::int64_t>(4)), VEXA_TRY(row.get<std::int64_t>(5)) != 0);
            auto stream_id = VEXA_TRY(row.get<std::optional<std::string>>(1));
            return match_key(stream_id, VEXA_TRY(row.get<std::string>(2)), match);
        }));
    // The upserts and the delete look places up with find(), whose binary search needs this order.
    places.sort();
    index.places = std::move(places);
    return index;
}

Result<ExistingRows, AppError> existing_vod_map(Connection& db, std::int64_t playlist_id, MatchBy match)
{
    return build_index(db, "SELECT id, stream_id, stream_url FROM vod WHERE playlist_id=?1", playlist_id,
        [match](const Statement& row) -> Result<std::string, AppError> {
            std::optional<std::string> stream_id = VEXA_TRY(row.get<std::string>(1));
            return match_key(stream_id, VEXA_TRY(row.get<std::string>(2)), match);
        });
}

// The key is the bare series id, without a prefix. upsert_series_batch builds its keys the same
// way; if the two differed, no series would match, and each would be inserted anew.
Result<ExistingRows, AppError> existing_series_map(Connection& db, std::int64_t playlist_id)
{
    return build_index(db, "SELECT id, series_id FROM series WHERE playlist_id=?1", playlist_id,
        [](const Statement& row) { return row.get<std::string>(1); });
}

// Updates are written row by row, while inserts and summary changes are collected and carried out
// in the last callback, still inside the batch's transaction.
Result<void, AppError> upsert_channel_batch(Connection& db, data::CatalogueWrites& writes,
    std::int64_t playlist_id, std::span<const ChannelRow> rows, ExistingRows& index, MatchBy match)
{
    data::ChannelSummaryChanges summary;
    // New rows are inserted together after the updates, in their order: they take the same ids.
    std::vector<const ChannelRow*> inserts;
    return upsert_batch(
        db, playlist_id, rows, index,
        [match](const ChannelRow& row, std::string& key) {
            write_match_key(key, row.stream_id, row.stream_url, match);
        },
        [&](std::int64_t, const ChannelRow& row) -> Result<void, AppError> {
            summary.add({ row.group_name, row.sort_order, false });
            // The pointers refer into `rows`, which must stay in place until the last callback has
            // run.
            inserts.push_back(&row);
            return {};
        },
        [&](std::int64_t id, const ChannelRow& row) {
            // The row keeps its hidden flag; only a new group or sort order moves its count.
            const auto* stored = index.places.find(id);
            // Without a stored place the old group and order are unknown, so there is nothing
            // exact to subtract and a recount is asked for instead.
            if (stored == nullptr)
                summary.recount_all();
            else if (index.places.group_of(*stored) != row.group_name
                || stored->sort_order != row.sort_order) {
                // A hidden channel moving from "News" to "Sport" at order 5 takes {News, 5,
                // hidden} out and puts {Sport, 5, hidden} in. The stored place is not updated
                // afterwards, which is enough because take_existing_id gives out each id once per
                // load.
                summary.remove(index.places.place_of(*stored));
                summary.add({ row.group_name, row.sort_order, stored->hidden });
            }
            return writes.update_channel(id, row);
        },
        [&]() -> Result<void, AppError> {
            VEXA_TRY_VOID(writes.insert_channels(playlist_id, inserts));
            return summary.apply(writes.statements(), playlist_id);
        });
}

Result<void, AppError> upsert_vod_batch(Connection& db, data::CatalogueWrites& writes,
    std::int64_t playlist_id, std::span<const VodRow> rows, ExistingRows& index, MatchBy match)
{
    std::vector<const VodRow*> inserts;
    return upsert_batch(
        db, playlist_id, rows, index,
        [match](const VodRow& row, std::string& key) {
            write_match_key(key, row.stream_id, row.stream_url, match);
        },
        [&](std::int64_t, const VodRow& row) -> Result<void, AppError> {
            inserts.push_back(&row);
            return {};
        },
        [&](std::int64_t id, const VodRow& row) { return writes.update_vod(id, row); },
        [&] { return writes.insert_vods(playlist_id, inserts); });
}

Result<void, AppError> upsert_series_batch(Connection& db, data::CatalogueWrites& writes,
    std::int64_t playlist_id, std::span<const SeriesRow> rows, ExistingRows& index, SeriesEpisodes episodes)
{
    const auto stored_episodes = episodes == SeriesEpisodes::Replace
        ? data::CatalogueWrites::Episodes::Replace
        : data::CatalogueWrites::Episodes::Keep;
    return upsert_batch(
        db, playlist_id, rows, index, [](const SeriesRow& row, std::string& key) { key = row.series_id; },
        [&](std::int64_t playlist, const SeriesRow& row) { return writes.insert_series(playlist, row); },
        [&](std::int64_t id, const SeriesRow& row) { return writes.update_series(id, row, stored_episodes); },
        no_finish);
}

// A full disk is recognised by wording: "disk is full" is part of SQLite's own message, "No space
// left" of the system's. The search is case-sensitive, and a text with none of the markers becomes
// the general database error.
std::string storage_error_message(const AppError& error)
{
    const std::string text = data::app_error_text(error);
    for (std::string_view marker : { "disk is full", "SQLITE_FULL", "No space left" })
        if (text.find(marker) != std::string::npos)
            return std::string(STORAGE_FULL_TEXT);
    return database_error_text(text);
}

// The indexes come in by value and go back with the matched ids taken out, so no other thread
// touches them meanwhile. The lock is taken anew for each batch, which lets other users of the
// writer in between.
Result<WrittenIndexes, std::string> import_writer(ImportBatchChannel& batches, WrittenIndexes indexes,
    data::Writer& writer, std::int64_t playlist_id, ImportBatchChannel* spares)
{
    // Prepared once for the whole load; finalized when the thread's work ends.
    auto prepared = writer.with_lock([](Connection& db) { return data::CatalogueWrites::prepare(db); });
    if (!prepared) {
        // Without this, a reader waiting on a full channel would wait for a writer that has
        // already gone.
        batches.close();
        return std::unexpected(storage_error_message(prepared.error()));
    }
    data::CatalogueWrites& writes = *prepared;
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
                    // The choice is made at compile time because each upsert accepts only its own
                    // row type; a plain if would have to compile both calls for both types.
                    if constexpr (std::is_same_v<Rows, std::vector<ChannelRow>>)
                        return upsert_channel_batch(
                            db, writes, playlist_id, rows, indexes.channels, MatchBy::Address);
                    else
                        return upsert_vod_batch(
                            db, writes, playlist_id, rows, indexes.movies, MatchBy::Address);
                },
                received.value->rows);
        });
        // A full spare channel, or a closed one, leaves the batch to be freed here.
        if (written && spares != nullptr)
            (void)spares->try_send(std::move(*received.value));
        received.value.reset();
        if (!written) {
            batches.close();
            return std::unexpected(storage_error_message(written.error()));
        }
    }
}

// A null index leaves its table alone and its count at zero. Pass an index only after a complete
// load: after a partial one its unmatched set also holds rows the playlist still has, and they
// would be deleted.
Result<RemovedCounts, AppError> delete_removed_rows(Connection& db, std::int64_t playlist_id,
    const ExistingRows* channels, const ExistingRows* movies, const ExistingRows* series)
{
    auto transaction = VEXA_TRY(data::Transaction::begin(db));
    RemovedCounts removed;
    if (channels != nullptr) {
        data::ChannelSummaryChanges summary;
        for (const std::int64_t id : channels->unmatched) {
            const auto* stored = channels->places.find(id);
            if (stored == nullptr)
                summary.recount_all();
            else
                summary.remove(channels->places.place_of(*stored));
        }
        VEXA_TRY_VOID(data::delete_catalogue_rows(db, data::CatalogueTable::Channels, channels->unmatched));
        VEXA_TRY_VOID(summary.apply(db, playlist_id));
        VEXA_TRY_VOID(data::delete_watch_history_of(db, data::WatchKind::Live, channels->unmatched));
        removed.channels = channels->unmatched.size();
    }
    if (movies != nullptr) {
        VEXA_TRY_VOID(data::delete_catalogue_rows(db, data::CatalogueTable::Vod, movies->unmatched));
        VEXA_TRY_VOID(data::delete_watch_history_of(db, data::WatchKind::Vod, movies->unmatched));
        removed.movies = movies->unmatched.size();
    }
    if (series != nullptr) {
        VEXA_TRY_VOID(data::delete_catalogue_rows(db, data::CatalogueTable::Series, series->unmatched));
        VEXA_TRY_VOID(data::delete_watch_history_of(db, data::WatchKind::Series, series->unmatched));
        removed.series = series->unmatched.size();
    }
    VEXA_TRY_VOID(transaction.commit());
    return removed;
}

} // namespace vexa::playlist
