/*
 * Asks meta_episodes_blocking for the episodes of one stored series while fake TMDB and Cinemeta
 * servers supply the season. The fixture adds series 2 and a match record that leads to both
 * services, and a test then sets the season's routes before it calls episodes(). titles() flattens
 * the answer to text for comparison, and the servers' request logs tell a fetch from a cached
 * answer. Routes have to be in place before the first call, because a fetched season is cached and
 * a later call with the same language may never reach the server.
 */
#include <gtest/gtest.h>

#include "meta/library/season_episodes.h"
#include "meta/library_meta_fixture.h"
#include "util/unix_time.h"

namespace vexa::meta {
namespace {

using nlohmann::json;
using test::FakeReply;

constexpr std::int64_t DAY_MS = 86'400'000;
constexpr const char* SEASON_PATH = "/3/tv/100/season/1";

// An argument without a value leaves its key out of the object instead of writing null, so the
// tests cover missing fields.
json tmdb_episode(int number, std::optional<std::string> name, std::optional<std::string> overview,
    std::optional<std::string> still = std::nullopt)
{
    json e = { { "season_number", 1 }, { "episode_number", number } };
    if (name)
        e["name"] = *name;
    if (overview)
        e["overview"] = *overview;
    if (still)
        e["still_path"] = *still;
    return e;
}

json season(std::vector<json> episodes)
{
    return { { "season_number", 1 }, { "episodes", std::move(episodes) } };
}

// Cinemeta's videos of season 1, episodes 1..count, each with a thumbnail and a plot.
json cinemeta_series(int count)
{
    json videos = json::array();
    for (int n = 1; n <= count; ++n)
        videos.push_back({ { "season", 1 }, { "episode", n }, { "name", "Cine " + std::to_string(n) },
            { "thumbnail", "https://cine/" + std::to_string(n) },
            { "overview", "Cine plot " + std::to_string(n) } });
    return { { "meta",
        { { "id", "tt0000002" }, { "type", "series" }, { "name", "Show" }, { "videos", videos } } } };
}

// Gives one "title|overview|still" text per episode. "-" stands for an absent field, so an empty
// string, which prints nothing between the bars, can still be told apart from it.
std::vector<std::string> titles(const std::vector<MetaEpisode>& episodes)
{
    std::vector<std::string> out;
    for (const auto& e : episodes)
        out.push_back(e.title.value_or("-") + "|" + e.overview.value_or("-") + "|" + e.still.value_or("-"));
    return out;
}

class SeasonEpisodes : public ::testing::Test {
protected:
    void SetUp() override
    {
        m.add_series(2, "Show");
        // The record carries time 0, yet the tests expect its ids to be used: the age of a manual
        // match doesn't matter here.
        match(R"({"tmdb":100,"imdb":"tt0000002","manual":true,"off":false})");
        m.m_cinemeta.server().route(
            "/meta/series/tt0000002.json", FakeReply::json(cinemeta_series(10).dump()));
    }
    // Writes to the key SetUp already filled, so a test can turn the series off or drop one of its
    // ids.
    void match(const std::string& record) { m.put("match:series:2", record, 0); }
    // The season as TMDB answers it per language.
    void tmdb_season(json localised, json english)
    {
        // The handler runs after tmdb_season has returned, so it captures both documents by value;
        // references would dangle. A request in any language but en-US gets the localised one.
        m.m_tmdb.server().route(SEASON_PATH, [localised, english](const test::FakeRequest& request) {
            return FakeReply::json((request.param("language") == "en-US" ? english : localised).dump());
        });
    }
    std::vector<MetaEpisode> episodes(const MetaConfig& config, std::int64_t number = 1)
    {
        auto answer = meta_episodes_blocking(m.m_context, config, 2, number);
        // ASSERT_TRUE can't be used in a function that returns a value. A failed call is recorded
        // here and the test goes on with an empty list.
        EXPECT_TRUE(answer) << answer.error().message;
        return answer.value_or(std::vector<MetaEpisode> {});
    }
    std::size_t season_requests(const std::string& language)
    {
        std::size_t count = 0;
        for (const auto& request : m.m_tmdb.server().requests_for(SEASON_PATH))
            count += request.param("language") == language;
        return count;
    }

