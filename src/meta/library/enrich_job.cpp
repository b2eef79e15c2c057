/*
 * Chooses how one job is answered and writes the outcome. `record` starts as a copy of the stored
 * ids, the resolver for the configured service fills in what it found, and resolve_enrich_job
 * compares it with the stored ids to decide on a rewrite. Not finding an item is an ordinary
 * ItemMeta, while an error leaves through VEXA_TRY; both writes therefore come after the last step
 * that can fail that way.
 */
#include "meta/library/enrich_job.h"

#include <fmt/format.h>

#include "meta/answer_reading.h"
#include "meta/library/item_meta_builders.h"
#include "meta/library/item_meta_store.h"
#include "meta/library/library_item_lookup.h"
#include "meta/library/stored_match.h"
#include "meta/sources/catalog_card.h"
#include "meta/sources/catalogue_match.h"
#include "meta/sources/cinemeta_details.h"
#include "meta/sources/meta_cache.h"
#include "meta/sources/meta_http.h"
#include "meta/titles/clean_title.h"

namespace vexa::meta {
namespace {

// The title's TMDB answer: the full details whenever they were ever loaded for this locale,
// else the basic answer of the title request (7 days, any age when the request fails).
Result<Json, MetaError> tmdb_title_answer(
    const MetaContext& context, const TmdbAuth& auth, MetaKind kind, std::uint64_t tmdb_id)
{
    const std::string_view path_word = tmdb_path_word(kind);
    // The locale is part of both keys, so an answer in one language is not served for another, and
    // the basic answer has a prefix of its own so that it is not taken for full details.
    const std::string details_key = fmt::format("tmdb:{}:{}:{}", path_word, tmdb_id, auth.locale);
    if (auto details = meta_cache_get_json(context.st, details_key, ANY_AGE_MS))
        return std::move(*details);
    return cached_fetch(context.st, fmt::format("tmdb:basic:{}:{}:{}", path_word, tmdb_id, auth.locale),
        TMDB_DETAILS_FRESH_MS, [&] {
            return tmdb_get(context.services, auth.credentials, fmt::format("/{}/{}", path_word, tmdb_id),
                { { "language", auth.locale } });
        });
}

Result<ItemMeta, MetaError> resolve_with_tmdb(const MetaContext& context, EnrichJob job,
    const MetaConfig& config, const LibraryItemInfo& item, const CleanTitle& search, MatchIds& record)
{
    const TmdbAuth auth = tmdb_auth_for_language(context.services, config);
    // The stored id goes before the provider's. When the request for a known id fails, the job
    // ends with that error; the title search is not tried instead.
    if (const auto tmdb_id = record.tmdb ? record.tmdb : item.tmdb) {
        const Json answer = VEXA_TRY(tmdb_title_answer(context, auth, job.kind, *tmdb_id));
        record.tmdb = tmdb_id;
        return tmdb_item_meta(context.services, job.kind, job.id, answer);
    }
    auto candidate = VEXA_TRY(match_tmdb_item(context, config, job.kind, search.title, search.year));
    if (!candidate)
        return not_found_item_meta(job.kind, job.id);
    record.tmdb = id_member(*candidate, "id");
    // The matched candidate itself serves as the answer, so no title request follows.
    return tmdb_item_meta(context.services, job.kind, job.id, *candidate);
}

Result<ItemMeta, MetaError> resolve_with_cinemeta(
    const MetaContext& context, EnrichJob job, const CleanTitle& search, MatchIds& record)
{
    std::optional<std::string> imdb = record.imdb;
    if (!imdb) {
        auto candidate = VEXA_TRY(match_cinemeta_item(context, job.kind, search.title, search.year));
        if (!candidate)
            return not_found_item_meta(job.kind, job.id);
        // The details are loaded by IMDb id, so a candidate without one counts as not found.
        imdb = cinemeta_imdb_id(*candidate);
        if (!imdb)
            return not_found_item_meta(job.kind, job.id);
    }
    auto loaded = VEXA_TRY(load_cinemeta_details(context, job.kind, *imdb));
    // Set before the test below, so an id without details is still recorded and a later job can
    // start from it without searching.
    record.imdb = std::move(imdb);
    if (!loaded)
        return not_found_item_meta(job.kind, job.id);
    return cinemeta_item_meta(job.kind, job.id, loaded->entry);
}

} // namespace

Result<ItemMeta, MetaError> resolve_enrich_job(
    const MetaContext& context, EnrichJob job, const MetaConfig& config)
{
    const std::optional<StoredMatch> stored = read_stored_match(context.st, job.kind, job.id);
    // Even an item whose metadata is off must still exist.
    const LibraryItemInfo item = VEXA_TRY(library_item_lookup(context.st, job.kind, job.id));
    CleanTitle search = clean_title(item.name);
    // A year found in the name wins over the item's own year.
    if (!search.year)
        search.year = item.year;

    MatchIds record = stored ? stored->ids : MatchIds {};
    ItemMeta meta;
    // No service is asked here, and the ids stay as stored, so only the not-found item is written.
    if (stored && stored->ids.off)
        meta = not_found_item_meta(job.kind, job.id);
    else if (config.tmdb)
        meta = VEXA_TRY(resolve_with_tmdb(context, job, config, item, search, record));
    else
        meta = VEXA_TRY(resolve_with_cinemeta(context, job, search, record));

    // A record set by hand is the user's: the automatic one only follows what was found.
    const bool changed = !stored
        || (!stored->ids.manual && (stored->ids.tmdb != record.tmdb || stored->ids.imdb != record.imdb));
    // With no stored record one is written even if nothing was found, with empty ids. The id of
    // the service not asked is carried over unchanged.
    if (changed)
        store_match_ids(context.st, job.kind, job.id, record);

    const std::string_view source = config.tmdb ? TMDB_SOURCE : CINEMETA_SOURCE;
    // All requests are done by now, so the writer is held only for the insert.
    context.st.writer->with_lock(
        [&](data::Connection& writer) { insert_meta_item(writer, job.kind, source, meta); });
    return meta;
}

} // namespace vexa::meta
