/*
 * Builds the library database and upgrades older files by running numbered SQL steps.
 * migrate_schema reads the stored version, plan_steps turns it into an ordered list, and run_step
 * executes one entry at a time, each in its own transaction together with the version it reaches.
 * Step n takes a file from version n to n + 1, except step 0, which lands on 2. Later steps build
 * on tables and columns made by earlier ones, so their order and numbers must stay fixed. A new
 * step needs both a case in run_step and a higher SCHEMA_VERSION.
 */
#include "data/schema.h"

#include "data/statement.h"
#include "data/transaction.h"
#include "util/expected.h"

#include <fmt/format.h>
#include <string>
#include <vector>

namespace vexa::data {
namespace {

// The first schema. It already holds channels.is_hidden and idx_channels_group_sort, so a new
// database skips step 1. Its recordings table is the early form that step 2 replaces.
constexpr const char* VERSION_1_SCRIPT = R"sql(
CREATE TABLE IF NOT EXISTS playlists (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    name TEXT NOT NULL,
    type TEXT NOT NULL,
    url TEXT,
    xtream_server TEXT,
    xtream_username TEXT,
    xtream_password TEXT,
    epg_url TEXT,
    last_synced INTEGER,
    channel_count INTEGER NOT NULL DEFAULT 0,
    has_pin INTEGER NOT NULL DEFAULT 0,
    remote_id TEXT,
    live_only INTEGER NOT NULL DEFAULT 0,
    created_at INTEGER NOT NULL DEFAULT (strftime('%s','now') * 1000)
);

CREATE TABLE IF NOT EXISTS channels (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    playlist_id INTEGER NOT NULL REFERENCES playlists(id) ON DELETE CASCADE,
    stream_id TEXT,
    name TEXT NOT NULL,
    logo_url TEXT,
    stream_url TEXT NOT NULL,
    group_name TEXT,
    tvg_id TEXT,
    tvg_chno INTEGER,
    catchup TEXT,
    catchup_source TEXT,
    catchup_days INTEGER NOT NULL DEFAULT 0,
    sort_order INTEGER NOT NULL DEFAULT 0,
    is_favorite INTEGER NOT NULL DEFAULT 0,
    last_watched INTEGER,
    watch_count INTEGER NOT NULL DEFAULT 0,
    is_hidden INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX IF NOT EXISTS idx_channels_playlist ON channels(playlist_id);
CREATE INDEX IF NOT EXISTS idx_channels_group ON channels(playlist_id, group_name);
CREATE INDEX IF NOT EXISTS idx_channels_tvg ON channels(tvg_id);
CREATE INDEX IF NOT EXISTS idx_channels_sort ON channels(playlist_id, sort_order);
CREATE INDEX IF NOT EXISTS idx_channels_fav ON channels(playlist_id, is_favorite);
CREATE INDEX IF NOT EXISTS idx_channels_watched ON channels(playlist_id, last_watched);
CREATE INDEX IF NOT EXISTS idx_channels_stream_id ON channels(playlist_id, stream_id);
CREATE INDEX IF NOT EXISTS idx_channels_group_sort ON channels(playlist_id, group_name, sort_order, is_hidden);

CREATE TABLE IF NOT EXISTS vod (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    playlist_id INTEGER NOT NULL REFERENCES playlists(id) ON DELETE CASCADE,
    stream_id TEXT NOT NULL,
    name TEXT NOT NULL,
    cover_url TEXT,
    plot TEXT,
    genre TEXT,
    rating TEXT,
    release_date TEXT,
    stream_url TEXT NOT NULL,
    sort_order INTEGER NOT NULL DEFAULT 0,
    is_favorite INTEGER NOT NULL DEFAULT 0,
    last_watched INTEGER,
    added_at INTEGER NOT NULL DEFAULT (strftime('%s','now') * 1000)
);
CREATE INDEX IF NOT EXISTS idx_vod_playlist ON vod(playlist_id);
CREATE INDEX IF NOT EXISTS idx_vod_genre ON vod(playlist_id, genre);
CREATE INDEX IF NOT EXISTS idx_vod_sort ON vod(playlist_id, sort_order);
CREATE INDEX IF NOT EXISTS idx_vod_fav ON vod(playlist_id, is_favorite);
CREATE INDEX IF NOT EXISTS idx_vod_watched ON vod(playlist_id, last_watched);
CREATE INDEX IF NOT EXISTS idx_vod_stream ON vod(playlist_id, stream_id);

CREATE TABLE IF NOT EXISTS series (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    playlist_id INTEGER NOT NULL REFERENCES playlists(id) ON DELETE CASCADE,
    series_id TEXT NOT NULL,
    name TEXT NOT NULL,
    cover_url TEXT,
    plot TEXT,
    genre TEXT,
    rating TEXT,
    episode_count INTEGER NOT NULL DEFAULT 0,
    raw_episodes_json TEXT,
    is_favorite INTEGER NOT NULL DEFAULT 0,
    last_watched INTEGER,
    added_at INTEGER NOT NULL DEFAULT (strftime('%s','now') * 1000)
);
CREATE INDEX IF NOT EXISTS idx_series_playlist ON series(playlist_id);
CREATE INDEX IF NOT EXISTS idx_series_genre ON series(playlist_id, genre);
CREATE INDEX IF NOT EXISTS idx_series_fav ON series(playlist_id, is_favorite);
CREATE INDEX IF NOT EXISTS idx_series_watched ON series(playlist_id, last_watched);
CREATE INDEX IF NOT EXISTS idx_series_sid ON series(playlist_id, series_id);

CREATE TABLE IF NOT EXISTS epg_programs (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    channel_tvg_id TEXT NOT NULL,
    title TEXT NOT NULL,
    description TEXT,
    start_time INTEGER NOT NULL,
    end_time INTEGER NOT NULL,
    category TEXT
);
CREATE UNIQUE INDEX IF NOT EXISTS idx_epg_unique ON epg_programs(channel_tvg_id, start_time);
CREATE INDEX IF NOT EXISTS idx_epg_end ON epg_programs(channel_tvg_id, end_time);
CREATE INDEX IF NOT EXISTS idx_epg_start ON epg_programs(start_time);

CREATE TABLE IF NOT EXISTS epg_sources (
    id TEXT PRIMARY KEY,
    playlist_id INTEGER REFERENCES playlists(id) ON DELETE CASCADE,
    name TEXT NOT NULL,
    url TEXT NOT NULL,
    selected INTEGER NOT NULL DEFAULT 0,
    last_synced INTEGER,
    last_error TEXT
);

CREATE TABLE IF NOT EXISTS watch_history (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    channel_id INTEGER,
    vod_id INTEGER,
    series_id INTEGER,
    episode_id TEXT,
    watched_at INTEGER NOT NULL,
    progress_ms INTEGER NOT NULL DEFAULT 0,
    duration_ms INTEGER NOT NULL DEFAULT 0,
    type TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_wh_channel ON watch_history(channel_id);
CREATE INDEX IF NOT EXISTS idx_wh_vod ON watch_history(vod_id);
CREATE INDEX IF NOT EXISTS idx_wh_series ON watch_history(series_id);
CREATE INDEX IF NOT EXISTS idx_wh_type ON watch_history(type, watched_at);

CREATE TABLE IF NOT EXISTS playlist_prefs (
    playlist_id INTEGER NOT NULL REFERENCES playlists(id) ON DELETE CASCADE,
    key TEXT NOT NULL,
    value TEXT NOT NULL,
    updated_at INTEGER NOT NULL,
    PRIMARY KEY (playlist_id, key)
);

CREATE TABLE IF NOT EXISTS settings (
    key TEXT PRIMARY KEY,
    value TEXT NOT NULL,
    updated_at INTEGER NOT NULL
);

CREATE TABLE IF NOT EXISTS sync_outbox (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    kind TEXT NOT NULL,
    item_key TEXT NOT NULL,
    payload TEXT NOT NULL,
    updated_at INTEGER NOT NULL,
    attempts INTEGER NOT NULL DEFAULT 0
);
CREATE UNIQUE INDEX IF NOT EXISTS idx_outbox_key ON sync_outbox(kind, item_key);

CREATE TABLE IF NOT EXISTS recordings (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    channel_id INTEGER,
    title TEXT NOT NULL,
    file_path TEXT NOT NULL,
    started_at INTEGER NOT NULL,
    ended_at INTEGER,
    size_bytes INTEGER NOT NULL DEFAULT 0,
    status TEXT NOT NULL
);
)sql";

// Replaces the early recordings table; its rows are given up.
constexpr const char* STEP_2 = R"sql(
DROP TABLE IF EXISTS recordings;
CREATE TABLE recordings (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    channel_id INTEGER,
    channel_name TEXT NOT NULL,
    logo_url TEXT,
    stream_url TEXT NOT NULL,
    title TEXT,
    file_path TEXT NOT NULL,
    state TEXT NOT NULL,
    scheduled_start INTEGER,
    scheduled_end INTEGER,
    started_at INTEGER,
    stopped_at INTEGER,
    size_bytes INTEGER NOT NULL DEFAULT 0,
    error TEXT
);
CREATE TABLE IF NOT EXISTS downloads (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    kind TEXT NOT NULL,
    ref_id INTEGER,
    episode_id TEXT,
    title TEXT NOT NULL,
    cover_url TEXT,
    url TEXT NOT NULL,
    file_path TEXT NOT NULL,
    state TEXT NOT NULL,
    total_bytes INTEGER NOT NULL DEFAULT 0,
    done_bytes INTEGER NOT NULL DEFAULT 0,
    error TEXT,
    created_at INTEGER NOT NULL
);
)sql";

// No column refers to another table, so deleting a playlist cascades nothing into this one.
constexpr const char* STEP_4 = R"sql(
CREATE TABLE IF NOT EXISTS meta_cache (
    key TEXT PRIMARY KEY,
    value TEXT NOT NULL,
    fetched_at INTEGER NOT NULL
);
)sql";

// The primary key allows one row per kind, local_id and source, so the same item can hold a
// separate row for each source. There is no foreign key, so no delete cascades here. The index
// puts rating last: a query that fixes kind, source and found can walk its rows in rating order
// without a sort.
constexpr const char* STEP_5 = R"sql(
CREATE TABLE IF NOT EXISTS meta_items (
    kind TEXT NOT NULL,
    local_id INTEGER NOT NULL,
    source TEXT NOT NULL,
    found INTEGER NOT NULL,
    title TEXT,
    year INTEGER,
    rating REAL,
    votes INTEGER,
    genres TEXT,
    poster TEXT,
    backdrop TEXT,
    overview TEXT,
    popularity REAL,
    fetched_at INTEGER NOT NULL,
    PRIMARY KEY (kind, local_id, source)
);
CREATE INDEX IF NOT EXISTS idx_meta_items_rating ON meta_items(kind, source, found, rating);
)sql";

