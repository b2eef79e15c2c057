/*
 * Checks how TMDB details are loaded, stored, completed from English and turned into JSON. The
 * fixture's tests go the whole way: load_tmdb_details asks a fake server, keeps answers in the
 * meta_cache table and returns the parsed details, so they can check requests and stored rows
 * beside the fields. The last test hands small JSON answers straight to parse_tmdb_details,
 * without server or database. Within a fixture test the order of loads matters, since a later load
 * may be answered from the row an earlier one stored.
 */
#include <gtest/gtest.h>

#include "fakes/command_library.h"
#include "meta/meta_fakes.h"
#include "meta/sources/meta_cache.h"
#include "meta/sources/tmdb_details.h"

namespace vexa::meta {
namespace {

using nlohmann::json;
using test::FakeReply;
using test::FakeTmdb;

// Holds a library database, a fake TMDB and the context that joins them. Members are initialised
// in the order they are declared, so m_context has to stay last: it is built from the other three.
class TmdbDetails : public ::testing::Test {
protected:
    Result<MetaDetails, MetaError> load(MetaKind kind, std::uint64_t id, std::string language = "en",
        std::optional<std::string> key = std::nullopt)
    {
        MetaConfig config;
        config.tmdb = true;
        config.language = std::move(language);
        config.tmdb_key = std::move(key);
        return load_tmdb_details(m_context, config, kind, id);
    }

    // Counts by path alone: requests for the same title in different languages count together,
    // while its recommendations have a path of their own.
    std::size_t requests(const std::string& path) { return m_tmdb.server().requests_for(path).size(); }

    test::CommandLibrary m_lib;
    FakeTmdb m_tmdb;
    // Shared with the services, so that a test can read afterwards how many waits a load took.
    std::shared_ptr<testing::RecordedWaits> m_waits = std::make_shared<testing::RecordedWaits>();
    MetaContext m_context { m_lib.app_state(),
        testing::services_for(m_tmdb.origin(), "http://127.0.0.1:9", m_waits) };
};

TEST_F(TmdbDetails, MovieFromTheRecordedAnswers)
{
    auto details = load(MetaKind::Movie, 47964);
    ASSERT_TRUE(details) << details.error().message;
    const auto sent = m_tmdb.server().requests_for("/3/movie/47964");
    // Credits, videos, images, ids, recommendations and ratings are all appended to one request,
    // so a single one has to be enough.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].param("append_to_response"),
        "credits,videos,images,external_ids,recommendations,release_dates");
    // The list is the wanted language, then English, then null for images without a language; for
    // an English load "en" simply appears twice.
    EXPECT_EQ(sent[0].param("include_image_language"), "en,en,null");
    EXPECT_EQ(sent[0].param("include_video_language"), "en,en");

