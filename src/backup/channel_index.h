// The analysed names of one playlist's visible channels, kept in memory for the whole process
// so that a search for alternative sources analyses each channel once per playlist change
// rather than once per search. An index is immutable once built and shared by reference:
// holders read it without a lock, and one the cache replaced lives on until its last holder
// lets go. Blocking (a read connection); any thread, several at once.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "backup/channel_name.h"
#include "data/connection.h"
#include "util/expected.h"

namespace vexa::backup {

struct ChannelIndexEntry {
    ChannelKey key;
    std::int64_t channel_id = 0;
};

struct ChannelIndex {
    std::vector<ChannelIndexEntry> entries; // matchable keys only, in the order the query gave the rows
    std::int64_t last_synced = 0; // the playlist's `last_synced` at build time, 0 for null
    std::int64_t channel_count = 0; // channel rows at build time, hidden ones included
};

using ChannelIndexHandle = std::shared_ptr<const ChannelIndex>;

// The playlist's cached index while its last load time and channel count are unchanged, else
// a new one built from `db` (a read connection the caller holds) and cached. The error is the
// database's own message (a playlist without a row: "Query returned no rows"); a failed build
// leaves the cache as it was.
[[nodiscard]] Result<ChannelIndexHandle, std::string> build_channel_index(
    data::Connection& db, std::int64_t playlist_id);

// Forgets every cached index (held ones live on): test libraries reuse playlist ids.
void clear_channel_index_cache_for_testing();

} // namespace vexa::backup
