// One alternative source of the channel, movie or series that is playing, as the finders
// return it and the page receives it. Plain data; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace vexa::backup {

// Scores at or above this count as the same channel or version for certain.
inline constexpr float EXACT_SCORE = 0.95F;

struct BackupSource {
    std::int64_t playlist_id = 0;
    std::string playlist_name;
    std::int64_t id = 0; // row id in `channels`, `vod` or `series`
    std::string name;
    std::optional<std::string> group;
    std::optional<std::string> quality;
    std::optional<std::string> lang; // a title's version tag, upper case; never for channels
    std::optional<std::uint16_t> year; // never for channels
    float score = 0; // at most 1
    bool exact = false; // score at least EXACT_SCORE
    bool same_playlist = false; // in the playlist of the item that is playing
    std::optional<std::string> stream_url; // never for series
    std::optional<std::string> image;
};

// The thirteen keys in order, absent values as null; the score as the shortest decimal that
// reads back as the same single-precision value (0.97, not 0.9700000286102295), null when not
// finite.
nlohmann::ordered_json backup_source_json(const BackupSource& source);
nlohmann::ordered_json backup_sources_json(const std::vector<BackupSource>& sources);

} // namespace vexa::backup
