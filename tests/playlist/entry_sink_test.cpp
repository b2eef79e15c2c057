/*
 * Tests the step between the playlist parser and the database writer. Items go one by one into a
 * sink, which counts them, collects channels and movies into batches for a channel, and keeps
 * episodes in memory by series. No writer runs here: the tests receive, return or close on the
 * channel themselves, so the moment of each send is exact. The sink also reports the change of
 * phase and gives false when the parser should stop, because of a cancel or a closed channel.
 */
#include <vector>

#include <gtest/gtest.h>

#include "playlist/entry_sink.h"

using namespace vexa::playlist;

namespace {

// Equal numbers give equal rows, so whole rows can be compared later to prove their order.
ChannelRow live(int n)
{
    ChannelRow row;
    row.name = "C" + std::to_string(n);
    row.stream_url = "http://h/" + std::to_string(n);
    return row;
}

VodRow movie(int n)
{
    VodRow row;
    row.name = "M" + std::to_string(n);
    row.stream_url = "http://h/movie/" + std::to_string(n);
    return row;
}

M3uEpisode episode(std::string series, int n)
{
    M3uEpisode out;
    out.series_name = std::move(series);
    out.stream_url = "http://h/series/" + std::to_string(n);
    return out;
}

// The sink gets a pointer to the progress and shares the flag and the channel, so a Fixture must
// outlive its sinks. The progress callback captures this, so the object must also stay where it
// was built.
struct Fixture {
    std::vector<vexa::data::SyncState> states;
    // Declared after the list it appends to, so the list already exists when the progress is
    // built.
    SyncProgress progress { 9, [this](const vexa::data::SyncState& state) { states.push_back(state); } };
    std::shared_ptr<std::atomic<bool>> cancel = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<ImportBatchChannel> channel = std::make_shared<ImportBatchChannel>(IMPORT_QUEUE_BATCHES);

    EntrySink sink(bool live_only = false) { return make_entry_sink(cancel, &progress, channel, live_only); }
};

} // namespace

TEST(EntrySink, SwitchesFromDownloadToParseAtTheFirstItem)
{
    Fixture f;
    begin_sync_phase(f.progress, PHASE_DOWNLOAD, DOWNLOAD_MESSAGE);
    EntrySink sink = f.sink();
    ASSERT_TRUE(m3u_entry_sink(sink, M3uHeader { "http://g/guide.xml" }));
    EXPECT_EQ(sink.guide_url, "http://g/guide.xml");
    // One state comes from beginning the download, and two more by the time the header has been
    // taken. A header therefore counts as the first item, even before any channel arrives.
    ASSERT_EQ(f.states.size(), 3u);
    EXPECT_EQ(f.states.back().running, std::vector<std::string> { "parse" });
    EXPECT_EQ(f.states.back().finished, std::vector<std::string> { "download" });
    EXPECT_EQ(f.states.back().phase, "Parsing...");

    ASSERT_TRUE(m3u_entry_sink(sink, live(1)));
    EXPECT_EQ(f.states.size(), 3u) << "only the first item switches";
}

TEST(EntrySink, SendsFullBatchesOfAThousandAndFlushesTheRest)
{
    Fixture f;
    EntrySink sink = f.sink();
    // Batches are sent on reaching 1000 rows and not on the row after, so the test stops one short
    // to look at the empty channel.
    for (int i = 0; i < 999; ++i)
        ASSERT_TRUE(m3u_entry_sink(sink, live(i)));
    EXPECT_EQ(f.channel->size(), 0u) << "the 999th channel sends nothing";
    ASSERT_TRUE(m3u_entry_sink(sink, live(999)));
    ASSERT_EQ(f.channel->size(), 1u) << "the 1000th channel sends the first batch";
    ASSERT_TRUE(m3u_entry_sink(sink, movie(1)));
    ASSERT_TRUE(m3u_entry_sink(sink, live(1000)));
    // Counts what the sink has accepted and not what it has sent: 1000 channels are queued here
    // and one is still waiting in the sink.
    EXPECT_EQ(sink.counters.live, 1001u);
    EXPECT_EQ(sink.counters.movies, 1u);

    ASSERT_TRUE(flush_entry_sink(sink));
    std::vector<std::size_t> channel_sizes, movie_sizes;
    // An empty channel ends the loop at once, although it is still open.
    while (auto batch = f.channel->try_receive()) {
        if (auto* rows = std::get_if<std::vector<ChannelRow>>(&batch->rows))
            channel_sizes.push_back(rows->size());
        else
            movie_sizes.push_back(std::get<std::vector<VodRow>>(batch->rows).size());
    }
    EXPECT_EQ(channel_sizes, (std::vector<std::size_t> { 1000, 1 }));
    EXPECT_EQ(movie_sizes, std::vector<std::size_t> { 1 });
}