// SQLite's ADD COLUMN has no IF NOT EXISTS, so a second run would fail on the duplicate column;
// the stored version is what keeps the step from repeating. Existing rows read NULL in the new
// column and stay out of both partial indexes until they get a value. A lookup can use these
// indexes only when its WHERE clause implies that tmdb is not null, as tmdb = ? does.
constexpr const char* STEP_7
    = "ALTER TABLE vod ADD COLUMN tmdb TEXT;\n"
      "ALTER TABLE series ADD COLUMN tmdb TEXT;\n"
      "CREATE INDEX IF NOT EXISTS idx_vod_tmdb ON vod(playlist_id, tmdb) WHERE tmdb IS NOT NULL;\n"
      "CREATE INDEX IF NOT EXISTS idx_series_tmdb ON series(playlist_id, tmdb) WHERE tmdb IS NOT NULL;";

// Each playlist's channels counted by group, so that the group list and the counts of Live
// TV need not read every channel of a playlist; filled from the channels already stored.
constexpr const char* STEP_10 = R"sql(
CREATE TABLE IF NOT EXISTS channel_group_counts (
    playlist_id INTEGER NOT NULL REFERENCES playlists(id) ON DELETE CASCADE,
    group_name TEXT,
    total INTEGER NOT NULL,
    visible INTEGER NOT NULL,
    first_visible INTEGER
);
CREATE UNIQUE INDEX IF NOT EXISTS idx_channel_group_counts ON channel_group_counts(playlist_id, group_name);
INSERT INTO channel_group_counts (playlist_id, group_name, total, visible, first_visible)
    SELECT playlist_id, group_name, COUNT(*), SUM(is_hidden = 0), MIN(CASE WHEN is_hidden = 0 THEN sort_order END)
    FROM channels GROUP BY playlist_id, group_name;
)sql";

