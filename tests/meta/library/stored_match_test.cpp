/*
 * Stores, reads and deletes the match record that ties a local item to its TMDB and IMDb ids. The
 * record is JSON text in the general meta cache under a key made of kind and id, so the tests also
 * reach the same row through meta_cache_get and meta_cache_put.
 */
#include <gtest/gtest.h>

#include "fakes/command_library.h"
#include "meta/library/stored_match.h"
#include "meta/sources/meta_cache.h"

namespace vexa::meta {
namespace {

class StoredMatch : public ::testing::Test {
protected:
    test::CommandLibrary m_lib;
    // Refers into m_lib, so it has to be declared after it: members are initialised in the order
    // of declaration.
    const data::AppState& m_st = m_lib.app_state();
};

TEST_F(StoredMatch, StoresReadsAndForgetsOneRowPerItem)
{
    EXPECT_EQ(match_key(MetaKind::Series, 7), "match:series:7");
    store_match_ids(m_st, MetaKind::Movie, 12, MatchIds { 550, "tt0137523", false, false });
    EXPECT_EQ(meta_cache_get(m_st, "match:movie:12", ANY_AGE_MS),
        R"({"tmdb":550,"imdb":"tt0137523","manual":false,"off":false})");

    auto stored = read_stored_match(m_st, MetaKind::Movie, 12);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->ids.tmdb, 550u);
    EXPECT_GT(stored->fetched_at, 0);
    EXPECT_FALSE(read_stored_match(m_st, MetaKind::Series, 12)); // kinds don't share rows

    forget_match(m_st, MetaKind::Movie, 12);
    EXPECT_FALSE(read_stored_match(m_st, MetaKind::Movie, 12));
}

TEST_F(StoredMatch, WritingOnlyWhenAbsentLeavesAnyStoredRowAsItIs)
{
    // This record has no ids at all, yet it still blocks the later write, because being turned off
    // is a choice worth keeping.
    store_match_ids(m_st, MetaKind::Movie, 1, MatchIds { std::nullopt, std::nullopt, true, true });
    store_match_ids_if_absent(m_st, MetaKind::Movie, 1, MatchIds { 9, std::nullopt, false, false });
    EXPECT_TRUE(read_stored_match(m_st, MetaKind::Movie, 1)->ids.off);

    // The row exists but its text is empty. Whether a record is absent is decided by the row, not
    // by whether it can be read, so the next write leaves it alone.
    meta_cache_put(m_st, "match:movie:2", "");
    EXPECT_FALSE(read_stored_match(m_st, MetaKind::Movie, 2)); // not a record: reads as none
    store_match_ids_if_absent(m_st, MetaKind::Movie, 2, MatchIds { 9, std::nullopt, false, false });
    EXPECT_EQ(meta_cache_get(m_st, "match:movie:2", ANY_AGE_MS), "");

    store_match_ids_if_absent(m_st, MetaKind::Series, 3, MatchIds { 4, std::nullopt, false, false });
    EXPECT_EQ(read_stored_match(m_st, MetaKind::Series, 3)->ids.tmdb, 4u);
}

} // namespace
} // namespace vexa::meta
