/*
 * Runs the watch-history commands against a seeded library database and checks the replies, the
 * rows left behind and the notifications raised. SetUp gives each test the same playlists, movies,
 * series and channel, and record() sends a recording through the watch_record command. Tests that
 * depend on order call age_history() between recordings, because rows written in quick succession
 * could share a time. Notifications pile up in m_lib until clear_notified(), so a compared list
 * covers the commands since the start or the last clear.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "fakes/command_library.h"

namespace vexa::library {
namespace {

using namespace vexa::commands;
using namespace vexa::data;

using nlohmann::json;

class WatchCommands : public ::testing::Test {
protected:
    // Ids do not overlap between the media tables, so a reply that mixes up a movie, a series and
    // a channel cannot pass by chance. Movie 9 sits alone in playlist 2 to show filtering by
    // playlist.
    void SetUp() override
    {
        m_lib.exec(
            "INSERT INTO playlists (id, name, type) VALUES (1, 'One', 'M3U'), (2, 'Two', 'M3U');"
            "INSERT INTO vod (id, playlist_id, stream_id, name, stream_url) VALUES "
            "(7, 1, 's7', 'Movie', 'http://v/7'), (8, 1, 's8', 'Other', 'http://v/8'),"
            "(9, 2, 's9', 'Elsewhere', 'http://v/9');"
            "INSERT INTO series (id, playlist_id, series_id, name) VALUES (3, 1, 'x3', 'Show');"
            "INSERT INTO channels (id, playlist_id, name, stream_url) VALUES (5, 1, 'Live', 'http://c/5')");
    }

    // Returns the id of the history row, so two calls with equal results have written to one row.
    // An empty `force` leaves forceSync out of the arguments altogether instead of sending false
    // or null.
    std::int64_t record(json update, std::optional<bool> force = std::nullopt)
    {
        json args = { { "update", std::move(update) } };
        if (force)
            args["forceSync"] = *force;
        return m_lib.ok("watch_record", args).get<std::int64_t>();
    }
    // Makes the next recording strictly newer than the last one.
    void age_history() { m_lib.exec("UPDATE watch_history SET watched_at = watched_at - 1000"); }

    test::CommandLibrary m_lib;
};

TEST_F(WatchCommands, RecordKeepsOneRowPerItemAndTheKnownDuration)
{
    const auto first
        = record({ { "type", "VOD" }, { "vodId", 7 }, { "progressMs", 0 }, { "durationMs", 0 } });
    EXPECT_EQ(
        record({ { "type", "VOD" }, { "vodId", 7 }, { "progressMs", 60000 }, { "durationMs", 5400000 } }),
        first);
    // A duration of 0 must not wipe the 5400000 stored before, while the progress still moves from
    // 60000 to 90000.
    EXPECT_EQ(
        record({ { "type", "VOD" }, { "vodId", 7 }, { "progressMs", 90000 }, { "durationMs", 0 } }, true),
        first);
    auto resume = m_lib.ok("watch_resume_vod", { { "vodId", 7 } });
    EXPECT_EQ(resume["progressMs"], 90000);
    EXPECT_EQ(resume["durationMs"], 5400000);
    EXPECT_EQ(m_lib.query_int("SELECT last_watched > 0 FROM vod WHERE id = 7"), 1);
    EXPECT_EQ(m_lib.ok("watch_resume_vod", { { "vodId", 8 } }), nullptr);
    // The two recordings without forceSync show up as 2 and the forced one as 3. The resume calls
    // add nothing.
    EXPECT_EQ(m_lib.notified(), (std::vector<int> { 2, 2, 3 }));

    // Episodes are separate rows; a live entry without a channel can match nothing.
    const json episode = { { "type", "SERIES" }, { "seriesId", 3 }, { "episodeId", "e1" },
        { "progressMs", 1 }, { "durationMs", 2 } };
    const auto e1 = record(episode);
    EXPECT_EQ(record(episode), e1);
    json other = episode;
    other["episodeId"] = "e2";
    EXPECT_NE(record(other), e1);
    const json live = { { "type", "LIVE" }, { "progressMs", 0 }, { "durationMs", 0 } };
    EXPECT_NE(record(live), record(live));
    // A movie that no longer exists still gets its row.
    EXPECT_GT(record({ { "type", "VOD" }, { "vodId", 404 }, { "progressMs", 5 }, { "durationMs", 0 } }), 0);

    EXPECT_EQ(m_lib.ok("watch_series_history", { { "seriesId", 3 } }).size(), 2u);
    EXPECT_EQ(m_lib.ok("watch_recent", { { "kind", "SERIES" }, { "limit", 3 } }).size(), 2u);
    EXPECT_EQ(m_lib.ok("watch_recent", { { "limit", 0 } }), json::array());
    // A negative limit means no limit. The six rows are movie 7, episodes e1 and e2, two live
    // entries and the missing movie 404.
    EXPECT_EQ(m_lib.ok("watch_recent", { { "limit", -1 } }).size(), 6u);
    EXPECT_EQ(m_lib.fails("watch_recent", { { "kind", "live" }, { "limit", 1 } }),
        "invalid args `kind` for command `watch_recent`: unknown variant `live`, expected one of `LIVE`, "
        "`VOD`, "
        "`SERIES`");
}

TEST_F(WatchCommands, ContinueListsEachItemOnceNewestFirst)
{
    for (int episode = 1; episode <= 10; ++episode) {
        record({ { "type", "SERIES" }, { "seriesId", 3 }, { "episodeId", "e" + std::to_string(episode) },
            { "progressMs", 1 }, { "durationMs", 2 } });
        // By the end of the setup e10 has been shifted four times, movie 8 three times, movie 9
        // twice and movie 7 once, which fixes the order from newest to oldest: channel, 7, 9, 8,
        // e10.
        age_history();
    }
    record({ { "type", "VOD" }, { "vodId", 8 }, { "progressMs", 1 }, { "durationMs", 2 } });
    age_history();
    record({ { "type", "VOD" }, { "vodId", 9 }, { "progressMs", 1 }, { "durationMs", 2 } }); // other playlist
    age_history();
    record({ { "type", "VOD" }, { "vodId", 7 }, { "progressMs", 1 }, { "durationMs", 2 } });
    age_history();
    EXPECT_EQ(m_lib.ok("channel_touch", { { "id", 5 } }), nullptr);

    struct Case {
        json args;
        std::vector<std::string> parts; // the kind and id of each item, in order
    };
    // With playlistId 1, movie 9 drops out and the ten episodes shrink to one series item. A limit
    // of 0 still yields one item, and a null mediaOnly acts like false, so the channel stays in.
    const Case cases[] = {
        { { { "limit", 5 } }, { "channel:5", "vod:7", "vod:8", "series:3" } },
        { { { "limit", 5 }, { "mediaOnly", true } }, { "vod:7", "vod:8", "series:3" } },
        { { { "limit", 0 }, { "mediaOnly", true } }, { "vod:7" } },
        { { { "limit", 2 }, { "mediaOnly", nullptr } }, { "channel:5", "vod:7" } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.dump());
        json args = c.args;
        args["playlistId"] = 1;
        std::vector<std::string> parts;
        for (const auto& item : m_lib.ok("watch_continue", args)) {
            for (const char* part : { "vod", "series", "channel" }) {
                if (!item[part].is_null())
                    parts.push_back(std::string(part) + ":" + std::to_string(item[part]["id"].get<int>()));
            }
            // History and the three kinds make four keys: a kind that does not apply is present as
            // null, not left out.
            EXPECT_EQ(item.size(), 4u);
        }
        EXPECT_EQ(parts, c.parts);
    }
    // The series comes by its newest episode.
    auto items = m_lib.ok("watch_continue", { { "playlistId", 1 }, { "limit", 5 } });
    EXPECT_EQ(items[3]["history"]["episodeId"], "e10");
}

TEST_F(WatchCommands, DeleteAndClearReportToSyncFirst)
{
    const auto movie
        = record({ { "type", "VOD" }, { "vodId", 7 }, { "progressMs", 1 }, { "durationMs", 2 } });
    record({ { "type", "VOD" }, { "vodId", 8 }, { "progressMs", 1 }, { "durationMs", 2 } });
    record({ { "type", "SERIES" }, { "seriesId", 3 }, { "episodeId", "e1" }, { "progressMs", 1 },
        { "durationMs", 2 } });
    EXPECT_EQ(m_lib.ok("channel_touch", { { "id", 5 } }), nullptr);
    // Forgets what the recordings and the touch raised, so that the last check counts deletes and
    // clears alone.
    m_lib.clear_notified();

    EXPECT_EQ(m_lib.ok("watch_delete", { { "id", movie } }), nullptr);
    EXPECT_EQ(m_lib.ok("watch_resume_vod", { { "vodId", 7 } }), nullptr);
    EXPECT_EQ(m_lib.ok("watch_delete", { { "id", 424242 } }), nullptr);
    EXPECT_EQ(m_lib.ok("watch_clear", { { "kind", "VOD" } }), nullptr);
    EXPECT_EQ(m_lib.query_int("SELECT COUNT(*) FROM watch_history WHERE type = 'VOD'"), 0);
    // What remains is the episode and the live row that channel_touch wrote.
    EXPECT_EQ(m_lib.query_int("SELECT COUNT(*) FROM watch_history"), 2);
    EXPECT_EQ(m_lib.ok("watch_clear", json::object()), nullptr);
    EXPECT_EQ(m_lib.query_int("SELECT COUNT(*) FROM watch_history"), 0);
    // Two deletes and two clears: deleting the unknown id 424242 is reported like any other
    // delete.
    EXPECT_EQ(m_lib.notified(), (std::vector<int> { 2, 2, 2, 2 }));
}

TEST_F(WatchCommands, TouchCountsOpeningsAndIgnoresUnknownChannels)
{
    EXPECT_EQ(m_lib.ok("channel_touch", { { "id", 5 } }), nullptr);
    EXPECT_EQ(m_lib.ok("channel_touch", { { "id", 5 } }), nullptr);
    EXPECT_EQ(m_lib.query_int("SELECT watch_count FROM channels WHERE id = 5"), 2);
    EXPECT_EQ(
        m_lib.query_int("SELECT COUNT(*) FROM watch_history WHERE type = 'LIVE' AND channel_id = 5"), 1);

    // An id without a channel writes no history row that would point nowhere.
    EXPECT_EQ(m_lib.ok("channel_touch", { { "id", 777 } }), nullptr);
    EXPECT_EQ(m_lib.query_int("SELECT COUNT(*) FROM watch_history WHERE channel_id = 777"), 0);
    // Only the touches of channel 5 are reported. Unlike a delete, a touch with an unknown id
    // raises nothing.
    EXPECT_EQ(m_lib.notified(), (std::vector<int> { 2, 2 }));
}

} // namespace
} // namespace vexa::library
