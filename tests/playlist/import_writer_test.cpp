/*
 * Tests how a loaded playlist is merged into the stored library without losing what the user has
 * marked. Each pass first maps the stored rows, then upserts batches that take matched rows out of
 * that map, and finally deletes the rows left in it. The order matters: deleting before the last
 * batch would remove rows that are still to come. The last two tests run the same upserts on a
 * writer thread fed through a channel. Each test opens its own in-memory database.
 */
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "data/catalogue_store.h"
#include "data/library_database.h"
#include "data/statement.h"
#include "data/writer.h"
#include "playlist/import_writer.h"
#include "util/expected.h"

using namespace vexa::playlist;
using vexa::data::app_error_text;
using vexa::data::CatalogueWrites;
using vexa::data::Connection;
using vexa::data::Statement;
using vexa::data::Step;

namespace {

// An in-memory database belongs to its connection alone and vanishes with it, so nothing carries
// over between tests.
Connection open_library()
{
    auto db = vexa::data::open_writer_connection(":memory:");
    EXPECT_TRUE(db) << (db ? "" : app_error_text(db.error()));
    return std::move(*db);
}

// A failed assertion here leaves just this helper; it is recorded, but the calling test goes on.
void exec(Connection& db, const std::string& sql)
{
    auto done = db.execute_batch(sql);
    ASSERT_TRUE(done) << sql << ": " << app_error_text(done.error());
}

// Reads the first column of the first row, so the query has to give at least one row. COUNT does
// so even for an empty table.
std::int64_t query_int(Connection& db, const std::string& sql)
{
    auto stmt = Statement::prepare(db, sql);
    EXPECT_TRUE(stmt) << sql;
    auto step = stmt->step();
    EXPECT_TRUE(step && *step == Step::Row) << sql;
    return stmt->int64(0);
}

std::string query_text(Connection& db, const std::string& sql)
{
    auto stmt = Statement::prepare(db, sql);
    EXPECT_TRUE(stmt) << sql;
    auto step = stmt->step();
    EXPECT_TRUE(step && *step == Step::Row) << sql;
    return stmt->text(0);
}

std::int64_t add_playlist(Connection& db)
{
    exec(db, "INSERT INTO playlists (name, type, url) VALUES ('P', 'M3U', 'http://h/p.m3u')");
    return db.last_insert_rowid();
}

ChannelRow channel(std::string url, std::string name = "C", std::optional<std::string> stream_id = {})
{
    ChannelRow row;
    row.stream_id = std::move(stream_id);
    row.name = std::move(name);
    row.stream_url = std::move(url);
    return row;
}

// All movies share one stream id, so tests that need to tell them apart match by address.
VodRow movie(std::string url)
{
    VodRow row;
    row.stream_id = "1";
    row.name = "M";
    row.stream_url = std::move(url);
    return row;
}

// Counts the statements SQLite runs on the connection while alive.
class StatementCounter {
public:
    // SQLite keeps the address of this object as the callback's context, so the counter must stay
    // in place while it is registered.
    explicit StatementCounter(Connection& db)
        : m_db(db.handle())
    {
        sqlite3_trace_v2(m_db, SQLITE_TRACE_STMT, &StatementCounter::on_trace, this);
    }
    // An empty mask and a null callback end the tracing before the list it writes to is destroyed.
    ~StatementCounter() { sqlite3_trace_v2(m_db, 0, nullptr, nullptr); }
    std::vector<std::string> seen;

private:
    // Static because SQLite calls a plain function; the object comes back through the context
    // argument.
    static int on_trace(unsigned, void* context, void* stmt, void*)
    {
        // Gives the statement as it was prepared, with its placeholders and not the bound values.
        // The text is copied, so it remains after the statement is finalized.
        static_cast<StatementCounter*>(context)->seen.emplace_back(
            sqlite3_sql(static_cast<sqlite3_stmt*>(stmt)));
        return 0;
    }
    sqlite3* m_db;
};

} // namespace

