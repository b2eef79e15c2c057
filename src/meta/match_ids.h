// The ids by which a library item is matched to the catalogue services, and whether the
// match was set by hand or metadata is off for the item. Plain data; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace vexa::meta {

struct MatchIds {
    std::optional<std::uint64_t> tmdb;
    std::optional<std::string> imdb;
    bool manual = false;
    bool off = false;
};

// {tmdb, imdb, manual, off}, absent ids null.
inline nlohmann::ordered_json match_ids_json(const MatchIds& ids)
{
    return nlohmann::ordered_json {
        { "tmdb", ids.tmdb ? nlohmann::ordered_json(*ids.tmdb) : nlohmann::ordered_json(nullptr) },
        { "imdb", ids.imdb ? nlohmann::ordered_json(*ids.imdb) : nlohmann::ordered_json(nullptr) },
        { "manual", ids.manual },
        { "off", ids.off },
    };
}

} // namespace vexa::meta
