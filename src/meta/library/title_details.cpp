/*
 * Builds the details record of one item from up to two sources. meta_details_blocking resolves the
 * item's match, asks TMDB by its id, then Cinemeta by the IMDb id, and joins the answers with
 * merge_details. The order matters: TMDB may supply the IMDb id that the Cinemeta request needs.
 * On the way the stored match can be completed or deleted, so a call may write to the database.
 */
#include "meta/library/title_details.h"

#include <algorithm>
#include <string>

#include "meta/library/match_resolution.h"
#include "meta/library/stored_match.h"
#include "meta/sources/cinemeta_details.h"
#include "meta/sources/tmdb_details.h"

namespace vexa::meta {
namespace {

template <typename T> void take_if_absent(std::optional<T>& field, const std::optional<T>& other)
{
    if (!field)
        field = other;
}

template <typename T> void take_if_empty(std::vector<T>& field, const std::vector<T>& other)
{
    if (field.empty())
        field = other;
}

// What a details page shows for an item without metadata: its match and nothing else.
MetaDetails empty_details(MetaKind kind, const MatchIds& match)
{
    MetaDetails details;
    details.kind = kind;
    details.ids = match;
    return details;
}

} // namespace

// The primary is taken by value and returned, so a caller can move its record in and have the gaps
// filled in place.
MetaDetails merge_details(MetaDetails primary, const MetaDetails& other)
{
    take_if_absent(primary.title, other.title);
    take_if_absent(primary.overview, other.overview);
    take_if_absent(primary.year, other.year);
    take_if_absent(primary.release_date, other.release_date);
    take_if_absent(primary.release_info, other.release_info);
    take_if_absent(primary.runtime, other.runtime);
    take_if_absent(primary.imdb_rating, other.imdb_rating);
    take_if_absent(primary.poster, other.poster);
    take_if_absent(primary.backdrop, other.backdrop);
    take_if_absent(primary.logo, other.logo);
    take_if_absent(primary.awards, other.awards);
    take_if_absent(primary.status, other.status);
    take_if_absent(primary.ids.imdb, other.ids.imdb);
    take_if_absent(primary.ids.tmdb, other.ids.tmdb);
    take_if_empty(primary.genres, other.genres);
    take_if_empty(primary.cast, other.cast);
    take_if_empty(primary.directors, other.directors);
    take_if_empty(primary.writers, other.writers);
    take_if_empty(primary.trailers, other.trailers);
    take_if_empty(primary.countries, other.countries);
    take_if_empty(primary.seasons, other.seasons);
    // The primary's sources keep their order and new ones follow: [a, b] and [b, c] give [a, b,
    // c].
    for (const auto& source : other.sources) {
        if (std::find(primary.sources.begin(), primary.sources.end(), source) == primary.sources.end())
            primary.sources.push_back(source);
    }
    return primary;
}

Result<std::optional<MetaDetails>, MetaError> meta_details_blocking(const MetaContext& context,
    const MetaConfig& config, MetaKind kind, std::int64_t id, std::optional<std::uint64_t> provider_tmdb)
{
    if (!config.tmdb && !config.cinemeta)
        return std::nullopt;
    MatchIds match = VEXA_TRY(resolve_match_ids(context, config, kind, id, provider_tmdb));
    // Neither source can be asked without an id, so the call ends here before any details are
    // loaded.
    if (match.off || (!match.tmdb && !match.imdb))
        return empty_details(kind, match);

    std::optional<MetaDetails> tmdb_details;
    std::optional<MetaError> tmdb_error;
    if (config.tmdb && match.tmdb) {
        auto loaded = load_tmdb_details(context, config, kind, *match.tmdb);
        if (loaded) {
            // The id goes into the local match first, so the Cinemeta step below can use it in
            // this same call. Storing the whole match keeps its manual flag.
            if (!match.imdb && loaded->ids.imdb) {
                match.imdb = loaded->ids.imdb;
                store_match_ids(context.st, kind, id, match);
            }
            tmdb_details = std::move(*loaded);
        } else if (loaded.error().code == "not_found" && !match.manual) {
            // TMDB no longer knows the id it was matched to: the next request resolves the
            // item anew.
            forget_match(context.st, kind, id);
        } else {
            // Held back rather than returned, because Cinemeta may still answer. A manual match
            // that TMDB doesn't know ends here too, and its record stays.
            tmdb_error = std::move(loaded.error());
        }
    }

    std::optional<MetaDetails> result = std::move(tmdb_details);
    if (config.cinemeta && match.imdb) {
        // A failed Cinemeta load is passed over: the TMDB details, if there are some, stand alone.
        auto cinemeta = load_cinemeta_details(context, kind, *match.imdb);
        if (cinemeta && *cinemeta)
            result = result ? merge_details(std::move(*result), (*cinemeta)->details)
                            : std::move((*cinemeta)->details);
    }

    if (result) {
        // The flags come from the match; off is false because such a match has returned above.
        result->ids.manual = match.manual;
        result->ids.off = false;
        return result;
    }
    if (tmdb_error)
        return std::unexpected(std::move(*tmdb_error));
    return std::nullopt;
}

} // namespace vexa::meta
