// Writing a load's rows into `channels`, `vod` and `series` without losing what the user
// attached to them: each incoming row updates the stored row with the same match key (its
// id, favourite, hidden flag and watch counts survive), the rest are inserted, and at the
// end only stored rows that nothing matched are deleted, with their watch history. Every
// function taking a Connection works on the shared writer whose lock the caller holds;
// import_writer takes the lock itself, one batch at a time.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "data/app_error.h"
#include "data/channel_summary_store.h"
#include "playlist/import_batch.h"
#include "playlist/import_rows.h"
#include "util/expected.h"

namespace vexa::data {
class CatalogueWrites;
class Connection;
class Writer;
} // namespace vexa::data

namespace vexa::playlist {

// Channels and movies match by "S:{stream id}" when matching by stream id is on and the id
// is not empty, else by "U:{address}"; series by their series id.
enum class MatchBy { Address, StreamId };

// Where each stored channel of a playlist counts in its summary by group, held for a whole
// load (one entry per stored channel): the group as an index into the playlist's distinct
// groups, so that an entry costs a few words and no allocation of its own.
class ChannelPlaces {
public:
    struct Stored {
        std::int64_t id = 0;
        std::int64_t sort_order = 0;
        std::uint32_t group = 0;
        bool hidden = false;
    };

    void add(std::int64_t id, std::optional<std::string> group, std::int64_t sort_order, bool hidden);
    // Puts the entries in id order, once all are added and before the first find().
    void sort();
    // The stored place of the row; nothing for a row not read at the start of the load.
    [[nodiscard]] const Stored* find(std::int64_t id) const;
    [[nodiscard]] const std::optional<std::string>& group_of(const Stored& stored) const
    {
        return m_groups[stored.group];
    }
    [[nodiscard]] data::ChannelPlace place_of(const Stored& stored) const
    {
        return { group_of(stored), stored.sort_order, stored.hidden };
    }

private:
    std::vector<Stored> m_entries; // by id once sorted
    bool m_sorted = true;
    std::vector<std::optional<std::string>> m_groups;
    std::unordered_map<std::string, std::uint32_t> m_named;
    std::optional<std::uint32_t> m_null;
};

// One table's stored rows of one playlist by match key. A key stored several times keeps
// its ids in query order, and each incoming occurrence takes the next. Owned by one thread
// at a time; lives for one load.
struct ExistingRows {
    struct Ids {
        std::vector<std::int64_t> ids;
        std::size_t next = 0;
    };
    std::unordered_map<std::string, Ids> by_key;
    // The stored rows no incoming row has matched yet: after a load, the vanished ones.
    std::unordered_set<std::int64_t> unmatched;
    // Channels only: where each stored row counts in the playlist's summary by group, so that
    // a row that moves or vanishes moves the counts without their being made again.
    ChannelPlaces places;
};

ExistingRows index_existing_rows(std::vector<std::pair<std::string, std::int64_t>> keyed_ids);

// The next stored id of the key, taken out of the index; nothing when none is left.
std::optional<std::int64_t> take_existing_id(ExistingRows& index, const std::string& key);

[[nodiscard]] Result<ExistingRows, data::AppError> existing_channels_map(
    data::Connection& db, std::int64_t playlist_id, MatchBy match);
[[nodiscard]] Result<ExistingRows, data::AppError> existing_vod_map(
    data::Connection& db, std::int64_t playlist_id, MatchBy match);
[[nodiscard]] Result<ExistingRows, data::AppError> existing_series_map(
    data::Connection& db, std::int64_t playlist_id);

// Each batch in one transaction: all of it is written or none (earlier batches stay). An
// empty batch runs no statement at all. The writes are prepared on the same connection and
// serve every batch of a load; a stored row that would not change is not written. A channel
// batch brings the playlist's summary by group up to date in its transaction.
[[nodiscard]] Result<void, data::AppError> upsert_channel_batch(data::Connection& db,
    data::CatalogueWrites& writes, std::int64_t playlist_id, std::span<const ChannelRow> rows,
    ExistingRows& index, MatchBy match);
[[nodiscard]] Result<void, data::AppError> upsert_vod_batch(data::Connection& db,
    data::CatalogueWrites& writes, std::int64_t playlist_id, std::span<const VodRow> rows,
    ExistingRows& index, MatchBy match);

// With episodes the stored episode list is replaced; without, it is kept.
enum class SeriesEpisodes { Keep, Replace };
[[nodiscard]] Result<void, data::AppError> upsert_series_batch(data::Connection& db,
    data::CatalogueWrites& writes, std::int64_t playlist_id, std::span<const SeriesRow> rows,
    ExistingRows& index, SeriesEpisodes episodes);

// The user's text for a failed write: the full-disk sentence, or "Database error: {}".
std::string storage_error_message(const data::AppError& error);

// What the writer thread hands back: the two indexes, whose unmatched sets now hold the
// stored channels and movies the load did not deliver.
struct WrittenIndexes {
    ExistingRows channels;
    ExistingRows movies;
};

// The body of an M3U load's writer thread: writes each batch (matching by address) until
// the channel is closed and drained, and offers each written batch to `spares` (when given)
// for the reader to fill again. On the first failed batch it closes the channel (so the
// reader's next send fails) and returns the failure text; later batches are dropped.
[[nodiscard]] Result<WrittenIndexes, std::string> import_writer(ImportBatchChannel& batches,
    WrittenIndexes indexes, data::Writer& writer, std::int64_t playlist_id,
    ImportBatchChannel* spares = nullptr);

struct RemovedCounts {
    std::uint64_t channels = 0;
    std::uint64_t movies = 0;
    std::uint64_t series = 0;

    bool operator==(const RemovedCounts&) const = default;
};

// Deletes the playlist's unmatched rows of each index given, and their watch history, in one
// transaction with the summary by group: all or nothing. The counts are the sizes of the
// unmatched sets.
[[nodiscard]] Result<RemovedCounts, data::AppError> delete_removed_rows(data::Connection& db,
    std::int64_t playlist_id, const ExistingRows* channels, const ExistingRows* movies,
    const ExistingRows* series);

} // namespace vexa::playlist
