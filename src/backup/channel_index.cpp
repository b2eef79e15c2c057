#include "backup/channel_index.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <thread>
#include <utility>

#include "backup/backup_error.h"
#include "backup/db_text.h"
#include "backup/elapsed_text.h"
#include "data/statement.h"
#include "diagnostics/crash_report.h"
#include "diagnostics/log.h"
#include "util/guarded.h"

namespace vexa::backup {
namespace {

// Threads that analyse names during a build, and the fewest rows worth a thread.
constexpr std::size_t MAX_BUILD_THREADS = 4;
constexpr std::size_t MIN_ROWS_PER_THREAD = 2'000;

// Entries are added and replaced, never removed: an index of a deleted playlist stays until
// the process ends (a few keys per channel, and deletions are rare). The lock is held only to
// look up or to store, never across a build.
util::Guarded<std::map<std::int64_t, ChannelIndexHandle>>& cache()
{
    static util::Guarded<std::map<std::int64_t, ChannelIndexHandle>> s_cache;
    return s_cache;
}

struct Stamp {
    std::int64_t last_synced = 0;
    std::int64_t channel_count = 0;
};

Result<Stamp, std::string> playlist_stamp(data::Connection& db, std::int64_t playlist_id)
{
    auto row = VEXA_TRY(single_row(db,
        "SELECT COALESCE(last_synced, 0), (SELECT COUNT(*) FROM channels WHERE playlist_id=?1) FROM "
        "playlists "
        "WHERE id=?1",
        playlist_id));
    return Stamp { VEXA_TRY(column<std::int64_t>(row, 0)), VEXA_TRY(column<std::int64_t>(row, 1)) };
}

// One channel row as read, before its name is analysed.
struct IndexRow {
    std::int64_t id = 0;
    std::string name;
    std::optional<std::string> group;
    std::optional<std::string> tvg_id;
};

// The next channel row, or none at their end. A failure while stepping also ends them: what
// was read still makes the index. Rows whose columns cannot be read (a null name) are passed
// over.
std::optional<IndexRow> read_index_rows(data::Statement& rows)
{
    for (;;) {
        auto step = rows.step();
        if (!step || *step != data::Step::Row)
            return std::nullopt;
        auto id = rows.get<std::int64_t>(0);
        auto name = rows.get<std::string>(1);
        auto group = rows.get<std::optional<std::string>>(2);
        auto tvg_id = rows.get<std::optional<std::string>>(3);
        if (id && name && group && tvg_id)
            return IndexRow { *id, std::move(*name), std::move(*group), std::move(*tvg_id) };
    }
}

// Analysing the names is the slow part of a build (several times the read): large playlists
// are analysed in slices on a few threads, each writing only its own keys.
std::vector<ChannelKey> analyse_rows(const std::vector<IndexRow>& rows)
{
    std::vector<ChannelKey> keys(rows.size());
    const auto analyse_slice = [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i)
            keys[i] = analyse_channel_name(rows[i].name, rows[i].group, rows[i].tvg_id);
    };
    const std::size_t workers
        = std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, MAX_BUILD_THREADS);
    if (workers == 1 || rows.size() < MIN_ROWS_PER_THREAD * 2) {
        analyse_slice(0, rows.size());
        return keys;
    }
    const std::size_t slices = std::min(workers, rows.size() / MIN_ROWS_PER_THREAD);
    const std::size_t per_slice = (rows.size() + slices - 1) / slices;
    {
        std::vector<std::jthread> threads;
        for (std::size_t slice = 1; slice < slices; ++slice) {
            threads.emplace_back([&, slice] {
                diagnostics::run_guarded("channel-index", [&] {
                    try {
                        analyse_slice(slice * per_slice, std::min(rows.size(), (slice + 1) * per_slice));
                    } catch (...) {
                        // Out of memory: the slice's keys stay empty, so its channels are not indexed.
                    }
                });
            });
        }
        analyse_slice(0, std::min(rows.size(), per_slice));
    }
    return keys;
}

} // namespace

Result<ChannelIndexHandle, std::string> build_channel_index(data::Connection& db, std::int64_t playlist_id)
{
    const Stamp stamp = VEXA_TRY(playlist_stamp(db, playlist_id));
    auto cached = cache().with_lock([&](auto& indexes) -> ChannelIndexHandle {
        const auto found = indexes.find(playlist_id);
        if (found != indexes.end() && found->second->last_synced == stamp.last_synced
            && found->second->channel_count == stamp.channel_count)
            return found->second;
        return nullptr;
    });
    if (cached)
        return cached;

    const auto started = std::chrono::steady_clock::now();
    auto rows = VEXA_TRY(bound_statement(db,
        "SELECT id, name, group_name, tvg_id FROM channels WHERE playlist_id=?1 AND is_hidden=0",
        playlist_id));
    auto index = std::make_shared<ChannelIndex>();
    index->last_synced = stamp.last_synced;
    index->channel_count = stamp.channel_count;
    std::vector<IndexRow> read;
    while (auto row = read_index_rows(rows))
        read.push_back(std::move(*row));
    auto keys = analyse_rows(read);
    for (std::size_t i = 0; i < read.size(); ++i) {
        if (is_matchable(keys[i]))
            index->entries.push_back({ std::move(keys[i]), read[i].id });
    }
    diagnostics::log_info(BACKUP_LOG_TARGET, "backup: channel index for playlist {}: {} channels in {}",
        playlist_id, index->entries.size(), elapsed_text(std::chrono::steady_clock::now() - started));

    ChannelIndexHandle shared = std::move(index);
    // The replaced index is released after the lock: the cache may be its last holder.
    ChannelIndexHandle replaced
        = cache().with_lock([&](auto& indexes) { return std::exchange(indexes[playlist_id], shared); });
    return shared;
}

void clear_channel_index_cache_for_testing()
{
    std::map<std::int64_t, ChannelIndexHandle> dropped;
    cache().with_lock([&](auto& indexes) { dropped.swap(indexes); });
}

} // namespace vexa::backup
