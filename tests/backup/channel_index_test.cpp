/*
 * Checks which channels of a playlist enter the search index and when a cached index is built
 * anew. The fixture writes rows into a test library, and each build reads them through a new read
 * connection. Handles are compared to tell a cached index from a rebuilt one.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "backup/channel_index.h"
#include "data/read_connection.h"
#include "fakes/command_library.h"

namespace vexa::backup {
namespace {

class ChannelIndexTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The cache outlives a single test, and each test starts with the same playlists, load
        // times and counts, so an index left by an earlier test could pass for a current one.
        clear_channel_index_cache_for_testing();
        m_lib.exec(
            "INSERT INTO playlists (id, name, type, last_synced) VALUES (1, 'One', 'M3U', 100), "
            "(2, 'Empty', 'M3U', NULL);"
            "INSERT INTO channels (id, playlist_id, name, group_name, tvg_id, stream_url) VALUES "
            "(1, 1, 'UK: News One', NULL, 'news1.uk', 'u'), (2, 1, '##### SPORTS #####', NULL, NULL, 'u'),"
            "(3, 1, 'Orbit 1', 'Live Events', NULL, 'u'), (4, 1, 'Orbit Sports 2', 'Sports', NULL, 'u'),"
            "(5, 1, '123', NULL, NULL, 'u');"
            "INSERT INTO channels (id, playlist_id, name, stream_url, is_hidden) VALUES "
            "(6, 1, 'Hidden One', 'u', 1), (7, 2, 'Hidden Two', 'u', 1)");
    }

    // A failed build is reported as a test failure and gives a null handle.
    ChannelIndexHandle build(std::int64_t playlist_id)
    {
        auto read = data::open_read_connection(m_lib.app_state()).value();
        auto index = build_channel_index(read, playlist_id);
        EXPECT_TRUE(index) << index.error();
        return index ? *index : nullptr;
    }

    static std::vector<std::int64_t> ids(const ChannelIndex& index)
    {
        std::vector<std::int64_t> out;
        for (const auto& entry : index.entries)
            out.push_back(entry.channel_id);
        return out;
    }

    test::CommandLibrary m_lib;
};

TEST_F(ChannelIndexTest, HoldsTheVisibleMatchableChannels)
{
    // Channel 2 is the separator row, 3 the event, 5 the name of digits only and 6 the hidden one.
    const auto index = build(1);
    // Separator rows, events, names without a letter and hidden channels stay out.
    EXPECT_EQ(ids(*index), (std::vector<std::int64_t> { 1, 4 }));
    EXPECT_EQ(index->entries[0].key, analyse_channel_name("UK: News One", std::nullopt, "news1.uk"));
    EXPECT_EQ(index->last_synced, 100);
    // The count covers all rows of the playlist, hidden and unmatchable ones included, not just
    // the two entries.
    EXPECT_EQ(index->channel_count, 6);

    // No visible channel: an empty index, cached like any other.
    const auto empty = build(2);
    EXPECT_TRUE(empty->entries.empty());
    // This playlist's load time is NULL in the database and reads as 0.
    EXPECT_EQ(empty->last_synced, 0);
    EXPECT_EQ(build(2), empty);
}

TEST_F(ChannelIndexTest, RebuildsOnlyWhenTheLoadTimeOrTheCountChanges)
{
    const auto first = build(1);
    EXPECT_EQ(build(1), first);

    // Hiding or renaming changes neither stamp: the cached index stands.
    m_lib.exec(
        "UPDATE channels SET is_hidden = 1 WHERE id = 4; UPDATE channels SET name = 'Renamed' WHERE id = 1");
    EXPECT_EQ(build(1), first);

    m_lib.exec("UPDATE playlists SET last_synced = 200 WHERE id = 1");
    const auto second = build(1);
    EXPECT_NE(second, first);
    // The earlier hiding of channel 4 takes effect only with this rebuild.
    EXPECT_EQ(ids(*second), (std::vector<std::int64_t> { 1 }));
    // The replaced index is still whole for whoever holds it.
    EXPECT_EQ(ids(*first), (std::vector<std::int64_t> { 1, 4 }));

    // The load time stays at 200; the count going from 6 to 7 is what forces the rebuild.
    m_lib.exec("INSERT INTO channels (playlist_id, name, stream_url) VALUES (1, 'Orbit Zeta', 'u')");
    const auto third = build(1);
    EXPECT_NE(third, second);
    EXPECT_EQ(third->entries.size(), 2u);
}

TEST_F(ChannelIndexTest, AMissingPlaylistFailsWithTheNoRowText)
{
    auto read = data::open_read_connection(m_lib.app_state()).value();
    // An unknown playlist is an error, unlike playlist 2, which exists and gives an empty index.
    const auto index = build_channel_index(read, 99);
    ASSERT_FALSE(index);
    EXPECT_EQ(index.error(), "Query returned no rows");
}

} // namespace
} // namespace vexa::backup
