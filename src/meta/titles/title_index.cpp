#include "meta/titles/title_index.h"

#include <algorithm>
#include <map>
#include <thread>
#include <tuple>
#include <unordered_set>

#include <fmt/format.h>

#include "data/statement.h"
#include "diagnostics/crash_report.h"
#include "meta/answer_reading.h"
#include "meta/titles/clean_title.h"
#include "meta/titles/title_text.h"
#include "util/guarded.h"

namespace vexa::meta {
namespace {

// The hidden category names joined by U+001F, in the caller's order.
constexpr std::string_view HIDDEN_SEPARATOR = "\x1f";

// Threads that clean names during a build, and the fewest rows worth a thread.
constexpr std::size_t MAX_BUILD_THREADS = 4;
constexpr std::size_t MIN_ROWS_PER_THREAD = 2'000;

using CacheKey = std::tuple<std::int64_t, MetaKind, std::string>;

struct CacheEntry {
    std::int64_t last_synced = 0;
    TitleIndexHandle index;
};

// Process-wide; the lock is held only to look up and to insert, never across a build.
util::Guarded<std::map<CacheKey, CacheEntry>>& cache()
{
    static util::Guarded<std::map<CacheKey, CacheEntry>> s_cache;
    return s_cache;
}

std::string hidden_key(const std::vector<std::string>& hidden)
{
    std::string key;
    for (std::size_t i = 0; i < hidden.size(); ++i) {
        if (i > 0)
            key += HIDDEN_SEPARATOR;
        key += hidden[i];
    }
    return key;
}

Result<std::int64_t, MetaError> playlist_last_synced(data::Connection& db, std::int64_t playlist_id)
{
    auto stmt = VEXA_TRY(db_result(
        data::Statement::prepare(db, "SELECT COALESCE(last_synced, 0) FROM playlists WHERE id=?1")));
    VEXA_TRY_VOID(db_result(stmt.bind_all(playlist_id)));
    if (VEXA_TRY(db_result(stmt.step())) != data::Step::Row)
        return 0;
    return db_result(stmt.get<std::int64_t>(0));
}

// The rows a build scanned: names side by side in one text, so that a scan of a large
// playlist allocates nothing per row; then what cleaning each name gives.
struct ScannedRows {
    struct Row {
        std::int64_t id = 0;
        std::size_t name_at = 0;
        std::size_t name_size = 0;
        std::optional<std::uint16_t> date_year;
    };
    std::string names;
    std::vector<Row> rows;
    std::vector<std::string> keys;
    std::vector<TitleIndexEntry> entries;

    std::string_view name(const Row& row) const
    {
        return std::string_view(names).substr(row.name_at, row.name_size);
    }
};

// Cleaning a name is the slow part of a build: rows are cleaned in slices on a few threads,
// each writing only its own rows.
void clean_rows(ScannedRows& scanned)
{
    const std::size_t count = scanned.rows.size();
    scanned.keys.resize(count);
    scanned.entries.resize(count);
    const auto clean_slice = [&scanned](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) {
            const auto& row = scanned.rows[i];
            const std::string_view name = scanned.name(row);
            auto cleaned = clean_title(name);
            scanned.keys[i] = normalize_title(cleaned.title);
            scanned.entries[i]
                = { row.id, cleaned.year ? cleaned.year : row.date_year, title_version_tag(name) };
        }
    };
    const std::size_t workers
        = std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, MAX_BUILD_THREADS);
    if (workers == 1 || count < MIN_ROWS_PER_THREAD * 2) {
        clean_slice(0, count);
        return;
    }
    const std::size_t slices = std::min(workers, count / MIN_ROWS_PER_THREAD);
    const std::size_t per_slice = (count + slices - 1) / slices;
    std::vector<std::jthread> threads;
    for (std::size_t slice = 1; slice < slices; ++slice) {
        threads.emplace_back([&, slice] {
            diagnostics::run_guarded("title-index", [&] {
                try {
                    clean_slice(slice * per_slice, std::min(count, (slice + 1) * per_slice));
                } catch (...) {
                    // Out of memory: the slice's rows keep empty keys and stay out of the index.
                }
            });
        });
    }
    clean_slice(0, std::min(count, per_slice));
}

