/*
 * Loads the details of one movie or series from TMDB and fills a MetaDetails from the answer.
 * load_tmdb_details fetches through the cache, parses the result, and for locales other than en-US
 * patches gaps from English answers. The request asks for credits, images, videos and more in one
 * go, and the parser reads those same blocks, so the two must change together. Only the main
 * request can fail the load; the English extras are optional. The cache stores JSON, so parsing
 * runs again on every load.
 */
#include "meta/sources/tmdb_details.h"

#include <map>

#include <fmt/format.h>

#include "meta/answer_reading.h"
#include "meta/sources/meta_cache.h"
#include "meta/sources/tmdb_people.h"

namespace vexa::meta {
namespace {

constexpr std::size_t MAX_COUNTRIES = 3;

// In UTF-8, bytes of the form 10xxxxxx continue a character, so an offset pointing at one would
// cut it in two. The end of the text counts as a boundary.
bool starts_character(std::string_view text, std::size_t at)
{
    return at >= text.size() || (static_cast<unsigned char>(text[at]) & 0xC0) != 0x80;
}

// The year of a date text, when its first four bytes are a whole character run of digits.
std::optional<std::uint16_t> date_year(const std::optional<std::string>& date)
{
    // "2024-05-01" passes because "-" follows the fourth byte, and a bare "1999" passes because
    // the text ends there.
    if (!date || date->size() < 4 || !starts_character(*date, 4))
        return std::nullopt;
    return year_of_text(*date);
}

// Gives "2010" for a movie. A series that began in 2019 gives "2019–" while it runs, "2019–2022"
// once it ended in 2022, and "2019" when it ended in its first year.
std::optional<std::string> release_info(MetaKind kind, const Json& answer, std::optional<std::uint16_t> year)
{
    if (!year)
        return std::nullopt;
    if (kind == MetaKind::Movie)
        return std::to_string(*year);
    const auto status = text_member(answer, "status");
    // A missing status equals neither word, so such a series is shown as still running.
    if (status != "Ended" && status != "Canceled")
        return fmt::format("{}\u2013", *year);
    const auto last = date_year(text_member(answer, "last_air_date"));
    // An ended series without a readable last date keeps the open dash, since no end year can be
    // given.
    if (!last)
        return fmt::format("{}\u2013", *year);
    if (*last == *year)
        return std::to_string(*year);
    return fmt::format("{}\u2013{}", *year, *last);
}

std::optional<std::int64_t> runtime_of(const Json& answer)
{
    // A runtime of 0 does not count as a length and falls through to the episode list.
    if (auto runtime = whole_number_member(answer, "runtime"); runtime && *runtime > 0)
        return runtime;
    // Series give a list of typical episode lengths; the first one counts, whatever it is.
    const Json* lengths = member(answer, "episode_run_time");
    if (lengths != nullptr && lengths->is_array() && !lengths->empty())
        return whole_number(&(*lengths)[0]);
    return std::nullopt;
}

std::optional<std::string> imdb_id_of(const Json& answer)
{
    // A top-level id decides alone, even when it is not an IMDb id.
    std::string id;
    if (auto top = text_member(answer, "imdb_id"))
        id = std::move(*top);
    else if (auto nested = whole_string_at(answer, "/external_ids/imdb_id"))
        id = std::move(*nested);
    // Also covers the case where neither place held an id, because the text is then still empty.
    if (!id.starts_with("tt"))
        return std::nullopt;
    return id;
}

std::optional<std::string> logo_of(
    const MetaServices& services, const Json& answer, std::string_view language)
{
    const Json* logos = nullptr;
    if (const Json* images = member(answer, "images"))
        logos = member(*images, "logos");
    if (logos == nullptr || !logos->is_array() || logos->empty())
        return std::nullopt;
    const Json* chosen = nullptr;
    // Two passes over the list: the page's language first, then English. Within a pass the first
    // match in TMDB's order wins, so a later entry in the right language beats an earlier English
    // one.
    for (std::string_view wanted : { language, std::string_view("en") }) {
        for (const auto& entry : *logos) {
            if (entry.is_object() && text_member(entry, "iso_639_1") == wanted) {
                chosen = &entry;
                break;
            }
        }
        if (chosen != nullptr)
            break;
    }
    // With neither language present, the first logo is taken whatever its language, so a non-empty
    // list always yields a choice.
    if (chosen == nullptr)
        chosen = &(*logos)[0];
    auto path = text_member(*chosen, "file_path");
    if (!path)
        return std::nullopt;
    // The image server does not scale vector logos; their PNG rendering has the same path.
    for (std::size_t at = path->find(".svg"); at != std::string::npos; at = path->find(".svg", at + 4))
        path->replace(at, 4, ".png");
    return tmdb_image_url(services, "w500", *path);
}

MetaSeason read_season(const MetaServices& services, const Json& entry)
{
    MetaSeason season;
    // A season without a readable number becomes season 0.
    season.number = whole_number_member(entry, "season_number").value_or(0);
    season.name = text_member(entry, "name");
    season.episode_count = whole_number_member(entry, "episode_count");
    if (auto poster = text_member(entry, "poster_path"))
        season.poster = tmdb_image_url(services, "w342", *poster);
    season.air_date = text_member(entry, "air_date");
    season.overview = text_member(entry, "overview");
    return season;
}

void add_english_alternatives(MetaDetails& details, MetaKind kind, const Json& english_results)
{
    if (!english_results.is_array())
        return;
    // Keyed by TMDB id so that each card finds its title whatever the order of the two lists. If
    // an id occurs twice, the later title replaces the earlier one.
    std::map<std::uint64_t, std::string> english_titles;
    for (const auto& element : english_results) {
        const auto id = id_member(element, "id");
        if (!id)
            continue;
        auto title = tmdb_title_and_date(kind, element).title;
        if (!title.empty())
            english_titles[*id] = std::move(title);
    }
    for (auto& card : details.related) {
        if (!card.tmdb)
            continue;
        auto found = english_titles.find(*card.tmdb);
        if (found == english_titles.end())
            continue;
        const std::string& english = found->second;
        // Nothing is added when the card already shows the English title under either name.
        if (card.original_title == english || card.title == english)
            continue;
        // An existing original title is kept and the English one is joined to it with the
        // separator; otherwise the English title takes the empty place.
        card.original_title = card.original_title
            ? *card.original_title + std::string(ALTERNATIVE_TITLE_SEPARATOR) + english
            : english;
    }
}

} // namespace

std::string locale_language_code(std::string_view locale)
{
    // "fr-FR" gives "fr". A text that is too short, or whose second byte falls inside a character,
    // gives "en" instead of a broken code.
    if (locale.size() < 2 || !starts_character(locale, 2))
        return "en";
    return std::string(locale.substr(0, 2));
}

std::string locale_country_code(std::string_view locale)
{
    // "pt-PT" gives "PT", the two bytes from offset 3. Both ends of that range must lie on
    // character boundaries, and a bare "pt" gives "US".
    if (locale.size() < 5 || !starts_character(locale, 3) || !starts_character(locale, 5))
        return "US";
    return std::string(locale.substr(3, 2));
}

std::optional<std::string> tmdb_certification(MetaKind kind, const Json& answer, std::string_view country)
{
    const bool movie = kind == MetaKind::Movie;
    const Json& results = at_pointer(answer, movie ? "/release_dates/results" : "/content_ratings/results");
    if (!results.is_array())
        return std::nullopt;
    for (const auto& entry : results) {
        // The first entry of the country decides alone: each path below returns, so a later entry
        // of the same country is not looked at.
        if (!entry.is_object() || text_member(entry, "iso_3166_1") != country)
            continue;
        // Series carry the rating in the entry itself, while movies keep a list of releases, of
        // which the first with a certification counts.
        if (!movie)
            return text_member(entry, "rating");
        const Json* dates = member(entry, "release_dates");
        if (dates == nullptr || !dates->is_array())
            return std::nullopt;
        for (const auto& date : *dates) {
            if (auto certification = text_member(date, "certification"))
                return certification;
        }
        return std::nullopt;
    }
    return std::nullopt;
}

MetaDetails parse_tmdb_details(
    const MetaServices& services, MetaKind kind, const Json& answer, std::string_view locale)
{
    MetaDetails d;
    d.kind = kind;
    d.sources = { "tmdb" };
    // An answer that is no object gives a record with only its kind and source set.
    if (!answer.is_object())
        return d;
    const bool movie = kind == MetaKind::Movie;
    const std::string language = locale_language_code(locale);
    const std::string country = locale_country_code(locale);

    d.release_date = text_member(answer, movie ? "release_date" : "first_air_date");
    d.year = date_year(d.release_date);
    d.release_info = release_info(kind, answer, d.year);
    d.runtime = runtime_of(answer);
    d.ids.tmdb = id_member(answer, "id");
    d.ids.imdb = imdb_id_of(answer);
    d.title = text_member(answer, movie ? "title" : "name");
    d.original_title = text_member(answer, movie ? "original_title" : "original_name");
    d.tagline = text_member(answer, "tagline");
    d.overview = text_member(answer, "overview");
    d.genres = name_list(answer, "genres");
    d.certification = tmdb_certification(kind, answer, country);
    // For "fr-FR" the French rating is tried first and the American one stands in when there is
    // none.
    if (!d.certification)
        d.certification = tmdb_certification(kind, answer, "US");
    // A score of 0 is left absent, so the page does not get it as a real rating. The vote count is
    // passed on even when it is 0.
    if (auto rating = number_member(answer, "vote_average"); rating && *rating > 0.0)
        d.tmdb_rating = rating;
    d.tmdb_votes = whole_number_member(answer, "vote_count");
    if (auto poster = text_member(answer, "poster_path"))
        d.poster = tmdb_image_url(services, "w500", *poster);
    if (auto backdrop = text_member(answer, "backdrop_path"))
        d.backdrop = tmdb_image_url(services, "w1280", *backdrop);
    d.logo = logo_of(services, answer, language);

    // The two kinds keep their credits under different names, matching those asked for in
    // tmdb_details_request. Cast, directors and writers all come from this one block.
    const Json& credits_value = at_pointer(answer, movie ? "/credits" : "/aggregate_credits");
    d.cast = read_cast(services, credits_value);
    d.directors = tmdb_crew_names(credits_value, { "Director" });
    d.writers = tmdb_crew_names(credits_value, { "Screenplay", "Writer" });
    d.trailers = pick_trailer(at_pointer(answer, "/videos/results"), language);

    d.creators = name_list(answer, "created_by");
    d.countries = name_list(answer, "production_countries");
    // Keeps the first three countries in TMDB's order.
    if (d.countries.size() > MAX_COUNTRIES)
        d.countries.resize(MAX_COUNTRIES);
    d.status = text_member(answer, "status");
    d.networks = name_list(answer, "networks");
    d.collection = whole_string_at(answer, "/belongs_to_collection/name");
    if (const Json* seasons = member(answer, "seasons"); seasons != nullptr && seasons->is_array()) {
        for (const auto& entry : *seasons)
            d.seasons.push_back(read_season(services, entry));
    }
    if (const Json* next = member(answer, "next_episode_to_air"); next != nullptr && next->is_object())
        d.next_episode = read_tmdb_episode(services, *next);
    const Json& related = at_pointer(answer, "/recommendations/results");
    if (related.is_array()) {
        for (const auto& entry : related)
            d.related.push_back(tmdb_card(services, kind, entry));
    }
    return d;
}

Result<Json, MetaError> tmdb_details_request(const MetaServices& services,
    const std::vector<TmdbCredential>& credentials, MetaKind kind, std::uint64_t tmdb_id,
    std::string_view locale)
{
    const std::string language = locale_language_code(locale);
    // Each name adds a block to the answer that parse_tmdb_details looks up by path. Dropping one
    // causes no error; the fields read from it merely stay empty.
    const std::string append = kind == MetaKind::Movie
        ? "credits,videos,images,external_ids,recommendations,release_dates"
        : "aggregate_credits,videos,images,external_ids,recommendations,content_ratings";
    // Images and videos are filtered apart from the main language. English is asked for as well,
    // and for images also "null", those without a language, so that logo_of has something to fall
    // back on.
    return tmdb_get(services, credentials, fmt::format("/{}/{}", tmdb_path_word(kind), tmdb_id),
        {
            { "language", std::string(locale) },
            { "append_to_response", append },
            { "include_image_language", fmt::format("{},en,null", language) },
            { "include_video_language", fmt::format("{},en", language) },
        });
}

Result<MetaDetails, MetaError> load_tmdb_details(
    const MetaContext& context, const MetaConfig& config, MetaKind kind, std::uint64_t tmdb_id)
{
    const MetaServices& services = context.services;
    const TmdbAuth auth = tmdb_auth_for_language(services, config);
    const std::string_view path_word = tmdb_path_word(kind);
    // The locale is part of the key, because the same title has different texts in each language.
    // A failure of this fetch is the failure of the whole load.
    const Json answer = VEXA_TRY(cached_fetch(context.st,
        fmt::format("tmdb:{}:{}:{}", path_word, tmdb_id, auth.locale), TMDB_DETAILS_FRESH_MS,
        [&] { return tmdb_details_request(services, auth.credentials, kind, tmdb_id, auth.locale); }));
    MetaDetails details = parse_tmdb_details(services, kind, answer, auth.locale);
    // The steps below only add English texts, which this answer already holds.
    if (auth.locale == "en-US")
        return details;

    // Texts TMDB lacks in the user's language come from the English answer; a failure here
    // only means they stay empty.
    if (!details.title || !details.overview) {
        // The key has the same form as that of an en-US load, so both share one cached answer. A
        // missing tagline alone does not lead here; it is filled only when the title or overview
        // was missing too.
        auto english_answer = cached_fetch(context.st, fmt::format("tmdb:{}:{}:en-US", path_word, tmdb_id),
            TMDB_DETAILS_FRESH_MS,
            [&] { return tmdb_details_request(services, auth.credentials, kind, tmdb_id, "en-US"); });
        if (english_answer) {
            // Only three texts are taken from this record; ratings, images and lists stay those of
            // the first answer.
            MetaDetails english = parse_tmdb_details(services, kind, *english_answer, "en-US");
            if (!details.title)
                details.title = std::move(english.title);
            if (!details.tagline)
                details.tagline = std::move(english.tagline);
            if (!details.overview)
                details.overview = std::move(english.overview);
        }
    }

    // English titles of the related entries, so that they can be found in English playlists.
    auto recommendations = cached_fetch(context.st, fmt::format("tmdb:recs:{}:{}:en-US", path_word, tmdb_id),
        TMDB_DETAILS_FRESH_MS, [&]() -> Result<Json, MetaError> {
            // This error return leaves only the lambda, so the failure ends up in recommendations
            // and not in the result of the load.
            const Json list = VEXA_TRY(tmdb_get(services, auth.credentials,
                fmt::format("/{}/{}/recommendations", path_word, tmdb_id), { { "language", "en-US" } }));
            const Json* results = member(list, "results");
            // Only the list itself is handed to the cache. An answer without one counts as an
            // empty list and not as a failure.
            return results != nullptr && results->is_array() ? *results : Json::array();
        });
    // On failure the related cards keep the titles they have.
    if (recommendations)
        add_english_alternatives(details, kind, *recommendations);
    return details;
}

} // namespace vexa::meta
