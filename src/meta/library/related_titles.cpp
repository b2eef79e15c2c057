/*
 * Turns the recommended titles a details page sends back into library items of one playlist.
 * read_value parses one title and stops at the first bad field. meta_library_blocking reduces the
 * titles to catalog cards, matches those against the playlist's title index and hands the matched
 * ids, in match order, to the serializer.
 */
#include "meta/library/related_titles.h"

#include <limits>

#include "meta/library/home_rows.h"
#include "meta/library/library_item.h"
#include "meta/titles/title_index.h"
#include "util/json_read.h"

namespace vexa::meta {
namespace {

template <typename T>
Result<std::optional<T>, std::string> read_whole_field(
    const Json& object, std::string_view field, std::string_view expected)
{
    const auto it = object.find(field);
    // A missing field and an explicit null both read as no value, so only a present value can be
    // an error.
    if (it == object.end() || it->is_null())
        return std::nullopt;
    if (!it->is_number_integer())
        return std::unexpected(util::invalid_type(*it, expected));
    // The sign is tested before the unsigned read, because -1 read as 64 unsigned bits is
    // 18446744073709551615, which would pass the range check for a 64-bit T. For a year, 65535 is
    // kept and 65536 refused.
    const bool negative = !it->is_number_unsigned() && it->get<std::int64_t>() < 0;
    if (negative || it->get<std::uint64_t>() > std::numeric_limits<T>::max())
        return std::unexpected(util::invalid_value(*it, expected));
    return static_cast<T>(it->get<std::uint64_t>());
}

CatalogCard card_of(const Related& related)
{
    return CatalogCard { related.title, related.original_title, related.year, related.poster, related.tmdb,
        related.imdb };
}

} // namespace

Result<Related, std::string> read_value(const Json& value, std::type_identity<Related>)
{
    VEXA_TRY_VOID(util::expect_object(value, "Related"));
    Related related;
    related.title = VEXA_TRY(util::read_field<std::string>(value, "title"));
    related.original_title = VEXA_TRY(util::read_field<std::optional<std::string>>(value, "originalTitle"));
    related.year = VEXA_TRY(read_whole_field<std::uint16_t>(value, "year", "u16"));
    related.poster = VEXA_TRY(util::read_field<std::optional<std::string>>(value, "poster"));
    related.tmdb = VEXA_TRY(read_whole_field<std::uint64_t>(value, "tmdb", "u64"));
    related.imdb = VEXA_TRY(util::read_field<std::optional<std::string>>(value, "imdb"));
    return related;
}

Result<OrderedJson, MetaError> meta_library_blocking(const data::AppState& st, MetaKind kind,
    std::int64_t playlist_id, const std::vector<Related>& related, std::optional<std::int64_t> exclude,
    const std::vector<std::string>& hidden, std::string_view language)
{
    const TitleIndexHandle index = VEXA_TRY(load_title_index_locked(st, playlist_id, kind, hidden));
    std::vector<CatalogCard> cards;
    cards.reserve(related.size());
    for (const auto& title : related)
        cards.push_back(card_of(title));
    std::vector<std::int64_t> ids;
    // The index must still be held here, since the matching reads it through the handle.
    for (const auto& match : match_cards_to_library(*index, cards, exclude, RELATED_LIMIT, language))
        ids.push_back(match.library_id);
    return serialize_local_item(st, kind, ids);
}

} // namespace vexa::meta