TEST(ImportWriter, ReloadUpdatesInPlaceAndKeepsWhatTheUserMarked)
{
    Connection db = open_library();
    const std::int64_t playlist = add_playlist(db);
    auto writes = CatalogueWrites::prepare(db).value();
    const std::vector<ChannelRow> first = { channel("http://h/1", "One"), channel("http://h/2", "Two") };
    // The table is still empty, so the map is too, and both channels of the first load are
    // inserted.
    auto index = existing_channels_map(db, playlist, MatchBy::Address);
    ASSERT_TRUE(index);
    ASSERT_TRUE(upsert_channel_batch(db, writes, playlist, first, *index, MatchBy::Address));
    // Remembered to show that the reload updates this row; deleting and inserting it again would
    // lose the marks and the history tied to the id.
    const std::int64_t kept_id = query_int(db, "SELECT id FROM channels WHERE stream_url='http://h/1'");
    exec(db,
        "UPDATE channels SET is_favorite=1, is_hidden=1, watch_count=4, last_watched=99 WHERE id="
            + std::to_string(kept_id));
    // Gives each of the two channels one history row, so that one can vanish and one can stay.
    exec(db, "INSERT INTO watch_history (channel_id, watched_at, type) SELECT id, 1, 'LIVE' FROM channels");

    // The reload renames the first channel and changes the second's address.
    ChannelRow renamed = channel("http://h/1", "One HD");
    renamed.logo_url = "http://l/1.png";
    renamed.group_name = "News";
    const std::vector<ChannelRow> second = { renamed, channel("http://h/2b", "Two") };
    // Has to be read again, since the earlier map was made before the first load stored its rows.
    auto reindex = existing_channels_map(db, playlist, MatchBy::Address);
    ASSERT_TRUE(reindex);
    ASSERT_TRUE(upsert_channel_batch(db, writes, playlist, second, *reindex, MatchBy::Address));
    // A null map leaves that kind of row alone, so movies and series are not deleted here and
    // their counts stay 0.
    auto removed = delete_removed_rows(db, playlist, &*reindex, nullptr, nullptr);
    ASSERT_TRUE(removed);
    EXPECT_EQ(*removed, (RemovedCounts { 1, 0, 0 }));

    EXPECT_EQ(query_int(db, "SELECT COUNT(*) FROM channels"), 2);
    // Joins the columns without separators: after "News" come favourite 1, hidden 1, watch count 4
    // and last watched 99, which reads as "11499".
    EXPECT_EQ(query_text(db,
                  "SELECT id || name || logo_url || group_name || is_favorite || is_hidden || watch_count || "
                  "last_watched FROM channels WHERE stream_url='http://h/1'"),
        std::to_string(kept_id) + "One HDhttp://l/1.pngNews11499");
    // The old address vanished with its history; the kept channel's history stays.
    EXPECT_EQ(query_int(db, "SELECT COUNT(*) FROM watch_history"), 1);
    EXPECT_EQ(query_int(db, "SELECT channel_id FROM watch_history"), kept_id);
}

