/*
 * Checks counting and clearing of history, counters and favourites by calling the commands in
 * process through a command table. The fixture gives two playlists the same contents and adds one
 * history row whose title does not exist, so totals for the library are twice those of a playlist,
 * plus that row where it counts. A clearing writes its outbox records and its changes in one
 * transaction, then sends one LocalChange to the sync channel. The tests read the first from the
 * tables and drain the second with notifications(); a failed clearing must leave neither.
 */
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "commands/dispatcher.h"
#include "commands/state_registry.h"
#include "data/store_fixture.h"
#include "fakes/call_recorder.h"
#include "fakes/channel_summary_check.h"
#include "library/data_clearing.h"
#include "library/data_commands.h"
#include "sync/sync_handle.h"

namespace vexa::library {
namespace {

using namespace vexa::commands;
using namespace vexa::data;

using test::query_int;

// Two playlists with history, watched channels and favourites of every kind.
class DataClearing : public test::StoreTest {
protected:
    // Every expected number below follows from this data. Per playlist there are three channels (F
    // favourite and watched, G only favourite, W only counted), one favourite movie, one favourite
    // series and five history rows: one live, one movie, three episodes. With the gone movie that
    // makes 11 history rows, 9 of them not live.
    DataClearing()
    {
        m_first = add_playlist("First");
        m_second = add_playlist("Second", "http://example.test/second.m3u");
        for (auto playlist : { m_first, m_second }) {
            auto fav_channel = add_channel(playlist, "F", "http://f" + std::to_string(playlist),
                ", is_favorite, last_watched, watch_count", ", 1, 500, 3");
            add_channel(playlist, "G", "http://g" + std::to_string(playlist), ", is_favorite", ", 1");
            add_channel(playlist, "W", "http://w" + std::to_string(playlist), ", watch_count", ", 2");
            add_history("LIVE", "channel_id", fav_channel);
            auto movie = add_vod(
                playlist, "M" + std::to_string(playlist), ", is_favorite, last_watched", ", 1, 700");
            add_history("VOD", "vod_id", movie);
            auto series = add_series(playlist, "S" + std::to_string(playlist), ", is_favorite", ", 1");
            // Three episodes of one series make the number of rows differ from the number of
            // titles, which data_clear and data_counts report differently.
            add_history("SERIES", "series_id", series, "'e1'");
            add_history("SERIES", "series_id", series, "'e2'");
            add_history("SERIES", "series_id", series, "'e2b'");
        }
        // A movie entry whose title is gone from every playlist.
        add_history("VOD", "vod_id", 9999);

        m_states.manage(m_state);
        m_states.manage(m_sync);
        // Connects the sync handle to the channel that notifications() reads.
        m_sync->set_sender(m_engine);
    }

    // Each call gets a fresh context but the same states, so successive calls in a test work on
    // the same store and sync handle.
    test::RecordedAnswer call(const std::string& name, nlohmann::json args)
    {
        commands::CallContext context;
        context.states = &m_states;
        return test::invoke_and_wait(m_table, name, std::move(args), context);
    }
    // Empties the channel while counting, so a second call reports only what was sent since the
    // first.
    int notifications()
    {
        int codes = 0;
        while (auto code = m_engine->try_receive()) {
            EXPECT_EQ(*code, sync::SyncCommand::LocalChange);
            ++codes;
        }
        return codes;
    }

