/*
 * Runs single enrichment jobs to their end on the calling thread and checks which requests they
 * send and what they leave in the database. A test seeds a movie or series row, perhaps a match
 * record or an aged cache entry, and overrides routes of the fake services where the default
 * answer will not do. resolve() then runs the job with one source switched on. The checks follow
 * the order of trust: a match record with an id comes before the provider's id or a title search,
 * and a cached answer can replace a request.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "fakes/command_library.h"
#include "meta/library/enrich_job.h"
#include "meta/library/item_meta_store.h"
#include "meta/library/stored_match.h"
#include "meta/meta_fakes.h"
#include "meta/sources/meta_cache.h"
#include "util/unix_time.h"

namespace vexa::meta {
namespace {

using nlohmann::json;
using test::FakeReply;

constexpr std::int64_t DAY_MS = 86'400'000;
// The record of an automatic match that found neither id. Records are compared as text, so the
// order of the keys and the lack of spaces matter.
constexpr std::string_view NO_IDS = R"({"tmdb":null,"imdb":null,"manual":false,"off":false})";

class EnrichJobResolution : public ::testing::Test {
protected:
    void SetUp() override { m_lib.exec("INSERT INTO playlists (id, name, type) VALUES (1, 'One', 'M3U')"); }

    // `tmdb_sql` goes into the statement as it is, so a text value brings its own quotes, as in
    // "'47964'", and the default stores a real NULL.
    void movie(std::int64_t id, const std::string& name, const std::string& tmdb_sql = "NULL")
    {
        m_lib.exec(fmt::format("INSERT INTO vod (id, playlist_id, stream_id, name, stream_url, tmdb) "
                               "VALUES ({}, 1, 's{}', '{}', 'u', {})",
            id, id, name, tmdb_sql));
    }
    // A series carries its provider id inside the raw episodes JSON, not in a column:
    // info.tmdb_id, as a string. The doubled braces in the format string come out as single ones.
    void series(std::int64_t id, const std::string& name, const std::string& tmdb_id)
    {
        m_lib.exec(
            fmt::format("INSERT INTO series (id, playlist_id, series_id, name, raw_episodes_json) "
                        "VALUES ({}, 1, 'x{}', '{}', '{{\"info\":{{\"name\":\"{}\",\"tmdb_id\":\"{}\"}},"
                        "\"episodes\":{{}}}}')",
                id, id, name, name, tmdb_id));
    }
    // A cache row as if written `days_ago` days ago.
    void cached(const std::string& key, std::string_view value, double days_ago)
    {
        // The product is computed in floating point, so parts of a day work too. 8 days gives
        // 691,200,000 ms before now.
        const auto at = util::now_unix_ms() - static_cast<std::int64_t>(days_ago * DAY_MS);
        m_lib.exec(fmt::format("INSERT OR REPLACE INTO meta_cache VALUES('{}', '{}', {})", key, value, at));
    }
    // Reads with no age limit, so an entry that a job would find too old is still visible to the
    // checks. Empty means that the key was never written.
    std::optional<std::string> cache_value(const std::string& key)
    {
        return meta_cache_get(m_lib.app_state(), key, ANY_AGE_MS);
    }
    std::optional<std::string> match_record(MetaKind kind, std::int64_t id)
    {
        return cache_value(match_key(kind, id));
    }
    std::int64_t meta_rows() { return m_lib.query_int("SELECT COUNT(*) FROM meta_items"); }
    std::vector<ItemMeta> stored(MetaKind kind, std::string_view source, std::int64_t id)
    {
        auto read = data::open_read_connection(m_lib.app_state());
        const std::int64_t ids[] = { id };
        return read_meta_items(*read, kind, source, ids).value();
    }
    std::size_t requests(const std::string& path) { return m_tmdb.server().requests_for(path).size(); }

    // Exactly one source is on: passing false for `tmdb` selects Cinemeta. The job is run
    // directly, without a queue, pacing or events.
    Result<ItemMeta, MetaError> resolve(MetaKind kind, std::int64_t id, bool tmdb = true)
    {
        const MetaConfig config { .tmdb = tmdb, .cinemeta = !tmdb, .language = "en" };
        return resolve_enrich_job(m_context, EnrichJob { kind, id }, config);
    }

    test::CommandLibrary m_lib;
    test::FakeTmdb m_tmdb;
    test::FakeCinemeta m_cinemeta;
    std::shared_ptr<testing::RecordedWaits> m_waits = std::make_shared<testing::RecordedWaits>();
    // Built from the library, both fakes and the recorded waits, so it has to be declared after
    // them: members are initialised in the order of declaration.
    MetaContext m_context { m_lib.app_state(),
        testing::services_for(m_tmdb.origin(), m_cinemeta.origin(), m_waits) };
};

TEST_F(EnrichJobResolution, SeriesWithAProviderIdIsFetchedByIdOnceAndRemembered)
{
    // The spaces around the id are deliberate: the job has to trim them before it can ask for
    // /3/tv/1396.
    series(3, "Breaking Bad", " 1396 ");
    auto meta = resolve(MetaKind::Series, 3);
    ASSERT_TRUE(meta) << meta.error().message;
    EXPECT_TRUE(meta->found);
    EXPECT_EQ(meta->title, "Breaking Bad");
    EXPECT_EQ(requests("/3/search/tv"), 0u);
    const auto sent = m_tmdb.server().requests_for("/3/tv/1396");
    ASSERT_EQ(sent.size(), 1u);
    // Only the language: the basic answer carries no appended sections.
    EXPECT_EQ(sent[0].params.size(), 1u);
    EXPECT_EQ(sent[0].param("language"), "en-US");
    EXPECT_TRUE(cache_value("tmdb:basic:tv:1396:en-US"));
    EXPECT_EQ(match_record(MetaKind::Series, 3), R"({"tmdb":1396,"imdb":null,"manual":false,"off":false})");
    // The row that was stored equals the answer that was returned, field for field.
    EXPECT_EQ(stored(MetaKind::Series, "tmdb", 3), std::vector<ItemMeta> { *meta });

    // The next job costs no request.
    ASSERT_TRUE(resolve(MetaKind::Series, 3));
    EXPECT_EQ(requests("/3/tv/1396"), 1u);
}

TEST_F(EnrichJobResolution, AProviderIdThatIsNoNumberLeadsToASearch)
{
    // "0" consists of digits but is no usable id, so the job has to fall back to the title.
    series(4, "Breaking Bad", "0");
    auto meta = resolve(MetaKind::Series, 4);
    ASSERT_TRUE(meta) << meta.error().message;
    EXPECT_EQ(requests("/3/search/tv"), 1u);
    // The search answer alone is enough for the metadata; the match it finds is recorded without a
    // second request for the title itself.
    EXPECT_EQ(requests("/3/tv/1396"), 0u);
    EXPECT_EQ(meta->title, "Breaking Bad");
    EXPECT_EQ(match_record(MetaKind::Series, 4), R"({"tmdb":1396,"imdb":null,"manual":false,"off":false})");
}

TEST_F(EnrichJobResolution, AMovieIsSearchedByTitleUnlessItsRecordGivesAnId)
{
    // The row's own tmdb column is the provider's and not trusted.
    movie(1, "A Good Day to Die Hard", "'47964'");
    m_tmdb.server().route("/3/search/movie", FakeReply::json(R"({"page":1,"results":[]})"));
    auto searched = resolve(MetaKind::Movie, 1);
    ASSERT_TRUE(searched) << searched.error().message;
    EXPECT_FALSE(searched->found);
    EXPECT_EQ(requests("/3/search/movie"), 1u);
    EXPECT_EQ(requests("/3/movie/47964"), 0u);
    // Nothing matched: a record without ids, so that a later job searches again.
    EXPECT_EQ(match_record(MetaKind::Movie, 1), NO_IDS);

    // The first job ended as not found, yet that does not block the second one: the id in the
    // record now sends it straight to the title, and the search count stays at 1.
    store_match_ids(m_lib.app_state(), MetaKind::Movie, 1, MatchIds { .tmdb = 47964 });
    auto by_id = resolve(MetaKind::Movie, 1);
    ASSERT_TRUE(by_id) << by_id.error().message;
    EXPECT_EQ(by_id->title, "A Good Day to Die Hard");
    EXPECT_EQ(requests("/3/movie/47964"), 1u);
    EXPECT_EQ(requests("/3/search/movie"), 1u);
}

TEST_F(EnrichJobResolution, AnAutomaticRecordWithoutIdsIsFilledWhenASearchFinds)
{
    series(4, "Breaking Bad", "");
    // A record with `manual` false and no ids is not a final answer. The job searches in spite of
    // it and overwrites it with the id found.
    cached("match:series:4", NO_IDS, 8);
    ASSERT_TRUE(resolve(MetaKind::Series, 4));
    EXPECT_EQ(match_record(MetaKind::Series, 4), R"({"tmdb":1396,"imdb":null,"manual":false,"off":false})");
}

TEST_F(EnrichJobResolution, DetailsLoadedOnceForTheLocaleServeForever)
{
    movie(1, "Anything");
    store_match_ids(m_lib.app_state(), MetaKind::Movie, 1, MatchIds { .tmdb = 47964 });
    // This is the key of the full details, without the "basic" part of the other key. Even at 400
    // days old the entry is used, and no request goes out.
    cached("tmdb:movie:47964:en-US", R"({"id":47964,"title":"From The Details"})", 400);
    auto meta = resolve(MetaKind::Movie, 1);
    ASSERT_TRUE(meta) << meta.error().message;
    EXPECT_EQ(meta->title, "From The Details");
    EXPECT_TRUE(m_tmdb.server().requests().empty());
}

TEST_F(EnrichJobResolution, AnOldBasicAnswerCoversAFailedRequestButNotARejectedKey)
{
    movie(1, "Anything");
    store_match_ids(m_lib.app_state(), MetaKind::Movie, 1, MatchIds { .tmdb = 47964 });
    // At 8 days the basic answer is old enough for the job to ask again, which the rejected
    // request below proves: an answer taken straight from the cache could not fail.
    cached("tmdb:basic:movie:47964:en-US", R"({"id":47964,"title":"Old Answer"})", 8);

    m_tmdb.server().route("/3/movie/47964", FakeReply::json("{}", 500));
    auto stale = resolve(MetaKind::Movie, 1);
    ASSERT_TRUE(stale) << stale.error().message;
    EXPECT_EQ(stale->title, "Old Answer");

    // Removes the row that the first job stored, so that the count of 0 below shows that the
    // rejected job wrote none.
    m_lib.exec("DELETE FROM meta_items");
    m_tmdb.server().route("/3/movie/47964", FakeReply::json(R"({"status_code":7})", 401));
    auto rejected = resolve(MetaKind::Movie, 1);
    ASSERT_FALSE(rejected);
    EXPECT_EQ(rejected.error().code, "tmdb_auth");
    EXPECT_EQ(meta_rows(), 0);
}

TEST_F(EnrichJobResolution, RecordsSetByHandAreFollowedAndKept)
{
    struct Case {
        std::string name;
        std::string record;
        bool found;
    };
    const Case cases[] = {
        // A manual id wins over what the search would find, and is never rewritten.
        { "Breaking Bad", R"({"tmdb":1396,"imdb":"tt1","manual":true,"off":false})", true },
        // Off: a not-found row without any request.
        { "Breaking Bad", R"({"tmdb":null,"imdb":null,"manual":true,"off":true})", false },
    };
    // Each case gets an id of its own, 11 and then 12, so that no record or stored row carries
    // over.
    std::int64_t id = 10;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.record);
        series(++id, c.name, "");
        cached(fmt::format("match:series:{}", id), c.record, 30);
        // Taken before the job runs. Comparing the text alone would miss a rewrite with the same
        // content, but that would change the time.
        const std::int64_t written_at = m_lib.query_int(
            fmt::format("SELECT fetched_at FROM meta_cache WHERE key='match:series:{}'", id));
        auto meta = resolve(MetaKind::Series, id);
        ASSERT_TRUE(meta) << meta.error().message;
        EXPECT_EQ(meta->found, c.found);
        EXPECT_EQ(requests("/3/search/tv"), 0u);
        EXPECT_EQ(match_record(MetaKind::Series, id), c.record);
        EXPECT_EQ(
            m_lib.query_int(fmt::format("SELECT fetched_at FROM meta_cache WHERE key='match:series:{}'", id)),
            written_at);
        EXPECT_EQ(stored(MetaKind::Series, "tmdb", id).size(), 1u);
    }
    // The count covers both cases: one request for the manual id and none for the entry that is
    // switched off.
    EXPECT_EQ(requests("/3/tv/1396"), 1u);
}

TEST_F(EnrichJobResolution, AFailedJobWritesNothing)
{
    auto gone = resolve(MetaKind::Movie, 77);
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error(), meta_error("not_found", "No such movie"));

    movie(1, "Some Film");
    // A failed search must not pass for a search without results. If it left a record or a
    // not-found row, the movie would look as if it had been checked.
    m_tmdb.server().route("/3/search/movie", FakeReply::json("{}", 404));
    auto failed = resolve(MetaKind::Movie, 1);
    ASSERT_FALSE(failed);
    EXPECT_EQ(meta_rows(), 0);
    EXPECT_FALSE(match_record(MetaKind::Movie, 1));
}

TEST_F(EnrichJobResolution, CinemetaBySearchThenByItsRecord)
{
    // The search route below has no year in its path, so the job has to take "(2013)" off the name
    // before it asks.
    movie(1, "A Good Day to Die Hard (2013)");
    m_cinemeta.server().route("/catalog/movie/top/search=A Good Day to Die Hard.json",
        FakeReply::json(
            R"({"metas":[{"id":"tt1606378","imdb_id":"tt1606378","name":"A Good Day to Die Hard",)"
            R"("releaseInfo":"2013","type":"movie"}]})"));
    auto meta = resolve(MetaKind::Movie, 1, false);
    ASSERT_TRUE(meta) << meta.error().message;
    EXPECT_TRUE(meta->found);
    EXPECT_EQ(meta->title, "A Good Day to Die Hard");
    EXPECT_EQ(
        match_record(MetaKind::Movie, 1), R"({"tmdb":null,"imdb":"tt1606378","manual":false,"off":false})");
    EXPECT_EQ(stored(MetaKind::Movie, "cinemeta", 1).size(), 1u);
    // Rows are kept per source: a Cinemeta answer does not appear as a TMDB one.
    EXPECT_TRUE(stored(MetaKind::Movie, "tmdb", 1).empty());
    EXPECT_TRUE(m_tmdb.server().requests().empty());
}

TEST_F(EnrichJobResolution, ACinemetaEntryWithoutMetaIsRememberedAsNotFound)
{
    movie(1, "Unknown");
    store_match_ids(m_lib.app_state(), MetaKind::Movie, 1, MatchIds { .imdb = "tt0000001" });
    m_cinemeta.server().route("/meta/movie/tt0000001.json", FakeReply::json("{}"));
    auto first = resolve(MetaKind::Movie, 1, false);
    ASSERT_TRUE(first) << first.error().message;
    EXPECT_FALSE(first->found);
    // The text "null" says that the service was asked and had nothing. A missing entry would be an
    // empty optional and would lead to another request.
    EXPECT_EQ(cache_value("cine:movie:tt0000001"), "null");
    auto second = resolve(MetaKind::Movie, 1, false);
    ASSERT_TRUE(second);
    EXPECT_FALSE(second->found);
    EXPECT_EQ(m_cinemeta.server().requests_for("/meta/movie/tt0000001.json").size(), 1u);
}

} // namespace
} // namespace vexa::meta
