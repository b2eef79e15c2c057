#include <string>

#include <gtest/gtest.h>

#include "playlist/xtream_catalogue.h"

namespace vexa::playlist {
namespace {

const XtreamCreds CREDS { "http://h:8080", "u", "p" };
const CategoryNames LIVE_NAMES { { "1", "News" } };

std::vector<ChannelRow> live(const std::string& body)
{
    auto rows = read_live_streams(body, CREDS, LIVE_NAMES);
    EXPECT_TRUE(rows) << body;
    return rows ? *rows : std::vector<ChannelRow> {};
}

TEST(XtreamLists, BodiesThatAreNoListOrNoJson)
{
    EXPECT_EQ(live("\xEF\xBB\xBF [{\"stream_id\":1}] \n").size(), 1u);
    EXPECT_TRUE(live(R"({"user_info":{"auth":0}})").empty());
    EXPECT_TRUE(live(R"("text")").empty());
    EXPECT_TRUE(live("null").empty());
    EXPECT_TRUE(live("[]").empty());
    for (const char* broken : { "<html><body>Error</body></html>", "[{\"stream_id\":1},{\"stream_", "",
             "[{\"stream_id\":1}] x", "{\"a\":" }) {
        SCOPED_TRACE(broken);
        const auto rows = read_live_streams(broken, CREDS, LIVE_NAMES);
        ASSERT_FALSE(rows);
        EXPECT_EQ(rows.error().kind, XtreamError::Kind::Unexpected);
    }
    // Stray bytes that are not UTF-8 cost nothing but themselves.
    const auto repaired = live("[{\"stream_id\":1,\"name\":\"Caf\xE9\"}]");
    ASSERT_EQ(repaired.size(), 1u);
    EXPECT_EQ(repaired[0].name, "Caf\uFFFD");
}

TEST(XtreamLists, LiveRecordsBecomeChannelRows)
{
    const auto rows = live(R"([
        {"num":"12","name":"One","stream_id":" 11 ","stream_icon":"http://i/1.png","epg_channel_id":"one.uk",
         "category_id":"1","tv_archive":"1","tv_archive_duration":"3.9","extra":{"a":[1,2]}},
        {"num":0,"stream_id":12,"category_id":"9","tv_archive":true,"tv_archive_duration":-2},
        {"stream_id":null,"name":"no id"},
        {"name":"no key"},
        {"stream_id":13,"name":"twice","name":"again"},
        "a string", 5, ["13", "array"],
        {"stream_id":14,"tv_archive":false,"num":""}
    ])");
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0],
        (ChannelRow { .stream_id = "11",
            .name = "One",
            .logo_url = "http://i/1.png",
            .stream_url = "http://h:8080/live/u/p/11.ts",
            .group_name = "News",
            .tvg_id = "one.uk",
            .tvg_chno = 12,
            .catchup = "xc",
            .catchup_days = 3 }));
    EXPECT_EQ(rows[1].name, "");
    EXPECT_EQ(rows[1].group_name, std::nullopt);
    EXPECT_EQ(rows[1].catchup, "xc");
    EXPECT_EQ(rows[1].catchup_days, -2);
    EXPECT_EQ(rows[1].tvg_chno, std::nullopt);
    EXPECT_EQ(rows[2].stream_id, "14");
    EXPECT_EQ(rows[2].catchup, std::nullopt);
}

TEST(XtreamLists, MovieAndSeriesRecordsWithTheirAliases)
{
    const auto movies = read_vod_streams(R"([
        {"stream_id":501,"name":"A","rating":7.5,"genre":"Own","category_id":"9","tmdb":"603"},
        {"stream_id":" 501 ","container_extension":"","rating":"7.50","releasedate":"2001","tmdb_id":"+603"},
        {"stream_id":501.0,"container_extension":"null","rating":8,"category_id":"2","tmdb":0},
        {"stream_id":502,"release_date":"x","releasedate":"y"},
        {"stream_id":503,"container_extension":"mkv","tmdb":"tt603"}
    ])",
        CREDS, CategoryNames { { "2", "Drama" } });
    ASSERT_TRUE(movies);
    ASSERT_EQ(movies->size(), 4u) << "two names of the release date in one record drop it";
    const auto& m = *movies;
    EXPECT_EQ(m[0].stream_url, "http://h:8080/movie/u/p/501.mp4");
    EXPECT_EQ(m[0].rating, "7.5");
    EXPECT_EQ(m[0].genre, "Own");
    EXPECT_EQ(m[0].tmdb, "603");
    EXPECT_EQ(m[1].stream_url, "http://h:8080/movie/u/p/501.mp4");
    EXPECT_EQ(m[1].rating, "7.50");
    EXPECT_EQ(m[1].release_date, "2001");
    EXPECT_EQ(m[1].tmdb, "+603");
    EXPECT_EQ(m[2].stream_url, "http://h:8080/movie/u/p/501.0.mp4");
    EXPECT_EQ(m[2].rating, "8");
    EXPECT_EQ(m[2].genre, "Drama");
    EXPECT_EQ(m[2].tmdb, std::nullopt);
    EXPECT_EQ(m[3].stream_url, "http://h:8080/movie/u/p/503.mkv");
    EXPECT_EQ(m[3].tmdb, std::nullopt);

    const auto series = read_series_list(
        R"([{"series_id":3,"name":"Show","cover":"c","backdrop_path":["b"],"category_id":null,"genre":"Crime",
             "tmdb_id":"1396"},{"series_id":"","name":"no id"}])",
        CREDS, {});
    ASSERT_TRUE(series);
    ASSERT_EQ(series->size(), 1u);
    EXPECT_EQ((*series)[0],
        (SeriesRow { .series_id = "3", .name = "Show", .cover_url = "c", .genre = "Crime", .tmdb = "1396" }));
}

} // namespace
} // namespace vexa::playlist
