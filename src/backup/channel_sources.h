// The same channel in the user's other playlists and in its own: the playing channel's key
// is scored against every indexed channel of the usable playlists (and of its own playlist,
// always), the good hits are ordered and cut per playlist, and their rows become
// BackupSources. Scoring is pure; find_channel_sources is blocking on the caller's read
// connection. Any thread, several at once.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "backup/backup_source.h"
#include "backup/channel_name.h"
#include "data/connection.h"
#include "util/expected.h"

namespace vexa::backup {

// Hits below this score are not kept.
inline constexpr float MIN_CHANNEL_SCORE = 0.8F;
// Per playlist: at most this many exact hits, or this many others when no hit is exact.
inline constexpr std::size_t MAX_EXACT_HITS = 8;
inline constexpr std::size_t MAX_OTHER_HITS = 3;

struct ChannelHit {
    std::int64_t channel_id = 0;
    float score = 0;
    std::optional<std::string> quality;
};

// The channels that name the playing one, grouped by playlist (usable playlists in ascending
// id, the channel's own one appended last when it is not among them), each group in score
// order. An unmatchable playing channel (an event, a separator row) gives none. Failures are
// the database's own message (a channel id without a row: "Query returned no rows") or the
// texts of the playlist health and the channel index.
[[nodiscard]] Result<std::vector<BackupSource>, std::string> find_channel_sources(
    data::Connection& db, std::int64_t channel_id, std::span<const std::int64_t> exclude);

// How surely the candidate is the source channel (at most 1); none when it is another one.
std::optional<float> score_channel_candidate(const ChannelKey& source, const ChannelKey& candidate);

// The tokens and then the qualifier words of `a` that no token, qualifier or minor word of `b`
// accounts for (fuzzily), with repetitions.
std::vector<std::string> extra_tokens(const ChannelKey& a, const ChannelKey& b);

// Equal, or both of 6 characters or more, one character apart by a single deletion, `a`
// without ASCII digits. Not symmetric.
bool fuzzy_token_equal(std::string_view a, std::string_view b);

// Every word is a generic word (one that sets channels of a brand apart: "news", "kids",
// "east", "sport") or all ASCII digits; true for none.
bool generic_only(std::span<const std::string> words);

// Higher score first; then the preferred quality label; then the better quality.
std::weak_ordering compare_backup_sources(
    const ChannelHit& x, const ChannelHit& y, const std::optional<std::string>& preferred);

// 8K/4K 8, FHD 6, HD 4, SD 0, other or none 2; one more with "RAW".
int quality_rank(const std::optional<std::string>& label);

} // namespace vexa::backup
