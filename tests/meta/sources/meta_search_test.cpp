/*
 * Runs meta_search_blocking against fake TMDB and Cinemeta servers and checks both the listing it
 * returns and the requests the servers saw. A test first sets what the services answer, then
 * searches, then looks at the result; the path is TMDB first, then Cinemeta if TMDB listed few,
 * then one merged list. Answers and request counts live in the fixture, so within a test they
 * carry over from one search to the next.
 */
#include <gtest/gtest.h>

#include "meta/library_meta_fixture.h"
#include "meta/sources/meta_search.h"

namespace vexa::meta {
namespace {

using nlohmann::json;
using test::FakeReply;

// The path contains the search text, so this route and its count fit only searches whose cleaned
// query is "Title".
constexpr const char* CINEMETA_PATH = "/catalog/movie/top/search=Title.json";

// n TMDB movie results with the ids 1..n.
json tmdb_results(int n)
{
    // Starts as an explicit array: with n = 0 a default json would be written as null instead of
    // an empty list.
    json results = json::array();
    // The result at index i has the id i + 1, which the order check below relies on.
    for (int id = 1; id <= n; ++id)
        results.push_back({ { "id", id }, { "title", "Title " + std::to_string(id) } });
    return { { "results", results } };
}

class MetaSearch : public ::testing::Test {
protected:
    Result<std::vector<MetaSearchResult>, MetaError> search(
        const MetaConfig& config, std::string_view query = "Title")
    {
        return meta_search_blocking(m.m_context.services, config, MetaKind::Movie, query);
    }
    void tmdb_answers(const json& body)
    {
        // Setting the route again replaces the earlier answer; the loop over cases needs that.
        m.m_tmdb.server().route("/3/search/movie", FakeReply::json(body.dump()));
    }
    void cinemeta_answers(const json& metas)
    {
        m.m_cinemeta.server().route(CINEMETA_PATH, FakeReply::json(json { { "metas", metas } }.dump()));
    }
    // Counts since the fixture was made, so a test that searches more than once has to compare
    // with an earlier count.
    std::size_t cinemeta_requests() { return m.cinemeta_requests(CINEMETA_PATH); }

    testing::LibraryMeta m;
};

TEST_F(MetaSearch, AYearThatFindsNothingIsDropped)
{
    // Answers by the presence of the year: none with it, two without. Two results can therefore
    // come only from a second request that left the year out.
    m.m_tmdb.server().route("/3/search/movie", [](const test::FakeRequest& request) {
        return FakeReply::json((request.param("year") ? tmdb_results(0) : tmdb_results(2)).dump());
    });
    // The raw name is cleaned before it is sent: the tag and the resolution go, "Title" becomes
    // the query and 2019 the year, as the checks on the first request show.
    auto found = search(MetaConfig { .tmdb = true, .language = "fr" }, "[FR] Title (2019) 1080p");
    ASSERT_TRUE(found);
    ASSERT_EQ(found->size(), 2u);
    const auto sent = m.m_tmdb.server().requests_for("/3/search/movie");
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].param("query"), "Title");
    EXPECT_EQ(sent[0].param("year"), "2019");
    EXPECT_EQ(sent[0].param("language"), "fr-FR");
    EXPECT_EQ(sent[0].param("include_adult"), "false");
    EXPECT_EQ(sent[1].param("year"), std::nullopt);
}

TEST_F(MetaSearch, CinemetaIsAskedOnlyWhileTmdbListedFew)
{
    struct Case {
        int tmdb;
        std::size_t listed;
        std::size_t cinemeta_requests;
    };
    // Cinemeta's three entries, the second the same title as TMDB's id 2.
    const json metas = json::array({ { { "name", "C1" }, { "imdb_id", "tt1" } },
        { { "name", "Same" }, { "moviedb_id", 2 } }, { { "name", "C3" }, { "moviedb_id", 99 } } });
    // The limit lies between 4 and 5. With 3 results, two of Cinemeta's three are added (3 + 2 =
    // 5), with 4 likewise (4 + 2 = 6); with 5 Cinemeta is not asked, and 25 are cut to 20.
    const Case cases[] = { { 3, 5, 1 }, { 4, 6, 1 }, { 5, 5, 0 }, { 25, 20, 0 } };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tmdb);
        const auto before = cinemeta_requests();
        tmdb_answers(tmdb_results(c.tmdb));
        cinemeta_answers(metas);
        auto found = search(testing::both_sources());
        ASSERT_TRUE(found);
        EXPECT_EQ(found->size(), c.listed);
        EXPECT_EQ(cinemeta_requests() - before, c.cinemeta_requests);
        // TMDB's first, in its order; Cinemeta's after them, without the repeated title.
        for (int i = 0; i < std::min<int>(c.tmdb, 20); ++i)
            EXPECT_EQ((*found)[i].tmdb, static_cast<std::uint64_t>(i + 1));
        // Cinemeta's part starts right after TMDB's: for 3 results, C1 is at index 3 and C3 at
        // index 4, where "Same" would be had it not been dropped.
        if (c.cinemeta_requests) {
            EXPECT_EQ((*found)[c.tmdb].title, "C1");
            EXPECT_EQ((*found)[c.tmdb + 1].title, "C3");
        }
    }
}