Result<TitleIndex::Map, MetaError> build_index(
    data::Connection& db, std::int64_t playlist_id, MetaKind kind, const std::vector<std::string>& hidden)
{
    const bool movie = kind == MetaKind::Movie;
    auto stmt = VEXA_TRY(db_result(data::Statement::prepare(db,
        fmt::format("SELECT id, name, {}, genre FROM {} WHERE playlist_id=?1",
            movie ? "release_date" : "NULL", movie ? "vod" : "series"))));
    VEXA_TRY_VOID(db_result(stmt.bind_all(playlist_id)));
    Result<data::Step, data::AppError> step = VEXA_TRY(db_result(stmt.step()));

    const std::unordered_set<std::string_view> hidden_set(hidden.begin(), hidden.end());
    ScannedRows scanned;
    // A failure further on ends the scan; the rows read so far still make the index.
    for (; step && *step == data::Step::Row; step = stmt.step()) {
        if (stmt.column_type(0) != data::ColumnType::Integer || stmt.column_type(1) != data::ColumnType::Text)
            continue;
        if (!hidden_set.empty() && stmt.column_type(3) == data::ColumnType::Text
            && hidden_set.contains(stmt.text_view(3)))
            continue;
        const std::string_view name = stmt.text_view(1);
        ScannedRows::Row row { stmt.int64(0), scanned.names.size(), name.size(), std::nullopt };
        if (stmt.column_type(2) == data::ColumnType::Text)
            row.date_year = release_date_year(stmt.text_view(2));
        scanned.names.append(name);
        scanned.rows.push_back(row);
    }
    clean_rows(scanned);

    TitleIndex::Map entries;
    for (std::size_t i = 0; i < scanned.rows.size(); ++i) {
        if (!scanned.keys[i].empty())
            entries[std::move(scanned.keys[i])].push_back(std::move(scanned.entries[i]));
    }
    return entries;
}

} // namespace

const std::vector<TitleIndexEntry>* TitleIndex::find(std::string_view key) const
{
    const auto found = m_entries.find(key);
    return found == m_entries.end() ? nullptr : &found->second;
}

std::string title_key(std::string_view provider_name)
{
    return normalize_title(clean_title(provider_name).title);
}

std::optional<std::uint16_t> release_date_year(std::string_view date)
{
    // The fifth byte must not continue a character that began among the first four.
    if (date.size() > 4 && (static_cast<unsigned char>(date[4]) & 0xC0) == 0x80)
        return std::nullopt;
    return year_of_text(date);
}

Result<TitleIndexHandle, MetaError> load_title_index(
    data::Connection& db, std::int64_t playlist_id, MetaKind kind, const std::vector<std::string>& hidden)
{
    const std::int64_t last_synced = VEXA_TRY(playlist_last_synced(db, playlist_id));
    CacheKey key { playlist_id, kind, hidden_key(hidden) };
    auto cached = cache().with_lock([&](auto& entries) -> TitleIndexHandle {
        const auto found = entries.find(key);
        if (found != entries.end() && found->second.last_synced == last_synced)
            return found->second.index;
        return nullptr;
    });
    if (cached)
        return cached;

    auto index = std::make_shared<const TitleIndex>(VEXA_TRY(build_index(db, playlist_id, kind, hidden)));
    // The replaced index, released after the lock: its last holder may be the cache.
    TitleIndexHandle replaced = cache().with_lock([&](auto& entries) {
        auto& entry = entries[std::move(key)];
        entry.last_synced = last_synced;
        return std::exchange(entry.index, index);
    });
    return index;
}

Result<TitleIndexHandle, MetaError> load_title_index_locked(
    const data::AppState& st, std::int64_t playlist_id, MetaKind kind, const std::vector<std::string>& hidden)
{
    auto read = data::open_read_connection(st);
    if (!read)
        return std::unexpected(meta_error_from_app_error(read.error()));
    return load_title_index(*read, playlist_id, kind, hidden);
}

void clear_title_index_cache()
{
    std::map<CacheKey, CacheEntry> dropped;
    cache().with_lock([&](auto& entries) { dropped.swap(entries); });
}

MetaError meta_db_error(const data::AppError& error)
{
    return meta_error("db", error.detail);
}

} // namespace vexa::meta