    // The parameterised cases name this playlist by the literal 1, so it has to be the first one
    // inserted.
    std::int64_t m_first = 0;
    std::int64_t m_second = 0;
    commands::CommandTable m_table { data_commands() };
    commands::StateRegistry m_states;
    // Shares the fixture's writer, the one the last test tries to lock while a notification is
    // being delivered.
    std::shared_ptr<sync::SyncHandle> m_sync
        = std::make_shared<sync::SyncHandle>(m_db.db_path, m_db.writer, nullptr, nullptr);
    std::shared_ptr<sync::SyncCommandChannel> m_engine = std::make_shared<sync::SyncCommandChannel>();
};

TEST_F(DataClearing, CountsAFilledLibrary)
{
    auto all = call("data_counts", nlohmann::json::object());
    ASSERT_TRUE(all.ok) << all.json_text;
    // Titles, not episodes: 2 movies, 2 series, and the gone movie (it has a vod_id).
    EXPECT_EQ(all.json_text, R"({"history":5,"channels":2,"favLive":4,"favVod":2,"favSeries":2})");
    // The gone movie belongs to no playlist, so it is missing here: 2 titles for each playlist
    // plus that one make the 5 above.
    auto one = call("data_counts", { { "playlistId", m_first } });
    EXPECT_EQ(one.json_text, R"({"history":2,"channels":1,"favLive":2,"favVod":1,"favSeries":1})");
    auto null_means_all = call("data_counts", { { "playlistId", nullptr } });
    EXPECT_EQ(null_means_all.json_text, all.json_text);
    // A playlist id sent as text is refused, not converted.
    auto bad = call("data_counts", { { "playlistId", "1" } });
    EXPECT_FALSE(bad.ok);
}

struct ClearCase {
    std::string what;
    std::optional<std::int64_t> playlist; // 1: the first playlist
    // What the command must return. It can differ from queued: clearing the channels of playlist 1
    // answers 2 but writes 1 record.
    std::int64_t answer;
    std::string remaining; // a statement that must now count 0
    std::int64_t queued; // outbox records written
};

class DataClearKinds : public DataClearing, public ::testing::WithParamInterface<ClearCase> { };

// Each case runs on a newly filled store: it clears one kind, then checks the answer, the rows
// left, the outbox records and that a single notification went out, even when 8 records were
// queued.
TEST_P(DataClearKinds, ClearsInOneTransactionAndQueuesItsRecords)
{
    const auto& c = GetParam();
    nlohmann::json args = { { "what", c.what } };
    // Without a playlist the key is left out altogether, which means the whole library.
    if (c.playlist)
        args["playlistId"] = *c.playlist;
    auto answer = call("data_clear", args);
    ASSERT_TRUE(answer.ok) << answer.json_text;
    EXPECT_EQ(answer.value(), c.answer);
    EXPECT_EQ(count(c.remaining), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM sync_outbox"), c.queued);
    EXPECT_EQ(notifications(), 1);
    // Counters and favourites are not counted by group: the summary stands as it was.
    auto held = writer();
    test::expect_summary_matches_channels(held);
}

// The last case adds up the three favourite kinds: 4 channels, 2 movies and 2 series make 8.
INSTANTIATE_TEST_SUITE_P(EachKind, DataClearKinds,
    ::testing::Values(
        // History rows are answered, not titles: 1 movie and 3 episodes of the first playlist.
        ClearCase { "history", 1, 4,
            "SELECT COUNT(*) FROM watch_history h JOIN vod v ON v.id=h.vod_id WHERE v.playlist_id=1", 4 },
        // Without a playlist the gone movie's row goes too, but queues nothing.
        ClearCase { "history", std::nullopt, 9, "SELECT COUNT(*) FROM watch_history WHERE type<>'LIVE'", 8 },
        // One live history row, but two channels with counters: the larger number.
        ClearCase { "channels", 1, 2,
            "SELECT COUNT(*) FROM channels WHERE playlist_id=1 AND (watch_count>0 OR last_watched IS NOT "
            "NULL)",
            1 },
        ClearCase { "fav_live", std::nullopt, 4, "SELECT COUNT(*) FROM channels WHERE is_favorite=1", 4 },
        ClearCase { "fav_vod", 1, 1, "SELECT COUNT(*) FROM vod WHERE is_favorite=1 AND playlist_id=1", 1 },
        ClearCase { "fav_series", std::nullopt, 2, "SELECT COUNT(*) FROM series WHERE is_favorite=1", 2 },
        ClearCase { "favorites", std::nullopt, 8,
            "SELECT (SELECT COUNT(*) FROM channels WHERE is_favorite=1) + (SELECT COUNT(*) FROM vod WHERE "
            "is_favorite=1) + (SELECT COUNT(*) FROM series WHERE is_favorite=1)",
            8 }));

// Clearing the second playlist removes its 4 rows and leaves 5: the 4 of the first playlist and
// the gone movie, which only the clearing without a playlist reaches.
TEST_F(DataClearing, HistoryOfAGoneTitleIsClearedOnlyWithoutAPlaylist)
{
    EXPECT_EQ(call("data_clear", { { "what", "history" }, { "playlistId", m_second } }).value(), 4);
    EXPECT_EQ(count("SELECT COUNT(*) FROM watch_history WHERE vod_id=9999"), 1);
    EXPECT_EQ(call("data_clear", { { "what", "history" } }).value(), 5);
    EXPECT_EQ(count("SELECT COUNT(*) FROM watch_history WHERE type<>'LIVE'"), 0);
    EXPECT_EQ(call("data_clear", { { "what", "history" } }).value(), 0); // empty: still commits and notifies
    EXPECT_EQ(notifications(), 3);
}

TEST_F(DataClearing, AFailureRollsTheWholeClearingBackAndNotifiesNobody)
{
    // The series are unmarked last: by then channels and movies were already unmarked.
    insert("CREATE TRIGGER refuse BEFORE UPDATE ON series BEGIN SELECT RAISE(ABORT, 'refused'); END");
    auto failed = call("data_clear", { { "what", "favorites" } });
    ASSERT_FALSE(failed.ok);
    EXPECT_EQ(failed.text(), "sqlite: refused");
    EXPECT_EQ(count("SELECT COUNT(*) FROM channels WHERE is_favorite=1"), 4);
    EXPECT_EQ(count("SELECT COUNT(*) FROM vod WHERE is_favorite=1"), 2);
    EXPECT_EQ(count("SELECT COUNT(*) FROM sync_outbox"), 0);

    // Kind names are matched with their case, so the capital F makes this one unknown.
    auto unknown = call("data_clear", { { "what", "Favorites" } });
    ASSERT_FALSE(unknown.ok);
    EXPECT_EQ(unknown.text(), "unknown data kind: Favorites");
    // Covers both calls above, the one rolled back and the one refused.
    EXPECT_EQ(notifications(), 0);

    auto missing = call("data_clear", nlohmann::json::object());
    EXPECT_EQ(missing.text(),
        "invalid args `what` for command `data_clear`: command data_clear missing required key what");
}

// At the moment the engine is told, the clearing must already be committed and the writer
// free: a fresh read connection sees the result, and another thread can take the writer.
TEST_F(DataClearing, NotifiesAfterCommitWithTheWriterReleased)
{
    // Set at the end of the observer; without it the test would pass even if the observer were not
    // called.
    bool checked = false;
    m_sync->set_notify_observer_for_testing([&](sync::SyncCommand) {
        // A separate connection sees only committed data, so finding 0 favourites and 4 records
        // proves the commit came first.
        auto read = open_read_connection(*m_state).value();
        EXPECT_EQ(query_int(read, "SELECT COUNT(*) FROM channels WHERE is_favorite=1"), 0);
        EXPECT_EQ(query_int(read, "SELECT COUNT(*) FROM sync_outbox"), 4);
        std::promise<void> locked;
        // The lock is tried from another thread, so a writer still held by the notifying thread
        // would make the wait below run out.
        std::thread other([&] {
            auto held = m_db.writer->lock();
            locked.set_value();
        });
        EXPECT_EQ(locked.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
        // The thread uses the promise on this stack frame, so it must end before the observer
        // returns.
        other.join();
        checked = true;
    });
    ASSERT_EQ(call("data_clear", { { "what", "fav_live" } }).value(), 4);
    EXPECT_TRUE(checked);
}

} // namespace
} // namespace vexa::library