    // The ordered form is kept for checking the order of the members. The parsed copy is for
    // comparing values, where the order should not matter.
    const OrderedJson ordered = meta_details_json(*details);
    const json out = json::parse(ordered.dump());
    std::vector<std::string> keys;
    for (const auto& [key, value] : ordered.items())
        keys.push_back(key);
    // Every member is written even when it has no value, so this movie still has "seasons" and
    // "nextEpisode", as an empty list and a null.
    EXPECT_EQ(keys,
        (std::vector<std::string> { "kind", "sources", "ids", "title", "originalTitle", "tagline", "overview",
            "year", "releaseDate", "releaseInfo", "runtime", "genres", "certification", "tmdbRating",
            "tmdbVotes", "imdbRating", "poster", "backdrop", "logo", "cast", "directors", "writers",
            "creators", "trailers", "awards", "countries", "status", "networks", "collection", "seasons",
            "nextEpisode", "related" }));
    EXPECT_EQ(out["ids"],
        (json { { "imdb", "tt1606378" }, { "manual", false }, { "off", false }, { "tmdb", 47964 } }));
    EXPECT_EQ(out["title"], "A Good Day to Die Hard");
    EXPECT_EQ(out["originalTitle"], "A Good Day to Die Hard");
    EXPECT_EQ(out["year"], 2013);
    EXPECT_EQ(out["releaseInfo"], "2013");
    EXPECT_EQ(out["runtime"], 98);
    EXPECT_EQ(out["genres"], (json { "Action", "Thriller" }));
    EXPECT_EQ(out["certification"], "R");
    EXPECT_EQ(out["tmdbRating"], nullptr); // vote_average 0
    EXPECT_EQ(out["tmdbVotes"], 0);
    // Each kind of image has its own size: w500 for poster and logo, w1280 for the backdrop, w342
    // for the posters of related titles further down.
    EXPECT_EQ(out["poster"], "https://img.test/t/p/w500/qJ0csDXAVFMsNn0cRcjy6W6PxAK.jpg");
    EXPECT_EQ(out["backdrop"], "https://img.test/t/p/w1280/wFUkS5cnMf3I8ysIPWzIXpTsuR7.jpg");
    EXPECT_EQ(out["logo"], "https://img.test/t/p/w500/sZcHIwp0UD7aqOKzPkOqtd63F9r.png");
    ASSERT_EQ(out["cast"].size(), 20u); // of 48
    EXPECT_EQ(out["cast"][0]["name"], "Bruce Willis");
    EXPECT_EQ(out["cast"][0]["role"], "John McClane");
    // Braces around a single value make a list of one in this JSON library; json("John Moore")
    // would be a plain text and not match.
    EXPECT_EQ(out["directors"], json { "John Moore" });
    EXPECT_EQ(out["writers"], json { "Skip Woods" });
    // Trailers first, the teaser last, featurettes and clips never; the service's order among equals.
    std::vector<std::string> trailers;
    for (const auto& trailer : out["trailers"])
        trailers.push_back(trailer["youtube"]);
    EXPECT_EQ(
        trailers, (std::vector<std::string> { "mXTImBrEKUc", "GUFoll7D4h4", "5SQ0IzY0YrY", "NbUhLKH9Uoo" }));
    EXPECT_EQ(out["countries"], json { "United States of America" });
    EXPECT_EQ(out["collection"], "Die Hard Collection");
    EXPECT_EQ(out["seasons"], json::array());
    EXPECT_EQ(out["nextEpisode"], nullptr);
    // The expected related titles are taken from the fixture itself, so the check follows the
    // recorded data when it changes.
    const json trending = FakeTmdb::fixture("trending_movie_week.json")["results"];
    ASSERT_EQ(out["related"].size(), trending.size()); // no limit, nothing dropped
    EXPECT_EQ(out["related"][0]["title"], trending[0]["title"]);
    EXPECT_EQ(out["related"][0]["tmdb"], trending[0]["id"]);
    EXPECT_EQ(out["related"][0]["poster"],
        "https://img.test/t/p/w342" + trending[0]["poster_path"].get<std::string>());