    testing::LibraryMeta m;
    // The short code "de" is sent to TMDB as "de-DE", which is the form season_requests has to be
    // given.
    const MetaConfig german { .tmdb = true, .language = "de" };
};

TEST_F(SeasonEpisodes, NothingWhenOffOrTurnedOff)
{
    // A default MetaConfig has both sources off. The second half leaves both on and turns off the
    // series itself through its match.
    EXPECT_TRUE(episodes(MetaConfig {}).empty());
    match(R"({"tmdb":null,"imdb":null,"manual":true,"off":true})");
    EXPECT_TRUE(episodes(testing::both_sources()).empty());
    // The sum covers both calls above, so neither way of being off may cost a request.
    EXPECT_EQ(m.m_tmdb.server().requests().size() + m.m_cinemeta.server().requests().size(), 0u);
}

TEST_F(SeasonEpisodes, EnglishTextsCompleteAnotherLanguage)
{
    // Completion has to go by episode number, not by position. The English list holds episode 3
    // twice, so index 2 is episode 4 here but "Three again" there; pairing by index would give
    // episode 4 the wrong plot.
    tmdb_season(season({
                    tmdb_episode(1, "Der Anfang", "Deutsch"),
                    tmdb_episode(3, "Episode 3", std::nullopt),
                    tmdb_episode(4, "Folge 4", std::nullopt),
                    tmdb_episode(5, "5 - 1/2", "Deutsch 5"),
                    tmdb_episode(6, std::nullopt, "Deutsch 6"),
                    tmdb_episode(7, "Episode 7", std::nullopt),
                }),
        season({
            tmdb_episode(1, "The Start", "English 1"),
            tmdb_episode(3, "Three", "English 3"),
            tmdb_episode(3, "Three again", "English 3 again"),
            tmdb_episode(4, "Four", "English 4"),
            tmdb_episode(5, "Five", "English 5"),
            tmdb_episode(6, "Six", std::nullopt),
            tmdb_episode(7, std::nullopt, std::nullopt),
        }));
    EXPECT_EQ(titles(episodes(german)),
        (std::vector<std::string> {
            "Der Anfang|Deutsch|-", // complete: unchanged
            "Three|English 3|-", // the placeholder title and the missing plot, from the first match
            "Folge 4|English 4|-", // a real title stays
            "Five|Deutsch 5|-", // a title without letters is replaced
            "Six|Deutsch 6|-", // a missing title is replaced
            "Episode 7|-|-", // English has nothing either
        }));
    // One English request serves the whole season, however many of its episodes have gaps.
    EXPECT_EQ(season_requests("de-DE"), 1u);
    EXPECT_EQ(season_requests("en-US"), 1u);

    // Both answers are cached for three days.
    episodes(german);
    EXPECT_EQ(m.m_tmdb.server().requests_for(SEASON_PATH).size(), 2u);
}

TEST_F(SeasonEpisodes, NoEnglishCompletionForEnglishOrCompleteSeasons)
{
    // The English texts differ on purpose: if they were merged although nothing is missing, the
    // comparison would show it.
    tmdb_season(
        season({ tmdb_episode(1, "Eins", "Deutsch") }), season({ tmdb_episode(1, "One", "English") }));
    EXPECT_EQ(titles(episodes(german)), (std::vector<std::string> { "Eins|Deutsch|-" }));
    EXPECT_EQ(season_requests("en-US"), 0u);

    // This English request isn't answered from the cache, as the season fetched above was the
    // German one.
    m.m_tmdb.server().route(
        SEASON_PATH, FakeReply::json(season({ tmdb_episode(1, "Episode 1", std::nullopt) }).dump()));
    EXPECT_EQ(titles(episodes(MetaConfig { .tmdb = true, .language = "en" })),
        (std::vector<std::string> { "Episode 1|-|-" }));
    // One request is the German one from above and one is this call's. The placeholder title
    // stays, since English has no further language to complete it from.
    EXPECT_EQ(m.m_tmdb.server().requests_for(SEASON_PATH).size(), 2u);
}

TEST_F(SeasonEpisodes, FailedFetchesAndStoredCopies)
{
    // The old copy must lie under the very key the English fetch uses, or the fallback won't find
    // it.
    const std::string key = tmdb_season_key(100, 1, "en-US");
    const std::string copy = season({ tmdb_episode(1, "Stored", "Old plot") }).dump();
    const MetaConfig english { .tmdb = true, .language = "en" };
    struct Case {
        const char* name;
        FakeReply reply;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        { "a network failure answers a three-week-old copy", FakeReply {}, { "Stored|Old plot|-" } },
        { "a server failure answers the copy", FakeReply::text("down", 503), { "Stored|Old plot|-" } },
        { "a rejected key never falls back", FakeReply::json("{}", 401), {} },
        { "a not-found answer falls back to the copy too", FakeReply::json("{}", 404),
            { "Stored|Old plot|-" } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own database and servers, so an answer cached in one case can't
        // decide the next.
        testing::LibraryMeta world;
        world.add_series(2, "Show");
        world.put("match:series:2", R"({"tmdb":100,"imdb":null,"manual":true,"off":false})", 0);
        // Three weeks is well past the three days an answer stays fresh, so a fetch is tried first
        // and the copy can only come in as the fallback.
        world.put(key, copy, util::now_unix_ms() - 21 * DAY_MS);
        // The default FakeReply of the first case has status 200 and marks a network failure: the
        // TMDB origin is pointed at a port where nothing listens. The other cases route their
        // reply as it is.
        if (c.reply.status == 200)
            world.m_context.services.tmdb_api_origin
                = "http://127.0.0.1:" + std::to_string(test::closed_port());
        else
            world.m_tmdb.server().route(SEASON_PATH, c.reply);
        auto answer = meta_episodes_blocking(world.m_context, english, 2, 1);
        // The call succeeds in every case. With a rejected key it gives an empty list, not an
        // error and not the stored copy.
        ASSERT_TRUE(answer);
        EXPECT_EQ(titles(*answer), c.expected);
    }
    // Without a copy, an unknown season is simply empty.
    m.m_tmdb.server().route(SEASON_PATH, FakeReply::json("{}", 404));
    match(R"({"tmdb":100,"imdb":null,"manual":true,"off":false})");
    EXPECT_TRUE(episodes(english).empty());
}

TEST_F(SeasonEpisodes, CinemetaCompletesTmdbOrStandsAlone)
{
    // Episode 2 has no plot and only episode 3 has a picture, so the first three episodes show
    // each way a field can be filled or kept.
    std::vector<json> eight;
    for (int n = 1; n <= 8; ++n)
        eight.push_back(
            tmdb_episode(n, "T" + std::to_string(n), n == 2 ? std::nullopt : std::optional<std::string>("P"),
                n == 3 ? std::optional<std::string>("/s3.jpg") : std::nullopt));
    m.m_tmdb.server().route(SEASON_PATH, FakeReply::json(season(eight).dump()));
    const MetaConfig both = testing::both_sources();
    const auto merged = episodes(both);
    // Cinemeta lists ten episodes, but it only fills gaps in TMDB's eight; episodes 9 and 10
    // aren't added.
    ASSERT_EQ(merged.size(), 8u);
    EXPECT_EQ(titles({ merged[0], merged[1], merged[2] }),
        (std::vector<std::string> { "T1|P|https://cine/1", "T2|Cine plot 2|https://cine/2",
            "T3|P|https://img.test/t/p/w300/s3.jpg" }));

    const auto alone = episodes(MetaConfig { .cinemeta = true });
    // With TMDB off the list is Cinemeta's own, so all ten episodes appear.
    ASSERT_EQ(alone.size(), 10u);
    EXPECT_EQ(titles({ alone[9] }), (std::vector<std::string> { "Cine 10|Cine plot 10|https://cine/10" }));

    // A season neither service knows.
    m.m_tmdb.server().route("/3/tv/100/season/2", FakeReply::json("{}", 404));
    EXPECT_TRUE(episodes(both, 2).empty());
}

} // namespace
} // namespace vexa::meta