// TMDB ratings resting on fewer votes than this are too noisy to rank by.
constexpr int MIN_TMDB_VOTES = 10;

// Runs the body of one step and leaves the transaction and the version bump to migrate_schema,
// whose rollback undoes a step that fails half-way. A file past a step does not run it again, so
// editing an old step's SQL changes nothing for files already beyond it.
Result<void, AppError> run_step(Connection& db, int step)
{
    switch (step) {
    case 0:
        return db.execute_batch(VERSION_1_SCRIPT);
    case 1:
        // SQLite accepts NOT NULL on an added column only with a non-null default; here it leaves
        // the channels already stored unhidden. Only a file at exactly version 1 gets here.
        return db.execute_batch("ALTER TABLE channels ADD COLUMN is_hidden INTEGER NOT NULL DEFAULT 0;");
    case 2:
        // A new database runs this too: the recordings table step 0 just made is dropped again,
        // and downloads, which step 8 alters, first appears here.
        return db.execute_batch(STEP_2);
    case 3:
        // The index names is_hidden, so it has to come after step 1. On a database that began at
        // step 0 the index already exists and this does nothing.
        return db.execute_batch("CREATE INDEX IF NOT EXISTS idx_channels_group_sort ON channels(playlist_id, "
                                "group_name, sort_order, is_hidden);");
    case 4:
        return db.execute_batch(STEP_4);
    case 5:
        return db.execute_batch(STEP_5);
    case 6: {
        // The braces are needed because a later case label may not jump past the initialisation of
        // stmt.
        auto stmt = VEXA_TRY(Statement::prepare(
            db, "UPDATE meta_items SET rating = NULL WHERE source = 'tmdb' AND votes < ?1"));
        // With the limit at 10, a row with 9 votes loses its rating and one with 10 keeps it.
        // Where votes is NULL the comparison is not true, so that rating stays.
        VEXA_TRY_VOID(stmt.bind(1, MIN_TMDB_VOTES));
        return stmt.execute();
    }
    case 7:
        return db.execute_batch(STEP_7);
    case 8:
        return db.execute_batch("ALTER TABLE downloads ADD COLUMN meta TEXT;");
    case 9:
        // Without a default, sources stored earlier read NULL here, not 0.
        return db.execute_batch("ALTER TABLE epg_sources ADD COLUMN channels INTEGER;");
    case 10:
        // A group whose channels have sort_order 3 (hidden), 5 and 8 gets total 3, visible 2 and
        // first_visible 5; a group with every channel hidden gets visible 0 and first_visible
        // NULL. Channels without a group share one row with a NULL group_name, but SQLite's unique
        // index treats NULLs as distinct and would not stop a second such row.
        return db.execute_batch(STEP_10);
    default:
        // Raising SCHEMA_VERSION to 12 without adding case 11 ends here: the migration reports an
        // error and the file stays at 11, so the version never claims a step that did not run.
        return std::unexpected(AppError::database(fmt::format("no migration step {}", step)));
    }
}

