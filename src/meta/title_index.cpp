/*
 * Builds, per playlist and kind, an index from normalized title to the catalogue rows that carry
 * it, and caches it for the whole process. load_title_index first reads the playlist's last sync
 * stamp, then returns the cached index if its stamp is equal, and otherwise scans the table and
 * replaces the entry. Lookups must use keys made by title_key, which takes the same steps as the
 * scan. Finished indexes are const and shared through handles, so a replaced one lives on while
 * somebody holds it.
 */
#include "meta/title_index.h"

#include <map>
#include <tuple>
#include <unordered_set>

#include <fmt/format.h>

#include "data/statement.h"
#include "meta/answer_reading.h"
#include "meta/clean_title.h"
#include "meta/title_text.h"
#include "util/guarded.h"

namespace vexa::meta {
namespace {

// The hidden category names joined by U+001F, in the caller's order.
constexpr std::string_view HIDDEN_SEPARATOR = "\x1f";

using CacheKey = std::tuple<std::int64_t, MetaKind, std::string>;

// The stamp stands beside the index and not in the key, so a new sync replaces the old index
// instead of adding a second one.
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
    // The separator keeps {"ab"} and {"a", "b"} apart. Order counts: the same names in another
    // order give another key and a second index.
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
    auto stmt = data::Statement::prepare(db, "SELECT COALESCE(last_synced, 0) FROM playlists WHERE id=?1");
    if (!stmt)
        return std::unexpected(meta_db_error(stmt.error()));
    if (auto bound = stmt->bind_all(playlist_id); !bound)
        return std::unexpected(meta_db_error(bound.error()));
    auto step = stmt->step();
    if (!step)
        return std::unexpected(meta_db_error(step.error()));
    // An unknown playlist counts like one that was never synced: stamp 0, no error.
    if (*step != data::Step::Row)
        return 0;
    auto value = stmt->get<std::int64_t>(0);
    if (!value)
        return std::unexpected(meta_db_error(value.error()));
    return *value;
}

Result<TitleIndex::Map, MetaError> build_index(
    data::Connection& db, std::int64_t playlist_id, MetaKind kind, const std::vector<std::string>& hidden)
{
    const bool movie = kind == MetaKind::Movie;
    // Both tables are read through the same four columns: 0 id, 1 name, 2 date, 3 genre. Series
    // select NULL as the date, so their year can come only from the name. Only fixed words are
    // formatted into the SQL; the playlist id is bound.
    auto stmt = data::Statement::prepare(db, fmt::format("SELECT id, name, {}, genre FROM {} WHERE playlist_id=?1",
                                                 movie ? "release_date" : "NULL", movie ? "vod" : "series"));
    if (!stmt)
        return std::unexpected(meta_db_error(stmt.error()));
    if (auto bound = stmt->bind_all(playlist_id); !bound)
        return std::unexpected(meta_db_error(bound.error()));
    // The first step stands outside the loop so that its failure is returned as an error.
    auto step = stmt->step();
    if (!step)
        return std::unexpected(meta_db_error(step.error()));

    // Holds views into `hidden`, which must outlive the scan. A row is left out only when its
    // whole genre text equals a hidden name.
    const std::unordered_set<std::string_view> hidden_set(hidden.begin(), hidden.end());
    TitleIndex::Map entries;
    // A failure further on ends the scan; the rows read so far still make the index.
    for (; step && *step == data::Step::Row; step = stmt->step()) {
        if (stmt->column_type(0) != data::ColumnType::Integer || stmt->column_type(1) != data::ColumnType::Text)
            continue;
        if (!hidden_set.empty() && stmt->column_type(3) == data::ColumnType::Text
            && hidden_set.contains(stmt->text_view(3)))
            continue;
        const std::string_view name = stmt->text_view(1);
        auto cleaned = clean_title(name);
        std::string key = normalize_title(cleaned.title);
        if (key.empty())
            continue;
        // A year found in the name wins; the release date only fills the gap.
        std::optional<std::uint16_t> year = cleaned.year;
        if (!year && stmt->column_type(2) == data::ColumnType::Text)
            year = release_date_year(stmt->text_view(2));
        entries[std::move(key)].push_back({ stmt->int64(0), year, title_version_tag(name) });
    }
    return entries;
}

} // namespace

const std::vector<TitleIndexEntry>* TitleIndex::find(std::string_view key) const
{
    // The pointer leads into this index, so the caller must keep its handle while using the list.
    const auto found = m_entries.find(key);
    return found == m_entries.end() ? nullptr : &found->second;
}

std::string title_key(std::string_view provider_name)
{
    // Must stay in step with the key made in build_index, or lookups would miss their rows.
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
    // Read before the rows: if the stamp changes during the build, the index is stored under the
    // older one and the next call builds again.
    const std::int64_t last_synced = VEXA_TRY(playlist_last_synced(db, playlist_id));
    CacheKey key { playlist_id, kind, hidden_key(hidden) };
    auto cached = cache().with_lock([&](auto& entries) -> TitleIndexHandle {
        const auto found = entries.find(key);
        if (found != entries.end() && found->second.last_synced == last_synced)
            return found->second.index;
        // Null stands for both a missing entry and one with another stamp.
        return nullptr;
    });
    if (cached)
        return cached;

    // Two threads that miss together both build, and the later one to insert leaves its index in
    // the cache. Each still returns its own.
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
    // Swapped out under the lock and destroyed after it, so freeing large maps does not hold up
    // other threads.
    std::map<CacheKey, CacheEntry> dropped;
    cache().with_lock([&](auto& entries) { dropped.swap(entries); });
}

MetaError meta_db_error(const data::AppError& error)
{
    return meta_error("db", error.detail);
}

} // namespace vexa::meta
