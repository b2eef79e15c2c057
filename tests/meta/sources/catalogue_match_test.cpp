/*
 * Looks up titles at TMDB and Cinemeta and checks which search result is picked and how the
 * decision is remembered. A match call first looks for a `best:` row in meta_cache, searches the
 * loopback server if there is none it can use, scores the results by title and year, and writes
 * the choice back, "null" meaning nothing fitted. Tests therefore have to clear or age that row,
 * or change the title, before they can expect another search. Request counts are running totals.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "data/statement.h"
#include "fakes/command_library.h"
#include "meta/meta_fakes.h"
#include "meta/sources/catalogue_match.h"
#include "util/unix_time.h"

namespace vexa::meta {
namespace {

using nlohmann::json;
using test::FakeReply;
using test::FakeRequest;

// 24 x 60 x 60 x 1000 milliseconds, the unit in which fetched_at is written below.
constexpr std::int64_t DAY_MS = 86'400'000;

class CatalogueMatch : public ::testing::Test {
protected:
    // Stores a decision under the key as if written `days_ago` days ago.
    void remember(const std::string& key, const std::string& value, double days_ago)
    {
        // The product is taken before the cast, so parts of a day count: 0.5 gives 43,200,000 ms.
        const auto at = util::now_unix_ms() - static_cast<std::int64_t>(days_ago * DAY_MS);
        m_lib.exec(fmt::format("INSERT OR REPLACE INTO meta_cache VALUES('{}', '{}', {})", key, value, at));
    }
    std::optional<std::string> stored(const std::string& key)
    {
        // Counting first tells a missing row from a stored one, so the read below can leave the
        // step's result unchecked.
        if (m_lib.query_int(fmt::format("SELECT COUNT(*) FROM meta_cache WHERE key='{}'", key)) == 0)
            return std::nullopt;
        auto read = data::open_read_connection(m_lib.app_state());
        auto stmt = data::Statement::prepare(*read, "SELECT value FROM meta_cache WHERE key=?1");
        (void)stmt->bind_all(key);
        (void)stmt->step();
        return stmt->text(0);
    }
    // Answers /3/search/movie with these results, whatever the query.
    void movie_results(const std::string& results)
    {
        m_tmdb.server().route("/3/search/movie", FakeReply::json(R"({"page":1,"results":)" + results + "}"));
    }
    std::size_t searches() { return m_tmdb.server().requests_for("/3/search/movie").size(); }

    // Gives no language, and the keys expected in the tests show that this ends up as en-US.
    Result<std::optional<Json>, MetaError> match_movie(std::string_view title, std::optional<std::uint16_t> year)
    {
        return match_tmdb_item(m_context, MetaConfig { .tmdb = true }, MetaKind::Movie, title, year);
    }

    test::CommandLibrary m_lib;
    test::FakeTmdb m_tmdb;
    test::FakeCinemeta m_cinemeta;
    std::shared_ptr<testing::RecordedWaits> m_waits = std::make_shared<testing::RecordedWaits>();
    // Built from the members above it, so it has to stay last.
    MetaContext m_context { m_lib.app_state(), testing::services_for(m_tmdb.origin(), m_cinemeta.origin(), m_waits) };
};

TEST_F(CatalogueMatch, KeysNameSourceKindLocaleTitleAndYear)
{
    // The title is folded for the key: case and the leading "The" go. Without a year the key still
    // ends in its colon, so the parts keep their places.
    EXPECT_EQ(best_match_key("tmdb", MetaKind::Movie, "en-US", "The Matrix", 1999), "best:tmdb:movie:en-US:matrix:1999");
    EXPECT_EQ(best_match_key("cine", MetaKind::Series, "en", "Breaking Bad", {}), "best:cine:series:en:breaking bad:");
}

TEST_F(CatalogueMatch, FindsARecordedSeriesAndRemembersIt)
{
    const MetaConfig config { .tmdb = true, .language = "en" };
    auto found = match_tmdb_item(m_context, config, MetaKind::Series, "Breaking Bad", std::nullopt);
    ASSERT_TRUE(found) << found.error().message;
    ASSERT_TRUE(*found);
    EXPECT_EQ((**found)["id"], 1396);
    const auto sent = m_tmdb.server().requests_for("/3/search/tv");
    ASSERT_EQ(sent.size(), 1u);
    // The search gets the title as it was given; only the cache key uses the folded form.
    EXPECT_EQ(sent[0].param("query"), "Breaking Bad");
    EXPECT_EQ(sent[0].param("include_adult"), "false");
    EXPECT_EQ(sent[0].param("language"), "en-US");
    // With no year known, the parameter is left out and not sent empty.
    EXPECT_EQ(sent[0].param("first_air_date_year"), std::nullopt);
    EXPECT_EQ(json::parse(stored("best:tmdb:series:en-US:breaking bad:").value())["id"], 1396);
    // Remembered: no second search.
    auto again = match_tmdb_item(m_context, config, MetaKind::Series, "breaking bad!", std::nullopt);
    ASSERT_TRUE(again && *again);
    EXPECT_EQ((**again)["id"], 1396);
    EXPECT_EQ(m_tmdb.server().requests_for("/3/search/tv").size(), 1u);
}

TEST_F(CatalogueMatch, RemembersDecisionsForTheirAges)
{
    const std::string key = "best:tmdb:movie:en-US:heat:1995";
    movie_results(R"([{"id":949,"title":"Heat","release_date":"1995-12-15"}])");
    struct Case {
        const char* value;
        double days_ago;
        bool searches;
    };
    // The cases lie on both sides of the age limits. A "null" still holds after 2 days and is
    // searched again after 4; a found title holds after 29 days and not after 31. A value that is
    // not JSON counts as absent, however new it is.
    const Case cases[] = {
        { "null", 2, false },
        { "null", 4, true },
        { R"({"id":1,"title":"Heat"})", 29, false },
        { R"({"id":1,"title":"Heat"})", 31, true },
        { "not json", 1, true },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(fmt::format("{} {} days", c.value, c.days_ago));
        remember(key, c.value, c.days_ago);
        const auto before = searches();
        auto found = match_movie("Heat", 1995);
        ASSERT_TRUE(found);
        // The total grows over the cases, so only the difference says whether this call searched.
        EXPECT_EQ(searches() - before, c.searches ? 1u : 0u);
        if (c.searches) {
            EXPECT_EQ((**found)["id"], 949);
            EXPECT_EQ(json::parse(*stored(key))["id"], 949); // written anew
        } else {
            // Without a search the stored value decides: "null" is a successful answer with
            // nothing in it, the other one holds the title.
            EXPECT_EQ(found->has_value(), std::string(c.value) != "null");
        }
    }
}

TEST_F(CatalogueMatch, RetriesOnceWithoutTheYear)
{
    // Any search with a year comes back empty, so only a second one without it can find the title.
    m_tmdb.server().route("/3/search/movie", [](const FakeRequest& request) {
        if (request.param("year"))
            return FakeReply::json(R"({"results":[]})");
        return FakeReply::json(R"({"results":[{"id":5,"title":"Heat","release_date":"1995-01-01"}]})");
    });
    // The year is dropped from the second search but not from the scoring: 1996 against 1995 is
    // one year apart and still adds 0.1.
    auto found = match_movie("Heat", 1996);
    ASSERT_TRUE(found && *found);
    EXPECT_EQ((**found)["id"], 5); // 1 + 0.1
    const auto sent = m_tmdb.server().requests_for("/3/search/movie");
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].param("year"), "1996");
    EXPECT_EQ(sent[1].param("year"), std::nullopt);

    // Without a year nothing is repeated, and the empty answer is remembered as "null".
    movie_results("[]");
    auto none = match_movie("Nothing Here", std::nullopt);
    ASSERT_TRUE(none);
    EXPECT_FALSE(*none);
    // Two searches for Heat and a single one here.
    EXPECT_EQ(searches(), 3u);
    EXPECT_EQ(stored("best:tmdb:movie:en-US:nothing here:"), "null");
}

TEST_F(CatalogueMatch, ScoresAndThreshold)
{
    struct Case {
        const char* name;
        std::string results;
        std::optional<std::uint16_t> year;
        std::optional<int> picked;
    };
    // An equal title is worth 1.0, and the year adds 0.25 when it is the same, adds 0.1 when one
    // apart and takes off 0.35 when three apart. The sums 0.65 and 0.75 are turned down while 1.0
    // is accepted, so the threshold lies above 0.75 and no higher than 1.0.
    const Case cases[] = {
        { "same title, same year: 1.25", R"([{"id":1,"title":"Heat","release_date":"1995-12-15"}])", 1995, 1 },
        { "one year apart: 1.1", R"([{"id":1,"title":"Heat","release_date":"1996-01-01"}])", 1995, 1 },
        { "three years apart: 0.65", R"([{"id":1,"title":"Heat","release_date":"1998-01-01"}])", 1995, {} },
        { "no candidate year: 1.0", R"([{"id":1,"title":"Heat"}])", 1995, 1 },
        { "similar title 0.5 + year 0.25", R"([{"id":1,"title":"Heat 2","release_date":"1995-01-01"}])", 1995, {} },
        { "the better of two", R"([{"id":1,"title":"Heat","release_date":"1996-01-01"},
            {"id":2,"title":"Heat","release_date":"1995-01-01"}])", 1995, 2 },
        { "ties go to the earlier", R"([{"id":1,"title":"Heat"},{"id":2,"title":"heat!"}])", {}, 1 },
        { "original title counts", R"([{"id":3,"title":"Hitze","original_title":"Heat"}])", {}, 3 },
        { "not an object", R"("nothing")", {}, {} },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        movie_results(c.results);
        // Cases share a title and often a year, so they share a key; a row left from the case
        // before would answer without looking at the new results.
        m_lib.exec("DELETE FROM meta_cache"); // no earlier decision
        auto found = match_movie("Heat", c.year);
        ASSERT_TRUE(found);
        if (c.picked) {
            ASSERT_TRUE(*found);
            EXPECT_EQ((**found)["id"], *c.picked);
        } else {
            EXPECT_FALSE(*found);
        }
    }
    EXPECT_DOUBLE_EQ(year_bonus(2000, 2003), -0.35);
    // An unknown year neither helps nor harms, which is why an equal title without one keeps its
    // full 1.0.
    EXPECT_DOUBLE_EQ(year_bonus({}, 2003), 0.0);
}

TEST_F(CatalogueMatch, ErrorsAreReturnedAndNeverRemembered)
{
    m_tmdb.server().route("/3/search/movie", FakeReply::json(R"({"status_message":"Down"})", 503));
    auto failed = match_movie("Heat", 1995);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().code, "server");
    // The first search succeeds with no results and the repeat without the year fails. The failure
    // has to win: taking the empty first answer as final would store "null" and hide the title for
    // days.
    m_tmdb.server().route("/3/search/movie", [](const FakeRequest& request) {
        if (request.param("year"))
            return FakeReply::json(R"({"results":[]})");
        return FakeReply::json("{}", 404);
    });
    auto second = match_movie("Heat", 1995);
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().code, "not_found");
    // Covers both failed calls, since neither may leave a `best:` row of any kind.
    EXPECT_EQ(m_lib.query_int("SELECT COUNT(*) FROM meta_cache WHERE key LIKE 'best:%'"), 0);
    // The next call asks again.
    movie_results(R"([{"id":949,"title":"Heat","release_date":"1995-12-15"}])");
    auto found = match_movie("Heat", 1995);
    ASSERT_TRUE(found && *found);
    EXPECT_EQ((**found)["id"], 949);
}

TEST_F(CatalogueMatch, CinemetaSearchAndMatch)
{
    std::vector<std::string> targets;
    // The route is named by the decoded path, while the recorded target keeps its %20. The slash
    // in "AC/DC" is sent as a space, so it cannot split the path.
    m_cinemeta.server().route("/catalog/movie/top/search=AC DC Live.json", [&](const FakeRequest& request) {
        targets.push_back(request.target);
        return FakeReply::json(R"({"metas":[{"id":"tt1","name":"AC/DC: Live","releaseInfo":"1992"},
            {"id":"tt2","name":"AC DC Live","year":"1992"}]})");
    });
    // Both entries are from 1992, one by releaseInfo and one by year, so the year gives neither an
    // advantage.
    auto found = match_cinemeta_item(m_context, MetaKind::Movie, "AC/DC Live", 1992);
    ASSERT_TRUE(found) << found.error().message;
    ASSERT_TRUE(*found);
    // "AC/DC: Live" and "AC DC Live" compare equal: the earlier wins.
    EXPECT_EQ((**found)["id"], "tt1");
    ASSERT_EQ(targets.size(), 1u);
    EXPECT_EQ(targets[0], "/catalog/movie/top/search=AC%20DC%20Live.json");
    EXPECT_TRUE(stored("best:cine:movie:en:ac dc live:1992"));
    // Answered from the stored decision, so the list of targets does not grow.
    ASSERT_TRUE(match_cinemeta_item(m_context, MetaKind::Movie, "AC/DC Live", 1992));
    EXPECT_EQ(targets.size(), 1u);

    m_cinemeta.server().route("/catalog/series/top/search=Nope.json", FakeReply::json("{}", 500));
    auto failed = match_cinemeta_item(m_context, MetaKind::Series, "Nope", std::nullopt);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().code, "server");
    // A Cinemeta failure is not remembered either, so the next call is free to ask again.
    EXPECT_FALSE(stored("best:cine:series:en:nope:"));
}

} // namespace
} // namespace vexa::meta
