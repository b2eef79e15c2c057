// The metadata section of the settings page: clearing the cached service answers (the
// items' stored matches stay) and testing whether TMDB accepts a key. Blocking (database
// statements, one request); the blocking pool.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "data/app_state.h"
#include "meta/meta_frame.h"
#include "meta/meta_services.h"

namespace vexa::meta {

// Deletes every meta_cache row but the "match:" records, gives the space back to the file
// system and empties the title-index cache; answers the number of rows deleted. Fails with
// code "db" when the delete fails, and then changes nothing else.
Result<std::uint64_t, MetaError> meta_clear_cache_blocking(const data::AppState& st);

// One GET of /configuration with the key (a blank or absent key tests the built-in
// credentials); TMDB's error as it stands.
Result<void, MetaError> meta_test_tmdb_blocking(
    const MetaServices& services, const std::optional<std::string>& key);

} // namespace vexa::meta
