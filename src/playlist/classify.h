// What an M3U entry is, decided from its address alone, and the names and ids derived from
// it: the split of a series episode's title, the stable ids that M3U lacks (a movie's stream
// id, a series' id) and the grouping of a series' episodes into one series row. Pure
// functions; any thread. The two title patterns are compiled once, at first use.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "playlist/import_rows.h"

namespace vexa::playlist {

enum class EntryKind { Live, Movie, Series };

// "/series/" anywhere in the ASCII-lower-cased address is Series, else "/movie/" is Movie,
// else Live.
EntryKind classify_by_url_path(std::string_view address);

struct EpisodeTitle {
    std::string series_name;
    std::int64_t season = 1;
    std::int64_t episode = 0;
    std::string episode_title;

    bool operator==(const EpisodeTitle&) const = default;
};

// Splits "Show S01E02 Title", "Show.season 2 episode 10" or "Show 3x07 - Title"; nothing when
// the name has no season and episode marker or no series name before it.
std::optional<EpisodeTitle> parse_episode_title(std::string_view name);

// h = h * 31 + u over the UTF-16 code units of the text, modulo 2^32.
std::uint32_t text_hash31(std::string_view text);

// The trimmed tvg-id when it is not blank, else text_hash31 of the address as a signed
// 32-bit number in decimal.
std::string movie_stream_id(std::optional<std::string_view> tvg_id, std::string_view address);

// One episode entry of an M3U playlist on its way to the series grouping.
struct M3uEpisode {
    std::string stream_url;
    std::string name; // the entry's display name
    std::string series_name;
    std::string episode_title;
    std::optional<std::string> logo;
    std::optional<std::string> group;
    std::int64_t season = 1;
    std::int64_t episode = 0;

    bool operator==(const M3uEpisode&) const = default;
};

// The guide address announced on the "#EXTM3U" line.
struct M3uHeader {
    std::string guide_url;

    bool operator==(const M3uHeader&) const = default;
};

// One parsed M3U item, as the reader hands it to the entry sink.
using M3uItem = std::variant<M3uHeader, ChannelRow, VodRow, M3uEpisode>;

// The series row of one gathered series: id "{playlist id}_{hash of the lower-cased name}",
// cover and genre from its first episode, and the episodes stored as JSON by season (keys
// in text order, episodes in playlist order). `episodes` must not be empty.
SeriesRow group_m3u_series(
    std::int64_t playlist_id, const std::string& series_name, const std::vector<M3uEpisode>& episodes);

} // namespace vexa::playlist
