// Provider names carry decorations around the real title: country or language prefixes
// ("FR - ", "|EN| ", "[4K] "), release and quality tags ("1080p", "x265", "MULTI"), a year in
// brackets or at the end, and season markers ("Season 2", "S01"). clean_title takes them off
// so that the title can be searched and grouped, and keeps the year it found. Pure; any thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vexa::meta {

// The words dropped from the end of a title, compared in lower case.
inline constexpr std::array<std::string_view, 60> RELEASE_TAGS = {
    "4k",
    "uhd",
    "fhd",
    "hd",
    "sd",
    "hq",
    "lq",
    "hdr",
    "hdr10",
    "dv",
    "dolby",
    "vision",
    "atmos",
    "1080p",
    "720p",
    "2160p",
    "480p",
    "hevc",
    "h264",
    "h265",
    "x264",
    "x265",
    "10bit",
    "multi",
    "multisub",
    "multi-sub",
    "vostfr",
    "vost",
    "vf",
    "vff",
    "vfq",
    "truefrench",
    "subbed",
    "dubbed",
    "dub",
    "sub",
    "subs",
    "cam",
    "ts",
    "hdcam",
    "webrip",
    "web-dl",
    "webdl",
    "bluray",
    "brrip",
    "dvdrip",
    "remux",
    "extended",
    "uncut",
    "imax",
    "3d",
    "netflix",
    "nf",
    "amzn",
    "dsnp",
    "hmax",
    "atvp",
    "raw",
    "60fps",
    "50fps",
};

struct CleanTitle {
    std::string title; // empty only for an empty or blank input
    std::optional<std::uint16_t> year; // 1900–2100

    bool operator==(const CleanTitle&) const = default;
};

CleanTitle clean_title(std::string_view provider_title);

// Exactly four ASCII digits from 1900 to 2100.
std::optional<std::uint16_t> year_word(std::string_view text);

} // namespace vexa::meta
