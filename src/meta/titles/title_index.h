// The title index of one playlist, kind and set of hidden categories: which library rows
// carry a given title once the provider's decorations are off their names (the title key:
// normalize_title of clean_title). Built in one scan and kept in a process-wide cache until
// the playlist's `last_synced` changes. An index is immutable once built: holders share it
// without a lock, and one that the cache replaced lives on until its last holder lets go.
// Blocking (one read connection); any plain thread or the blocking pool, several at once.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "data/app_state.h"
#include "data/connection.h"
#include "meta/meta_frame.h"

namespace vexa::meta {

struct TitleIndexEntry {
    std::int64_t id = 0; // row id in `vod` or `series`
    std::optional<std::uint16_t> year; // from the name, else from release_date
    std::optional<std::string> tag; // title_version_tag of the name, lower case

    bool operator==(const TitleIndexEntry&) const = default;
};

class TitleIndex {
public:
    struct KeyHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view key) const { return std::hash<std::string_view> {}(key); }
    };
    using Map = std::unordered_map<std::string, std::vector<TitleIndexEntry>, KeyHash, std::equal_to<>>;

    explicit TitleIndex(Map entries)
        : m_entries(std::move(entries))
    {
    }

    // The rows under a title key, in the order the build read them; null when none.
    const std::vector<TitleIndexEntry>* find(std::string_view key) const;
    std::size_t key_count() const { return m_entries.size(); }

private:
    Map m_entries;
};

// Shared, reference-counted; dropping the handle releases the caller's reference.
using TitleIndexHandle = std::shared_ptr<const TitleIndex>;

// The key of a provider name: normalize_title of clean_title's title; empty when it has none.
std::string title_key(std::string_view provider_name);

// The year of a release date's first four bytes (1900–2100), when they are followed by the
// end of the text or the start of a character.
std::optional<std::uint16_t> release_date_year(std::string_view date);

// From the cache while the playlist's last load time is unchanged, else built from `db` (a
// read connection the caller holds) and cached. Statement failures give code "db" with the
// database's own text, and leave the cache as it was.
Result<TitleIndexHandle, MetaError> load_title_index(
    data::Connection& db, std::int64_t playlist_id, MetaKind kind, const std::vector<std::string>& hidden);

// The same on a read connection of its own, released before returning.
Result<TitleIndexHandle, MetaError> load_title_index_locked(const data::AppState& st,
    std::int64_t playlist_id, MetaKind kind, const std::vector<std::string>& hidden);

// Empties the process-wide cache (clearing the metadata cache); held indexes live on.
void clear_title_index_cache();

// Code "db" with the database's own text, without the "sqlite: " that an AppError's text has.
MetaError meta_db_error(const data::AppError& error);

// A statement's result with its failure as meta_db_error.
template <typename T> Result<T, MetaError> db_result(Result<T, data::AppError> result)
{
    if (!result)
        return std::unexpected(meta_db_error(result.error()));
    if constexpr (std::is_void_v<T>)
        return {};
    else
        return std::move(*result);
}

} // namespace vexa::meta
