// The small record every entry of a TMDB list or a Cinemeta catalogue becomes, its builders,
// the title and year readers the matchers share, and the collector of a paged TMDB list.
// The builders are pure and never fail; tmdb_list_page blocks on one request per page.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "meta/meta_frame.h"
#include "meta/sources/meta_http.h"

namespace vexa::meta {

// Separates several alternative titles in CatalogCard::original_title.
inline constexpr std::string_view ALTERNATIVE_TITLE_SEPARATOR = "\x1f";

struct CatalogCard {
    std::string title; // "" when the entry has none
    std::optional<std::string> original_title; // one or several titles joined by U+001F
    std::optional<std::uint16_t> year; // 1900–2100
    std::optional<std::string> poster;
    std::optional<std::uint64_t> tmdb;
    std::optional<std::string> imdb; // always "tt…"
};

struct TitleAndDate {
    std::string title;
    std::optional<std::string> original_title;
    std::optional<std::uint16_t> year;
};

TitleAndDate tmdb_title_and_date(MetaKind kind, const Json& entry);
CatalogCard tmdb_card(const MetaServices& services, MetaKind kind, const Json& entry);
std::optional<std::uint16_t> cinemeta_year(const Json& entry);
CatalogCard cinemeta_card(const Json& entry);

// The IMDb id of a Cinemeta entry: `imdb_id` when present, else `id`, only when it starts "tt".
std::optional<std::string> cinemeta_imdb_id(const Json& entry);

// Cinemeta's small posters and medium backgrounds exchanged for the larger sizes.
std::string larger_cinemeta_image(std::string address);

// {title, originalTitle, year, poster, tmdb, imdb}, absent values null.
OrderedJson catalog_card_json(const CatalogCard& card);

// The `results` of pages 1..pages of a TMDB list, stopping early at the list's last page or
// at an answer that is not an object; the first failing page fails the whole call.
Result<std::vector<Json>, MetaError> tmdb_list_page(const MetaServices& services,
    const std::vector<TmdbCredential>& credentials, std::string_view path, std::string_view locale,
    std::uint32_t pages);

} // namespace vexa::meta
