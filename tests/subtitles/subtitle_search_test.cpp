// The search: the query pairs of each attempt, the order of attempts, the reading of hits, the
// ids taken from the library, and the ranking for the video that plays.
#include <gtest/gtest.h>

#include "data/series_info.h"
#include "meta/library/stored_match.h"
#include "subtitles/subtitle_search.h"
#include "subtitles_fixture.h"

namespace vexa::subtitles {
namespace {

using nlohmann::json;
using test::FakeReply;

// Joins the pairs in the order given and without URL encoding, so spaces and accents stay readable
// in the expected text. The fixture tests further down see the encoded form, with "+" for a space.
std::string joined(const QueryPairs& pairs)
{
    std::string out;
    for (const auto& [name, value] : pairs)
        out += (out.empty() ? "" : "&") + name + "=" + value;
    return out;
}

// Pins the attempts and their order, an id before the title, as well as the pairs within each
// attempt, which are sorted by name.
TEST(SubtitleSearchQueries, PairsAreSortedAndExact)
{
    struct Case {
        SearchItem item;
        std::vector<std::string> queries;
    };
    // The language is trimmed and lower-cased, and stays as an empty value when there is none. A
    // year goes with a film's title attempt, but not with an id or an episode. Season 0 is left
    // out while its episode is kept. Titles are lower-cased beyond ASCII too. Two letters after
    // trimming are too few, so "Up" adds no title attempt and " Up " without an id gives no
    // queries at all; three, as in "Ñoé", are enough.
    const Case cases[] = {
        { { .tmdb = 603, .title = "The Matrix", .year = 1999, .language = " pt-BR " },
            { "ai_translated=exclude&languages=pt-br&machine_translated=exclude&order_by=points&"
              "order_direction=desc&tmdb_id=603&type=movie",
                "ai_translated=exclude&languages=pt-br&machine_translated=exclude&order_by=points&"
                "order_direction=desc&query=the matrix&type=movie&year=1999" } },
        { { .episode_search = true, .imdb = 42, .title = "Up", .season = 2, .episode = 5, .language = "en" },
            { "ai_translated=exclude&episode_number=5&languages=en&machine_translated=exclude&order_by="
              "points&"
              "order_direction=desc&parent_imdb_id=42&season_number=2&type=episode" } },
        { { .episode_search = true,
              .tmdb = 7,
              .title = "Ça Ira",
              .year = 2001,
              .season = 0,
              .episode = 5,
              .language = "" },
            { "ai_translated=exclude&episode_number=5&languages=&machine_translated=exclude&order_by=points&"
              "order_direction=desc&parent_tmdb_id=7&type=episode",
                "ai_translated=exclude&episode_number=5&languages=&machine_translated=exclude&order_by="
                "points&"
                "order_direction=desc&query=ça ira&type=episode" } },
        { { .title = " Up ", .language = "en" }, {} },
        { { .title = "Ñoé", .language = "en" },
            { "ai_translated=exclude&languages=en&machine_translated=exclude&order_by=points&order_direction="
              "desc&"
              "query=ñoé&type=movie" } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.item.title);
        std::vector<std::string> queries;
        for (const auto& pairs : search_queries(c.item))
            queries.push_back(joined(pairs));
        EXPECT_EQ(queries, c.queries);
    }
}

TEST(SubtitleSearchIds, DigitsAndYears)
{
    // Digits are collected from the whole text, so "12a34" reads as 1234. Zero counts as no id.
    // The largest 64-bit value is accepted and the next one gives none instead of wrapping;
    // leading zeros do not count towards that limit, as the 24-digit 7 shows.
    const std::pair<std::optional<std::string>, std::optional<std::uint64_t>> ids[] = {
        { "tt042", 42 },
        { "12a34", 1234 },
        { "tt", std::nullopt },
        { "0", std::nullopt },
        { "", std::nullopt },
        { std::nullopt, std::nullopt },
        { "18446744073709551615", 18446744073709551615ull },
        { "18446744073709551616", std::nullopt },
        { "000000000000000000000007", 7 },
    };
    for (const auto& [text, id] : ids)
        EXPECT_EQ(digits_to_id(text), id) << text.value_or("(none)");
    // The year is read from the first four characters, so a date that begins with the day gives
    // none. 1899 and 2101 fall outside the accepted range, 2100 is still inside.
    const std::pair<std::string, std::optional<std::uint16_t>> years[] = {
        { "2014-05-01", 2014 },
        { "1899-12-31", std::nullopt },
        { "14-05-2014", std::nullopt },
        { "2101", std::nullopt },
        { "2100", 2100 },
        { "190", std::nullopt },
    };
    for (const auto& [date, year] : years)
        EXPECT_EQ(date_year(date), year) << date;
}

// A field of the wrong type falls back to its default instead of failing the reply, and an entry
// without a usable file id is dropped. Five entries go in and two come out.
TEST(SubtitleSearchResults, ReadsHitsLeniently)
{
    // The first entry has no positive whole file id. The second skips the file without an id and
    // takes 7. Its blank release, zero rating and season 0 become null, "hd":1 is no boolean and
    // reads as false, and 4294967298 keeps its low 32 bits: 4294967298 - 4294967296 = 2. In the
    // third, an uploader that is no object and a negative season become null.
    const json data = json::parse(R"([
        {"attributes":{"files":[{"file_id":0},{"file_id":-1},{"file_id":2.5}]}},
        {"attributes":{"files":[{"file_name":"first"},{"file_id":7,"file_name":"Second.srt"}],
            "language":"en","release":"   ","download_count":-3,"ratings":0,"fps":23.976,"from_trusted":true,
            "hd":1,"uploader":{"name":"Ann"},"feature_details":{"season_number":0,"episode_number":4294967298},
            "points":1.5,"matched_by":"moviehash","ai_translated":true}},
        {"attributes":{"files":[{"file_id":9}],"uploader":"Ann","feature_details":{"season_number":-1}}},
        {"attributes":{"files":"nope"}},
        5
    ])");
    const auto hits = parse_search_results(data);
    ASSERT_EQ(hits.size(), 2u);
    // Converted to plain json, so this compares values whatever the order of the keys. The dump of
    // the second hit below is what pins the order.
    EXPECT_EQ(
        json(subtitle_hit_json(hits[0])), json::parse(R"({"fileId":7,"fileName":"Second.srt","language":"en",
        "release":null,"downloads":-3,"rating":null,"fps":23.976,"hearingImpaired":false,"trusted":true,"hd":false,
        "foreignPartsOnly":false,"uploader":"Ann","season":null,"episode":2})"));
    // These three serve the ranking and are not part of the JSON, so they are read from the
    // struct. The points of 1.5 are no whole number and count as 0; a hit marked ai_translated
    // counts as machine translated.
    EXPECT_EQ(hits[0].points, 0);
    EXPECT_EQ(hits[0].matched_by, "moviehash");
    EXPECT_TRUE(hits[0].machine_translated);
    EXPECT_EQ(subtitle_hit_json(hits[1]).dump(),
        R"({"fileId":9,"fileName":null,"language":"","release":null,"downloads":0,"rating":null,"fps":null,)"
        R"("hearingImpaired":false,"trusted":false,"hd":false,"foreignPartsOnly":false,"uploader":null,)"
        R"("season":null,"episode":null})");

