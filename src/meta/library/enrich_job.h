// One enrichment job: a movie or series of the library turned into its stored ItemMeta from
// the selected catalogue service. The item is resolved through its stored match, else the id
// its provider gave, else a search for its cleaned title; every service answer goes through
// the metadata cache, and the item's automatic match record is kept up to date. Blocking
// (database statements and at most a few requests); the enrichment workers call it.
#pragma once

#include <cstdint>

#include "meta/library/item_meta.h"
#include "meta/meta_services.h"

namespace vexa::meta {

struct EnrichJob {
    MetaKind kind = MetaKind::Movie;
    std::int64_t id = 0;

    bool operator==(const EnrichJob&) const = default;
};

// Resolves the job with `config`, the configuration it was queued under. On success the
// record is stored in meta_items under the config's source and returned, found or not. A
// failed job stores neither a meta_items row nor a match record; cache entries written on
// the way stay. Errors: the lookup's ("not_found", "db") and the services' ("not_found",
// "server", "network", "rate_limited", "tmdb_auth").
Result<ItemMeta, MetaError> resolve_enrich_job(
    const MetaContext& context, EnrichJob job, const MetaConfig& config);

} // namespace vexa::meta
