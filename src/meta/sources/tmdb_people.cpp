/*
 * Reads the cast, crew and video lists out of TMDB answers, and renders people and trailers as
 * JSON with null for absent values. The readers return an empty vector when their list is missing
 * or not an array, so callers see broken data as no entries. pick_trailer orders its candidates by
 * video_rank, whose sum decides which videos get the few places. Nothing is kept between calls.
 */
#include "meta/sources/tmdb_people.h"

#include <algorithm>

#include "meta/answer_reading.h"
#include "meta/sources/meta_http.h"

namespace vexa::meta {
namespace {

constexpr std::size_t MAX_CAST = 20;
constexpr std::size_t MAX_CREW_NAMES = 4;
constexpr std::size_t MAX_TRAILERS = 4;

} // namespace

OrderedJson meta_person_json(const MetaPerson& person)
{
    return OrderedJson { { "name", person.name }, { "role", or_null(person.role) },
        { "photo", or_null(person.photo) } };
}

OrderedJson meta_trailer_json(const MetaTrailer& trailer)
{
    return OrderedJson { { "name", trailer.name }, { "youtube", trailer.youtube },
        { "language", or_null(trailer.language) } };
}

std::vector<MetaPerson> read_cast(const MetaServices& services, const Json& credits)
{
    std::vector<MetaPerson> cast;
    const Json* list = member(credits, "cast");
    if (list == nullptr || !list->is_array())
        return cast;
    // The cap counts raw entries from the front, so TMDB's own order decides who is shown. An
    // entry without a name is kept with an empty one and takes a place too.
    const std::size_t count = std::min(list->size(), MAX_CAST);
    for (std::size_t i = 0; i < count; ++i) {
        const Json& entry = (*list)[i];
        MetaPerson person;
        person.name = text_member(entry, "name").value_or("");
        person.role = text_member(entry, "character");
        // Series credits carry a list of roles per person instead.
        if (!person.role)
            person.role = whole_string_at(entry, "/roles/0/character");
        if (auto path = text_member(entry, "profile_path"))
            person.photo = tmdb_image_url(services, "w185", *path);
        cast.push_back(std::move(person));
    }
    return cast;
}

std::vector<std::string> tmdb_crew_names(const Json& credits, const std::vector<std::string_view>& jobs)
{
    std::vector<std::string> names;
    const Json* crew = member(credits, "crew");
    if (crew == nullptr || !crew->is_array())
        return names;
    for (const auto& entry : *crew) {
        if (!entry.is_object())
            continue;
        auto job = text_member(entry, "job");
        // An entry without a direct job may carry a list of jobs; only the first of them is looked
        // at.
        if (!job)
            job = whole_string_at(entry, "/jobs/0/job");
        if (!job || std::find(jobs.begin(), jobs.end(), *job) == jobs.end())
            continue;
        auto name = text_member(entry, "name");
        // Compares with the last name kept, not with the previous entry: one person listed twice
        // in a row for wanted jobs appears once, but A, B, A stays three names.
        if (!name || (!names.empty() && names.back() == *name))
            continue;
        names.push_back(std::move(*name));
    }
    if (names.size() > MAX_CREW_NAMES)
        names.resize(MAX_CREW_NAMES);
    return names;
}

unsigned video_rank(const Json& video, std::string_view language_code)
{
    const auto type = text_member(video, "type");
    // Language and official status together add at most 5, less than the gaps between the kinds,
    // so trailers (0 to 5) sort before teasers (8 to 13) and those before the rest (24 to 29). For
    // a French user an unofficial French trailer scores 1 and beats an official English one at 2.
    const unsigned kind = type == "Trailer" ? 0 : type == "Teaser" ? 8 : 24;
    const auto language = text_member(video, "iso_639_1");
    const unsigned language_part = language == language_code ? 0 : language == "en" ? 2 : 4;
    const Json* official = member(video, "official");
    const unsigned official_part
        = official != nullptr && official->is_boolean() && official->get<bool>() ? 0 : 1;
    return kind + language_part + official_part;
}

std::vector<MetaTrailer> pick_trailer(const Json& videos, std::string_view language_code)
{
    std::vector<MetaTrailer> trailers;
    if (!videos.is_array())
        return trailers;
    std::vector<const Json*> candidates;
    for (const auto& video : videos) {
        if (text_member(video, "site") == "YouTube")
            candidates.push_back(&video);
    }
    // Stable, so videos of equal rank keep TMDB's order. The pointers lead into `videos`, which
    // must not change until the loop below has ended.
    std::stable_sort(candidates.begin(), candidates.end(), [&](const Json* a, const Json* b) {
        return video_rank(*a, language_code) < video_rank(*b, language_code);
    });
    std::size_t considered = 0;
    for (const Json* video : candidates) {
        const auto type = text_member(*video, "type");
        if (type != "Trailer" && type != "Teaser")
            continue;
        if (++considered > MAX_TRAILERS)
            break;
        // A video without a key still uses up its place.
        if (auto key = text_member(*video, "key"))
            trailers.push_back({ text_member(*video, "name").value_or("Trailer"), std::move(*key),
                text_member(*video, "iso_639_1") });
    }
    return trailers;
}

} // namespace vexa::meta
