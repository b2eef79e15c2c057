/*
 * Opens library databases that are new, older, newer, half migrated or not databases at all, and
 * checks the schema, rows, settings, file modes and error texts that result. Older files are not
 * kept as samples: make_fixture creates one at the current version, undoes migration steps from
 * the newest down and sets the version number back. expect_current_schema compares a file with
 * tables and indexes written out by hand, so a new migration step needs entries there, a case in
 * undo_step and, for new tables, usually rows in insert_rows.
 */
#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "data/channel_summary_store.h"
#include "data/library_database.h"
#include "data/schema.h"
#include "data/statement.h"
#include "db_test_support.h"
#include "diagnostics/log.h"
#include "test_support.h"
#include "util/folders.h"

namespace vexa::data {
namespace {

using test::exec;
using test::open_raw;
using test::query_int;

// The version-11 schema, written out column by column: "name TYPE [NOT NULL] [DEFAULT x] [pkN]".
struct TableSpec {
    std::string name;
    // Compared with the stored CREATE text, because table_info does not report it.
    bool autoincrement = false;
    // Compared as an ordered list, so the sequence of columns counts. In pkN, N is the column's
    // place in the primary key, starting at 1.
    std::vector<std::string> columns;
    std::vector<std::string> foreign_keys; // "column -> table(column) ON DELETE action"
};

const std::string CASCADE = "playlist_id -> playlists(id) ON DELETE CASCADE";
// table_info shows an expression default without its brackets.
const std::string NOW_MS = "strftime('%s','now') * 1000";

// A migration can add a column only at the end of its table, so such columns stand last here as
// well: is_hidden in channels, tmdb in vod and series, meta in downloads, channels in epg_sources.
// A new file and a migrated one can then be held to the same list.
const std::vector<TableSpec>& expected_tables()
{
    static const std::vector<TableSpec> tables = {
        { "playlists", true,
            { "id INTEGER pk1", "name TEXT NOT NULL", "type TEXT NOT NULL", "url TEXT", "xtream_server TEXT",
                "xtream_username TEXT", "xtream_password TEXT", "epg_url TEXT", "last_synced INTEGER",
                "channel_count INTEGER NOT NULL DEFAULT 0", "has_pin INTEGER NOT NULL DEFAULT 0",
                "remote_id TEXT", "live_only INTEGER NOT NULL DEFAULT 0",
                "created_at INTEGER NOT NULL DEFAULT " + NOW_MS },
            {} },
        { "channels", true,
            { "id INTEGER pk1", "playlist_id INTEGER NOT NULL", "stream_id TEXT", "name TEXT NOT NULL",
                "logo_url TEXT", "stream_url TEXT NOT NULL", "group_name TEXT", "tvg_id TEXT",
                "tvg_chno INTEGER", "catchup TEXT", "catchup_source TEXT",
                "catchup_days INTEGER NOT NULL DEFAULT 0", "sort_order INTEGER NOT NULL DEFAULT 0",
                "is_favorite INTEGER NOT NULL DEFAULT 0", "last_watched INTEGER",
                "watch_count INTEGER NOT NULL DEFAULT 0", "is_hidden INTEGER NOT NULL DEFAULT 0" },
            { CASCADE } },
        { "vod", true,
            { "id INTEGER pk1", "playlist_id INTEGER NOT NULL", "stream_id TEXT NOT NULL",
                "name TEXT NOT NULL", "cover_url TEXT", "plot TEXT", "genre TEXT", "rating TEXT",
                "release_date TEXT", "stream_url TEXT NOT NULL", "sort_order INTEGER NOT NULL DEFAULT 0",
                "is_favorite INTEGER NOT NULL DEFAULT 0", "last_watched INTEGER",
                "added_at INTEGER NOT NULL DEFAULT " + NOW_MS, "tmdb TEXT" },
            { CASCADE } },
        { "series", true,
            { "id INTEGER pk1", "playlist_id INTEGER NOT NULL", "series_id TEXT NOT NULL",
                "name TEXT NOT NULL", "cover_url TEXT", "plot TEXT", "genre TEXT", "rating TEXT",
                "episode_count INTEGER NOT NULL DEFAULT 0", "raw_episodes_json TEXT",
                "is_favorite INTEGER NOT NULL DEFAULT 0", "last_watched INTEGER",
                "added_at INTEGER NOT NULL DEFAULT " + NOW_MS, "tmdb TEXT" },
            { CASCADE } },
        { "epg_programs", true,
            { "id INTEGER pk1", "channel_tvg_id TEXT NOT NULL", "title TEXT NOT NULL", "description TEXT",
                "start_time INTEGER NOT NULL", "end_time INTEGER NOT NULL", "category TEXT" },
            {} },
        { "epg_sources", false,
            { "id TEXT pk1", "playlist_id INTEGER", "name TEXT NOT NULL", "url TEXT NOT NULL",
                "selected INTEGER NOT NULL DEFAULT 0", "last_synced INTEGER", "last_error TEXT",
                "channels INTEGER" },
            { CASCADE } },
        { "watch_history", true,
            { "id INTEGER pk1", "channel_id INTEGER", "vod_id INTEGER", "series_id INTEGER",
                "episode_id TEXT", "watched_at INTEGER NOT NULL", "progress_ms INTEGER NOT NULL DEFAULT 0",
                "duration_ms INTEGER NOT NULL DEFAULT 0", "type TEXT NOT NULL" },
            {} },
        { "playlist_prefs", false,
            { "playlist_id INTEGER NOT NULL pk1", "key TEXT NOT NULL pk2", "value TEXT NOT NULL",
                "updated_at INTEGER NOT NULL" },
            { CASCADE } },
        { "settings", false, { "key TEXT pk1", "value TEXT NOT NULL", "updated_at INTEGER NOT NULL" }, {} },
        { "sync_outbox", true,
            { "id INTEGER pk1", "kind TEXT NOT NULL", "item_key TEXT NOT NULL", "payload TEXT NOT NULL",
                "updated_at INTEGER NOT NULL", "attempts INTEGER NOT NULL DEFAULT 0" },
            {} },
        { "recordings", true,
            { "id INTEGER pk1", "channel_id INTEGER", "channel_name TEXT NOT NULL", "logo_url TEXT",
                "stream_url TEXT NOT NULL", "title TEXT", "file_path TEXT NOT NULL", "state TEXT NOT NULL",
                "scheduled_start INTEGER", "scheduled_end INTEGER", "started_at INTEGER",
                "stopped_at INTEGER", "size_bytes INTEGER NOT NULL DEFAULT 0", "error TEXT" },
            {} },
        { "downloads", true,
            { "id INTEGER pk1", "kind TEXT NOT NULL", "ref_id INTEGER", "episode_id TEXT",
                "title TEXT NOT NULL", "cover_url TEXT", "url TEXT NOT NULL", "file_path TEXT NOT NULL",
                "state TEXT NOT NULL", "total_bytes INTEGER NOT NULL DEFAULT 0",
                "done_bytes INTEGER NOT NULL DEFAULT 0", "error TEXT", "created_at INTEGER NOT NULL",
                "meta TEXT" },
            {} },
        { "meta_cache", false, { "key TEXT pk1", "value TEXT NOT NULL", "fetched_at INTEGER NOT NULL" }, {} },
        { "meta_items", false,
            { "kind TEXT NOT NULL pk1", "local_id INTEGER NOT NULL pk2", "source TEXT NOT NULL pk3",
                "found INTEGER NOT NULL", "title TEXT", "year INTEGER", "rating REAL", "votes INTEGER",
                "genres TEXT", "poster TEXT", "backdrop TEXT", "overview TEXT", "popularity REAL",
                "fetched_at INTEGER NOT NULL" },
            {} },
        { "channel_group_counts", false,
            { "playlist_id INTEGER NOT NULL", "group_name TEXT", "total INTEGER NOT NULL",
                "visible INTEGER NOT NULL", "first_visible INTEGER" },
            { CASCADE } },
    };
    return tables;
}

// Each entry has the form that actual_indexes builds: UNIQUE if it applies, the name, the table,
// the columns joined by commas without spaces, and the WHERE clause letter for letter as in the
// stored SQL. A set is used because the order of indexes does not matter.
std::set<std::string> expected_indexes()
{
    return {
        "idx_channels_playlist ON channels(playlist_id)",
        "idx_channels_group ON channels(playlist_id,group_name)",
        "idx_channels_tvg ON channels(tvg_id)",
        "idx_channels_sort ON channels(playlist_id,sort_order)",
        "idx_channels_fav ON channels(playlist_id,is_favorite)",
        "idx_channels_watched ON channels(playlist_id,last_watched)",
        "idx_channels_stream_id ON channels(playlist_id,stream_id)",
        "idx_channels_group_sort ON channels(playlist_id,group_name,sort_order,is_hidden)",
        "UNIQUE idx_channel_group_counts ON channel_group_counts(playlist_id,group_name)",
        "idx_vod_playlist ON vod(playlist_id)",
        "idx_vod_genre ON vod(playlist_id,genre)",
        "idx_vod_sort ON vod(playlist_id,sort_order)",
        "idx_vod_fav ON vod(playlist_id,is_favorite)",
        "idx_vod_watched ON vod(playlist_id,last_watched)",
        "idx_vod_stream ON vod(playlist_id,stream_id)",
        "idx_vod_tmdb ON vod(playlist_id,tmdb) WHERE tmdb IS NOT NULL",
        "idx_series_playlist ON series(playlist_id)",
        "idx_series_genre ON series(playlist_id,genre)",
        "idx_series_fav ON series(playlist_id,is_favorite)",
        "idx_series_watched ON series(playlist_id,last_watched)",
        "idx_series_sid ON series(playlist_id,series_id)",
        "idx_series_tmdb ON series(playlist_id,tmdb) WHERE tmdb IS NOT NULL",
        "UNIQUE idx_epg_unique ON epg_programs(channel_tvg_id,start_time)",
        "idx_epg_end ON epg_programs(channel_tvg_id,end_time)",
        "idx_epg_start ON epg_programs(start_time)",
        "idx_wh_channel ON watch_history(channel_id)",
        "idx_wh_vod ON watch_history(vod_id)",
        "idx_wh_series ON watch_history(series_id)",
        "idx_wh_type ON watch_history(type,watched_at)",
        "UNIQUE idx_outbox_key ON sync_outbox(kind,item_key)",
        "idx_meta_items_rating ON meta_items(kind,source,found,rating)",
    };
}

// Collects one column of the result as text. A statement that cannot be prepared fails the test
// and gives an empty list. A step that fails ends the loop just like the last row, so it shows up
// only as a shorter list in the caller's comparison.
std::vector<std::string> strings_of(Connection& db, const std::string& sql, int column = 0)
{
    std::vector<std::string> out;
    auto stmt = Statement::prepare(db, sql);
    EXPECT_TRUE(stmt.has_value()) << sql;
    while (stmt && stmt->step().value_or(Step::Done) == Step::Row)
        out.push_back(stmt->text(column));
    return out;
}

// Builds the notation of TableSpec from the database, adding the parts in a fixed order because
// the texts are compared whole. The key column of playlist_prefs, for example, becomes "key TEXT
// NOT NULL pk2".
std::vector<std::string> actual_columns(Connection& db, const std::string& table)
{
    std::vector<std::string> out;
    auto stmt = Statement::prepare(db, "PRAGMA table_info(" + table + ")").value();
    while (stmt.step().value() == Step::Row) {
        std::string column
            = stmt.get<std::string>("name").value() + " " + stmt.get<std::string>("type").value();
        if (stmt.get<bool>("notnull").value())
            column += " NOT NULL";
        if (auto dflt = stmt.get<std::optional<std::string>>("dflt_value").value())
            column += " DEFAULT " + *dflt;
        // Zero marks a column outside the primary key, which gets no suffix.
        if (auto pk = stmt.get<int>("pk").value(); pk > 0)
            column += " pk" + std::to_string(pk);
        out.push_back(column);
    }
    return out;
}

// Writes each foreign key in the form of CASCADE, so a changed delete action is found as well as a
// missing key.
std::vector<std::string> actual_foreign_keys(Connection& db, const std::string& table)
{
    std::vector<std::string> out;
    auto stmt = Statement::prepare(db, "PRAGMA foreign_key_list(" + table + ")").value();
    while (stmt.step().value() == Step::Row)
        out.push_back(stmt.get<std::string>("from").value() + " -> " + stmt.get<std::string>("table").value()
            + "(" + stmt.get<std::string>("to").value() + ") ON DELETE "
            + stmt.get<std::string>("on_delete").value());
    return out;
}

std::set<std::string> actual_indexes(Connection& db)
{
    std::set<std::string> out;
    // Indexes that SQLite makes by itself for a primary key or a UNIQUE constraint have no SQL
    // text. They are left out, so the expected set lists only those created by a statement.
    auto stmt = Statement::prepare(db,
        "SELECT name, tbl_name, sql FROM sqlite_master WHERE type = 'index' AND "
        "sql IS NOT NULL")
                    .value();
    while (stmt.step().value() == Step::Row) {
        const std::string name = stmt.text(0);
        const std::string table = stmt.text(1);
        const std::string sql = stmt.text(2);
        std::string columns;
        // The column name is the third value of an index_info row, hence the 2. The rows come in
        // index order, which matters because (playlist_id,genre) and (genre,playlist_id) are
        // different indexes.
        for (const auto& column : strings_of(db, "PRAGMA index_info(" + name + ")", 2))
            columns += (columns.empty() ? "" : ",") + column;
        std::string index = name + " ON " + table + "(" + columns + ")";
        if (sql.starts_with("CREATE UNIQUE"))
            index = "UNIQUE " + index;
        // index_info does not report the condition of a partial index, so it is cut from the SQL
        // together with its leading space. For idx_vod_tmdb this adds " WHERE tmdb IS NOT NULL"
        // after the closing bracket.
        if (auto where = sql.find(" WHERE "); where != std::string::npos)
            index += sql.substr(where);
        out.insert(index);
    }
    return out;
}

// Compares the whole schema of db with the version-11 schema.
void expect_current_schema(Connection& db)
{
    std::vector<std::string> names;
    for (const auto& table : expected_tables())
        names.push_back(table.name);
    // The query sorts by name, so the expected names are sorted as well. Tables of SQLite's own,
    // such as the one that AUTOINCREMENT needs, are kept out by the name filter.
    std::ranges::sort(names);
    EXPECT_EQ(strings_of(db,
                  "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%' "
                  "ORDER BY name"),
        names);
    for (const auto& table : expected_tables()) {
        SCOPED_TRACE(table.name);
        EXPECT_EQ(actual_columns(db, table.name), table.columns);
        EXPECT_EQ(actual_foreign_keys(db, table.name), table.foreign_keys);
        const auto sql = strings_of(db, "SELECT sql FROM sqlite_master WHERE name = '" + table.name + "'");
        // Asserted, not expected, because the next check reads the first element.
        ASSERT_EQ(sql.size(), 1u);
        // The search is for this exact wording and spacing, so a table that declares its id in
        // another way counts as having no autoincrement.
        EXPECT_EQ(
            sql[0].find("id INTEGER PRIMARY KEY AUTOINCREMENT") != std::string::npos, table.autoincrement);
    }
    EXPECT_EQ(actual_indexes(db), expected_indexes());
    EXPECT_EQ(read_schema_version(db).value(), SCHEMA_VERSION);
}

// The name under which open_library_database looks for its file in the folder it is given.
std::filesystem::path db_file(const test::TempDir& dir)
{
    return dir.path() / "vexa.db";
}

// Undoes migration step n of a version-11 database: what a file stored at version n lacks.
void undo_step(Connection& db, int step)
{
    switch (step) {
    case 10:
        // The table's unique index goes with it and needs no statement of its own.
        return exec(db, "DROP TABLE channel_group_counts");
    case 9:
        return exec(db, "ALTER TABLE epg_sources DROP COLUMN channels");
    case 8:
        return exec(db, "ALTER TABLE downloads DROP COLUMN meta");
    case 7:
        // The indexes go first, because SQLite refuses to drop a column that an index still uses.
        return exec(db,
            "DROP INDEX idx_vod_tmdb; DROP INDEX idx_series_tmdb; "
            "ALTER TABLE vod DROP COLUMN tmdb; ALTER TABLE series DROP COLUMN tmdb");
    case 5:
        return exec(db, "DROP TABLE meta_items");
    case 4:
        return exec(db, "DROP TABLE meta_cache");
    case 3:
        return exec(db, "DROP INDEX idx_channels_group_sort");
    case 2:
        // Step 2 replaced a recordings table of another form, so undoing it means building that
        // form again and not just dropping the new one. The old table has status and ended_at
        // where the new one has state and stopped_at.
        return exec(db,
            "DROP TABLE downloads; DROP TABLE recordings; "
            "CREATE TABLE recordings (id INTEGER PRIMARY KEY AUTOINCREMENT, channel_id INTEGER, "
            "title TEXT NOT NULL, file_path TEXT NOT NULL, started_at INTEGER NOT NULL, "
            "ended_at INTEGER, size_bytes INTEGER NOT NULL DEFAULT 0, status TEXT NOT NULL)");
    case 1:
        // idx_channels_group_sort covers is_hidden too, so this works only after step 3 has been
        // undone.
        return exec(db, "ALTER TABLE channels DROP COLUMN is_hidden");
    default:
        return; // step 6 changes data only
    }
}

// A file as an earlier release left it at `version`: the current schema with the later steps undone.
void make_fixture(const std::filesystem::path& path, int version, int keep_step = -1)
{
    {
        // Opening creates the current schema. The scope closes this connection before the raw one
        // starts to take the schema apart.
        auto db = open_writer_connection(path.string());
        ASSERT_TRUE(db.has_value());
    }
    Connection db = open_raw(path);
    // Step n leads from version n to n + 1, so a file at version 9 has steps 10 and 9 undone. They
    // go newest first because later steps build on earlier ones. keep_step leaves the effect of
    // one step in place; -1 matches none.
    for (int step = SCHEMA_VERSION - 1; step >= version; --step)
        if (step != keep_step)
            undo_step(db, step);
    // Set last, so that the next open takes the file for an older one and runs the steps from this
    // number on.
    exec(db, "PRAGMA user_version = " + std::to_string(version));
}

TEST(LibraryDatabase, NewFileHasTheCurrentSchemaAndNoRows)
{
    test::TempDir dir;
    // Neither folder exists, so opening has to create both levels before it can create the file.
    const auto data_dir = dir.path() / "missing" / "folder";
    auto database = open_library_database(data_dir);
    ASSERT_TRUE(database.has_value()) << open_database_error_text(database.error());
    EXPECT_EQ(database->db_path, (data_dir / "vexa.db").string());

    auto lock = database->writer->lock();
    expect_current_schema(lock);
    for (const auto& table : expected_tables())
        EXPECT_EQ(query_int(lock, "SELECT COUNT(*) FROM " + table.name), 0) << table.name;

    // The writer's connection settings.
    EXPECT_EQ(strings_of(lock, "PRAGMA journal_mode"), std::vector<std::string> { "wal" });
    // In SQLite's numbering, synchronous 1 is NORMAL and temp_store 2 is MEMORY. A negative cache
    // size counts KiB, so -65536 is 64 MiB, and the busy timeout is in milliseconds, which makes
    // 10 seconds.
    EXPECT_EQ(query_int(lock, "PRAGMA synchronous"), 1);
    EXPECT_EQ(query_int(lock, "PRAGMA foreign_keys"), 1);
    EXPECT_EQ(query_int(lock, "PRAGMA temp_store"), 2);
    EXPECT_EQ(query_int(lock, "PRAGMA cache_size"), -65536);
    EXPECT_EQ(query_int(lock, "PRAGMA busy_timeout"), 10000);
}

// Rows of every table that exists at `version`, so that a migration can show it keeps them.
void insert_rows(Connection& db, int version)
{
    // These statements name only columns that exist from version 1 on, so the same text serves
    // each version. playlist_prefs and settings are filled by position, so a column added to
    // either would need a change here.
    exec(db,
        "INSERT INTO playlists (id, name, type, url) VALUES (1, 'Home', 'M3U', 'http://example.test/a.m3u');"
        "INSERT INTO channels (id, playlist_id, name, stream_url, group_name) VALUES "
        "  (1, 1, 'One', 'http://example.test/1', 'News'), (2, 1, 'Two', 'http://example.test/2', 'Kids');"
        "INSERT INTO vod (id, playlist_id, stream_id, name, stream_url) VALUES (1, 1, 's1', 'Film', 'u');"
        "INSERT INTO series (id, playlist_id, series_id, name) VALUES (1, 1, 'x1', 'Show');"
        "INSERT INTO epg_programs (channel_tvg_id, title, start_time, end_time) VALUES ('one', 'News', 0, 1);"
        "INSERT INTO epg_sources (id, playlist_id, name, url) VALUES ('auto_1', 1, 'Guide', 'http://g');"
        "INSERT INTO watch_history (channel_id, watched_at, type) VALUES (1, 5, 'LIVE');"
        "INSERT INTO playlist_prefs VALUES (1, 'hidden_channels', '[]', 5);"
        "INSERT INTO settings VALUES ('app', '{}', 5);"
        "INSERT INTO sync_outbox (kind, item_key, payload, updated_at) VALUES ('fav', 'k', '{}', 5);");
    // Below version 3 recordings has its old form and there is no downloads table, so the two
    // branches write different columns.
    if (version <= 2)
        exec(db,
            "INSERT INTO recordings (title, file_path, started_at, status) VALUES ('Old', '/r.ts', 1, "
            "'done')");
    else
        exec(db,
            "INSERT INTO recordings (channel_name, stream_url, file_path, state) VALUES ('One', 'u', '/r', "
            "'STOPPED');"
            "INSERT INTO downloads (kind, title, url, file_path, state, created_at) VALUES "
            "  ('MOVIE', 'Film', 'u', '/f', 'QUEUED', 5)");
    // Step 4 creates meta_cache and step 5 creates meta_items, so the tables can be filled from
    // versions 5 and 6 on.
    if (version >= 5)
        exec(db, "INSERT INTO meta_cache VALUES ('k', 'v', 5)");
    // The votes 3, 10 and NULL lie around the limit of step 6, and the fourth row has few votes
    // but another source. Of the four, only row 1 loses its rating.
    if (version >= 6)
        exec(db,
            "INSERT INTO meta_items (kind, local_id, source, found, rating, votes, fetched_at) VALUES "
            "  ('movie', 1, 'tmdb', 1, 7.5, 3, 5), ('movie', 2, 'tmdb', 1, 7.5, 10, 5),"
            "  ('movie', 3, 'tmdb', 1, 7.5, NULL, 5), ('movie', 4, 'cinemeta', 1, 7.5, 3, 5)");
}

TEST(LibraryDatabase, EveryEarlierVersionMigratesAndKeepsItsRows)
{
    for (int version = 1; version < SCHEMA_VERSION; ++version) {
        SCOPED_TRACE("stored version " + std::to_string(version));
        test::TempDir dir;
        // Each version gets a folder of its own, so nothing is left over from the version before.
        make_fixture(db_file(dir), version);
        {
            Connection db = open_raw(db_file(dir));
            insert_rows(db, version);
        }

        auto database = open_library_database(dir.path());
        ASSERT_TRUE(database.has_value()) << open_database_error_text(database.error());
        auto db = database->writer->lock();
        expect_current_schema(db);

        // In a file of version 1 the column arrives with the migration, and the stored channels
        // have to come out of it visible.
        EXPECT_EQ(query_int(db, "SELECT COUNT(*) FROM channels WHERE is_hidden = 0"), 2);
        EXPECT_EQ(
            query_int(db, "SELECT COUNT(*) FROM channels WHERE name = 'Two' AND group_name = 'Kids'"), 1);
        // The channels stored before are counted by group.
        EXPECT_EQ(strings_of(db,
                      "SELECT group_name || ':' || total || ':' || visible || ':' || first_visible "
                      "FROM channel_group_counts WHERE playlist_id = 1 ORDER BY group_name"),
            (std::vector<std::string> { "Kids:1:1:0", "News:1:1:0" }));
        // insert_rows wrote one row to each of these at each version, so a count of 0 means that a
        // step dropped the data and 2 that it copied it twice.
        for (const char* table : { "playlists", "vod", "series", "epg_programs", "epg_sources",
                 "watch_history", "playlist_prefs", "settings", "sync_outbox" })
            EXPECT_EQ(query_int(db, std::string("SELECT COUNT(*) FROM ") + table), 1) << table;
        // The early recordings form is replaced with its rows; later rows stay.
        EXPECT_EQ(query_int(db, "SELECT COUNT(*) FROM recordings"), version <= 2 ? 0 : 1);
        EXPECT_EQ(query_int(db, "SELECT COUNT(*) FROM downloads"), version <= 2 ? 0 : 1);
        // In files below version 5 the table is created by the migration and is therefore empty.
        EXPECT_EQ(query_int(db, "SELECT COUNT(*) FROM meta_cache"), version >= 5 ? 1 : 0);
        // Only at version 6 are the rated rows already stored while step 6 is still to run.
        // Earlier versions have no such rows, and later ones are past the step, so their low-vote
        // ratings are not touched.
        if (version == 6) {
            // TMDB ratings on fewer than 10 votes are cleared; NULL votes and other sources keep theirs.
            EXPECT_EQ(
                strings_of(db, "SELECT local_id FROM meta_items WHERE rating IS NOT NULL ORDER BY local_id"),
                (std::vector<std::string> { "2", "3", "4" }));
        }
    }
}

TEST(LibraryDatabase, OpensInTheAppDataFolderAndLogsThePath)
{
    vexa::test::ScopedXdg xdg;
    // Logging is started again once the scoped folders are in place, so that the log file lands in
    // the folder this test reads.
    diagnostics::reinit_logging_for_testing();
    auto database = open_library_database(util::app_data_dir());
    ASSERT_TRUE(database.has_value());
    EXPECT_EQ(database->db_path, (xdg.data_dir() / "vexa.db").string());
    // The match runs from the end of the line's prefix to the line break, so the path has to be
    // the last thing on its line.
    EXPECT_NE(test::read_file(xdg.log_dir() / "vexa.log").find("] database: " + database->db_path + "\n"),
        std::string::npos);
}

TEST(LibraryDatabase, FoldersAndFilesArePrivateToTheUser)
{
    vexa::test::ScopedXdg xdg;
    diagnostics::reinit_logging_for_testing();
    auto database = open_library_database(util::app_data_dir());
    ASSERT_TRUE(database.has_value());
    // A write makes sure that the -wal and -shm files exist. SQLite removes them when the last
    // connection closes, so database has to stay open while the modes are checked.
    database->writer->with_lock([](Connection& db) { exec(db, "CREATE TABLE mode_probe (x); INSERT INTO mode_probe VALUES (1)"); });
    using std::filesystem::perms;
    const perms file = perms::owner_read | perms::owner_write;
    struct Case {
        std::filesystem::path path;
        perms mode;
    };
    const Case cases[] = {
        { xdg.data_dir(), perms::owner_all },
        { xdg.data_dir() / "vexa.db", file },
        { xdg.data_dir() / "vexa.db-wal", file },
        { xdg.data_dir() / "vexa.db-shm", file },
        { xdg.log_dir(), perms::owner_all },
        { xdg.log_dir() / "vexa.log", file },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.string());
        ASSERT_TRUE(std::filesystem::exists(c.path));
        // The modes are compared for equality, so a missing bit fails the test just like an extra
        // one for the group or for others.
        EXPECT_EQ(std::filesystem::status(c.path).permissions() & perms::mask, c.mode);
    }
}

TEST(LibraryDatabase, NegativeStoredVersionRunsTheWholeLadder)
{
    test::TempDir dir;
    {
        Connection db = open_raw(db_file(dir));
        // The file holds no tables, so a complete schema afterwards shows that a version below
        // zero is handled like a new file.
        exec(db, "PRAGMA user_version = -1");
    }
    auto database = open_library_database(dir.path());
    ASSERT_TRUE(database.has_value()) << open_database_error_text(database.error());
    auto db = database->writer->lock();
    expect_current_schema(db);
}

TEST(LibraryDatabase, CurrentVersionRunsNoSchemaStatement)
{
    test::TempDir dir;
    ASSERT_TRUE(open_library_database(dir.path()).has_value());
    {
        Connection db = open_raw(db_file(dir));
        // The missing table serves as a probe: if opening ran its schema statements again at the
        // current version, even in a create-if-missing form, the table would be back.
        exec(db, "DROP TABLE meta_cache");
    }
    auto database = open_library_database(dir.path());
    ASSERT_TRUE(database.has_value());
    auto db = database->writer->lock();
    EXPECT_EQ(query_int(db, "SELECT COUNT(*) FROM sqlite_master WHERE name = 'meta_cache'"), 0);
    EXPECT_EQ(read_schema_version(db).value(), SCHEMA_VERSION);
}

TEST(LibraryDatabase, NewerVersionOpensUntouched)
{
    test::TempDir dir;
    {
        Connection db = open_raw(db_file(dir));
        // Version 12 is one above the current one. Journal mode WAL is recorded in the file
        // itself, so it is set beforehand; otherwise opening would change the file by switching to
        // it, and the comparison of bytes would fail.
        exec(db,
            "PRAGMA journal_mode = WAL; CREATE TABLE later (x INTEGER); INSERT INTO later VALUES (1);"
            "PRAGMA user_version = 12");
    }
    const std::string before = test::read_file(db_file(dir));
    {
        // The scope closes the database before the bytes are compared, so that anything written
        // back on closing would be noticed too.
        auto database = open_library_database(dir.path());
        ASSERT_TRUE(database.has_value()) << open_database_error_text(database.error());
        auto db = database->writer->lock();
        EXPECT_EQ(read_schema_version(db).value(), 12);
        // No playlists table means that no step ran, although the file lacks every table of the
        // current schema.
        EXPECT_EQ(query_int(db, "SELECT COUNT(*) FROM sqlite_master WHERE name = 'playlists'"), 0);
    }
    EXPECT_EQ(test::read_file(db_file(dir)), before);
}

TEST(LibraryDatabase, FileThatIsNoDatabaseFailsAndStaysAsItWas)
{
    test::TempDir dir;
    // The text does not begin with the header of an SQLite file, so SQLite refuses it. The check
    // at the end shows that the file is neither replaced nor emptied, which matters if it is the
    // user's damaged library.
    const std::string content = std::string(4096, 'x') + "\nnot a database\n";
    test::write_file(db_file(dir), content);

    auto database = open_library_database(dir.path());
    ASSERT_FALSE(database.has_value());
    EXPECT_EQ(open_database_error_text(database.error()),
        "open database " + db_file(dir).string() + ": sqlite: file is not a database");
    EXPECT_EQ(test::read_file(db_file(dir)), content);
}

TEST(LibraryDatabase, FolderThatCannotBeMadeIsAnIoError)
{
    test::TempDir dir;
    test::write_file(dir.path() / "plain-file", "x");
    // A folder cannot be made below a plain file whatever rights the user has, so the test does
    // not depend on permissions and works for root too.
    const auto data_dir = dir.path() / "plain-file" / "data";

    auto database = open_library_database(data_dir);
    ASSERT_FALSE(database.has_value());
    EXPECT_EQ(database.error().error.kind, AppErrorKind::Io);
    // Only the start is compared, because the system's own text for the failure follows it. The
    // path named is that of the database file, although it was the folder that could not be made.
    EXPECT_TRUE(open_database_error_text(database.error())
                    .starts_with("open database " + (data_dir / "vexa.db").string() + ": io: "));
}

TEST(LibraryDatabase, FailedStepKeepsEarlierStepsAndARetryResumes)
{
    test::TempDir dir;
    // Stored at 6, but series already has the tmdb column that step 7 adds: step 6 succeeds,
    // step 7 fails on its second statement.
    make_fixture(db_file(dir), 6);
    {
        Connection db = open_raw(db_file(dir));
        insert_rows(db, 6);
        // The column is added by hand, so step 7 gets through its statement on vod and then meets
        // the duplicate in series.
        exec(db, "ALTER TABLE series ADD COLUMN tmdb TEXT");
    }

    auto failed = open_library_database(dir.path());
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(open_database_error_text(failed.error()),
        "open database " + db_file(dir).string() + ": sqlite: duplicate column name: tmdb");
    {
        Connection db = open_raw(db_file(dir));
        // The version moves on with each finished step, so 7 means that step 6 is stored and step
        // 7 is the next to run.
        EXPECT_EQ(read_schema_version(db).value(), 7);
        // Step 6 cleared the rating of the row with 3 votes, and the failure of the next step did
        // not bring it back.
        EXPECT_EQ(query_int(db, "SELECT COUNT(*) FROM meta_items WHERE rating IS NULL"), 1);
        // The first statement of the failed step was rolled back with it.
        EXPECT_EQ(query_int(db, "SELECT COUNT(*) FROM pragma_table_info('vod') WHERE name = 'tmdb'"), 0);
        // With the conflict gone, step 7 can run from its first statement, as nothing of its first
        // attempt is left.
        exec(db, "ALTER TABLE series DROP COLUMN tmdb");
    }

    auto retried = open_library_database(dir.path());
    ASSERT_TRUE(retried.has_value()) << open_database_error_text(retried.error());
    auto db = retried->writer->lock();
    expect_current_schema(db);
    // Still one cleared rating: the retry went on from version 7 with the effect of step 6 in
    // place.
    EXPECT_EQ(query_int(db, "SELECT COUNT(*) FROM meta_items WHERE rating IS NULL"), 1);
}

TEST(LibraryDatabase, VersionOneWithHiddenColumnFailsAtStepOne)
{
    // What an interrupted earlier run of the ladder could leave: stored at 1, is_hidden present.
    test::TempDir dir;
    // The second 1 is keep_step: the file is numbered 1 but keeps is_hidden, so step 1 tries to
    // add a column that is already there.
    make_fixture(db_file(dir), 1, 1);
    auto database = open_library_database(dir.path());
    ASSERT_FALSE(database.has_value());
    EXPECT_EQ(open_database_error_text(database.error()),
        "open database " + db_file(dir).string() + ": sqlite: duplicate column name: is_hidden");
    Connection db = open_raw(db_file(dir));
    // A step that fails does not raise the version, so opening the file again would meet the same
    // error until the column is removed.
    EXPECT_EQ(read_schema_version(db).value(), 1);
}

TEST(LibraryDatabase, DeletingAPlaylistCascadesExceptWatchHistory)
{
    test::TempDir dir;
    auto database = open_library_database(dir.path());
    ASSERT_TRUE(database.has_value());
    auto db = database->writer->lock();
    insert_rows(db, SCHEMA_VERSION);
    // insert_rows writes no summary rows. Without this recount the table would be empty from the
    // start, and the check after the delete would prove nothing. News and Kids give the 2 rows
    // asserted next.
    ASSERT_TRUE(recount_channel_summary(db, 1).has_value());
    ASSERT_EQ(query_int(db, "SELECT COUNT(*) FROM channel_group_counts"), 2);
    exec(db, "DELETE FROM playlists WHERE id = 1");
    for (const char* table :
        { "channels", "vod", "series", "epg_sources", "playlist_prefs", "channel_group_counts" })
        EXPECT_EQ(query_int(db, std::string("SELECT COUNT(*) FROM ") + table), 0) << table;
    // watch_history has no foreign key, so the entry for channel 1 outlives both the channel and
    // its playlist. Code that reads the history has to expect ids that no longer lead to a row.
    EXPECT_EQ(query_int(db, "SELECT COUNT(*) FROM watch_history"), 1);
}

} // namespace
} // namespace vexa::data
