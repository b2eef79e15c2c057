/*
 * Converts ItemMeta and MatchIds to and from JSON, and genre lists to and from bar-separated text.
 * Reading works by position: a table of key names gives each field an index, and a switch turns
 * that index into the member to fill, so the object form and the array form share one reader. The
 * entry points that take text parse it with the same tables, so repeated keys are refused before
 * the value is examined. The first error ends a read and travels up as text, and the partly filled
 * record is discarded.
 */
#include "meta/library/item_meta.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <span>

#include <fmt/format.h>

#include "meta/answer_reading.h"
#include "util/json_read.h"
#include "util/json_repeated_fields.h"

namespace vexa::meta {
namespace {

// The position of a name here is its case number in read_item_field and its place in the array
// form. Reordering the table without the switch would put values into the wrong members, and
// arrays already saved would be misread.
constexpr std::array<std::string_view, 12> ITEM_FIELDS = { "id", "kind", "found", "title", "year", "rating",
    "votes", "genres", "poster", "backdrop", "overview", "popularity" };
// Tied in the same way to the case numbers in read_match_field.
constexpr std::array<std::string_view, 4> MATCH_FIELDS = { "tmdb", "imdb", "manual", "off" };

// The words accepted when a kind is read; a MetaKind without an entry here can't be read back.
constexpr util::EnumName<MetaKind> KIND_NAMES[]
    = { { "movie", MetaKind::Movie }, { "series", MetaKind::Series } };

// JSON has no number for NaN or infinity, so these are written like an absent value.
OrderedJson finite_or_null(const std::optional<double>& value)
{
    return value && std::isfinite(*value) ? OrderedJson(*value) : OrderedJson(nullptr);
}

// Null is no year, and whole numbers from 0 to 65535 are taken. 70000 and -1 fail as invalid
// values, while 1999.0 and "1999" fail as the wrong type.
Result<std::optional<std::uint16_t>, std::string> read_year(const Json& value)
{
    if (value.is_null())
        return std::nullopt;
    if (value.is_number_unsigned() || value.is_number_integer()) {
        // The library holds signed and unsigned integers apart, so each is compared in its own
        // type before anything is narrowed.
        const bool fits = value.is_number_unsigned()
            ? value.get<std::uint64_t>() <= 65'535
            : value.get<std::int64_t>() >= 0 && value.get<std::int64_t>() <= 65'535;
        if (!fits)
            return std::unexpected(util::invalid_value(value, "u16"));
        // Both conversions are lossless here, because the range check has passed.
        return static_cast<std::uint16_t>(value.get<std::int64_t>());
    }
    return std::unexpected(util::invalid_type(value, "u16"));
}

// Only null gives no kind; an unknown word is an error and isn't quietly turned into none.
Result<std::optional<MetaKind>, std::string> read_optional_kind(const Json& value)
{
    if (value.is_null())
        return std::nullopt;
    return VEXA_TRY(deserialize_meta_kind(value));
}

// `index` is a position in ITEM_FIELDS. A value that can't be read returns before its assignment,
// but fields read earlier stay set, so a caller must drop the item on failure.
Result<void, std::string> read_item_field(ItemMeta& item, std::size_t index, const Json& value)
{
    switch (index) {
    case 0:
        item.id = VEXA_TRY(util::read_json<std::int64_t>(value));
        break;
    case 1:
        item.kind = VEXA_TRY(read_optional_kind(value));
        break;
    case 2:
        item.found = VEXA_TRY(util::read_json<bool>(value));
        break;
    case 3:
        item.title = VEXA_TRY(util::read_json<std::optional<std::string>>(value));
        break;
    case 4:
        item.year = VEXA_TRY(read_year(value));
        break;
    case 5:
        item.rating = VEXA_TRY(util::read_json<std::optional<double>>(value));
        break;
    case 6:
        item.votes = VEXA_TRY(util::read_json<std::optional<std::int64_t>>(value));
        break;
    case 7:
        item.genres = VEXA_TRY(util::read_json<std::vector<std::string>>(value));
        break;
    case 8:
        item.poster = VEXA_TRY(util::read_json<std::optional<std::string>>(value));
        break;
    case 9:
        item.backdrop = VEXA_TRY(util::read_json<std::optional<std::string>>(value));
        break;
    case 10:
        item.overview = VEXA_TRY(util::read_json<std::optional<std::string>>(value));
        break;
    // Index 11, popularity. Any higher index would land here too, so a new field needs a case of
    // its own as well as a table entry.
    default:
        item.popularity = VEXA_TRY(util::read_json<std::optional<double>>(value));
        break;
    }
    return {};
}

Result<std::optional<std::uint64_t>, std::string> read_tmdb_id(const Json& value)
{
    if (value.is_null())
        return std::nullopt;
    if (value.is_number_unsigned())
        return value.get<std::uint64_t>();
    // The unsigned test has to come first, since is_number_integer is also true for unsigned
    // values. What remains here is signed, such as -5: the right type but out of range.
    if (value.is_number_integer())
        return std::unexpected(util::invalid_value(value, "u64"));
    return std::unexpected(util::invalid_type(value, "u64"));
}

Result<void, std::string> read_match_field(MatchIds& ids, std::size_t index, const Json& value)
{
    switch (index) {
    case 0:
        ids.tmdb = VEXA_TRY(read_tmdb_id(value));
        break;
    case 1:
        ids.imdb = VEXA_TRY(util::read_json<std::optional<std::string>>(value));
        break;
    case 2:
        ids.manual = VEXA_TRY(util::read_json<bool>(value));
        break;
    // Index 3, `off`.
    default:
        ids.off = VEXA_TRY(util::read_json<bool>(value));
        break;
    }
    return {};
}

} // namespace

// `found` keeps its default of false and the descriptive fields stay empty, so they serialize as
// null, and the genres as an empty array.
ItemMeta not_found_item_meta(MetaKind kind, std::int64_t id)
{
    ItemMeta item;
    item.id = id;
    item.kind = kind;
    return item;
}

// Every key is written even when its value is absent, so the required id, found and genres are
// there when deserialize_item_meta reads the object back.
OrderedJson serialize_meta_item(const ItemMeta& item)
{
    OrderedJson out = OrderedJson::object();
    out["id"] = item.id;
    out["kind"] = item.kind ? OrderedJson(kind_word(*item.kind)) : OrderedJson(nullptr);
    out["found"] = item.found;
    out["title"] = or_null(item.title);
    out["year"] = or_null(item.year);
    out["rating"] = finite_or_null(item.rating);
    out["votes"] = or_null(item.votes);
    out["genres"] = item.genres;
    out["poster"] = or_null(item.poster);
    out["backdrop"] = or_null(item.backdrop);
    out["overview"] = or_null(item.overview);
    out["popularity"] = finite_or_null(item.popularity);
    return out;
}

OrderedJson serialize_meta_items(const std::vector<ItemMeta>& items)
{
    // Made an array explicitly, so that an empty list gives [] and not null.
    OrderedJson out = OrderedJson::array();
    for (const auto& item : items)
        out.push_back(serialize_meta_item(item));
    return out;
}

// Each entry has a bar on both sides, so a search for "|18|" finds genre 18 without also matching
// 180.
std::optional<std::string> genres_text(const std::vector<std::string>& genres)
{
    if (genres.empty())
        return std::nullopt;
    std::string text = "|";
    for (const auto& genre : genres)
        text += genre + "|";
    return text;
}

// Cuts one piece per round. "|18|80|" first drops the empty piece before the leading bar, then
// yields "18" and "80", and ends when nothing is left.
std::vector<std::string> genres_from_text(std::string_view text)
{
    std::vector<std::string> genres;
    while (!text.empty()) {
        const auto bar = text.find('|');
        // With no bar left, `bar` is npos and substr takes the whole rest, so "18|80" without
        // outer bars still gives both entries.
        if (bar != 0)
            genres.emplace_back(text.substr(0, bar));
        // Needed before the next step: npos + 1 wraps to 0, which would remove nothing and repeat
        // the last entry forever.
        if (bar == std::string_view::npos)
            break;
        text.remove_prefix(bar + 1);
    }
    return genres;
}

Result<ItemMeta, std::string> deserialize_item_meta(const Json& value)
{
    ItemMeta item;
    if (value.is_array()) {
        // The exact length guarantees that every index read below exists.
        if (value.size() != ITEM_FIELDS.size())
            return std::unexpected(
                fmt::format("invalid length {}, expected struct ItemMeta with 12 elements", value.size()));
        for (std::size_t i = 0; i < ITEM_FIELDS.size(); ++i)
            VEXA_TRY_VOID(read_item_field(item, i, value[i]));
        return item;
    }
    if (!value.is_object())
        return std::unexpected(util::invalid_type(value, "struct ItemMeta"));
    // Goes through the known names and not the object's keys, so the first error reported follows
    // the field order, whatever order the object has.
    for (std::size_t i = 0; i < ITEM_FIELDS.size(); ++i) {
        if (auto it = value.find(ITEM_FIELDS[i]); it != value.end())
            VEXA_TRY_VOID(read_item_field(item, i, *it));
    }
    // Checked after the reads, so a malformed field is reported ahead of a missing one. Other
    // absent keys simply leave their defaults.
    for (const auto required : { "id", "found", "genres" }) {
        if (!value.contains(required))
            return std::unexpected(fmt::format("missing field `{}`", required));
    }
    return item;
}

Result<ItemMeta, std::string> deserialize_item_meta_text(std::string_view json_text)
{
    return deserialize_item_meta(VEXA_TRY(util::parse_refusing_repeated_fields(json_text, ITEM_FIELDS)));
}

Result<MetaKind, std::string> deserialize_meta_kind(const Json& value)
{
    return util::read_enum_or_unit_map<MetaKind>(value, KIND_NAMES);
}

std::string write_match_ids_json(const MatchIds& ids)
{
    return match_ids_json(ids).dump();
}

Result<MatchIds, std::string> read_match_ids(std::string_view json_text)
{
    const Json value = VEXA_TRY(util::parse_refusing_repeated_fields(json_text, MATCH_FIELDS));
    MatchIds ids;
    if (value.is_array()) {
        // Unlike an item, a shorter array is accepted: [603] sets only tmdb and leaves the other
        // three at their defaults, while five values are refused.
        if (value.size() > MATCH_FIELDS.size())
            return std::unexpected(
                fmt::format("invalid length {}, expected fewer elements in array", value.size()));
        for (std::size_t i = 0; i < value.size(); ++i)
            VEXA_TRY_VOID(read_match_field(ids, i, value[i]));
        return ids;
    }
    if (!value.is_object())
        return std::unexpected(util::invalid_type(value, "struct MatchIds"));
    for (std::size_t i = 0; i < MATCH_FIELDS.size(); ++i) {
        if (auto it = value.find(MATCH_FIELDS[i]); it != value.end())
            VEXA_TRY_VOID(read_match_field(ids, i, *it));
    }
    return ids;
}

} // namespace vexa::meta
