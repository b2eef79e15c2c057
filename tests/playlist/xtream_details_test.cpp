/*
 * Checks how a provider's reply about one series or movie becomes a record, how such a record is
 * stored and read back, and how the series_detail and vod_info commands answer from it. The plain
 * tests hand fixture or literal JSON straight to the reading functions. The XtreamDetails tests
 * run the commands against a fake panel and a library holding one Xtream and one M3U playlist,
 * then compare the answer, the requests the panel received and the stored columns. Steps within
 * such a test build on each other: a later call answers from what an earlier one stored.
 */
#include <algorithm>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "data/playlist_store.h"
#include "fakes/command_library.h"
#include "fakes/fake_xtream_server.h"
#include "data/series_info.h"
#include "playlist/xtream_details.h"

namespace vexa::playlist {
namespace {

using nlohmann::json;

TEST(SeriesInfoReply, ReadsSeasonsEpisodesAndDetailLeniently)
{
    test::FakeXtreamServer panel;
    const data::SeriesInfo info = read_series_info_reply(json::parse(panel.fixture_body("get_series_info")));
    EXPECT_EQ(info.info.name, "Criminal Minds");
    EXPECT_EQ(info.info.backdrop_path, (std::vector<std::string> { "http://img.example/b0.jpg", "5" }));
    EXPECT_EQ(info.info.tmdb_id, "4057") << "\"tmdb\": \"null\" falls back to tmdb_id";
    EXPECT_EQ(info.info.youtube_trailer, std::nullopt);

    std::vector<std::string> keys;
    for (const auto& [key, episodes] : info.episodes)
        keys.push_back(key);
    // Seasons are keyed by text and iterate in text order, which is why "10" stands before "2".
    // Code that shows them in number order has to sort them itself.
    EXPECT_EQ(keys, (std::vector<std::string> { "1", "10", "2", "3" }));
    EXPECT_TRUE(info.episodes.at("3").empty()) << "a season that is no list stays, empty";

    const auto& first = info.episodes.at("1");
    // An ASSERT, because the lines below index the first two episodes and would read past the end
    // of a shorter list.
    ASSERT_EQ(first.size(), 2u) << "the episode without an id is skipped";
    EXPECT_EQ(first[0].id, "1001");
    EXPECT_EQ(first[0].movie_image, "http://img.example/e1.jpg") << "from info.still_path";
    EXPECT_EQ(first[1].episode_num, 2) << "\" 2 \" is read";
    EXPECT_EQ(first[1].plot, "The second one.");
    EXPECT_EQ(first[1].duration, "00:42:00");

    // An object season: ordered by member key first, then by episode number.
    const auto& second = info.episodes.at("2");
    ASSERT_EQ(second.size(), 2u);
    EXPECT_EQ(second[0].id, "1201");
    EXPECT_EQ(second[1].id, "1203");
    EXPECT_EQ(second[1].episode_num, 7) << "7.9 truncates";
    EXPECT_EQ(second[0].season, 2) << "from the season key";
    EXPECT_EQ(info.episodes.at("10")[0].container_extension, "mp4");

    // Replies that are not what a series looks like.
    EXPECT_EQ(read_series_info_reply(json::parse("[1,2]")), data::SeriesInfo {});
    // Both members have the wrong container: an array for info and an array of seasons where an
    // object keyed by season belongs. Each falls back to its default without failing the reply,
    // and the episode with id "1" inside is not picked up.
    const data::SeriesInfo array_episodes
        = read_series_info_reply(json::parse(R"({"info":[],"episodes":[[{"id":"1"}]]})"));
    EXPECT_TRUE(array_episodes.episodes.empty());
    EXPECT_EQ(array_episodes.info, data::SeriesDetail {});
}

TEST(SeriesInfoReply, EpisodeOrderAndSeasonNumbersFollowTheKeys)
{
    // No episode here carries a season of its own, so the season numbers below come from the keys.
    // Season "4" has numbers that disagree with the order of its member keys, and season "5" has
    // no numbers.
    const data::SeriesInfo info = read_series_info_reply(json::parse(R"({"episodes":{
        "03":[{"id":"a"}], " 3":[{"id":"b"}], "S3":[{"id":"c"}],
        "4":{"3":{"id":"k3","episode_num":2},"1":{"id":"k1","episode_num":1},"x":{"id":"kx","episode_num":0}},
        "5":{"3":{"id":"e3"},"1":{"id":"e1"},"x":{"id":"ex"}}}})"));
    // The key "03" reads as 3. A leading space or letter makes the key no number, and the season
    // then falls back to 1 without the episode being lost.
    EXPECT_EQ(info.episodes.at("03")[0].season, 3);
    EXPECT_EQ(info.episodes.at(" 3")[0].season, 1);
    EXPECT_EQ(info.episodes.at("S3")[0].season, 1);
    const auto ids = [&](const std::string& key) {
        std::vector<std::string> out;
        for (const auto& e : info.episodes.at(key))
            out.push_back(e.id);
        return out;
    };
    // The episode number decides before the member key: kx has 0, k1 has 1 and k3 has 2, although
    // by key alone the order would be k1, k3, kx.
    EXPECT_EQ(ids("4"), (std::vector<std::string> { "kx", "k1", "k3" }));
    // Without numbers the episodes tie, and the tie keeps the order of the member keys "1", "3",
    // "x". A sort that does not preserve the order of equal elements could break this.
    EXPECT_EQ(ids("5"), (std::vector<std::string> { "e1", "e3", "ex" }));
}

// The stored text goes through a strict reader, unlike a provider's reply: a known field of the
// wrong type makes the whole text unreadable here, where the reply reader would skip or convert
// it.
TEST(SeriesInfoStored, ReadsOnlyTheStoredLayout)
{
    data::SeriesInfo info;
    info.info.name = "Show";
    info.episodes["1"] = { data::Episode { .id = "e1", .episode_num = 1, .title = "One" } };
    info.episodes["10"] = {};
    info.episodes["2"] = { data::Episode { .id = "e2", .season = 2, .plot = "p" } };
    // The whole record is compared, so the empty season "10" and the fields left unset must come
    // back exactly as they went in.
    EXPECT_EQ(data::read_series_info(data::write_series_info(info)), info);

    struct Case {
        std::string text;
        bool readable;
    };
    // Both info and episodes must be there, in either order, and unknown members are passed over.
    // A repeated key, a wrong type in a known field, an episode without an id or text after the
    // end refuses the whole. The array form is accepted too: two elements for the record and nine
    // for an episode, so three or ten are refused, as is null in the episode's second place.
    // Episode numbers reach up to 9223372036854775807, the largest signed 64-bit value; one more
    // is refused.
    const Case cases[] = {
        { R"({"info":{},"episodes":{}})", true },
        { R"({"episodes":{},"info":{},"extra":[1]})", true },
        { R"({"info":{},"episodes":{"1":[{"id":"x","info":{"plot":"nested"}}]}})", true },
        { R"([{"name":"n"},{}])", true },
        { R"({"info":{},"episodes":{"1":[["x",1,"t","mp4",1,null,null,null,null]]}})", true },
        { R"({"info":{}})", false },
        { R"({"episodes":{}})", false },
        { R"({"info":{},"episodes":{"1":[{"id":"x","season":"1"}]}})", false },
        { R"({"info":{},"episodes":{"1":[{"id":"x","episode_num":1.5}]}})", false },
        { R"({"info":{},"episodes":{"1":[{"title":"no id"}]}})", false },
        { R"({"info":{"backdrop_path":null},"episodes":{}})", false },
        { R"({"info":{"name":1},"episodes":{}})", false },
        { R"({"info":{},"info":{},"episodes":{}})", false },
        { R"({"info":{},"episodes":{"1":{}}})", false },
        { R"({"info":{},"episodes":{}} x)", false },
        { R"({"info":{"unknown":{"deep":[1,{"k":null}]}},"episodes":{}})", true },
        { R"({"info":{},"episodes":{"1":[{"id":"x","info":{"a":1,"a":2}}]}})", false },
        { R"({"info":{},"episodes":{"1":[{"id":"x"}],"1":[]}})", false },
        { R"({"info":{},"episodes":[]})", false },
        { R"({"info":"x","episodes":{}})", false },
        { R"({"info":{"backdrop_path":["a",1]},"episodes":{}})", false },
        { R"([{},{},{}])", false },
        { R"({"info":{},"episodes":{"1":["x"]}})", false },
        { R"({"info":{},"episodes":{"1":[["x",1,"t","mp4",1,null,null,null,null,null]]}})", false },
        { R"({"info":{},"episodes":{"1":[["x",null,"t","mp4",1,null,null,null,null]]}})", false },
        { R"({"info":{},"episodes":{"1":[{"id":"x","episode_num":9223372036854775807}]}})", true },
        { R"({"info":{},"episodes":{"1":[{"id":"x","episode_num":9223372036854775808}]}})", false },
    };
    for (const auto& c : cases) {
        // Names the failing text in the output, since the comparison below would show no more than
        // two booleans.
        SCOPED_TRACE(c.text);
        EXPECT_EQ(data::read_series_info(c.text).has_value(), c.readable);
    }
    // The table asks only whether a text is read. This one looks at the values: an episode stored
    // with nothing but its id gets number 0 and season 1.
    const auto defaults = data::read_series_info(R"({"info":{},"episodes":{"1":[{"id":"x"}]}})");
    ASSERT_TRUE(defaults);
    EXPECT_EQ(defaults->episodes.at("1")[0].episode_num, 0);
    EXPECT_EQ(defaults->episodes.at("1")[0].season, 1);
}

TEST(EpisodeAddresses, PreferDirectSourcesThenBuildTheProviderAddress)
{
    // Credentials are path segments: "&", "/", "#" and spaces in them are percent-encoded.
    const XtreamCreds access { "http://h:80", "u v", "p&w/#" };
    struct Case {
        data::Episode episode;
        // False hands episode_address a null credentials pointer, so the address has to come from
        // the episode alone.
        bool xtream;
        std::string address;
    };
    const Case cases[] = {
        { { .id = "7", .container_extension = "mkv" }, true, "http://h:80/series/u%20v/p%26w%2F%23/7.mkv" },
        { { .id = "7" }, true, "http://h:80/series/u%20v/p%26w%2F%23/7.mp4" },
        { { .id = "7", .direct_source = "https://cdn/x.m3u8" }, true, "https://cdn/x.m3u8" },
        { { .id = "7", .direct_source = "HTTP://cdn/x" }, true,
            "http://h:80/series/u%20v/p%26w%2F%23/7.mp4" },
        { { .id = "7", .direct_source = "rtmp://cdn/x" }, true,
            "http://h:80/series/u%20v/p%26w%2F%23/7.mp4" },
        { { .id = "https://own/e.ts" }, true, "https://own/e.ts" },
        { { .id = "http:x", .container_extension = "ts" }, true,
            "http://h:80/series/u%20v/p%26w%2F%23/http:x.ts" },
        { { .id = "http://m3u/e.ts" }, false, "http://m3u/e.ts" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        EXPECT_EQ(episode_address(c.episode, c.xtream ? &access : nullptr), c.address);
    }
}

TEST(VodInfoReply, TakesEveryFieldWithItsFallback)
{
    test::FakeXtreamServer panel;
    const VodInfo info = read_vod_info_reply(json::parse(panel.fixture_body("get_vod_info")));
    // Comparing the dumped text fixes the order of the members as well as their values. The raw
    // strings need the x delimiter because the title ends in a parenthesis followed by a quote,
    // which would close a plain raw string early.
    EXPECT_EQ(vod_info_json(info).dump(),
        R"x({"name":"The Matrix (1999)","movie_image":"http://img.example/m.jpg","plot":"A hacker learns the truth.",)x"
        R"x("cast":"Keanu Reeves, Carrie-Anne Moss","director":"Lana Wachowski","genre":"Action / Sci-Fi",)x"
        R"x("release_date":"1999-03-30","rating":"7.5","youtube_trailer":"vKQi3bBA1y8",)x"
        R"x("backdrop":"http://img.example/backdrop.jpg","duration":"02:16:00","tmdb_id":"603","imdb_id":"tt0133093",)x"
        R"x("video_codec":"h264","audio_codec":"aac","width":1920,"height":1080,"container_extension":"mkv"})x");

    // An empty array in place of info counts as no details. The name and the extension are then
    // taken from movie_data, text fields stay unset and the width is 0.
    const VodInfo bare = read_vod_info_reply(
        json::parse(R"({"info":[],"movie_data":{"name":"Only","container_extension":"avi"}})"));
    EXPECT_EQ(bare.name, "Only");
    EXPECT_EQ(bare.container_extension, "avi");
    EXPECT_EQ(bare.plot, std::nullopt);
    EXPECT_EQ(bare.width, 0);
    // A backdrop_path given as plain text instead of a list is accepted, and its surrounding
    // blanks are kept.
    EXPECT_EQ(read_vod_info_reply(json::parse(R"({"info":{"backdrop_path":"  http://b  "}})")).backdrop,
        "  http://b  ");
}

TEST(DetailReplies, LengthsGivenInSecondsOnlyReadAsThePanelsClock)
{
    // The two lambdas wrap the same info object in a movie reply and in a series reply, so one
    // table holds both readers to the same rule.
    const auto vod = [](const std::string& info) {
        return read_vod_info_reply(json::parse(R"({"info":)" + info + "}")).duration;
    };
    const auto episode = [](const std::string& info) {
        const auto reply = read_series_info_reply(
            json::parse(R"({"episodes":{"1":[{"id":"7","episode_num":1,"info":)" + info + "}]}}"));
        return reply.episodes.at("1").at(0).duration;
    };
    // A duration text that is not empty wins over the seconds, whatever they say. Otherwise the
    // seconds are split: 8160 is 2 × 3600 + 16 × 60, giving 02:16:00, and 301 is 5 × 60 + 1,
    // giving 00:05:01. Hours do not wrap into days, so 360000 gives 100:00:00. Zero or text that
    // is no number leaves the duration unset.
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        { R"({"duration":"02:16:00","duration_secs":1})", "02:16:00" },
        { R"({"duration_secs":8160})", "02:16:00" },
        { R"({"duration_secs":"2520"})", "00:42:00" },
        { R"({"duration":"","duration_secs":301})", "00:05:01" },
        { R"({"duration_secs":360000})", "100:00:00" },
        { R"({"duration_secs":0})", std::nullopt },
        { R"({"duration_secs":"soon"})", std::nullopt },
        { R"({"duration":"","duration_secs":"null"})", std::nullopt },
        { R"({})", std::nullopt },
    };
    for (const auto& [info, expected] : cases) {
        EXPECT_EQ(vod(info), expected) << info;
        EXPECT_EQ(episode(info), expected) << info;
    }
}

// The detail commands against a fake panel.
class XtreamDetails : public ::testing::Test {
protected:
    // Runs after the members below are built, so the panel, the library and m3u_episodes are ready
    // to use. The playlists go in first because the series and movie rows need their ids.
    XtreamDetails()
    {
        data::NewPlaylist m3u;
        m3u.name = "M3U";
        m3u.url = "http://h/list.m3u";
        xtream_id = test::add_xtream_playlist(*lib.database().writer, panel);
        m3u_id = lib.database().writer->with_lock(
            [&](data::Connection& db) { return data::insert_playlist(db, m3u).value(); });
        const std::string x = std::to_string(xtream_id), m = std::to_string(m3u_id);
        // Series 1 belongs to the Xtream playlist and has no stored episodes, so its first detail
        // call must ask the panel. Series 2 belongs to the M3U playlist and comes with its
        // episodes. The JSON can be joined into the statement because it holds no single quote.
        lib.exec("INSERT INTO series (id, playlist_id, series_id, name) VALUES (1, " + x
            + ", '3', 'Criminal Minds');"
              "INSERT INTO series (id, playlist_id, series_id, name, raw_episodes_json, episode_count) "
              "VALUES (2, "
            + m + ", 'Show', 'Show', '" + m3u_episodes
            + "', 1);"
              "INSERT INTO vod (id, playlist_id, stream_id, name, stream_url) VALUES (1, "
            + x + ", '303099', 'The Matrix', 'u'), (2, " + m + ", '', 'Film', 'u2');");
    }

    // With refresh false, stored episodes are enough for an answer. With true the provider is
    // asked again even when episodes are stored.
    json detail(std::int64_t id, bool refresh)
    {
        return lib.ok("series_detail", { { "id", id }, { "refresh", refresh } });
    }

    // The episode's id is its own stream address, so its entry in the answer's urls maps that
    // address to itself.
    const std::string m3u_episodes
        = R"({"info":{"name":"Show"},"episodes":{"1":[{"id":"http://h/series/1.mkv"}]}})";
    test::FakeXtreamServer panel;
    test::CommandLibrary lib;
    std::int64_t xtream_id = 0;
    std::int64_t m3u_id = 0;
};

TEST_F(XtreamDetails, SeriesDetailFetchesOnceStoresAndRefreshes)
{
    const json first = detail(1, false);
    EXPECT_EQ(first["episodesError"], nullptr);
    EXPECT_EQ(first["series"]["episodeCount"], 0) << "the row as read before the fetch";
    // The stored text is left out of the row, since the answer already carries the same episodes
    // under info.
    EXPECT_FALSE(first["series"].contains("rawEpisodesJson"));
    EXPECT_EQ(first["info"]["info"]["name"], "Criminal Minds");
    // This address is built from the panel's origin and the account. Episode 1100 below is
    // answered with an address on another host, so the two lines cover both ways to an address.
    EXPECT_EQ(first["urls"]["1001"], panel.origin() + "/series/user/pass/1001.mkv");
    EXPECT_EQ(first["urls"]["1100"], "https://cdn.example/ep1100.m3u8");
    EXPECT_EQ(panel.requests_for_action("get_series_info").size(), 1u);
    EXPECT_EQ(panel.requests_for_action("get_series_info")[0].param("series_id"), "3");
    // The count is written together with the fetched episodes. The later steps use it to tell
    // whether a refresh has touched the row.
    EXPECT_EQ(lib.query_int("SELECT episode_count FROM series WHERE id=1"), 6);

    // Stored now: answered from the library without a request.
    const json second = detail(1, false);
    EXPECT_EQ(panel.requests_for_action("get_series_info").size(), 1u);
    EXPECT_EQ(second["info"], first["info"]);
    EXPECT_EQ(second["series"]["episodeCount"], 6);

    // A refresh that the provider fails answers the empty record and keeps what is stored.
    panel.answer("get_series_info", test::FakeReply::text("<html>down</html>"));
    const json failed = detail(1, true);
    EXPECT_EQ(failed["episodesError"], "Unexpected response from the server");
    EXPECT_EQ(failed["info"]["episodes"], json::object());
    EXPECT_EQ(failed["urls"], json::object());
    EXPECT_EQ(lib.query_int("SELECT episode_count FROM series WHERE id=1"), 6);
    // Reading once more without a refresh shows that the failed one left the stored episodes
    // themselves alone, which the count by itself would not prove.
    EXPECT_EQ(detail(1, false)["info"], first["info"]);

    // A refresh that gives no episode answers it and stores nothing.
    panel.answer("get_series_info", test::FakeReply::json(R"({"info":{"name":"Renamed"},"episodes":{}})"));
    const json empty = detail(1, true);
    EXPECT_EQ(empty["episodesError"], nullptr);
    EXPECT_EQ(empty["info"]["info"]["name"], "Renamed");
    EXPECT_EQ(lib.query_int("SELECT episode_count FROM series WHERE id=1"), 6);

    // An account the provider refuses reads as that refusal.
    panel.answer("get_series_info", test::FakeReply::json(R"({"user_info":{"status":"Banned"}})"));
    EXPECT_EQ(
        detail(1, true)["episodesError"], "Your playlist account is banned. Contact your playlist provider.");
}

// A series whose reply holds a title cut between the halves of an emoji and numbers beyond a
// double answers its episodes: the title with U+FFFD, an episode whose id is such a number
// left out alone, one whose number is such a number numbered 0.
TEST_F(XtreamDetails, SeriesDetailReadsPastValuesNoParserTakes)
{
    // Raw strings keep the backslashes, so the broken escapes reach the reader as JSON escapes and
    // are not turned into characters by the C++ compiler.
    panel.answer("get_series_info",
        test::FakeReply::json(R"({"info":{"name":"Cut \ud83d","rating":1e400},"episodes":{"1":[)"
                              R"({"id":"11","title":"Pilot \udc00","episode_num":1},)"
                              R"({"id":1e400,"title":"Huge id","episode_num":2},)"
                              R"({"id":"13","title":"Huge number","episode_num":-1e999}]}})"));
    const json answer = detail(1, true);
    EXPECT_EQ(answer["episodesError"], nullptr);
    EXPECT_EQ(answer["info"]["info"]["name"], "Cut \uFFFD");
    // A number beyond a double in an optional field leaves that field unset and the rest of info
    // readable.
    EXPECT_EQ(answer["info"]["info"]["rating"], nullptr);
    const json& episodes = answer["info"]["episodes"]["1"];
    ASSERT_EQ(episodes.size(), 2u);
    // Episode 13 comes first although it was sent last: its unreadable number became 0, which
    // sorts before the 1 of the pilot.
    EXPECT_EQ(episodes[0]["id"], "13");
    EXPECT_EQ(episodes[0]["episode_num"], 0);
    EXPECT_EQ(episodes[1]["title"], "Pilot \uFFFD");
    EXPECT_EQ(answer["urls"].size(), 2u);
    EXPECT_EQ(lib.query_int("SELECT episode_count FROM series WHERE id=1"), 2);
}

TEST_F(XtreamDetails, SeriesDetailOfM3uSeriesAndFailures)
{
    const json stored = detail(2, false);
    EXPECT_EQ(stored["episodesError"], nullptr);
    EXPECT_EQ(stored["urls"]["http://h/series/1.mkv"], "http://h/series/1.mkv");

    // An M3U series has no provider to ask again, so a refresh answers an error with an empty
    // record. The stored episodes stay, as the count in the row shows.
    const json refreshed = detail(2, true);
    EXPECT_EQ(refreshed["episodesError"], "No episode information available");
    EXPECT_EQ(refreshed["info"]["episodes"], json::object());
    EXPECT_EQ(lib.query_int("SELECT episode_count FROM series WHERE id=2"), 1);

    EXPECT_EQ(lib.fails("series_detail", { { "id", 99 }, { "refresh", false } }), "no such series");
    // Series 1 has nothing stored, so its detail call depends on the server address. Without one
    // the command fails as a whole and does not answer with an episodesError.
    lib.exec("UPDATE playlists SET xtream_server=NULL WHERE id=" + std::to_string(xtream_id));
    EXPECT_EQ(lib.fails("series_detail", { { "id", 1 }, { "refresh", false } }), "not an Xtream playlist");
    EXPECT_TRUE(panel.requests_for_action("get_series_info").empty());
}

// What a test reads of a long series_detail answer, gathered while parsing it: a document of
// it would cost more than the command itself.
struct AnswerOutline {
    std::vector<std::string> keys; // the top-level keys in order
    std::size_t seasons = 0;
    std::size_t episodes = 0;
    // Keyed by episode id. A key that came twice in the answer would count once here, with the
    // later address.
    std::map<std::string, std::string> urls;
};

AnswerOutline outline_of(const std::string& text)
{
    struct Walk : nlohmann::json_sax<json> {
        AnswerOutline out;
        // The key under which each open container sits ("" for the answer and in arrays).
        std::vector<std::string> path;
        // The last key read, kept until the value or container that belongs to it arrives.
        std::string member;

        // Tells whether the parser stands directly inside the container reached by these keys. The
        // path has one more entry than the keys, the "" of the answer itself: inside urls it is
        // "", "urls", which matches in({ "urls" }). The size is checked first, so begin() + 1 is
        // never taken on an empty path.
        bool in(std::initializer_list<std::string_view> keys) const
        {
            return path.size() == keys.size() + 1 && std::equal(keys.begin(), keys.end(), path.begin() + 1);
        }
        // Returning true lets the parser go on. The values of these kinds are of no interest to
        // the outline.
        bool null() override { return true; }
        bool boolean(bool) override { return true; }
        bool number_integer(number_integer_t) override { return true; }
        bool number_unsigned(number_unsigned_t) override { return true; }
        bool number_float(number_float_t, const string_t&) override { return true; }
        bool string(string_t& value) override
        {
            if (in({ "urls" }))
                out.urls[member] = value;
            return true;
        }
        bool binary(binary_t&) override { return true; }
        bool start_object(std::size_t) override { return open(); }
        bool start_array(std::size_t) override { return open(); }
        // Looks at the path before adding to it, so the path still names the parent. With "",
        // "info", "episodes" the container being opened is a season; with a season key as fourth
        // entry it is an episode. Comparing path[3] with itself accepts whatever season it is, and
        // the size check before it keeps the index in range.
        bool open()
        {
            if (in({ "info", "episodes" }))
                ++out.seasons;
            else if (path.size() == 4 && in({ "info", "episodes", path[3] }))
                ++out.episodes;
            // Taking the key leaves member empty, so containers that follow in an array are filed
            // under "" and not under a stale key.
            path.push_back(std::exchange(member, {}));
            return true;
        }
        bool key(string_t& name) override
        {
            // A path of one entry means the parser is directly inside the answer object, so this
            // is one of its top-level keys.
            if (path.size() == 1)
                out.keys.push_back(name);
            member = name;
            return true;
        }
        bool end_object() override { return close(); }
        bool end_array() override { return close(); }
        bool close()
        {
            path.pop_back();
            return true;
        }
        bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override
        {
            return false;
        }
    } walk;
    // A syntax error makes sax_parse return false and fails the test here. What was gathered up to
    // that point is still returned.
    EXPECT_TRUE(json::sax_parse(text, &walk));
    return walk.out;
}

// A hostile provider's series of 400,000 episodes answers from the library within seconds;
// a map of addresses or seasons kept in order by searching it took minutes. The answer keeps its
// shape: the four keys in order, the stored layout, one address per id (the later one wins).
TEST_F(XtreamDetails, SeriesDetailOfAVeryLongSeriesAnswersEveryEpisode)
{
    constexpr int EPISODES = 400'000;
    constexpr int PER_SEASON = 20;
    std::string stored = R"({"info":{"name":"Long"},"episodes":{)";
    // Every twentieth episode closes the season before it and opens the next: i = 0 writes "0":[
    // and i = 20 writes ],"1":[ while the others add a comma. The keys run from "0" to "19999".
    for (int i = 0; i < EPISODES; ++i) {
        if (i % PER_SEASON == 0)
            stored += (i > 0 ? "]," : "") + ("\"" + std::to_string(i / PER_SEASON) + "\":[");
        else
            stored += ',';
        // The last episode repeats the first one's id, with another extension.
        const int id = i == EPISODES - 1 ? 0 : i;
        stored += R"({"id":")" + std::to_string(id) + R"(","container_extension":")"
            + (i == EPISODES - 1 ? "mkv" : "mp4") + "\"}";
    }
    stored += "]}}";
    lib.exec("UPDATE series SET raw_episodes_json='" + stored + "' WHERE id=1");

    const test::RecordedAnswer answer = lib.call("series_detail", { { "id", 1 }, { "refresh", false } });
    ASSERT_TRUE(answer.ok) << answer.text();
    AnswerOutline outline = outline_of(answer.json_text);
    EXPECT_EQ(outline.keys, (std::vector<std::string> { "series", "info", "urls", "episodesError" }));
    EXPECT_TRUE(panel.requests_for_action("get_series_info").empty());
    EXPECT_EQ(outline.seasons, static_cast<std::size_t>(EPISODES / PER_SEASON));
    EXPECT_EQ(outline.episodes, static_cast<std::size_t>(EPISODES));
    // One address fewer than episodes, because the last episode shares the id 0 with the first.
    EXPECT_EQ(outline.urls.size(), static_cast<std::size_t>(EPISODES - 1));
    // The first episode alone would have given 0.mp4, so the mkv shows that the repeated id took
    // the later address.
    EXPECT_EQ(outline.urls["0"], panel.origin() + "/series/user/pass/0.mkv");
    EXPECT_EQ(outline.urls["399998"], panel.origin() + "/series/user/pass/399998.mp4");
}

TEST_F(XtreamDetails, VodInfoAnswersDetailsOrNull)
{
    const json info = lib.ok("vod_info", { { "id", 1 } });
    EXPECT_EQ(info["name"], "The Matrix (1999)");
    EXPECT_EQ(info["width"], 1920);
    ASSERT_EQ(panel.requests_for_action("get_vod_info").size(), 1u);
    EXPECT_EQ(panel.requests_for_action("get_vod_info")[0].param("vod_id"), "303099");

    EXPECT_EQ(lib.ok("vod_info", { { "id", 2 } }), nullptr) << "a movie of an M3U playlist";
    EXPECT_EQ(panel.requests_for_action("get_vod_info").size(), 1u);
    // A failing server and a refused account both answer null, as a movie without details does. An
    // unknown row id is the case that fails the command.
    panel.answer("get_vod_info", test::FakeReply::text("error", 500));
    EXPECT_EQ(lib.ok("vod_info", { { "id", 1 } }), nullptr);
    panel.answer("get_vod_info", test::FakeReply::json(R"({"user_info":{"status":"Disabled"}})"));
    EXPECT_EQ(lib.ok("vod_info", { { "id", 1 } }), nullptr);
    EXPECT_EQ(lib.fails("vod_info", { { "id", 99 } }), "no such movie");
}

} // namespace
} // namespace vexa::playlist