// TMDB lists only two here, so Cinemeta is asked too and one search covers how both services'
// entries are read.
TEST_F(MetaSearch, ReadsCandidates)
{
    tmdb_answers({ { "results",
        json::array(
            { { { "id", 603 }, { "title", " The Matrix " }, { "original_title", "The Matrix" },
                  { "release_date", "1999-03-30" }, { "overview", "Neo." }, { "poster_path", "/p.jpg" } },
                { { "id", 604 }, { "title", "Reloaded" }, { "poster_path", "  " } } }) } });
    // Further rules in these entries: a blank imdb_id counts as missing, so D falls back to its
    // id; "tt" is enough to pass as an IMDb id while "t" is not; a year span gives its first year.
    cinemeta_answers(json::array({
        { { "name", "A" }, { "imdb_id", "nm1" }, { "id", "tt2" } }, // imdb_id decides, even when no IMDb id
        { { "name", "B" }, { "id", "tt3" }, { "year", "2001–2003" }, { "description", " Plot " } },
        { { "name", "C" }, { "id", "t" } },
        { { "name", "D" }, { "imdb_id", "  " }, { "id", "tt" }, { "poster", " https://c/p " } },
        { { "name", 5 } },
        "not an object",
    }));
    auto found = search(testing::both_sources());
    ASSERT_TRUE(found);
    // Compares the written text, so the order of the members and the explicit nulls are checked as
    // well. TMDB's poster path gets the image origin and the size w185, Cinemeta's full address is
    // only trimmed. The last two entries, a numeric name and a plain text, stay in the list with
    // an empty title and are not merged as repeats.
    EXPECT_EQ(meta_search_json(*found).dump(),
        OrderedJson::array(
            {
                { { "title", "The Matrix" }, { "originalTitle", "The Matrix" }, { "year", 1999 },
                    { "overview", "Neo." }, { "poster", "https://img.test/t/p/w185/p.jpg" }, { "tmdb", 603 },
                    { "imdb", nullptr }, { "source", "tmdb" } },
                { { "title", "Reloaded" }, { "originalTitle", nullptr }, { "year", nullptr },
                    { "overview", nullptr }, { "poster", nullptr }, { "tmdb", 604 }, { "imdb", nullptr },
                    { "source", "tmdb" } },
                { { "title", "A" }, { "originalTitle", nullptr }, { "year", nullptr },
                    { "overview", nullptr }, { "poster", nullptr }, { "tmdb", nullptr }, { "imdb", nullptr },
                    { "source", "cinemeta" } },
                { { "title", "B" }, { "originalTitle", nullptr }, { "year", 2001 }, { "overview", "Plot" },
                    { "poster", nullptr }, { "tmdb", nullptr }, { "imdb", "tt3" }, { "source", "cinemeta" } },
                { { "title", "C" }, { "originalTitle", nullptr }, { "year", nullptr },
                    { "overview", nullptr }, { "poster", nullptr }, { "tmdb", nullptr }, { "imdb", nullptr },
                    { "source", "cinemeta" } },
                { { "title", "D" }, { "originalTitle", nullptr }, { "year", nullptr },
                    { "overview", nullptr }, { "poster", "https://c/p" }, { "tmdb", nullptr },
                    { "imdb", "tt" }, { "source", "cinemeta" } },
                { { "title", "" }, { "originalTitle", nullptr }, { "year", nullptr }, { "overview", nullptr },
                    { "poster", nullptr }, { "tmdb", nullptr }, { "imdb", nullptr },
                    { "source", "cinemeta" } },
                { { "title", "" }, { "originalTitle", nullptr }, { "year", nullptr }, { "overview", nullptr },
                    { "poster", nullptr }, { "tmdb", nullptr }, { "imdb", nullptr },
                    { "source", "cinemeta" } },
            })
            .dump());
}

TEST_F(MetaSearch, FailuresOfEachService)
{
    // Nothing on: no request.
    auto off = search(MetaConfig {});
    // Having no source is a success with an empty list, not an error.
    ASSERT_TRUE(off);
    EXPECT_TRUE(off->empty());

    // Cinemeta's failure is dropped.
    m.m_cinemeta.server().route(CINEMETA_PATH, FakeReply::text("down", 500));
    auto cinemeta_down = search(MetaConfig { .cinemeta = true });
    ASSERT_TRUE(cinemeta_down);
    EXPECT_TRUE(cinemeta_down->empty());

    // TMDB's is the answer, and Cinemeta is not asked.
    const auto before = cinemeta_requests();
    m.m_tmdb.server().route("/3/search/movie", FakeReply::json("{}", 401));
    auto tmdb_down = search(testing::both_sources());
    ASSERT_FALSE(tmdb_down);
    EXPECT_EQ(tmdb_down.error(), meta_error("tmdb_auth", "TMDB did not accept the API key"));
    // The unchanged count shows that a failed TMDB request is not treated like a short listing,
    // which would have sent the search on to Cinemeta.
    EXPECT_EQ(cinemeta_requests(), before);
}

} // namespace
} // namespace vexa::meta
