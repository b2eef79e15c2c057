/*
 * Checks the store for service answers and the rule that decides between a stored copy, a new
 * request and an error. Reads take a maximum age, and cached_fetch builds on them: it returns a
 * fresh copy, otherwise calls the given request, stores a good answer and falls back to the old
 * copy on some failures. The fixture writes rows with a chosen age and counts requests, so a test
 * can tell where a value came from. The last test shows that loading still works when the database
 * cannot be opened.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "fakes/command_library.h"
#include "meta/sources/meta_cache.h"
#include "util/unix_time.h"

namespace vexa::meta {
namespace {

class MetaCache : public ::testing::Test {
protected:
    // A row as if written `age_ms` ago.
    void store_aged(const std::string& key, const std::string& value, std::int64_t age_ms)
    {
        m_lib.exec(
            fmt::format("INSERT OR REPLACE INTO meta_cache(key, value, fetched_at) VALUES('{}', '{}', {})",
                key, value, util::now_unix_ms() - age_ms));
    }

    // A request that counts its calls and answers `answer`.
    std::function<Result<Json, MetaError>()> request(Result<Json, MetaError> answer)
    {
        // The answer is captured by value, so the returned function stays usable after the
        // argument is gone. It also holds `this`, so it must not outlive the fixture.
        return [this, answer] {
            ++m_requests;
            return answer;
        };
    }

    test::CommandLibrary m_lib;
    const data::AppState& m_st = m_lib.app_state();
    int m_requests = 0;
};

TEST_F(MetaCache, AgesAreStrict)
{
    // An hour of slack on either side keeps the test clear of the clock moving while it runs.
    constexpr std::int64_t HOUR = 3'600'000;
    // Seven hours old against a limit of six, while "b" is five hours old.
    store_aged("a", "1", SIX_HOURS_MS + HOUR);
    store_aged("b", "2", SIX_HOURS_MS - HOUR);
    store_aged("c", "3", -HOUR); // written "in the future": the clock was set back
    EXPECT_EQ(meta_cache_get(m_st, "a", SIX_HOURS_MS), std::nullopt);
    // The expired row is still readable at any age, so the miss just before did not delete it.
    EXPECT_EQ(meta_cache_get(m_st, "a", ANY_AGE_MS), "1");
    EXPECT_EQ(meta_cache_get(m_st, "b", SIX_HOURS_MS), "2");
    // An age of minus one hour is below even a limit of 1 ms, so a row from the future counts as
    // fresh.
    EXPECT_EQ(meta_cache_get(m_st, "c", 1), "3");
    EXPECT_EQ(meta_cache_get(m_st, "missing", ANY_AGE_MS), std::nullopt);

    // A row exactly the maximum age old has expired; its stamp is taken just before the read.
    m_lib.exec(
        fmt::format("UPDATE meta_cache SET fetched_at = {} WHERE key = 'b'", util::now_unix_ms() - HOUR));
    // A hit needs an age strictly below the limit. The clock may move on between stamp and read,
    // which only makes the row older, so the miss holds either way.
    EXPECT_EQ(meta_cache_get(m_st, "b", HOUR), std::nullopt);
}

TEST_F(MetaCache, WritingAgainReplacesTheRow)
{
    // The row starts 70 days old. A hit within seven days below therefore shows that the stamp was
    // replaced along with the value.
    store_aged("k", "\"old\"", 10 * SEVEN_DAYS_MS);
    meta_cache_put(m_st, "k", "\"new\"");
    EXPECT_EQ(m_lib.query_int("SELECT COUNT(*) FROM meta_cache WHERE key = 'k'"), 1);
    EXPECT_EQ(meta_cache_get(m_st, "k", SEVEN_DAYS_MS), "\"new\"");
}

TEST_F(MetaCache, LoadingRule)
{
    const Json fresh_answer = { { "v", "fresh" } };
    struct Case {
        const char* name;
        // Without a value here, the case starts with an empty table.
        std::optional<std::pair<std::string, std::int64_t>> stored; // value, age
        Result<Json, MetaError> answer;
        Result<Json, MetaError> expected;
        int requests;
        // The row's text after the load, whatever its age; none means no row was written.
        std::optional<std::string> stored_after;
    };
    const MetaError network = meta_error("network", "Server not responding. Try again later.");
    const MetaError rejected = meta_error("tmdb_auth", "TMDB did not accept the API key");
    // An age of 1000 ms is fresh; 8 and 10 days are past the seven-day limit. A network failure
    // may be covered by a stale copy, a rejected key never is, and text that does not parse can
    // serve neither as a fresh copy nor as a fallback.
    const Case cases[] = {
        { "fresh copy, no request", std::pair { R"({"v":"cached"})", 1000 }, fresh_answer,
            Json { { "v", "cached" } }, 0, R"({"v":"cached"})" },
        { "expired copy refreshed", std::pair { R"({"v":"old"})", 8 * 86'400'000LL }, fresh_answer,
            fresh_answer, 1, R"({"v":"fresh"})" },
        { "null is a value", std::pair { "null", 1000 }, fresh_answer, Json(nullptr), 0, "null" },
        { "stale copy hides a network failure", std::pair { R"({"v":"old"})", 10 * 86'400'000LL },
            std::unexpected(network), Json { { "v", "old" } }, 1, R"({"v":"old"})" },
        { "a rejected key is always reported", std::pair { R"({"v":"old"})", 10 * 86'400'000LL },
            std::unexpected(rejected), std::unexpected(rejected), 1, R"({"v":"old"})" },
        { "no copy, the error", std::nullopt, std::unexpected(network), std::unexpected(network), 1,
            std::nullopt },
        { "a broken copy counts as missing", std::pair { "{broken", 1000 }, fresh_answer, fresh_answer, 1,
            R"({"v":"fresh"})" },
        { "a broken copy is no fallback", std::pair { "{broken", 1000 }, std::unexpected(network),
            std::unexpected(network), 1, "{broken" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one fixture, so the rows and the request count of the previous case must
        // be cleared first.
        m_lib.exec("DELETE FROM meta_cache");
        m_requests = 0;
        if (c.stored)
            store_aged("tmdb:genres:movie:en-US", c.stored->first, c.stored->second);
        auto loaded = cached_fetch(m_st, "tmdb:genres:movie:en-US", SEVEN_DAYS_MS, request(c.answer));
        EXPECT_EQ(loaded.has_value(), c.expected.has_value());
        // When one side is a value and the other an error, the check above has already reported
        // it, and neither branch reads the missing half.
        if (loaded && c.expected) {
            EXPECT_EQ(*loaded, *c.expected);
        } else if (!loaded && !c.expected) {
            EXPECT_EQ(loaded.error(), c.expected.error());
        }
        EXPECT_EQ(m_requests, c.requests);
        // Read at any age, because after a failed refresh the old row stays in place with its old
        // stamp.
        EXPECT_EQ(meta_cache_get(m_st, "tmdb:genres:movie:en-US", ANY_AGE_MS), c.stored_after);
    }
}

TEST(MetaCacheWithoutDatabase, EveryReadMissesAndLoadsAskTheService)
{
    test::TempDir dir;
    auto database = data::open_library_database((dir.path() / "library.db").string());
    ASSERT_TRUE(database);
    auto st = data::make_app_state(*database);
    // The directory "gone" is not created, so the path cannot be opened. The database opened above
    // only serves to build the app state.
    st->db_path = (dir.path() / "gone" / "library.db").string();
    EXPECT_EQ(meta_cache_get(*st, "k", ANY_AGE_MS), std::nullopt);
    int requests = 0;
    auto loaded = cached_fetch(*st, "k", SEVEN_DAYS_MS, [&]() -> Result<Json, MetaError> {
        ++requests;
        return Json(1);
    });
    EXPECT_EQ(requests, 1);
    // The answer is returned although it could not be stored.
    EXPECT_EQ(loaded, Json(1));
}

} // namespace
} // namespace vexa::meta
