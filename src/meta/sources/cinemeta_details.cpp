/*
 * Reads Cinemeta entries, whose members may be missing or come in more than one shape, into the
 * types shared with the other sources. load_cinemeta_details gets the entry from the cache or
 * through cinemeta_fetch_meta, lets read_cinemeta_details build the details, and returns the entry
 * beside them. read_cinemeta_episodes can then pick a season from that entry without another
 * request. A member that cannot be read leaves its field empty and is no error, so errors come
 * from the request alone.
 */
#include "meta/sources/cinemeta_details.h"

#include <algorithm>
#include <charconv>

#include <fmt/format.h>

#include "meta/answer_reading.h"
#include "meta/sources/catalog_card.h"
#include "meta/sources/meta_cache.h"
#include "util/percent_encode.h"
#include "util/white_space.h"

namespace vexa::meta {
namespace {

// The length of YYYY-MM-DD, the part of an ISO timestamp in front of the time.
constexpr std::size_t DATE_CHARS = 10;

// A member that Cinemeta gives either as one comma-separated text or as an array of texts.
std::vector<std::string> read_string_list(const Json& entry, std::string_view key)
{
    std::vector<std::string> list;
    const Json* value = member(entry, key);
    // Both shapes pass through this one step, which trims a piece and drops it when nothing is
    // left: "Drama, , Crime" gives "Drama" and "Crime".
    auto add = [&](std::string_view piece) {
        piece = util::trim_white_space(piece);
        if (!piece.empty())
            list.emplace_back(piece);
    };
    if (value == nullptr)
        return list;
    if (value->is_string()) {
        // The view points into the string held by the entry, so nothing is copied until add stores
        // a piece.
        std::string_view text = value->get_ref<const std::string&>();
        for (std::size_t comma = text.find(','); comma != std::string_view::npos; comma = text.find(',')) {
            add(text.substr(0, comma));
            text.remove_prefix(comma + 1);
        }
        // The loop ends when no comma is left, so the last piece is added here. A text without a
        // comma arrives here whole and becomes a single item.
        add(text);
    } else if (value->is_array()) {
        // Array elements are not split, so a comma inside one stays part of it. Elements that are
        // not text are skipped.
        for (const auto& element : *value) {
            if (element.is_string())
                add(element.get_ref<const std::string&>());
        }
    }
    return list;
}

// "142 min" gives 142: the first word as a signed decimal integer.
std::optional<std::int64_t> read_runtime(const Json& entry)
{
    const auto text = text_member(entry, "runtime");
    if (!text)
        return std::nullopt;
    std::string_view word = *text;
    // std::isspace is undefined for negative values, which a plain char can hold for bytes outside
    // ASCII; hence the cast to unsigned char.
    const auto end = std::find_if(
        word.begin(), word.end(), [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; });
    word = word.substr(0, static_cast<std::size_t>(end - word.begin()));
    // std::from_chars accepts a leading minus but not a plus, so the plus is removed first.
    if (word.starts_with('+'))
        word.remove_prefix(1);
    std::int64_t minutes = 0;
    const auto [stop, error] = std::from_chars(word.data(), word.data() + word.size(), minutes);
    // The number must fill the whole word. "142min" stops at the "m" and gives none, as does "2h
    // 22min", whose first word is "2h". A value too large for 64 bits sets the error and gives
    // none too.
    if (word.empty() || error != std::errc() || stop != word.data() + word.size())
        return std::nullopt;
    return minutes;
}

// The keys are parameters because Cinemeta has two trailer lists with different member names. An
// element without an id is left out; one without a name is called "Trailer".
std::vector<MetaTrailer> read_trailer_list(
    const Json& entry, std::string_view list_key, std::string_view id_key, std::string_view name_key)
{
    std::vector<MetaTrailer> trailers;
    const Json* list = member(entry, list_key);
    if (list == nullptr || !list->is_array())
        return trailers;
    for (const auto& element : *list) {
        if (auto id = text_member(element, id_key))
            trailers.push_back(
                { text_member(element, name_key).value_or("Trailer"), std::move(*id), std::nullopt });
    }
    return trailers;
}

std::optional<std::string> date_of(std::optional<std::string> text)
{
    if (!text)
        return std::nullopt;
    return first_chars(*text, DATE_CHARS);
}

// The rating comes as text. An absent text, or one that positive_decimal turns down, leaves the
// rating empty.
std::optional<double> rating_text(const Json& entry, std::string_view key)
{
    const auto text = text_member(entry, key);
    return text ? positive_decimal(*text) : std::nullopt;
}

} // namespace

Result<std::optional<Json>, MetaError> cinemeta_fetch_meta(
    const MetaServices& services, MetaKind kind, std::string_view cinemeta_id)
{
    const Json answer = VEXA_TRY(cinemeta_get(
        services, fmt::format("/meta/{}/{}.json", kind_word(kind), util::percent_encode(cinemeta_id))));
    const Json* meta = member(answer, "meta");
    // A reply without a usable entry is a successful "none", not an error. That lets
    // load_cinemeta_details remember it, whereas an error would not be stored.
    if (meta == nullptr || !meta->is_object() || !meta->contains("id"))
        return std::optional<Json>();
    return std::optional<Json>(*meta);
}

MetaDetails read_cinemeta_details(MetaKind kind, const Json& entry)
{
    MetaDetails d;
    // Kind and source are set before the check below, so even an entry that is not an object gives
    // details that say where they came from.
    d.kind = kind;
    d.sources = { "cinemeta" };
    if (!entry.is_object())
        return d;
    d.ids.tmdb = id_member(entry, "moviedb_id");
    d.ids.imdb = cinemeta_imdb_id(entry);
    d.title = text_member(entry, "name");
    d.year = cinemeta_year(entry);
    d.release_date = date_of(text_member(entry, "released"));
    d.release_info = text_member(entry, "releaseInfo");
    d.overview = text_member(entry, "description");
    d.runtime = read_runtime(entry);
    d.genres = read_string_list(entry, "genres");
    d.imdb_rating = rating_text(entry, "imdbRating");
    if (auto poster = text_member(entry, "poster"))
        d.poster = larger_cinemeta_image(std::move(*poster));
    if (auto background = text_member(entry, "background"))
        d.backdrop = larger_cinemeta_image(std::move(*background));
    d.logo = text_member(entry, "logo");
    // The entry gives cast members as bare names, so the other two fields of each person stay
    // empty. The loop keeps the temporary list alive, which allows moving the names out of it.
    for (auto& name : read_string_list(entry, "cast"))
        d.cast.push_back({ std::move(name), std::nullopt, std::nullopt });
    d.directors = read_string_list(entry, "director");
    d.writers = read_string_list(entry, "writer");
    d.countries = read_string_list(entry, "country");
    d.awards = text_member(entry, "awards");
    d.status = text_member(entry, "status");
    d.trailers = read_trailer_list(entry, "trailerStreams", "ytId", "title");
    // The second list is a fallback and is not merged in: it is read only when the first gave no
    // trailer with an id. Here the "type" text serves as the name.
    if (d.trailers.empty())
        d.trailers = read_trailer_list(entry, "trailers", "source", "type");
    return d;
}

Result<std::optional<CinemetaDetails>, MetaError> load_cinemeta_details(
    const MetaContext& context, MetaKind kind, std::string_view cinemeta_id)
{
    // The whole entry is cached rather than the details, so details and episodes are read anew
    // from it on each load.
    Json entry = VEXA_TRY(cached_fetch(context.st, fmt::format("cine:{}:{}", kind_word(kind), cinemeta_id),
        CINEMETA_META_FRESH_MS, [&]() -> Result<Json, MetaError> {
            auto meta = VEXA_TRY(cinemeta_fetch_meta(context.services, kind, cinemeta_id));
            // The cache stores JSON, so "no entry" has to become a JSON null. It is turned back
            // into none below, whether it came from the cache or from this request.
            return meta ? std::move(*meta) : Json(nullptr);
        }));
    if (entry.is_null())
        return std::optional<CinemetaDetails>();
    // The details must be read before the entry is moved into the result on the next line.
    MetaDetails details = read_cinemeta_details(kind, entry);
    return std::optional<CinemetaDetails>(CinemetaDetails { std::move(details), std::move(entry) });
}

std::vector<MetaEpisode> read_cinemeta_episodes(const Json& entry, std::int64_t season)
{
    std::vector<MetaEpisode> episodes;
    const Json* videos = member(entry, "videos");
    if (videos == nullptr || !videos->is_array())
        return episodes;
    for (const auto& video : *videos) {
        // A season given as text or as a float does not match.
        if (whole_number_member(video, "season") != season)
            continue;
        MetaEpisode episode;
        episode.season = season;
        // "number" is used only when "episode" is not found. An "episode" that is present but not
        // a whole number becomes 0, without a look at "number".
        const Json* number = member(video, "episode");
        if (number == nullptr)
            number = member(video, "number");
        episode.episode = whole_number(number).value_or(0);
        episode.title = text_member(video, "name");
        if (!episode.title)
            episode.title = text_member(video, "title");
        episode.overview = text_member(video, "overview");
        if (!episode.overview)
            episode.overview = text_member(video, "description");
        episode.still = text_member(video, "thumbnail");
        auto released = text_member(video, "released");
        // "firstAired" is read only when "released" gives no text. Either one is cut down to its
        // date.
        episode.air_date = date_of(released ? std::move(released) : text_member(video, "firstAired"));
        episode.rating = rating_text(video, "rating");
        episodes.push_back(std::move(episode));
    }
    // Videos with equal numbers keep the order of the entry. Those whose number could not be read
    // have 0 and so come before episode 1.
    std::stable_sort(episodes.begin(), episodes.end(),
        [](const MetaEpisode& a, const MetaEpisode& b) { return a.episode < b.episode; });
    return episodes;
}

std::optional<std::uint64_t> read_tmdb_id(const Json& result)
{
    return id_member(result, "id");
}

} // namespace vexa::meta
