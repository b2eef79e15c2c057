// The Home screen's metadata content as the page receives it (the home payload), and the
// copy of the last build kept in the metadata cache so that the screen can show rows at once
// while a fresh build runs. The copy holds the metadata and logos but not the library items,
// which are read again, from today's library, whenever the copy is answered. The blocking
// bodies run on the blocking pool; the writers and readers are pure.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "data/app_state.h"
#include "meta/library/home_rows.h"

namespace vexa::meta {

struct SavedItem {
    MetaKind kind = MetaKind::Movie;
    std::int64_t id = 0; // the library id, the id of `meta`
    ItemMeta meta;
    std::optional<std::string> logo;
};

struct Saved {
    std::vector<SavedItem> hero;
    std::vector<std::tuple<std::string, MetaKind, std::vector<SavedItem>>> rows; // key, kind, items
};

// "home:{tmdb|cinemeta}:{language}:{playlist id}:{digest}", the digest a SipHash-1-3 of both
// hidden lists with their lengths, so that any change of source, language, playlist or
// hidden categories (order included) names another copy.
std::string home_cache_key(const MetaConfig& config, std::int64_t playlist_id,
    const std::vector<std::string>& hidden_movies, const std::vector<std::string>& hidden_series);

// {"hero": [...], "rows": [{key, kind, items}, ...]}; each item {kind, item, meta, logo}.
OrderedJson serialize_home(const std::vector<HomeItem>& hero, const std::vector<HomeRow>& rows);
OrderedJson serialize_home_item(const HomeItem& item);

// The stored text of a copy and its reader; none for a text that doesn't read as a copy.
std::string write_saved_home(const Saved& saved);
std::optional<Saved> read_saved_home(std::string_view text);
Saved saved_from_build(const HomeBuild& build);

// Builds the rows afresh, keeps a copy when at least one row came out, and answers the
// payload. A failed build stores nothing.
Result<OrderedJson, MetaError> meta_home_blocking(const MetaContext& context, const MetaConfig& config,
    std::int64_t playlist_id, const std::vector<std::string>& hidden_movies,
    const std::vector<std::string>& hidden_series);

// The kept copy re-linked to the library: titles whose rows are gone are dropped, and so are
// rows left empty. JSON null when metadata is off or there is no readable copy; a library
// read failure is code "db". Makes no request to any service.
Result<OrderedJson, MetaError> meta_home_saved_blocking(const data::AppState& st, const MetaConfig& config,
    std::int64_t playlist_id, const std::vector<std::string>& hidden_movies,
    const std::vector<std::string>& hidden_series);

} // namespace vexa::meta