    // The recorded answers read whole.
    const auto recorded = test::FakeOpenSubtitles::fixture("search_imdb_770828_de.json");
    // No entry of a real answer is lost to the lenient reading.
    EXPECT_EQ(parse_search_results(recorded["data"]).size(), recorded["data"].size());
}

// Pins the ten parts of the key, where larger is better and earlier parts weigh more: kind, year,
// hash match, episode match, fit to the video, points, trusted, not machine translated, rating,
// new downloads.
TEST(SubtitleRanking, TheComponents)
{
    const SearchItem episode {
        .episode_search = true, .season = 1, .episode = 2, .fps = 25.0, .height = 1080
    };
    struct Case {
        SubtitleHit hit;
        SearchItem item;
        RankKey key;
    };
    // "MovieHash" earns nothing, since the comparison is case-sensitive. The fit falls from 10000
    // for equal frame rates to -11000 for 29.97 against 25. A rating is multiplied by 100 and cut,
    // so 7.999 gives 799, and 1e300 is held at the largest integer. A hit and an item that both
    // lack season and episode count as the same episode. For an episode search the first part
    // needs the kind and the episode together; for a film, the year counts only when the kind
    // fits.
    const Case cases[] = {
        { { .rating = 8.75,
              .fps = 25.0,
              .season = 1,
              .episode = 2,
              .points = 7,
              .new_downloads = 3,
              .matched_by = "moviehash" },
            episode, { 0, 0, 1, 1, 10000, 7, 0, 1, 875, 3 } },
        { { .release = "Movie.2019.1080p.WEB",
              .fps = 24.5,
              .trusted = true,
              .season = 1,
              .episode = 3,
              .matched_by = "MovieHash",
              .machine_translated = true },
            episode, { 0, 0, 0, 0, 8500, 0, 1, 0, 0, 0 } },
        { { .release = "movie.720p", .fps = 24.0 }, episode, { 0, 0, 0, 0, 1000, 0, 0, 1, 0, 0 } },
        { { .release = "MOVIE.1080P", .fps = 23.976 }, episode, { 0, 0, 0, 0, 3000, 0, 0, 1, 0, 0 } },
        { { .release = "x.1080p.2160p", .fps = 29.97 }, episode, { 0, 0, 0, 0, -11000, 0, 0, 1, 0, 0 } },
        { { .release = "no label", .rating = 7.999 }, episode, { 0, 0, 0, 0, 0, 0, 0, 1, 799, 0 } },
        { { .release = "x.1080p", .rating = 8.001, .fps = 25.0 }, { .fps = 4.0, .height = 1088 },
            { 0, 0, 0, 0, 500, 0, 0, 1, 800, 0 } },
        { { .release = "x.1080p", .rating = 1e300, .season = 1, .episode = 2 }, { .fps = 25.0, .height = 0 },
            { 0, 0, 0, 0, 0, 0, 0, 1, std::numeric_limits<std::int64_t>::max(), 0 } },
        { {}, { .episode_search = true }, { 0, 0, 0, 1, 0, 0, 0, 1, 0, 0 } },
        { { .kind = HitKind::Movie, .year = 2013 }, { .year = 2013 }, { 1, 1, 0, 0, 0, 0, 0, 1, 0, 0 } },
        { { .kind = HitKind::Movie, .year = 2012 }, { .year = 2013 }, { 1, 0, 0, 0, 0, 0, 0, 1, 0, 0 } },
        { { .kind = HitKind::Episode, .year = 2013 }, { .year = 2013 }, { 0, 0, 0, 0, 0, 0, 0, 1, 0, 0 } },
        { { .season = 1, .episode = 2, .kind = HitKind::Episode, .year = 2013 }, episode,
            { 1, 0, 0, 1, 0, 0, 0, 1, 0, 0 } },
        { { .season = 1, .episode = 3, .kind = HitKind::Episode }, episode,
            { 0, 0, 0, 0, 0, 0, 0, 1, 0, 0 } },
        { { .season = 1, .episode = 2, .kind = HitKind::Movie }, episode, { 0, 0, 0, 1, 0, 0, 0, 1, 0, 0 } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.hit.release.value_or("(no release)"));
        EXPECT_EQ(subtitle_rank_key(c.hit, c.item), c.key);
    }
}

// Checks the effect of the key's order on whole lists, where a weaker hit often has more points or
// trust than the one that must win.
TEST(SubtitleRanking, HitsOfTheKindSearchedComeFirst)
{
    // The defaults keep film rows short. What is not set here, such as the rating and the release,
    // is equal for all the hits, so it cannot decide an order by accident.
    const auto hit = [](std::int64_t id, HitKind kind, std::optional<std::uint16_t> year, std::int64_t points,
                         bool trusted = false, std::optional<std::uint32_t> season = std::nullopt,
                         std::optional<std::uint32_t> episode = std::nullopt) {
        return SubtitleHit { .file_id = id,
            .trusted = trusted,
            .season = season,
            .episode = episode,
            .points = points,
            .kind = kind,
            .year = year };
    };
    struct Case {
        std::string label;
        SearchItem item;
        std::vector<SubtitleHit> hits;
        std::vector<std::int64_t> order;
    };
    // In the second case a hit of another kind goes last despite its matching year and 9 points,
    // because the year is not counted for it. In the fourth, the film and the wrong episode both
    // fail on kind and episode, so 50 points beat 40.
    const Case cases[] = {
        { "an episode that shares the film's title, with more points and trust, goes last", { .year = 2013 },
            { hit(1, HitKind::Episode, 2006, 50, true, 1, 7), hit(2, HitKind::Movie, 2013, 3),
                hit(3, HitKind::Movie, 2013, 5) },
            { 3, 2, 1 } },
        { "the film of the year searched before another film of the title", { .year = 2013 },
            { hit(1, HitKind::Movie, 1978, 9, true), hit(2, HitKind::Movie, 2013, 1),
                hit(3, HitKind::Other, 2013, 9) },
            { 2, 1, 3 } },
        { "without a year, points decide among the films", {},
            { hit(1, HitKind::Movie, 1978, 1), hit(2, HitKind::Movie, 2013, 9) }, { 2, 1 } },
        { "the very episode before a film and another episode",
            { .episode_search = true, .season = 1, .episode = 7 },
            { hit(1, HitKind::Movie, 2013, 50, true), hit(2, HitKind::Episode, 2006, 40, false, 1, 6),
                hit(3, HitKind::Episode, 2006, 1, false, 1, 7) },
            { 3, 1, 2 } },
        { "a reply that names no kind keeps the service's order by points", { .year = 2013 },
            { hit(1, HitKind::Unknown, std::nullopt, 2), hit(2, HitKind::Unknown, std::nullopt, 5) },
            { 2, 1 } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // The ranking sorts in place and the cases are constant, so it works on a copy.
        auto hits = c.hits;
        rank_subtitle_hits(hits, c.item);
        std::vector<std::int64_t> order;
        for (const auto& ranked : hits)
            order.push_back(ranked.file_id);
        EXPECT_EQ(order, c.order);
    }
}

TEST(SubtitleRanking, SortsStablyAndKeepsThirty)
{
    std::vector<SubtitleHit> hits;
    // Fifteen hits (1, 4, 7 and so on to 43) get 5 points, the other thirty get 1.
    for (int i = 0; i < 45; ++i)
        hits.push_back({ .file_id = i + 1, .points = i % 3 == 0 ? 5 : 1 });
    // Added last, with a frame rate far from the video's 25 and no points, so that only the hash
    // match can bring it to the top.
    hits.push_back({ .file_id = 100, .fps = 29.97, .matched_by = "moviehash" });
    rank_subtitle_hits(hits, SearchItem { .fps = 25.0 });
    // 46 hits go in. The thirty kept are number 100, the fifteen with 5 points and the first
    // fourteen of the rest, which is why index 16 holds the first hit with 1 point.
    ASSERT_EQ(hits.size(), 30u);
    EXPECT_EQ(hits[0].file_id, 100);
    EXPECT_EQ(hits[1].file_id, 1);
    EXPECT_EQ(hits[2].file_id, 4);
    EXPECT_EQ(hits[16].file_id, 2) << "equal keys keep the reply's order";
    EXPECT_EQ(hits[17].file_id, 3);
}

// Runs the search command against the fake service. Titles and ids come from the library rows a
// test adds, so the target names just the item, the language and the video.
class Search : public testing::SubtitlesTest {
protected:
    json search(const json& target) { return m_lib.ok("opensubs_search", { { "target", target } }); }
    // The queries exactly as sent, encoded and in order of arrival. The list covers the whole test
    // so far, so later counts include the searches made before.
    std::vector<std::string> sent_queries()
    {
        std::vector<std::string> out;
        for (const auto& request : m_service.api_requests("subtitles"))
            out.push_back(request.target.substr(request.target.find('?') + 1));
        return out;
    }
};

// The TMDB id is stored as text and no IMDb id is known, so the TMDB attempt comes first. It has
// hits, so no title query follows. The null frame rate is accepted as not given.
TEST_F(Search, AMovieByItsTmdbText)
{
    add_movie(12, "The Matrix (1999)", "603");
    m_service.server().route("/api/v1/subtitles",
        FakeReply::json(test::read_file(test::testdata("opensubtitles/search_imdb_770828_de.json"))));
    const json hits = search({ { "kind", "movie" }, { "id", 12 }, { "language", "en" }, { "fps", nullptr } });
    EXPECT_EQ(hits.size(), 6u);
    EXPECT_EQ(sent_queries(),
        std::vector<std::string> {
            "ai_translated=exclude&languages=en&machine_translated=exclude&order_by=points&"
            "order_direction=desc&tmdb_id=603&type=movie" });
    EXPECT_EQ(hits[0].size(), 14u);
}

TEST_F(Search, AttemptsInOrderUntilOneHasHits)
{
    add_movie(12, "Man of Steel", "49521", "2013-06-12");
    // Adds an IMDb id to the film, which puts a new attempt in front of the TMDB one.
    meta::store_match_ids(st(), meta::MetaKind::Movie, 12, meta::MatchIds { 1, "tt0770828", false, false });
    // IMDb first (recorded, with hits): nothing else is sent.
    const json hits = search({ { "kind", "movie" }, { "id", 12 }, { "language", "de" } });
    EXPECT_EQ(hits.size(), 6u);
    ASSERT_EQ(sent_queries().size(), 1u);
    // "tt0770828" is sent as a number, without its prefix and leading zero.
    EXPECT_NE(sent_queries()[0].find("imdb_id=770828"), std::string::npos);

    // Without hits the TMDB id and then the title follow; the title carries the year.
    meta::store_match_ids(st(), meta::MetaKind::Movie, 12, meta::MatchIds { 1, "tt0000001", false, false });
    // Running out of attempts is no error: the answer is an empty list.
    EXPECT_EQ(search({ { "kind", "movie" }, { "id", 12 }, { "language", "de" } }), json::array());
    const auto queries = sent_queries();
    // One from the first search and three from this one, so the indexes below start at 1.
    ASSERT_EQ(queries.size(), 4u);
    // The "&" matters: without it, the check would also accept a longer id that begins with 1.
    EXPECT_NE(queries[1].find("imdb_id=1&"), std::string::npos);
    EXPECT_NE(queries[2].find("tmdb_id=49521"), std::string::npos);
    // The year comes from the release date stored with the film, since this title carries none.
    EXPECT_NE(queries[3].find("query=man+of+steel&type=movie&year=2013"), std::string::npos);

    // A turned-off match is ignored; a service error ends the search at once.
    meta::store_match_ids(
        st(), meta::MetaKind::Movie, 12, meta::MatchIds { std::nullopt, std::nullopt, true, true });
    m_service.server().route("/api/v1/subtitles", FakeReply::json(R"({"message":"x"})", 401));
    EXPECT_EQ(m_lib.fails("opensubs_search",
                  { { "target", { { "kind", "movie" }, { "id", 12 }, { "language", "de" } } } }),
        R"({"message":"OpenSubtitles sign-in expired or the username/password is incorrect.","status":401})");
    // Just one more than before. The 401 ends the search at its first attempt, where an empty
    // answer would have led on to the next.
    EXPECT_EQ(sent_queries().size(), 5u);
}

// These failures are found from the arguments and the library alone, so the service sees no
// request.
TEST_F(Search, FailuresBeforeAnyRequest)
{
    add_movie(3, "Up");
    add_series(4, "Up", "", "");
    // "Up" has two letters and its rows have no ids, so no attempt is left to make. The episode
    // target without an episode number gets as far as that same answer, so the number is optional.
    // Malformed targets fail earlier with a plain text that names the command and the argument,
    // not with a message and status.
    const std::pair<json, std::string> cases[] = {
        { { { "kind", "movie" }, { "id", 3 }, { "language", "en" } },
            R"({"message":"The title is too short to search.","status":400})" },
        { { { "kind", "movie" }, { "id", 99 }, { "language", "en" } },
            R"({"message":"No such movie","status":404})" },
        { { { "kind", "episode" }, { "id", 99 }, { "language", "en" } },
            R"({"message":"No such series","status":404})" },
        { { { "kind", "episode" }, { "id", 4 }, { "season", 1 }, { "language", "en" } },
            R"({"message":"The title is too short to search.","status":400})" },
        { { { "kind", "movie" }, { "language", "en" } },
            "invalid args `target` for command `opensubs_search`: missing field `id`" },
        { { { "kind", "movie" }, { "id", 3 }, { "language", "en" }, { "height", -1 } },
            "invalid args `target` for command `opensubs_search`: invalid value: integer -1, expected an "
            "unsigned 32-bit integer" },
    };
    for (const auto& [target, error] : cases) {
        SCOPED_TRACE(target.dump());
        EXPECT_EQ(m_lib.fails("opensubs_search", { { "target", target } }), error);
    }
    EXPECT_TRUE(m_service.api_requests("subtitles").empty());
}

TEST_F(Search, AFilmsFilesComeBeforeEpisodesThatShareItsTitle)
{
    // The service's answer to "man of steel" holds the film's files and two episodes so named.
    add_movie(12, "Man of Steel (2013)");
    m_service.server().route("/api/v1/subtitles",
        FakeReply::json(test::read_file(test::testdata("opensubtitles/search_query_man_of_steel_fr.json"))));
    const json hits = search({ { "kind", "movie" }, { "id", 12 }, { "language", "fr" }, { "fps", 23.976 } });
    ASSERT_EQ(hits.size(), 6u);
    // The recorded releases differ in the case of their first letter, so both spellings are
    // accepted. Which of the four film files comes first is checked separately below.
    for (std::size_t i = 0; i < 4; ++i)
        EXPECT_TRUE(hits[i]["release"].get<std::string>().starts_with("man.of.steel.2013")
            || hits[i]["release"].get<std::string>().starts_with("Man.of.Steel.2013"))
            << i << ": " << hits[i]["release"];
    // The kind and year of the film's files do not separate them, so the fit to the 23.976 frame
    // rate is what brings this one to the front.
    EXPECT_EQ(hits[0]["release"], "man.of.steel.2013.720p.bluray.x264-felony") << "timed for the video";
    EXPECT_EQ(hits[4]["release"], "Supergirl.S04E03.720p.HDTV.x264-AVS");
    EXPECT_EQ(hits[5]["release"], "Standoff[1].S01E07.hdtv.xvid-xor.VF");
    EXPECT_EQ(hits[0].size(), 14u) << "the kind and year are read for the order only";
}

// Follows a series from its stored info to the query and the ranking: the id is read from the
// info's JSON and sent as the parent's id, next to season and episode.
TEST_F(Search, AnEpisodeOfASeriesIsRankedForItsVideo)
{
    data::SeriesInfo info;
    info.info.tmdb_id = "1418";
    add_series(5, "The Big Bang Theory", "", data::write_series_info(info));
    // The wrong episode comes first in the reply and has more points, 9 against 1. Neither hit
    // names its kind, so the match on season and episode has to turn the order round.
    m_service.server().route("/api/v1/subtitles", FakeReply::json(R"({"data":[
        {"attributes":{"files":[{"file_id":1}],"points":9,"feature_details":{"season_number":7,"episode_number":4}}},
        {"attributes":{"files":[{"file_id":2}],"points":1,"feature_details":{"season_number":7,"episode_number":5}}}
    ]})"));
    const json hits = search({ { "kind", "episode" }, { "id", 5 }, { "season", 7 }, { "episode", 5 },
        { "language", "de" }, { "fps", 23.976 }, { "height", 720 } });
    ASSERT_EQ(hits.size(), 2u);
    EXPECT_EQ(hits[0]["fileId"], 2);
    // A single query: the attempt by TMDB id had hits, so the title was not tried. Frame rate and
    // height are missing from it because they serve the ranking alone.
    EXPECT_EQ(sent_queries(),
        std::vector<std::string> {
            "ai_translated=exclude&episode_number=5&languages=de&machine_translated=exclude&"
            "order_by=points&order_direction=desc&parent_tmdb_id=1418&season_number=7&"
            "type=episode" });
}

} // namespace
} // namespace vexa::subtitles