    // English: nothing else asked, nothing else stored; a second load asks nothing.
    EXPECT_EQ(requests("/3/movie/47964/recommendations"), 0u);
    // One row holds the whole answer. The second load must find it, which is why the request count
    // below is still 1.
    EXPECT_EQ(m_lib.query_int("SELECT COUNT(*) FROM meta_cache"), 1);
    ASSERT_TRUE(load(MetaKind::Movie, 47964));
    EXPECT_EQ(requests("/3/movie/47964"), 1u);
}

TEST_F(TmdbDetails, SeriesFromTheRecordedAnswers)
{
    // French is used here to reach what an English load skips: the regional rating and the
    // separate English recommendations.
    auto details = load(MetaKind::Series, 1396, "fr");
    ASSERT_TRUE(details) << details.error().message;
    const json out = json::parse(meta_details_json(*details).dump());
    EXPECT_EQ(out["kind"], "series");
    EXPECT_EQ(out["title"], "Breaking Bad");
    // The years are joined by an en dash (U+2013), not a hyphen.
    EXPECT_EQ(out["releaseInfo"], "2008\u20132013");
    EXPECT_EQ(out["runtime"], nullptr); // episode_run_time []
    EXPECT_EQ(out["certification"], "16"); // France's rating before the US one
    EXPECT_EQ(out["creators"], json { "Vince Gilligan" });
    EXPECT_EQ(out["networks"], json { "AMC" });
    ASSERT_EQ(out["seasons"].size(), 6u); // specials included
    // Season 0 holds the specials and is not filtered out. A season without a plot gives null for
    // the overview.
    EXPECT_EQ(out["seasons"][0],
        (json { { "number", 0 }, { "name", "Specials" }, { "episodeCount", 9 },
            { "poster", "https://img.test/t/p/w342/4RaIvSQgHHHPfaI1jFqaMR8UJWM.jpg" },
            { "airDate", "2009-02-17" }, { "overview", nullptr } }));
    ASSERT_EQ(out["trailers"].size(), 1u);
    EXPECT_EQ(out["trailers"][0],
        (json { { "name", "Series Trailer" }, { "youtube", "XZ8daibM3AE" }, { "language", "en" } }));
    EXPECT_EQ(m_tmdb.server().requests_for("/3/tv/1396")[0].param("language"), "fr-FR");
    // Title and overview came in the answer: no English details, but the English recommendations.
    EXPECT_EQ(m_lib.query_int("SELECT COUNT(*) FROM meta_cache WHERE key = 'tmdb:tv:1396:en-US'"), 0);
    EXPECT_EQ(requests("/3/tv/1396/recommendations"), 1u);
    EXPECT_EQ(m_lib.query_int("SELECT COUNT(*) FROM meta_cache WHERE key = 'tmdb:recs:tv:1396:en-US'"), 1);
}

TEST_F(TmdbDetails, OtherLanguagesAreFilledFromEnglish)
{
    // A French answer without a plot or tagline, whose related titles are French.
    json french = { { "id", 500 }, { "title", "Le Film" }, { "overview", " " },
        { "recommendations",
            { { "results",
                { { { "id", 238 }, { "title", "Le Parrain" } }, { { "id", 239 }, { "title", "Heat" } },
                    { { "id", 240 }, { "title", "La Ligne" }, { "original_title", "Il padrino" } } } } } } };
    // The blank French overview counts as missing, just like the absent tagline; both should come
    // from here, while the English title must not replace the French one.
    json english
        = { { "id", 500 }, { "title", "The Film" }, { "overview", "In English." }, { "tagline", "Go." } };
    // The server belongs to the fixture and outlives these local variables, so the handler
    // captures copies. One path serves both languages and the language parameter decides which
    // answer is given.
    m_tmdb.server().route("/3/movie/500", [=](const test::FakeRequest& request) {
        return FakeReply::json(request.param("language") == "en-US" ? english.dump() : french.dump());
    });
    // English titles are matched to the French ones by id. The entry with the id -1 has no partner
    // and must not add a fourth related title.
    m_tmdb.server().route("/3/movie/500/recommendations",
        FakeReply::json(json {
            { "results",
                { { { "id", 238 }, { "title", "The Godfather" } }, { { "id", 239 }, { "title", "Heat" } },
                    { { "id", 240 }, { "title", "The Line" } }, { { "id", -1 }, { "title", "Nobody" } } } } }
                            .dump()));

    auto details = load(MetaKind::Movie, 500, "fr");
    ASSERT_TRUE(details) << details.error().message;
    EXPECT_EQ(details->title, "Le Film"); // a French title stays
    EXPECT_EQ(details->overview, "In English.");
    EXPECT_EQ(details->tagline, "Go.");
    ASSERT_EQ(details->related.size(), 3u);
    // "Le Parrain" came without an original title, so the English title takes that place.
    EXPECT_EQ(details->related[0].original_title, "The Godfather");
    EXPECT_EQ(details->related[1].original_title, std::nullopt); // already the English title
    // An original title that is already there is kept and the English one appended after the
    // separator 0x1f. The escape ends before "T" because that is no hex digit; a text beginning
    // with a letter from A to F would be swallowed by it and need a split literal.
    EXPECT_EQ(details->related[2].original_title, "Il padrino\x1fThe Line");
    // Three rows: the French details, the English details and the English recommendations. The
    // first wildcard also covers the "recs:" part of the last key.
    EXPECT_EQ(m_lib.query_int("SELECT COUNT(*) FROM meta_cache WHERE key LIKE 'tmdb:%:500:%'"), 3);
}

TEST_F(TmdbDetails, StoredCopiesOutliveFailuresButNotARejectedKey)
{
    ASSERT_TRUE(load(MetaKind::Movie, 47964));
    // Times are in milliseconds and a day has 86400000, so this makes the row ten days old. That
    // is old enough for the next load to ask the service again instead of using the row.
    m_lib.exec("UPDATE meta_cache SET fetched_at = fetched_at - 10 * 86400000");
    m_tmdb.server().route("/3/movie/47964", FakeReply::json("<html>busy</html>", 502));
    auto stale = load(MetaKind::Movie, 47964);
    ASSERT_TRUE(stale);
    // The title comes from the aged row, as the 502 answer has no readable details.
    EXPECT_EQ(stale->title, "A Good Day to Die Hard");
    EXPECT_EQ(m_waits->taken().size(), 1u); // the one retry after the 502

    // The row is still stored, yet a 401 has to come back as an error: a bad key would otherwise
    // stay hidden behind old data.
    m_tmdb.server().route("/3/movie/47964", FakeReply::json(R"({"status_code":7})", 401));
    auto rejected = load(MetaKind::Movie, 47964);
    ASSERT_FALSE(rejected);
    EXPECT_EQ(rejected.error(), meta_error("tmdb_auth", "TMDB did not accept the API key"));

    // A broken stored text counts as missing and is replaced by the next answer.
    m_lib.exec("UPDATE meta_cache SET value = '{\"id\":' , fetched_at = fetched_at + 10 * 86400000");
    m_tmdb.server().route("/3/movie/47964", FakeReply::json(R"({"id":47964,"title":"Again"})"));
    auto replaced = load(MetaKind::Movie, 47964);
    ASSERT_TRUE(replaced);
    EXPECT_EQ(replaced->title, "Again");
}

// Calls the parser directly. The rule throughout is that a missing or odd value empties its own
// field and never fails the whole answer.
TEST(TmdbDetailsParser, ReadsEachFieldTolerantly)
{
    // Of the services, only the image origin is set here; it is what the image addresses checked
    // below begin with.
    const MetaServices services = [] {
        MetaServices s;
        s.tmdb_image_origin = "https://img.test";
        return s;
    }();
    auto movie = [&](json answer, std::string locale = "en-US") {
        return parse_tmdb_details(services, MetaKind::Movie, answer, locale);
    };
    auto series
        = [&](json answer) { return parse_tmdb_details(services, MetaKind::Series, answer, "en-US"); };

    // The date is kept as text although 1899 is not accepted as a year; without a year there is no
    // release info either.
    auto early = movie({ { "release_date", "1899-12-31" } });
    EXPECT_EQ(early.release_date, "1899-12-31");
    EXPECT_EQ(early.year, std::nullopt);
    EXPECT_EQ(early.release_info, std::nullopt);

    // The first year is always 2010. A closing year needs the exact status "Ended" or "Canceled"
    // and a readable last date: 2014 gives a span, the same year 2010 gives just "2010". With an
    // unreadable date, another status or a lower-case "ended", the span stays open.
    const std::pair<json, std::optional<std::string>> spans[] = {
        { { { "status", "Ended" }, { "last_air_date", "2014-05-20" } }, "2010\u20132014" },
        { { { "status", "Canceled" }, { "last_air_date", "2010-09-01" } }, "2010" },
        { { { "status", "Ended" }, { "last_air_date", "n/a" } }, "2010\u2013" },
        { { { "status", "Returning Series" }, { "last_air_date", "2014-05-20" } }, "2010\u2013" },
        { { { "status", "ended" }, { "last_air_date", "2014-05-20" } }, "2010\u2013" },
    };
    for (const auto& [members, info] : spans) {
        SCOPED_TRACE(members.dump());
        json answer = members;
        answer["first_air_date"] = "2010-04-01";
        EXPECT_EQ(series(answer).release_info, info);
    }

    // The first of several running times counts, not an average. A movie's running time of 0 means
    // unknown.
    EXPECT_EQ(series({ { "episode_run_time", { 45, 60 } } }).runtime, 45);
    EXPECT_EQ(series({ { "episode_run_time", json::array() } }).runtime, std::nullopt);
    EXPECT_EQ(movie({ { "runtime", 0 } }).runtime, std::nullopt);
    // A rating of 0 means not rated and is dropped, but 7 is kept even with no votes. The vote
    // count itself stays 0 and does not become null.
    EXPECT_EQ(movie({ { "vote_average", 0 }, { "vote_count", 0 } }).tmdb_rating, std::nullopt);
    EXPECT_EQ(movie({ { "vote_average", 7 }, { "vote_count", 0 } }).tmdb_rating, 7.0);
    EXPECT_EQ(movie({ { "vote_count", 0 } }).tmdb_votes, 0);

    // The id at the top level decides when it is a text: "nm123" gives no id, even though
    // external_ids has a good one. Only without it does the second place count, as in the third
    // case.
    const std::pair<json, std::optional<std::string>> imdb_ids[] = {
        { { { "imdb_id", " tt0111161 " } }, "tt0111161" },
        { { { "imdb_id", "nm123" }, { "external_ids", { { "imdb_id", "tt0111161" } } } }, std::nullopt },
        { { { "external_ids", { { "imdb_id", "tt0111161" } } } }, "tt0111161" },
        { { { "imdb_id", 5 }, { "external_ids", { { "imdb_id", "" } } } }, std::nullopt },
    };
    for (const auto& [answer, id] : imdb_ids) {
        SCOPED_TRACE(answer.dump());
        EXPECT_EQ(movie(answer).ids.imdb, id);
    }
    // A fraction type, a negative number and a text are all refused as TMDB ids, even where the
    // value looks like 603. Parentheses keep each a single value rather than a list.
    for (const json& id : { json(603.0), json(-603), json("603") })
        EXPECT_EQ(movie({ { "id", id } }).ids.tmdb, std::nullopt);

    // The choice goes from the locale's language to English to whatever is there: fr-FR takes the
    // French logo, it-IT the English one. An .svg path is asked for as .png.
    const json logos = { { "images",
        { { "logos",
            { { { "iso_639_1", "de" }, { "file_path", "/de.png" } },
                { { "iso_639_1", "en" }, { "file_path", "/en.svg" } },
                { { "iso_639_1", "fr" }, { "file_path", "/fr.svg" } } } } } } };
    EXPECT_EQ(movie(logos, "fr-FR").logo, "https://img.test/t/p/w500/fr.png");
    EXPECT_EQ(movie(logos, "it-IT").logo, "https://img.test/t/p/w500/en.png");
    json only_german = logos;
    // Keeps just the first logo, the German one, so that neither French nor English can match.
    only_german["images"]["logos"] = json::array({ logos["images"]["logos"][0] });
    EXPECT_EQ(movie(only_german, "fr-FR").logo, "https://img.test/t/p/w500/de.png");

    // Empty ratings are skipped: the US list gives "PG" from its second entry. Germany's "12" is
    // used for de-DE, while fr-FR finds nothing of its own and falls back to the US.
    const json ratings = { { "release_dates",
        { { "results",
            { { { "iso_3166_1", "FR" }, { "release_dates", { { { "certification", "" } } } } },
                { { "iso_3166_1", "US" },
                    { "release_dates", { { { "certification", "" } }, { { "certification", "PG" } } } } },
                { { "iso_3166_1", "DE" }, { "release_dates", { { { "certification", "12" } } } } } } } } } };
    EXPECT_EQ(movie(ratings, "de-DE").certification, "12");
    EXPECT_EQ(movie(ratings, "fr-FR").certification, "PG"); // France has none
    // Called directly with a lower-case "de", the lookup finds neither the "DE" entry nor the US
    // one.
    EXPECT_EQ(tmdb_certification(MetaKind::Movie, ratings, "de"), std::nullopt);

    const json countries = { { "production_countries",
        { { { "name", "A" } }, { { "name", "B" } }, { { "name", "C" } }, { { "name", "D" } },
            { { "name", "E" } } } } };
    // Of five countries the first three are kept, in the service's order.
    EXPECT_EQ(movie(countries).countries, (std::vector<std::string> { "A", "B", "C" }));
    EXPECT_EQ(movie({ { "belongs_to_collection", nullptr } }).collection, std::nullopt);
    // An empty name is passed on as an empty text; only a missing collection gives no value.
    EXPECT_EQ(movie({ { "belongs_to_collection", { { "name", "" } } } }).collection, "");

    const auto next = series({ { "next_episode_to_air",
                                 { { "season_number", 6 }, { "episode_number", 2.0 }, { "name", " Next " },
                                     { "still_path", "/s.jpg" }, { "air_date", "2027-01-03" },
                                     { "runtime", -1 }, { "vote_average", 0 } } } })
                          .next_episode;
    ASSERT_TRUE(next);
    // The episode number 2.0 is not an integer and becomes 0, and the rating 0 becomes null. The
    // running time -1 passes through unchanged, unlike a movie's 0 above.
    EXPECT_EQ(meta_episode_json(*next).dump(),
        R"({"season":6,"episode":0,"title":"Next","overview":null,"still":"https://img.test/t/p/w300/s.jpg",)"
        R"("airDate":"2027-01-03","runtime":-1,"rating":null})");

    // An answer that is no object at all still gives details, with the source set and the fields
    // checked here empty.
    for (const json& answer : { json::array({ 1, 2 }), json("text"), json(nullptr) }) {
        SCOPED_TRACE(answer.dump());
        const auto empty = movie(answer);
        EXPECT_EQ(empty.sources, std::vector<std::string> { "tmdb" });
        EXPECT_EQ(empty.title, std::nullopt);
        EXPECT_EQ(empty.ids.tmdb, std::nullopt);
        EXPECT_TRUE(empty.cast.empty() && empty.related.empty() && empty.genres.empty());
    }
    // Every member of the wrong type: no crash, empty fields.
    const json wrong = { { "title", 1 }, { "genres", "Drama" },
        { "credits", { { "cast", "x" }, { "crew", 3 } } },
        { "videos", { { "results", { 1, "a", nullptr } } } }, { "images", { { "logos", { 5 } } } },
        { "seasons", { 7 } }, { "recommendations", { { "results", { 1 } } } },
        { "next_episode_to_air", "soon" },
        { "release_dates", { { "results", { { { "iso_3166_1", "US" }, { "release_dates", "R" } } } } } } };
    const auto odd = movie(wrong);
    EXPECT_EQ(odd.title, std::nullopt);
    EXPECT_TRUE(odd.genres.empty() && odd.cast.empty() && odd.trailers.empty());
    EXPECT_EQ(odd.logo, std::nullopt);
    // A list entry that is no object still counts here: seasons [7] gives one season with the
    // number 0, and recommendations [1] one related title with an empty name. Genres, cast and
    // trailers of the wrong type leave nothing behind.
    ASSERT_EQ(odd.seasons.size(), 1u);
    EXPECT_EQ(odd.seasons[0].number, 0);
    ASSERT_EQ(odd.related.size(), 1u);
    EXPECT_EQ(odd.related[0].title, "");
    EXPECT_EQ(odd.next_episode, std::nullopt);
    // The US entry exists, but its release_dates is a text instead of a list, so even the fallback
    // country has no rating.
    EXPECT_EQ(odd.certification, std::nullopt);
}

} // namespace
} // namespace vexa::meta