TEST(EntrySink, FillsAWrittenBatchAgainOnlyOnceItIsEmptied)
{
    Fixture f;
    EntrySink sink = f.sink();
    sink.spares = std::make_shared<ImportBatchChannel>(IMPORT_SPARE_BATCHES);
    for (int i = 0; i < 1000; ++i)
        ASSERT_TRUE(m3u_entry_sink(sink, live(i)));
    auto first = f.channel->try_receive();
    ASSERT_TRUE(first);
    // The address of the rows identifies the memory. Moving a vector hands over its buffer, so the
    // pointer stays comparable as the batch travels through the channels.
    const ChannelRow* first_room = std::get<std::vector<ChannelRow>>(first->rows).data();
    // Written back as the writer does, beside a movie batch that channels cannot use.
    ASSERT_TRUE(sink.spares->try_send(ImportBatch { std::vector<VodRow> { movie(1) } }));
    // Sent after the movie batch, so the sink meets the unusable one first.
    ASSERT_TRUE(sink.spares->try_send(std::move(*first)));

    // The batch after the next one is filling when the spares are looked at: it drops the
    // movie batch and starts anew; the one after it takes the written room, emptied.
    for (int i = 1000; i < 4000; ++i)
        ASSERT_TRUE(m3u_entry_sink(sink, live(i)));
    std::vector<std::vector<ChannelRow>> sent;
    while (auto batch = f.channel->try_receive())
        sent.push_back(std::get<std::vector<ChannelRow>>(std::move(batch->rows)));
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_NE(sent[0].data(), first_room);
    EXPECT_NE(sent[1].data(), first_room);
    EXPECT_EQ(sent[2].data(), first_room);
    // Batch 0 holds rows 1000 to 1999, and so on. Exact sizes and end rows show that none of the
    // old rows 0 to 999 were left in the reused memory.
    for (std::size_t b = 0; b < sent.size(); ++b) {
        ASSERT_EQ(sent[b].size(), 1000u);
        EXPECT_EQ(sent[b].front(), live(static_cast<int>(1000 * (b + 1))));
        EXPECT_EQ(sent[b].back(), live(static_cast<int>(1000 * (b + 1) + 999)));
    }
    // Both spares have been taken, the movie batch included, even though its room was not used.
    EXPECT_EQ(sink.spares->size(), 0u);
}

// Names are compared with their letter case, so "Dark" and "dark" are two series. The counter
// follows the number of series, here 3 for four episodes.
TEST(EntrySink, GathersEpisodesBySeriesInOrderOfFirstAppearance)
{
    Fixture f;
    EntrySink sink = f.sink();
    for (auto [name, n] : { std::pair { "Dark", 1 }, { "Lost", 2 }, { "dark", 3 }, { "Dark", 4 } })
        ASSERT_TRUE(m3u_entry_sink(sink, episode(name, n)));
    EXPECT_EQ(sink.series_order, (std::vector<std::string> { "Dark", "Lost", "dark" }));
    EXPECT_EQ(sink.counters.series, 3u);
    ASSERT_EQ(sink.series["Dark"].size(), 2u);
    EXPECT_EQ(sink.series["Dark"][1].stream_url, "http://h/series/4");
}

// Dropped items still answer true, since false would make the parser stop reading the playlist.
TEST(EntrySink, LiveOnlyDropsMoviesAndEpisodesUncounted)
{
    Fixture f;
    EntrySink sink = f.sink(true);
    EXPECT_TRUE(m3u_entry_sink(sink, movie(1)));
    EXPECT_TRUE(m3u_entry_sink(sink, episode("Dark", 1)));
    EXPECT_TRUE(m3u_entry_sink(sink, live(1)));
    EXPECT_EQ(sink.counters.movies, 0u);
    EXPECT_EQ(sink.counters.series, 0u);
    EXPECT_EQ(sink.counters.live, 1u);
    EXPECT_TRUE(sink.movie_batch.empty());
}

TEST(EntrySink, StopsWhenCancelledOrWhenTheWriterHasGone)
{
    Fixture cancelled;
    EntrySink sink = cancelled.sink();
    cancelled.cancel->store(true);
    EXPECT_FALSE(m3u_entry_sink(sink, live(1)));
    EXPECT_TRUE(sink.live_batch.empty()) << "the item is discarded";

    Fixture gone;
    EntrySink other = gone.sink();
    // A closed channel is how the sink learns that the writer has ended.
    gone.channel->close();
    // These rows stay in the sink and do not touch the channel, so the closed state shows first at
    // the 1000th row, which has to send.
    for (int i = 0; i < 999; ++i)
        ASSERT_TRUE(m3u_entry_sink(other, live(i)));
    EXPECT_FALSE(m3u_entry_sink(other, live(999)));
    // Keeps a writer that has gone apart from one that is too slow; both would stop the sink.
    EXPECT_FALSE(other.writer_stalled);
    EXPECT_FALSE(flush_entry_sink(other));
}
