/*
 * Turns a target into ranked hits in three steps: the target is resolved to ids, title and year,
 * those are made into at most three queries, and the queries are sent in turn until a reply holds
 * usable hits. Database errors and a missing row end the search, while failing provider details
 * only leave fields empty, as the queries make do with whatever ids or title were found. A failing
 * request to the service ends it too, without trying the next query. Replies are read leniently: a
 * missing or mistyped field gets its default, and only an entry without attributes or a usable
 * file is dropped.
 */
#include "subtitles/subtitle_search.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "data/catalogue_store.h"
#include "data/playlist_store.h"
#include "data/series_info.h"
#include "guide/catchup_address.h"
#include "meta/library/stored_match.h"
#include "meta/titles/clean_title.h"
#include "subtitles/os_account.h"
#include "util/json_read.h"
#include "util/white_space.h"
#include "xtream/xtream_details.h"

namespace vexa::subtitles {
namespace {

using OrderedJson = nlohmann::ordered_json;

constexpr std::size_t MIN_QUERY_CHARS = 3;

// The pointer is into `object` and is valid no longer than it. Null stands for a missing key or a
// non-object, and the field readers below accept null, so a lookup can be passed straight to them.
const nlohmann::json* member(const nlohmann::json& object, std::string_view key)
{
    if (!object.is_object())
        return nullptr;
    const auto found = object.find(key);
    return found == object.end() ? nullptr : &*found;
}

// A string whose trimmed text is not empty, kept untrimmed.
std::optional<std::string> text_field(const nlohmann::json* value)
{
    if (value == nullptr || !value->is_string())
        return std::nullopt;
    const auto& text = value->get_ref<const std::string&>();
    if (util::trim_white_space(text).empty())
        return std::nullopt;
    return text;
}

// nlohmann keeps the non-negative integers it parses as unsigned, and is_number_integer is true
// for those as well, so the unsigned case must come first: 9223372036854775808, one above the
// int64 maximum, gives none instead of turning negative. Fractions and numbers written as text
// give none too.
std::optional<std::int64_t> json_i64(const nlohmann::json* value)
{
    if (value == nullptr)
        return std::nullopt;
    if (value->is_number_unsigned()) {
        const auto number = value->get<std::uint64_t>();
        if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return std::nullopt;
        return static_cast<std::int64_t>(number);
    }
    if (value->is_number_integer())
        return value->get<std::int64_t>();
    return std::nullopt;
}

std::optional<double> positive_number(const nlohmann::json* value)
{
    if (value == nullptr || !value->is_number())
        return std::nullopt;
    const double number = value->get<double>();
    if (!(number > 0))
        return std::nullopt;
    return number;
}

bool flag(const nlohmann::json* value)
{
    return value != nullptr && value->is_boolean() && value->get<bool>();
}

// A season or episode number: an integer of 0 or more, taken modulo 2^32; 0 is none.
std::optional<std::uint32_t> episode_number(const nlohmann::json* details, std::string_view key)
{
    if (details == nullptr || !details->is_object())
        return std::nullopt;
    const auto* value = member(*details, key);
    if (value == nullptr || !value->is_number_integer())
        return std::nullopt;
    std::uint64_t number = 0;
    if (value->is_number_unsigned())
        number = value->get<std::uint64_t>();
    else if (const auto signed_number = value->get<std::int64_t>(); signed_number >= 0)
        number = static_cast<std::uint64_t>(signed_number);
    else
        return std::nullopt;
    // Zero is tested after the truncation, so 4294967296 becomes 0 and counts as none, while
    // 4294967297 reads as 1.
    const auto truncated = static_cast<std::uint32_t>(number);
    if (truncated == 0)
        return std::nullopt;
    return truncated;
}

// No text is Unknown and an unrecognised one Other; subtitle_rank_key takes neither for the kind
// searched. text_field hands texts over untrimmed, so " Movie" is trimmed and lowered here before
// it is compared.
HitKind hit_kind(const std::optional<std::string>& feature_type)
{
    if (!feature_type)
        return HitKind::Unknown;
    std::string lower(util::trim_white_space(*feature_type));
    std::transform(lower.begin(), lower.end(), lower.begin(),
        [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
    if (lower == "movie")
        return HitKind::Movie;
    if (lower == "episode")
        return HitKind::Episode;
    return HitKind::Other;
}

std::optional<SubtitleHit> read_hit(const nlohmann::json& element)
{
    const auto* attributes = member(element, "attributes");
    if (attributes == nullptr || !attributes->is_object())
        return std::nullopt;
    const auto* files = member(*attributes, "files");
    if (files == nullptr || !files->is_array())
        return std::nullopt;
    const nlohmann::json* chosen = nullptr;
    std::int64_t file_id = 0;
    // The first file with a positive integer id stands for the whole entry, and the file name is
    // later read from that same file. Further files are ignored, so an entry yields at most one
    // hit.
    for (const auto& file : *files) {
        const auto id = file.is_object() ? json_i64(member(file, "file_id")) : std::nullopt;
        if (id && *id > 0) {
            chosen = &file;
            file_id = *id;
            break;
        }
    }
    if (chosen == nullptr)
        return std::nullopt;
    const auto& a = *attributes;
    SubtitleHit hit;
    hit.file_id = file_id;
    hit.file_name = text_field(member(*chosen, "file_name"));
    hit.language = text_field(member(a, "language")).value_or("");
    hit.release = text_field(member(a, "release"));
    hit.downloads = json_i64(member(a, "download_count")).value_or(0);
    hit.rating = positive_number(member(a, "ratings"));
    hit.fps = positive_number(member(a, "fps"));
    hit.hearing_impaired = flag(member(a, "hearing_impaired"));
    hit.trusted = flag(member(a, "from_trusted"));
    hit.hd = flag(member(a, "hd"));
    hit.foreign_parts_only = flag(member(a, "foreign_parts_only"));
    if (const auto* uploader = member(a, "uploader"); uploader != nullptr && uploader->is_object())
        hit.uploader = text_field(member(*uploader, "name"));
    const auto* details = member(a, "feature_details");
    hit.season = episode_number(details, "season_number");
    hit.episode = episode_number(details, "episode_number");
    hit.points = json_i64(member(a, "points")).value_or(0);
    hit.new_downloads = json_i64(member(a, "new_download_count")).value_or(0);
    hit.matched_by = text_field(member(a, "matched_by")).value_or("");
    // search_queries asks the service to leave out both sorts; one that comes all the same ranks
    // below an otherwise equal human translation.
    hit.machine_translated = flag(member(a, "machine_translated")) || flag(member(a, "ai_translated"));
    if (details != nullptr && details->is_object()) {
        hit.kind = hit_kind(text_field(member(*details, "feature_type")));
        // The range is checked before narrowing to 16 bits, where 70000 would turn into 4464.
        if (const auto year = json_i64(member(*details, "year")); year && *year > 0 && *year <= 9999)
            hit.year = static_cast<std::uint16_t>(*year);
    }
    return hit;
}

OrderedJson optional_number(const std::optional<double>& value)
{
    return value && std::isfinite(*value) ? OrderedJson(*value) : OrderedJson(nullptr);
}

template <typename T> OrderedJson optional_json(const std::optional<T>& value)
{
    return value ? OrderedJson(*value) : OrderedJson(nullptr);
}

// Full Unicode lower case, as titles are not all ASCII ("Ça", "Æon").
std::string lower_unicode(std::string_view text)
{
    auto wide
        = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
    // The root locale keeps the result independent of the system's language; Turkish rules would
    // turn "I" into a dotless "ı".
    wide.toLower(icu::Locale::getRoot());
    std::string out;
    wide.toUTF8String(out);
    return out;
}

// Characters (Unicode scalar values) of valid UTF-8 text.
std::size_t scalar_count(std::string_view text)
{
    std::size_t count = 0;
    // UTF-8 continuation bytes have 10 as their top bits and are not counted: "Æon" is four bytes
    // but three characters, just enough for MIN_QUERY_CHARS.
    for (const char c : text)
        count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return count;
}

// Fills each field from the first source that has it. The TMDB id comes from the row, then the
// provider, then the stored match; the IMDb id from the provider, then the stored match; the year
// from the title, then the row's release date, then the provider's.
Result<SearchItem, SubtitleError> resolve_movie(const data::AppState& st, const Target& target)
{
    std::optional<data::Vod> row;
    std::optional<data::Playlist> playlist;
    {
        // The inner block ends the life of the read connection before the provider is asked, so it
        // is not held during that wait.
        auto read = data::open_read_connection(st);
        if (!read)
            return std::unexpected(subtitle_error_from_app_error(read.error()));
        auto loaded = data::load_vod_row(*read, target.id);
        if (!loaded)
            return std::unexpected(subtitle_error_from_app_error(loaded.error()));
        if (!*loaded)
            return std::unexpected(SubtitleError { std::string(NO_SUCH_MOVIE_TEXT), 404 });
        row = std::move(*loaded);
        auto owner = data::get_playlist(*read, row->playlist_id);
        if (!owner)
            return std::unexpected(subtitle_error_from_app_error(owner.error()));
        playlist = std::move(*owner);
    }
    SearchItem item;
    const auto cleaned = meta::clean_title(row->name);
    item.title = cleaned.title;
    item.year = cleaned.year;
    if (!item.year && row->release_date)
        item.year = date_year(*row->release_date);
    item.tmdb = digits_to_id(row->tmdb);
    if (playlist && playlist->kind == data::PlaylistKind::Xtream) {
        // Both steps may fail without ending the search: the item then keeps what the row gave,
        // and the stored match can still fill gaps.
        if (auto access = guide::xtream_creds_of(*playlist)) {
            if (auto info = xtream::fetch_vod_info(*access, row->stream_id)) {
                item.imdb = digits_to_id(info->imdb_id);
                if (!item.tmdb)
                    item.tmdb = digits_to_id(info->tmdb_id);
                if (!item.year && info->release_date)
                    item.year = date_year(*info->release_date);
            }
        }
    }
    if (const auto match = lookup_external_ids(st, "movie", target.id)) {
        if (!item.tmdb)
            item.tmdb = match->tmdb;
        if (!item.imdb)
            item.imdb = digits_to_id(match->imdb);
    }
    return item;
}

// Unlike for a movie, no provider is asked: the TMDB id comes from the row, then the stored
// episodes JSON, then the stored match, and the IMDb id from the stored match alone. No year is
// set, since neither the queries nor the rank key use one for an episode.
Result<SearchItem, SubtitleError> resolve_series(const data::AppState& st, const Target& target)
{
    std::optional<data::Series> row;
    {
        auto read = data::open_read_connection(st);
        if (!read)
            return std::unexpected(subtitle_error_from_app_error(read.error()));
        auto loaded = data::load_series_row(*read, target.id);
        if (!loaded)
            return std::unexpected(subtitle_error_from_app_error(loaded.error()));
        if (!*loaded)
            return std::unexpected(SubtitleError { std::string(NO_SUCH_SERIES_TEXT), 404 });
        row = std::move(*loaded);
    }
    SearchItem item;
    item.title = meta::clean_title(row->name).title;
    std::optional<data::SeriesInfo> info;
    if (row->raw_episodes_json)
        info = data::read_series_info(*row->raw_episodes_json);
    item.tmdb = digits_to_id(row->tmdb);
    if (!item.tmdb && info)
        item.tmdb = digits_to_id(info->info.tmdb_id);
    if (const auto match = lookup_external_ids(st, "series", target.id)) {
        if (!item.tmdb)
            item.tmdb = match->tmdb;
        item.imdb = digits_to_id(match->imdb);
    }
    return item;
}

} // namespace

// The type_identity argument holds no data and only selects this overload. Reading stops at the
// first field that fails, and that field's error is returned.
Result<Target, std::string> read_value(const nlohmann::json& value, std::type_identity<Target>)
{
    VEXA_TRY_VOID(util::expect_object(value, "Target"));
    Target target;
    target.kind = VEXA_TRY(util::read_field<std::string>(value, "kind"));
    target.id = VEXA_TRY(util::read_field<std::int64_t>(value, "id"));
    target.season = VEXA_TRY(util::read_field<std::optional<std::uint32_t>>(value, "season"));
    target.episode = VEXA_TRY(util::read_field<std::optional<std::uint32_t>>(value, "episode"));
    target.language = VEXA_TRY(util::read_field<std::string>(value, "language"));
    target.fps = VEXA_TRY(util::read_field<std::optional<double>>(value, "fps"));
    target.height = VEXA_TRY(util::read_field<std::optional<std::uint32_t>>(value, "height"));
    return target;
}

OrderedJson subtitle_hit_json(const SubtitleHit& hit)
{
    // ordered_json keeps the order of insertion, where plain nlohmann::json would sort the keys,
    // so the order of these lines is the order of the output.
    OrderedJson out = OrderedJson::object();
    out["fileId"] = hit.file_id;
    out["fileName"] = optional_json(hit.file_name);
    out["language"] = hit.language;
    out["release"] = optional_json(hit.release);
    out["downloads"] = hit.downloads;
    out["rating"] = optional_number(hit.rating);
    out["fps"] = optional_number(hit.fps);
    out["hearingImpaired"] = hit.hearing_impaired;
    out["trusted"] = hit.trusted;
    out["hd"] = hit.hd;
    out["foreignPartsOnly"] = hit.foreign_parts_only;
    out["uploader"] = optional_json(hit.uploader);
    out["season"] = optional_json(hit.season);
    out["episode"] = optional_json(hit.episode);
    return out;
}

std::vector<SubtitleHit> parse_search_results(const nlohmann::json& data)
{
    std::vector<SubtitleHit> hits;
    if (!data.is_array())
        return hits;
    for (const auto& element : data)
        if (auto hit = read_hit(element))
            hits.push_back(std::move(*hit));
    return hits;
}

std::optional<std::uint64_t> digits_to_id(const std::optional<std::string>& text)
{
    if (!text)
        return std::nullopt;
    std::string digits;
    // Everything but digits is skipped, as are zeros before the first other digit: "tt0012345"
    // gives 12345, while "tt" and "000" give none.
    for (const char c : *text)
        if (c >= '0' && c <= '9' && !(digits.empty() && c == '0'))
            digits.push_back(c);
    if (digits.empty() || digits.size() > 20)
        return std::nullopt;
    std::uint64_t value = 0;
    for (const char c : digits) {
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Tested before multiplying, as unsigned overflow would wrap silently. At
        // 1844674407370955161 a last digit of 5 gives exactly the uint64 maximum, while 6 lowers
        // the limit to 1844674407370955160 and gives none.
        if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10)
            return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

std::optional<std::uint16_t> date_year(std::string_view date)
{
    if (date.size() < 4)
        return std::nullopt;
    int year = 0;
    // "2019-05-01" gives 2019, while "01.05.2019" fails at the dot. "0000-00-00" gets through the
    // loop as 0 and is refused by the range check.
    for (const char c : date.substr(0, 4)) {
        if (c < '0' || c > '9')
            return std::nullopt;
        year = year * 10 + (c - '0');
    }
    if (year < 1900 || year > 2100)
        return std::nullopt;
    return static_cast<std::uint16_t>(year);
}

// Attempts go from the most exact key to the loosest, and search_subtitles relies on that order.
// An item without ids whose title has fewer than three characters gives an empty list, which
// search_subtitles answers with status 400.
std::vector<QueryPairs> search_queries(const SearchItem& item)
{
    QueryPairs common = {
        { "languages", lower_unicode(util::trim_white_space(item.language)) },
        { "type", item.episode_search ? "episode" : "movie" },
        { "ai_translated", "exclude" },
        { "machine_translated", "exclude" },
        { "order_by", "points" },
        { "order_direction", "desc" },
    };
    // 0 counts as no number, as in episode_number, so the pair is left out.
    if (item.episode_search && item.season && *item.season != 0)
        common.emplace_back("season_number", std::to_string(*item.season));
    if (item.episode_search && item.episode && *item.episode != 0)
        common.emplace_back("episode_number", std::to_string(*item.episode));

    std::vector<QueryPairs> attempts;
    // For an episode the ids are those of the series, as resolve_series finds them, hence the
    // parent_ names here and below.
    if (item.imdb)
        attempts.push_back(
            { { item.episode_search ? "parent_imdb_id" : "imdb_id", std::to_string(*item.imdb) } });
    if (item.tmdb)
        attempts.push_back(
            { { item.episode_search ? "parent_tmdb_id" : "tmdb_id", std::to_string(*item.tmdb) } });
    const std::string query = lower_unicode(util::trim_white_space(item.title));
    if (scalar_count(query) >= MIN_QUERY_CHARS) {
        QueryPairs by_title = { { "query", query } };
        if (!item.episode_search && item.year)
            by_title.emplace_back("year", std::to_string(*item.year));
        attempts.push_back(std::move(by_title));
    }
    for (auto& attempt : attempts) {
        // For a series with IMDb id 12345, season 2 and episode 5, the first attempt ends up as
        // ai_translated, episode_number, languages, machine_translated, order_by, order_direction,
        // parent_imdb_id, season_number, type.
        attempt.insert(attempt.begin(), common.begin(), common.end());
        std::sort(attempt.begin(), attempt.end());
    }
    return attempts;
}

std::optional<ExternalIds> lookup_external_ids(
    const data::AppState& st, std::string_view kind, std::int64_t id)
{
    const auto stored
        = meta::read_stored_match(st, kind == "movie" ? meta::MetaKind::Movie : meta::MetaKind::Series, id);
    // A match that is turned off gives none even if it holds ids.
    if (!stored || stored->ids.off)
        return std::nullopt;
    return ExternalIds { stored->ids.tmdb, stored->ids.imdb };
}

Result<SearchItem, SubtitleError> resolve_search_item(const data::AppState& st, const Target& target)
{
    SearchItem item
        = VEXA_TRY(target.kind == "movie" ? resolve_movie(st, target) : resolve_series(st, target));
    item.episode_search = target.kind == "episode";
    if (item.episode_search)
        item.year.reset();
    // Copied for a movie as well; season and episode only have an effect while episode_search is
    // set, both in the queries and in the rank key.
    item.season = target.season;
    item.episode = target.episode;
    item.language = target.language;
    item.fps = target.fps;
    item.height = target.height;
    return item;
}

Result<std::vector<SubtitleHit>, SubtitleError> search_subtitles(
    const data::AppState& st, const OsService& service, const Target& target)
{
    // Tested first, so that without a configured service no item is resolved and no session asked
    // for.
    if (!service.configured())
        return std::unexpected(not_configured_error());
    const SearchItem item = VEXA_TRY(resolve_search_item(st, target));
    const OsSession session = opensubs_session(st, service);
    const auto queries = search_queries(item);
    if (queries.empty())
        return std::unexpected(SubtitleError { std::string(TITLE_TOO_SHORT_TEXT), 400 });
    // Hits of different attempts are never mixed: the first reply with a usable hit is ranked and
    // returned, and the looser queries after it are not sent.
    for (const auto& query : queries) {
        const nlohmann::json reply = VEXA_TRY(os_request_with_fallback(service,
            OsRequest { .host = session.host,
                .method = OsMethod::Get,
                .path = "subtitles",
                .query = query,
                .token = session.token,
                .label = std::string(SEARCH_LABEL) }));
        const auto* data = member(reply, "data");
        // A reply without a `data` array counts as one without hits, not as an error.
        if (data == nullptr || !data->is_array())
            continue;
        auto hits = parse_search_results(*data);
        if (hits.empty())
            continue;
        rank_subtitle_hits(hits, item);
        return hits;
    }
    // Finding nothing is a success with an empty list, unlike the 400 above for an item that
    // cannot be searched at all.
    return std::vector<SubtitleHit> {};
}

} // namespace vexa::subtitles