TEST(ImportWriter, AReloadWritesOnlyTheRowsThatChanged)
{
    Connection db = open_library();
    const std::int64_t playlist = add_playlist(db);
    auto writes = CatalogueWrites::prepare(db).value();
    ChannelRow numbered = channel("http://h/3", "Three");
    numbered.tvg_chno = 3;
    ChannelRow with_logo = channel("http://h/2", "Two");
    with_logo.logo_url = "http://l/2.png";
    const std::vector<ChannelRow> first = { channel("http://h/1", "One"), with_logo, numbered };
    auto index = existing_channels_map(db, playlist, MatchBy::Address);
    ASSERT_TRUE(upsert_channel_batch(db, writes, playlist, first, *index, MatchBy::Address));

    // A column turning NULL and a number changing are changes; NULL staying NULL is not.
    ChannelRow without_logo = with_logo;
    without_logo.logo_url.reset();
    ChannelRow renumbered = numbered;
    renumbered.tvg_chno = 4;
    struct Case {
        const char* name;
        std::vector<ChannelRow> rows;
        std::int64_t changed;
        const char* stored;
    };
    // The cases share one database and build on each other, so their order matters. "back again"
    // changes two rows only because the case before it took away the logo and set the number to 4.
    const Case cases[] = {
        { "unchanged", first, 0, "One|-|,Two|http://l/2.png|,Three|-|3" },
        { "two changed", { first[0], without_logo, renumbered }, 2, "One|-|,Two|-|,Three|-|4" },
        { "back again", first, 2, "One|-|,Two|http://l/2.png|,Three|-|3" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto reindex = existing_channels_map(db, playlist, MatchBy::Address);
        // SQLite counts the rows changed since the connection was opened, so the difference around
        // the batch is what that batch wrote. The SELECT itself adds nothing.
        const std::int64_t before = query_int(db, "SELECT total_changes()");
        ASSERT_TRUE(upsert_channel_batch(db, writes, playlist, c.rows, *reindex, MatchBy::Address));
        EXPECT_EQ(query_int(db, "SELECT total_changes()") - before, c.changed);
        // Rows that needed no write must still leave the map, or the delete step would treat them
        // as vanished.
        EXPECT_TRUE(reindex->unmatched.empty());
        // NULL is written as "-" for the logo and as nothing for the number, so "Two|-|" is a
        // channel that has neither. The inner query orders the rows by id.
        EXPECT_EQ(
            query_text(db,
                "SELECT group_concat(name || '|' || ifnull(logo_url, '-') || '|' || ifnull(tvg_chno, ''), "
                "',') FROM (SELECT * FROM channels ORDER BY id)"),
            c.stored);
    }
}

TEST(ImportWriter, DuplicateKeysTakeStoredRowsInQueryOrder)
{
    Connection db = open_library();
    const std::int64_t playlist = add_playlist(db);
    auto writes = CatalogueWrites::prepare(db).value();
    {
        // Stored once, delivered twice: the first occurrence updates, the second is inserted.
        auto index = existing_channels_map(db, playlist, MatchBy::Address);
        ASSERT_TRUE(upsert_channel_batch(
            db, writes, playlist, std::vector { channel("http://h/d") }, *index, MatchBy::Address));
        auto again = existing_channels_map(db, playlist, MatchBy::Address);
        const std::vector<ChannelRow> twice = { channel("http://h/d", "A"), channel("http://h/d", "B") };
        // One map entry can serve one delivered row. "A" takes row 1, and "B" finds nothing left
        // under the address and becomes row 2.
        ASSERT_TRUE(upsert_channel_batch(db, writes, playlist, twice, *again, MatchBy::Address));
        EXPECT_EQ(query_text(db, "SELECT group_concat(id || name, ',') FROM channels ORDER BY id"), "1A,2B");
        EXPECT_TRUE(again->unmatched.empty());
    }
    {
        // Stored twice, delivered once: the row the query returned first is updated, the other goes.
        auto index = existing_channels_map(db, playlist, MatchBy::Address);
        // Rows 1 and 2 now share the address. The single delivered channel takes row 1 and leaves
        // row 2 in the map.
        ASSERT_TRUE(upsert_channel_batch(
            db, writes, playlist, std::vector { channel("http://h/d", "C") }, *index, MatchBy::Address));
        // Deletes row 2, the one that no delivered channel claimed.
        ASSERT_TRUE(delete_removed_rows(db, playlist, &*index, nullptr, nullptr));
        EXPECT_EQ(query_text(db, "SELECT group_concat(id || name, ',') FROM channels"), "1C");
    }
}

TEST(ImportWriter, MatchesByStreamIdOnlyWhenAskedAndPresent)
{
    Connection db = open_library();
    const std::int64_t playlist = add_playlist(db);
    auto writes = CatalogueWrites::prepare(db).value();
    // The second channel has an empty stream id and not an absent one; it must not be used as a
    // key, or all channels without an id would match each other.
    const std::vector<ChannelRow> first
        = { channel("http://h/live/u/p/7.ts", "Seven", "7"), channel("http://h/nostream", "N", "") };
    auto index = existing_channels_map(db, playlist, MatchBy::StreamId);
    ASSERT_TRUE(upsert_channel_batch(db, writes, playlist, first, *index, MatchBy::StreamId));
    const std::int64_t seven = query_int(db, "SELECT id FROM channels WHERE stream_id='7'");

    // The same stream id at a new address keeps its row; an empty id matches by address.
    const std::vector<ChannelRow> second
        = { channel("http://h/live/u2/p2/7.ts", "Seven", "7"), channel("http://h/nostream", "N2", "") };
    auto reindex = existing_channels_map(db, playlist, MatchBy::StreamId);
    ASSERT_TRUE(upsert_channel_batch(db, writes, playlist, second, *reindex, MatchBy::StreamId));
    EXPECT_TRUE(reindex->unmatched.empty());
    // Matched by address this channel would have become a new row, since both user parts of its
    // address differ. The unchanged id shows that the stream id found it.
    EXPECT_EQ(query_int(db, "SELECT id FROM channels WHERE stream_url='http://h/live/u2/p2/7.ts'"), seven);
    EXPECT_EQ(query_int(db, "SELECT COUNT(*) FROM channels"), 2);
}

TEST(ImportWriter, SeriesKeepOrReplaceTheirEpisodeList)
{
    Connection db = open_library();
    const std::int64_t playlist = add_playlist(db);
    auto writes = CatalogueWrites::prepare(db).value();
    SeriesRow row { .series_id = "s1", .name = "Show", .raw_episodes_json = "old", .episode_count = 2 };
    auto index = existing_series_map(db, playlist);
    ASSERT_TRUE(
        upsert_series_batch(db, writes, playlist, std::vector { row }, *index, SeriesEpisodes::Replace));

    // Stands for a reload that brings series details but no episode list.
    row.raw_episodes_json.reset();
    row.tmdb = "1396";
    auto keep = existing_series_map(db, playlist);
    ASSERT_TRUE(upsert_series_batch(db, writes, playlist, std::vector { row }, *keep, SeriesEpisodes::Keep));
    // Keep leaves the stored list in place although the row has none, while the other columns are
    // still updated: "old" stays and "1396" is new.
    EXPECT_EQ(query_text(db, "SELECT raw_episodes_json || tmdb FROM series"), "old1396");

    row.raw_episodes_json = "new";
    auto replace = existing_series_map(db, playlist);
    ASSERT_TRUE(
        upsert_series_batch(db, writes, playlist, std::vector { row }, *replace, SeriesEpisodes::Replace));
    EXPECT_EQ(query_text(db, "SELECT raw_episodes_json FROM series"), "new");
    // Each of the three passes met the same series, so it was updated and not stored again.
    EXPECT_EQ(query_int(db, "SELECT COUNT(*) FROM series"), 1);
}

TEST(ImportWriter, EmptyBatchesRunNothingAndDeletesGoInChunksOf500)
{
    Connection db = open_library();
    const std::int64_t playlist = add_playlist(db);
    auto writes = CatalogueWrites::prepare(db).value();
    ExistingRows empty;
    {
        // Lives in its own block, so that tracing ends before the movies are set up. An empty list
        // means that not even a transaction was opened.
        StatementCounter counter(db);
        ASSERT_TRUE(upsert_channel_batch(db, writes, playlist, {}, empty, MatchBy::Address));
        ASSERT_TRUE(upsert_series_batch(db, writes, playlist, {}, empty, SeriesEpisodes::Replace));
        EXPECT_TRUE(counter.seen.empty());
    }

    std::vector<VodRow> movies;
    // 1200 ids make three chunks, 500 + 500 + 200, so the test covers full chunks as well as a
    // partly filled last one.
    for (int i = 0; i < 1200; ++i)
        movies.push_back(movie("http://h/movie/" + std::to_string(i)));
    auto index = existing_vod_map(db, playlist, MatchBy::Address);
    ASSERT_TRUE(upsert_vod_batch(db, writes, playlist, movies, *index, MatchBy::Address));
    exec(db, "INSERT INTO watch_history (vod_id, watched_at, type) SELECT id, 1, 'VOD' FROM vod");

    // Mapped again and followed by no upsert, so all stored movies count as vanished.
    auto vanished = existing_vod_map(db, playlist, MatchBy::Address);
    ASSERT_EQ(vanished->unmatched.size(), 1200u);
    // Started after the map has been read, so that the deletion is what it sees.
    StatementCounter counter(db);
    auto removed = delete_removed_rows(db, playlist, nullptr, &*vanished, nullptr);
    ASSERT_TRUE(removed);
    EXPECT_EQ(*removed, (RemovedCounts { 0, 1200, 0 }));
    std::vector<std::string> deletes;
    // Leaves out other statements the deletion may run. Cutting at " IN " drops the list of ids,
    // whose length differs between a full chunk and the last one.
    for (const auto& sql : counter.seen)
        if (sql.starts_with("DELETE"))
            deletes.push_back(sql.substr(0, sql.find(" IN ")));
    // The three chunks of movies go first and the three chunks of their history follow; the two
    // kinds do not alternate.
    EXPECT_EQ(deletes,
        (std::vector<std::string> { "DELETE FROM vod WHERE id", "DELETE FROM vod WHERE id",
            "DELETE FROM vod WHERE id", "DELETE FROM watch_history WHERE vod_id",
            "DELETE FROM watch_history WHERE vod_id", "DELETE FROM watch_history WHERE vod_id" }));
    EXPECT_EQ(query_int(db, "SELECT COUNT(*) FROM vod"), 0);
    EXPECT_EQ(query_int(db, "SELECT COUNT(*) FROM watch_history"), 0);
}

TEST(ImportWriter, FailedBatchesLeaveTheTableAsItWasWithTheUsersText)
{
    struct Case {
        const char* name;
        bool full_disk; // the file may not grow past its current size
        // An offset of 1000 points at a playlist that does not exist, which breaks the foreign
        // key.
        std::int64_t playlist_offset; // added to the real playlist id
        const char* text_start;
    };
    const Case cases[] = {
        { "full disk", true, 0, "Storage is full. Free up space on this disk and try again." },
        { "constraint", false, 1000, "Database error: sqlite: FOREIGN KEY constraint failed" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Connection db = open_library();
        const std::int64_t playlist = add_playlist(db);
        auto writes = CatalogueWrites::prepare(db).value();
        auto index = existing_channels_map(db, playlist, MatchBy::Address);
        // With one row stored beforehand, the final count of 1 tells a restored table from one
        // that was emptied.
        ASSERT_TRUE(upsert_channel_batch(
            db, writes, playlist, std::vector { channel("http://h/kept") }, *index, MatchBy::Address));
        // Fixes the limit at the pages in use now, so the first write that needs another page
        // fails as if the disk were full.
        if (c.full_disk)
            exec(db, "PRAGMA max_page_count = " + std::to_string(query_int(db, "PRAGMA page_count")));

        // Each address is over 200 characters long, so the batch carries more than 200,000 bytes
        // and cannot fit into the pages already there.
        std::vector<ChannelRow> big;
        for (int i = 0; i < 1000; ++i)
            big.push_back(channel("http://h/" + std::string(200, 'x') + std::to_string(i)));
        auto failed
            = upsert_channel_batch(db, writes, playlist + c.playlist_offset, big, *index, MatchBy::Address);
        ASSERT_FALSE(failed);
        // Finding the text at position 0 makes this a test of the start alone, so the message may
        // say more after it.
        EXPECT_EQ(storage_error_message(failed.error()).rfind(c.text_start, 0), 0u)
            << storage_error_message(failed.error());
        // The failed batch has to close its own transaction, as the connection is used again after
        // it.
        EXPECT_FALSE(db.in_transaction());
        EXPECT_EQ(query_int(db, "SELECT COUNT(*) FROM channels"), 1);
    }
}

TEST(ImportWriter, WriterThreadStopsAtTheFirstFailureAndClosesItsChannel)
{
    auto connection = vexa::data::open_writer_connection(":memory:");
    ASSERT_TRUE(connection);
    vexa::data::Writer writer(std::move(*connection));
    const std::int64_t playlist = writer.with_lock([](Connection& db) {
        // Refuses any channel named "bad" from inside SQLite, which makes one chosen row of a
        // batch fail in a predictable place.
        exec(db,
            "CREATE TRIGGER refuse BEFORE INSERT ON channels WHEN NEW.name = 'bad' "
            "BEGIN SELECT RAISE(ABORT, 'refused row'); END");
        return add_playlist(db);
    });
    // Queued before the writer starts, so the order of events is fixed.
    ImportBatchChannel batches(IMPORT_QUEUE_BATCHES);
    ASSERT_TRUE(batches.send(ImportBatch { std::vector { channel("http://h/1") } }));
    // The good row comes before the bad one, so the test can see that a failing batch also takes
    // back the rows already written from it.
    ASSERT_TRUE(
        batches.send(ImportBatch { std::vector { channel("http://h/2"), channel("http://h/3", "bad") } }));
    ASSERT_TRUE(batches.send(ImportBatch { std::vector { movie("http://h/movie/1") } }));

    vexa::Result<WrittenIndexes, std::string> outcome;
    // Starts with empty maps, as nothing is stored yet. The thread writes the outcome, and the
    // test reads it after the join and not before.
    std::jthread thread([&] { outcome = import_writer(batches, {}, writer, playlist); });
    thread.join();
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error(), "Database error: sqlite: refused row");
    // The writer closes the channel when it gives up, so a sender is refused instead of filling a
    // queue that nobody empties.
    EXPECT_TRUE(batches.closed());
    EXPECT_FALSE(batches.send(ImportBatch { std::vector { channel("http://h/late") } }));
    writer.with_lock([](Connection& db) {
        EXPECT_EQ(query_text(db, "SELECT group_concat(stream_url) FROM channels"), "http://h/1");
        EXPECT_EQ(query_int(db, "SELECT COUNT(*) FROM vod"), 0);
    });
}

TEST(ImportWriter, WriterThreadHandsBackIndexesWithTheVanishedRows)
{
    auto connection = vexa::data::open_writer_connection(":memory:");
    ASSERT_TRUE(connection);
    vexa::data::Writer writer(std::move(*connection));
    const std::int64_t playlist = writer.with_lock([](Connection& db) {
        const std::int64_t id = add_playlist(db);
        // Stores two channels directly: "old" will be missing from the load, and "kept" has an
        // address that is delivered again.
        exec(db,
            "INSERT INTO channels (playlist_id, name, stream_url) VALUES (" + std::to_string(id)
                + ", 'old', 'http://h/old'), (" + std::to_string(id) + ", 'kept', 'http://h/1')");
        return id;
    });
    WrittenIndexes indexes;
    // The maps are read under the writer's lock and before the thread starts, so they show the
    // library as it was before the load.
    writer.with_lock([&](Connection& db) {
        indexes.channels = *existing_channels_map(db, playlist, MatchBy::Address);
        indexes.movies = *existing_vod_map(db, playlist, MatchBy::Address);
    });
    ImportBatchChannel batches(IMPORT_QUEUE_BATCHES);
    vexa::Result<WrittenIndexes, std::string> outcome;
    // The maps move into the writer, which updates them batch by batch; from then on they are to
    // be read from the outcome.
    std::jthread thread([&] { outcome = import_writer(batches, std::move(indexes), writer, playlist); });
    ASSERT_TRUE(batches.send(ImportBatch { std::vector { channel("http://h/1"), channel("http://h/2") } }));
    // Marks the end of the input. The batch already queued is still written, and then the writer
    // returns its maps.
    batches.close();
    thread.join();
    ASSERT_TRUE(outcome) << outcome.error();
    EXPECT_EQ(outcome->channels.unmatched.size(), 1u);
    // The row can still be found, because the writer leaves vanished rows in place and just
    // reports them in the map.
    const std::int64_t old_id = writer.with_lock(
        [](Connection& db) { return query_int(db, "SELECT id FROM channels WHERE name='old'"); });
    EXPECT_TRUE(outcome->channels.unmatched.contains(old_id));
}
