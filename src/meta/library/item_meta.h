// The short metadata record kept for every movie and series that has been looked up
// (ItemMeta), its JSON form for the page, its stored genres text, and the readers that take it
// back from saved JSON; and the JSON text of an item's stored match (MatchIds). Pure; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "meta/match_ids.h"
#include "meta/meta_frame.h"

namespace vexa::meta {

struct ItemMeta {
    std::int64_t id = 0; // row id in `vod` (movies) or `series`
    std::optional<MetaKind> kind;
    bool found = false; // false: looked up and not found
    std::optional<std::string> title;
    std::optional<std::uint16_t> year;
    std::optional<double> rating;
    std::optional<std::int64_t> votes;
    std::vector<std::string> genres; // TMDB genre ids as decimal texts, or Cinemeta genre names
    std::optional<std::string> poster;
    std::optional<std::string> backdrop;
    std::optional<std::string> overview;
    std::optional<double> popularity;

    bool operator==(const ItemMeta&) const = default;
};

// The record of an item the service did not know.
ItemMeta not_found_item_meta(MetaKind kind, std::int64_t id);

// The twelve keys in field order; absent values and non-finite numbers as null.
OrderedJson serialize_meta_item(const ItemMeta& item);
OrderedJson serialize_meta_items(const std::vector<ItemMeta>& items);

// "|18|80|" for the genres 18 and 80; none for an empty list.
std::optional<std::string> genres_text(const std::vector<std::string>& genres);
// The entries of a stored genres text, empty pieces dropped.
std::vector<std::string> genres_from_text(std::string_view text);

// Reads an ItemMeta from a saved JSON value: an object (id, found and genres required, other
// keys ignored) or an array of exactly the twelve values. Fails with the reader's text, such
// as "missing field `genres`" or "unknown variant `tv`, expected `movie` or `series`".
Result<ItemMeta, std::string> deserialize_item_meta(const Json& value);
// The same from JSON text, where a key given twice is still visible ("duplicate field `id`").
Result<ItemMeta, std::string> deserialize_item_meta_text(std::string_view json_text);
// "movie", "series", {"movie": null} or {"series": null}.
Result<MetaKind, std::string> deserialize_meta_kind(const Json& value);

// The compact {tmdb, imdb, manual, off} text stored under "match:{kind}:{id}".
std::string write_match_ids_json(const MatchIds& ids);
// Reads that text back: an object of any of the four keys (missing ones default) or an array
// of up to four values. `tmdb` must be null or an integer of 0 or more.
Result<MatchIds, std::string> read_match_ids(std::string_view json_text);

} // namespace vexa::meta
