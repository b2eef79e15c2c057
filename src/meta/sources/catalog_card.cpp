/*
 * Turns entries from TMDB and Cinemeta into one CatalogCard shape, and writes that card as JSON
 * for the page. Both builders read members one at a time, so a missing one leaves an empty title
 * or an absent value and the card is still made. tmdb_list_page gathers raw entries and leaves
 * turning them into cards to its caller.
 */
#include "meta/sources/catalog_card.h"

#include "meta/answer_reading.h"

namespace vexa::meta {
namespace {

void replace_all(std::string& text, std::string_view from, std::string_view to)
{
    // The search resumes after the inserted text, so a replacement that contains the searched text
    // is not replaced again. The searched text must not be empty, or the loop would never end.
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

} // namespace

TitleAndDate tmdb_title_and_date(MetaKind kind, const Json& entry)
{
    const bool movie = kind == MetaKind::Movie;
    TitleAndDate read;
    read.title = text_member(entry, movie ? "title" : "name").value_or("");
    read.original_title = text_member(entry, movie ? "original_title" : "original_name");
    if (auto date = text_member(entry, movie ? "release_date" : "first_air_date"))
        read.year = year_of_text(*date);
    return read;
}

CatalogCard tmdb_card(const MetaServices& services, MetaKind kind, const Json& entry)
{
    auto [title, original_title, year] = tmdb_title_and_date(kind, entry);
    CatalogCard card { std::move(title), std::move(original_title), year };
    // TMDB gives only a path, so "/a.jpg" becomes the image origin followed by "/t/p/w342/a.jpg".
    if (auto path = text_member(entry, "poster_path"))
        card.poster = tmdb_image_url(services, "w342", *path);
    card.tmdb = id_member(entry, "id");
    return card;
}

std::optional<std::uint16_t> cinemeta_year(const Json& entry)
{
    // A `year` text decides alone, even when it gives no year.
    if (auto year = text_member(entry, "year"))
        return year_of_text(*year);
    if (auto info = text_member(entry, "releaseInfo"))
        return year_of_text(*info);
    return std::nullopt;
}

std::optional<std::string> cinemeta_imdb_id(const Json& entry)
{
    auto id = text_member(entry, "imdb_id");
    // The fallback is for an absent imdb_id only. One that is present but doesn't start with "tt"
    // gives no id, even if id holds a good one.
    if (!id)
        id = text_member(entry, "id");
    if (!id || !id->starts_with("tt"))
        return std::nullopt;
    return id;
}

std::string larger_cinemeta_image(std::string address)
{
    replace_all(address, "/poster/small/", "/poster/medium/");
    replace_all(address, "/background/medium/", "/background/large/");
    return address;
}

CatalogCard cinemeta_card(const Json& entry)
{
    CatalogCard card;
    card.title = text_member(entry, "name").value_or("");
    card.year = cinemeta_year(entry);
    if (auto poster = text_member(entry, "poster"))
        card.poster = larger_cinemeta_image(std::move(*poster));
    card.tmdb = id_member(entry, "moviedb_id");
    card.imdb = cinemeta_imdb_id(entry);
    return card;
}

OrderedJson catalog_card_json(const CatalogCard& card)
{
    // The ordered type keeps the keys as written here; plain Json would sort them.
    return OrderedJson {
        { "title", card.title },
        { "originalTitle", or_null(card.original_title) },
        { "year", or_null(card.year) },
        { "poster", or_null(card.poster) },
        { "tmdb", or_null(card.tmdb) },
        { "imdb", or_null(card.imdb) },
    };
}

Result<std::vector<Json>, MetaError> tmdb_list_page(const MetaServices& services,
    const std::vector<TmdbCredential>& credentials, std::string_view path, std::string_view locale,
    std::uint32_t pages)
{
    std::vector<Json> entries;
    for (std::uint32_t page = 1; page <= pages; ++page) {
        const Json answer = VEXA_TRY(tmdb_get(services, credentials, path,
            { { "language", std::string(locale) }, { "page", std::to_string(page) } }));
        // An empty object ends the list too, and the entries gathered so far are still returned.
        if (!answer.is_object() || answer.empty())
            break;
        if (const Json* results = member(answer, "results"); results != nullptr && results->is_array())
            entries.insert(entries.end(), results->begin(), results->end());
        // Without a total there is no sign of a further page, so the loop stops. With pages 5 and
        // a total of 2, pages 1 and 2 are requested and the check at page 2 ends it.
        const auto total = id_member(answer, "total_pages");
        if (!total || page >= *total)
            break;
    }
    return entries;
}

} // namespace vexa::meta
