/*
 * Checks how TMDB video and credit answers become trailers, cast entries and crew names. The JSON
 * is built in memory, so no server or database takes part: one test ranks and picks videos, the
 * other reads cast and crew lists. Malformed elements such as a bare number or a string stand
 * among the good ones, because one bad entry must not spoil the list.
 */
#include <gtest/gtest.h>

#include "meta/sources/tmdb_people.h"

namespace vexa::meta {
namespace {

using nlohmann::json;

// A null language or key leaves that member out of the object, which is not the same as an empty
// string; a null key also changes the name.
json video(
    const char* type, const char* language, bool official, const char* key, const char* site = "YouTube")
{
    json v = { { "site", site }, { "type", type }, { "official", official },
        { "name", key != nullptr ? key : "keyless" } };
    if (language != nullptr)
        v["iso_639_1"] = language;
    if (key != nullptr)
        v["key"] = key;
    return v;
}

std::vector<std::string> keys_of(const std::vector<MetaTrailer>& trailers)
{
    std::vector<std::string> keys;
    for (const auto& trailer : trailers)
        keys.push_back(trailer.youtube);
    return keys;
}

TEST(Trailers, RankedByKindThenLanguageThenOfficial)
{
    const json en_trailer = video("Trailer", "en", true, "en-trailer");
    const json fr_trailer = video("Trailer", "fr", false, "fr-trailer");
    const json fr_teaser = video("Teaser", "fr", true, "fr-teaser");
    // A lower rank goes first. With French wanted, kind outweighs language: the unofficial French
    // trailer (1) and the English one (2) both beat the official French teaser (8).
    EXPECT_EQ(video_rank(en_trailer, "fr"), 2u);
    EXPECT_EQ(video_rank(fr_trailer, "fr"), 1u);
    EXPECT_EQ(video_rank(fr_teaser, "fr"), 8u);
    EXPECT_EQ(video_rank(json { { "type", "Clip" } }, "fr"), 29u);
    EXPECT_EQ(keys_of(pick_trailer(json { en_trailer, fr_trailer, fr_teaser }, "fr")),
        (std::vector<std::string> { "fr-trailer", "en-trailer", "fr-teaser" }));

    // Vimeo and featurettes never; five trailers with one keyless: three (the fifth is not looked at).
    const json videos = { video("Trailer", "en", true, "vimeo", "Vimeo"),
        video("Featurette", "en", true, "feat"), video("Trailer", "en", true, "t1"),
        video("Trailer", "en", true, nullptr), video("Trailer", "en", true, "t3"),
        video("Trailer", "en", true, "t4"), video("Trailer", "en", true, "t5"), 42 };
    // The four places go to t1, the keyless one, t3 and t4; the keyless one is dropped afterwards
    // and t5 does not move up.
    EXPECT_EQ(keys_of(pick_trailer(videos, "en")), (std::vector<std::string> { "t1", "t3", "t4" }));

    json nameless = { { "site", "YouTube" }, { "type", "Teaser" }, { "key", "k" } };
    const auto picked = pick_trailer(json { nameless }, "en");
    ASSERT_EQ(picked.size(), 1u);
    // A missing name becomes "Trailer", even for a teaser.
    EXPECT_EQ(meta_trailer_json(picked[0]).dump(), R"({"name":"Trailer","youtube":"k","language":null})");
    EXPECT_TRUE(pick_trailer(json { { "results", 1 } }, "en").empty());
}

TEST(Credits, CastAndCrewLists)
{
    MetaServices services;
    services.tmdb_image_origin = "https://img.test";
    json cast = json::array();
    for (int i = 0; i < 35; ++i)
        cast.push_back({ { "name", "P" + std::to_string(i) }, { "character", "C" } });
    cast[1] = { { "name", "Empty role" }, { "character", "" } };
    cast[2] = { { "name", "Series form" }, { "roles", { { { "character", "Self" } } } },
        { "profile_path", "/p.jpg" } };
    cast[3] = "not an object";
    const auto people = read_cast(services, json { { "cast", cast } });
    ASSERT_EQ(people.size(), 20u);
    // P19 in the last place shows that the odd entries 1 to 3 keep their positions instead of
    // being skipped.
    EXPECT_EQ(people[19].name, "P19");
    EXPECT_EQ(people[1].role, std::nullopt);
    EXPECT_EQ(people[2].role, "Self");
    EXPECT_EQ(people[2].photo, "https://img.test/t/p/w185/p.jpg");
    EXPECT_EQ(meta_person_json(people[3]).dump(), R"({"name":"","role":null,"photo":null})");

    const json crew = { { "crew",
        { { { "name", "A" }, { "job", "Director" } }, { { "name", "A" }, { "job", "Director" } },
            { { "name", "lower" }, { "job", "director" } }, { { "name", "W" }, { "job", "Screenplay" } },
            { { "name", "X" }, { "job", "Writer" } }, { { "name", "W" }, { "job", "Writer" } },
            { { "name", "S" }, { "jobs", { { { "job", "Director" } } } } }, { { "job", "Director" } },
            { { "name", "B" }, { "job", "Director" } }, { { "name", "C" }, { "job", "Director" } },
            { { "name", "D" }, { "job", "Director" } }, 7 } } };
    // The lower-case job and the nameless entry drop out, and the list ends at C although D
    // directs too. Repeats collapse only between neighbours: A, A gives one A, but W, X, W below
    // stays.
    EXPECT_EQ(tmdb_crew_names(crew, { "Director" }), (std::vector<std::string> { "A", "S", "B", "C" }));
    EXPECT_EQ(
        tmdb_crew_names(crew, { "Screenplay", "Writer" }), (std::vector<std::string> { "W", "X", "W" }));
    EXPECT_TRUE(tmdb_crew_names(json { { "crew", "none" } }, { "Director" }).empty());
}

} // namespace
} // namespace vexa::meta
