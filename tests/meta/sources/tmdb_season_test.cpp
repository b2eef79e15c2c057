/*
 * Checks how a TMDB season answer becomes episodes and how the English season is cached. The first
 * test hands JSON straight to the reader; the second goes through a fake TMDB server and a library
 * database, and counts the server's requests to tell a cache hit from a fetch. The steps of the
 * second build on each other: its first load fills the cache that the later ones reuse, age and
 * fall back on.
 */
#include <gtest/gtest.h>

#include "fakes/command_library.h"
#include "meta/meta_fakes.h"
#include "meta/sources/tmdb_season.h"

namespace vexa::meta {
namespace {

using nlohmann::json;
using test::FakeReply;

TEST(TmdbSeason, ReadsEpisodesTolerantly)
{
    MetaServices services;
    services.tmdb_image_origin = "https://img.test";
    EXPECT_TRUE(read_tmdb_season(services, json::object()).empty());
    const json answer = { { "episodes",
        { { { "season_number", 1 }, { "episode_number", 1 }, { "name", " Pilot " },
              { "still_path", "/s.jpg" }, { "vote_average", 7 }, { "runtime", 0 },
              { "air_date", "2008-01-20" } },
            5,
            { { "season_number", "2" }, { "episode_number", -3 }, { "still_path", "" },
                { "vote_average", "8" }, { "runtime", 42.5 } },
            { { "vote_average", 0 } } } } };
    const auto episodes = read_tmdb_season(services, answer);
    ASSERT_EQ(episodes.size(), 4u);
    // The title is trimmed and the integer vote becomes 7.0. A runtime of 0 is kept, whereas the
    // vote of 0 in the last entry counts as no rating.
    EXPECT_EQ(meta_episode_json(episodes[0]).dump(),
        R"({"season":1,"episode":1,"title":"Pilot","overview":null,"still":"https://img.test/t/p/w300/s.jpg",)"
        R"("airDate":"2008-01-20","runtime":0,"rating":7.0})");
    EXPECT_EQ(meta_episode_json(episodes[1]).dump(),
        R"({"season":0,"episode":0,"title":null,"overview":null,"still":null,"airDate":null,"runtime":null,"rating":null})");
    // Values of the wrong type are not converted: the season "2" falls back to 0, and the vote "8"
    // and the runtime 42.5 are dropped. A negative episode number passes unchanged.
    EXPECT_EQ(episodes[2].season, 0);
    EXPECT_EQ(episodes[2].episode, -3);
    EXPECT_EQ(episodes[2].still, std::nullopt);
    EXPECT_EQ(episodes[2].rating, std::nullopt);
    EXPECT_EQ(episodes[2].runtime, std::nullopt);
    EXPECT_EQ(episodes[3].rating, std::nullopt);
}

TEST(TmdbSeason, EnglishSeasonThroughTheCache)
{
    test::CommandLibrary lib;
    test::FakeTmdb tmdb;
    auto waits = std::make_shared<testing::RecordedWaits>();
    const MetaContext context { lib.app_state(), testing::services_for(tmdb.origin(), tmdb.origin(), waits) };
    // The user's language is French here, yet the request checked below asks for en-US.
    const auto credentials = build_tmdb_auth(context.services, std::nullopt, "fr-FR").credentials;
    const std::string key = "tmdb:season:1396:1:en-US";

    auto season = load_tmdb_season_en(context, key, credentials, 1396, 1);
    ASSERT_TRUE(season) << season.error().message;
    const auto episodes = read_tmdb_season(context.services, *season);
    ASSERT_EQ(episodes.size(), 7u);
    EXPECT_EQ(episodes[0].title, "Pilot");
    EXPECT_EQ(tmdb.server().requests_for("/3/tv/1396/season/1")[0].param("language"), "en-US");
    ASSERT_TRUE(load_tmdb_season_en(context, key, credentials, 1396, 1));
    // Still one request, so the second load was answered from the cache.
    EXPECT_EQ(tmdb.server().requests_for("/3/tv/1396/season/1").size(), 1u);

    // After three days: a failed request keeps the old copy, a rejected key is reported.
    lib.exec("UPDATE meta_cache SET fetched_at = fetched_at - 259200000");
    tmdb.server().route("/3/tv/1396/season/1", FakeReply::json("{}", 404));
    EXPECT_TRUE(load_tmdb_season_en(context, key, credentials, 1396, 1));
    tmdb.server().route("/3/tv/1396/season/1", FakeReply::json("{}", 401));
    auto rejected = load_tmdb_season_en(context, key, credentials, 1396, 1);
    ASSERT_FALSE(rejected);
    EXPECT_EQ(rejected.error().code, "tmdb_auth");
}

} // namespace
} // namespace vexa::meta
