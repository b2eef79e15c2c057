#include "meta/library/match_resolution.h"

#include <string>

#include "meta/library/library_item_lookup.h"
#include "meta/library/stored_match.h"
#include "meta/sources/catalog_card.h"
#include "meta/sources/catalogue_match.h"
#include "meta/sources/cinemeta_details.h"
#include "meta/sources/meta_http.h"
#include "meta/titles/clean_title.h"
#include "util/percent_encode.h"
#include "util/unix_time.h"

namespace vexa::meta {
namespace {

struct SearchInput {
    LibraryItemInfo item;
    CleanTitle clean;
};

// The item's row and its cleaned name; the cleaned name's year, else the library's.
Result<SearchInput, MetaError> search_input(const MetaContext& context, MetaKind kind, std::int64_t id)
{
    auto item = VEXA_TRY(library_item_lookup(context.st, kind, id));
    CleanTitle clean = clean_title(item.name);
    if (!clean.year)
        clean.year = item.year;
    return SearchInput { std::move(item), std::move(clean) };
}

// The IMDb id of the Cinemeta entry the title stands for; none when nothing matches.
Result<std::optional<std::string>, MetaError> cinemeta_imdb_for(
    const MetaContext& context, MetaKind kind, const CleanTitle& clean)
{
    const auto entry = VEXA_TRY(match_cinemeta_item(context, kind, clean.title, clean.year));
    if (!entry)
        return std::nullopt;
    return cinemeta_imdb_id(*entry);
}

// A record made without a stored one. Its `store` is false when a passing Cinemeta fault
// must not be remembered as "nothing found".
struct Resolved {
    MatchIds ids;
    bool store = true;
};

Result<Resolved, MetaError> resolve_anew(const MetaContext& context, const MetaConfig& config, MetaKind kind,
    std::int64_t id, std::optional<std::uint64_t> provider_tmdb)
{
    const auto input = VEXA_TRY(search_input(context, kind, id));
    Resolved resolved;
    if (config.tmdb) {
        if (provider_tmdb) {
            resolved.ids.tmdb = provider_tmdb;
        } else if (input.item.tmdb) {
            resolved.ids.tmdb = input.item.tmdb;
        } else {
            const auto candidate
                = VEXA_TRY(match_tmdb_item(context, config, kind, input.clean.title, input.clean.year));
            if (candidate)
                resolved.ids.tmdb = read_tmdb_id(*candidate);
        }
    }
    if (config.cinemeta) {
        auto imdb = cinemeta_imdb_for(context, kind, input.clean);
        if (imdb) {
            resolved.ids.imdb = std::move(*imdb);
        } else if (!config.tmdb) {
            return std::unexpected(std::move(imdb.error()));
        } else if (!resolved.ids.tmdb) {
            resolved.store = false;
        }
    }
    return resolved;
}

// TMDB's id of an IMDb id through /find; none on any failure or an answer of another shape.
std::optional<std::uint64_t> tmdb_id_of_imdb(
    const MetaContext& context, const MetaConfig& config, MetaKind kind, const std::string& imdb)
{
    const TmdbAuth auth = tmdb_auth_for_language(context.services, config);
    // The id may be one the user typed into a manual match: it stays one path segment.
    auto answer = tmdb_get(context.services, auth.credentials, "/find/" + util::percent_encode(imdb),
        { { "external_source", "imdb_id" } });
    if (!answer || !answer->is_object())
        return std::nullopt;
    const auto results = answer->find(kind == MetaKind::Series ? "tv_results" : "movie_results");
    if (results == answer->end() || !results->is_array() || results->empty())
        return std::nullopt;
    return read_tmdb_id(results->front());
}

} // namespace

Result<MatchIds, MetaError> resolve_match_ids_at(const MetaContext& context, const MetaConfig& config,
    MetaKind kind, std::int64_t id, std::optional<std::uint64_t> provider_tmdb, std::int64_t now_ms)
{
    const auto stored = VEXA_TRY(load_stored_match(context.st, kind, id));
    std::optional<MatchIds> working;
    if (stored) {
        const MatchIds& ids = stored->ids;
        const bool empty_automatic = !ids.manual && !ids.off && !ids.tmdb && !ids.imdb;
        // Only "nothing found" ages: the services may know the title by now.
        if (!empty_automatic || now_ms - stored->fetched_at < EMPTY_MATCH_RETRY_MS)
            working = ids;
    }
    if (!working) {
        auto resolved = VEXA_TRY(resolve_anew(context, config, kind, id, provider_tmdb));
        if (resolved.store)
            store_match_ids(context.st, kind, id, resolved.ids);
        working = std::move(resolved.ids);
    }
    MatchIds& ids = *working;
    if (ids.off)
        return ids;

    if (!ids.manual && !ids.imdb && config.cinemeta) {
        const auto input = VEXA_TRY(search_input(context, kind, id));
        auto imdb = cinemeta_imdb_for(context, kind, input.clean);
        if (imdb && *imdb) {
            ids.imdb = std::move(*imdb);
            store_match_ids(context.st, kind, id, ids);
        }
    }

    if (config.tmdb && !ids.tmdb && ids.imdb) {
        if (const auto tmdb = tmdb_id_of_imdb(context, config, kind, *ids.imdb)) {
            ids.tmdb = tmdb;
            store_match_ids(context.st, kind, id, ids);
        }
    }
    return ids;
}

Result<MatchIds, MetaError> resolve_match_ids(const MetaContext& context, const MetaConfig& config,
    MetaKind kind, std::int64_t id, std::optional<std::uint64_t> provider_tmdb)
{
    return resolve_match_ids_at(context, config, kind, id, provider_tmdb, util::now_unix_ms());
}

} // namespace vexa::meta
