// The short lists a details page shows, out of TMDB's long unordered ones: the first 20 cast
// entries, up to four crew names for given jobs, and up to four YouTube trailers ranked by
// kind, language and official status. Pure; never fail.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "meta/meta_frame.h"
#include "meta/meta_services.h"

namespace vexa::meta {

struct MetaPerson {
    std::string name;
    std::optional<std::string> role;
    std::optional<std::string> photo;
};

struct MetaTrailer {
    std::string name;
    std::string youtube; // the video's key on YouTube
    std::optional<std::string> language;
};

OrderedJson meta_person_json(const MetaPerson& person);
OrderedJson meta_trailer_json(const MetaTrailer& trailer);

// From `credits` (movies) or `aggregate_credits` (series).
std::vector<MetaPerson> read_cast(const MetaServices& services, const Json& credits);

// The names whose job is one of `jobs` (exact), repeats in a row dropped, at most four.
std::vector<std::string> tmdb_crew_names(const Json& credits, const std::vector<std::string_view>& jobs);

// Lower sorts first: kind (Trailer 0, Teaser 8, else 24) + language (the user's 0, "en" 2,
// else 4) + official (true 0, else 1).
unsigned video_rank(const Json& video, std::string_view language_code);

// From the array at /videos/results of a details answer.
std::vector<MetaTrailer> pick_trailer(const Json& videos, std::string_view language_code);

} // namespace vexa::meta