// The step, and the version the file is at once it has run (step 0 already covers step 1).
struct PlannedStep {
    int step = 0;
    int reaches = 0;
};

// Lists the steps still to run, in order, without touching the database. A stored 9 gives {9, 10}
// and {10, 11}; a stored 0 gives {0, 2}, then {2, 3} up to {10, 11}; a stored 11 or more gives an
// empty list.
std::vector<PlannedStep> plan_steps(int stored)
{
    std::vector<PlannedStep> steps;
    if (stored >= SCHEMA_VERSION)
        return steps;
    int next = stored;
    if (stored <= 0) {
        // Recording version 1 here would bring step 1 next, and it would fail because the first
        // script already created is_hidden.
        steps.push_back({ 0, 2 });
        next = 2;
    }
    for (int step = next; step < SCHEMA_VERSION; ++step)
        steps.push_back({ step, step + 1 });
    return steps;
}

} // namespace

// A database in which the version was never set, such as a new file, reads 0, and plan_steps then
// starts it at step 0.
Result<int, AppError> read_schema_version(Connection& db)
{
    auto stmt = VEXA_TRY(Statement::prepare(db, "PRAGMA user_version"));
    if (VEXA_TRY(stmt.step()) != Step::Row)
        return std::unexpected(AppError::database("PRAGMA user_version returned no row"));
    return VEXA_TRY(stmt.get<int>(0));
}

// The version is read once, before the loop, and the plan is fixed from it, so nothing else may
// migrate the file meanwhile. A failed step returns at once and later steps are not tried; those
// committed before it stay in place.
Result<void, AppError> migrate_schema(Connection& db)
{
    const int stored = VEXA_TRY(read_schema_version(db));
    for (const PlannedStep& planned : plan_steps(stored)) {
        // The step and its version bump commit together: a failure rolls back the step and
        // leaves the version at the last completed step, so a retry runs exactly this step again.
        auto transaction = VEXA_TRY(Transaction::begin(db));
        VEXA_TRY_VOID(run_step(db, planned.step));
        VEXA_TRY_VOID(db.execute_batch(fmt::format("PRAGMA user_version = {}", planned.reaches)));
        VEXA_TRY_VOID(transaction.commit());
    }
    return {};
}

} // namespace vexa::data
