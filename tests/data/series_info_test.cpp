/*
 * Pins the exact JSON text of write_series_info, once for an empty value and once for a filled
 * one, so a change in key order, null handling or escaping shows up as a string difference.
 */
#include <gtest/gtest.h>

#include "data/series_info.h"

using namespace vexa::data;

TEST(WriteSeriesInfo, WritesEveryKeyInLayoutOrder)
{
    EXPECT_EQ(write_series_info({}),
        R"({"info":{"name":"","cover":null,"plot":null,"cast":null,"director":null,"genre":null,)"
        R"("releaseDate":null,"rating":null,"backdrop_path":[],"youtube_trailer":null,"episode_run_time":null,)"
        R"("tmdb_id":null},"episodes":{}})");

    SeriesInfo info;
    info.info.name = "Quote \" and \x01";
    info.info.backdrop_path = { "a", "b" };
    info.info.tmdb_id = "1396";
    // Season "2" goes in before "1", yet the expected text lists "1" first: output order doesn't
    // follow insertion. An empty season keeps its key, with [] as its value.
    info.episodes["2"] = {};
    info.episodes["1"].push_back(
        Episode { .id = "e1", .episode_num = -1, .season = 1, .duration = "00:45:00" });
    EXPECT_EQ(write_series_info(info),
        R"({"info":{"name":"Quote \" and \u0001","cover":null,"plot":null,"cast":null,"director":null,)"
        R"("genre":null,"releaseDate":null,"rating":null,"backdrop_path":["a","b"],"youtube_trailer":null,)"
        R"("episode_run_time":null,"tmdb_id":"1396"},"episodes":{"1":[{"id":"e1","episode_num":-1,"title":"",)"
        R"("container_extension":"","season":1,"movie_image":null,"plot":null,"direct_source":null,)"
        R"("duration":"00:45:00"}],"2":[]}})");
}
