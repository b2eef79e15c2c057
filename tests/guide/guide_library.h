// A library in a temporary folder for the guide tests: playlists and channels added by SQL,
// the programme table read back, and a run context on the library's writer.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "data/app_state.h"
#include "data/db_test_support.h"
#include "data/library_database.h"
#include "data/playlist_store.h"
#include "guide/programme_store.h"
#include "test_support.h"

namespace vexa::test {

// The fields stand in the order of the columns selected in programmes(), which fills them by
// position, so a new or moved field has to change in both places.
struct StoredProgramme {
    std::string tvg_id;
    std::string title;
    std::optional<std::string> description;
    std::int64_t start = 0;
    std::int64_t end = 0;
    std::optional<std::string> category;

    // Compares field by field, so a test can compare whole vectors; a missing description differs
    // from an empty one.
    bool operator==(const StoredProgramme&) const = default;
};

class GuideLibrary {
public:
    // The database is opened inside the temporary folder, and the app state is built on that same
    // database, so code given either one works on the same library.
    GuideLibrary()
        : m_db(data::open_library_database(m_dir.path()).value())
        , m_state(data::make_app_state(m_db))
    {
    }

    std::int64_t add_playlist(std::string url = "http://127.0.0.1:1/list.m3u")
    {
        data::NewPlaylist playlist;
        playlist.name = "Test";
        playlist.kind = data::PlaylistKind::M3U;
        playlist.url = std::move(url);
        return m_db.writer->with_lock(
            [&](data::Connection& db) { return data::insert_playlist(db, playlist).value(); });
    }

    // Returns the new channel's id. The row id is read before the lock is released, because
    // another insert on this connection would change it.
    std::int64_t add_channel(
        std::int64_t playlist_id, const std::string& name, std::optional<std::string> tvg_id)
    {
        return m_db.writer->with_lock([&](data::Connection& db) {
            auto stmt = data::Statement::prepare(db,
                "INSERT INTO channels (playlist_id, name, stream_url, tvg_id) VALUES (?1, ?2, 'http://x/s', "
                "?3)")
                            .value();
            EXPECT_TRUE(stmt.bind(1, playlist_id));
            EXPECT_TRUE(stmt.bind(2, name));
            EXPECT_TRUE(stmt.bind(3, tvg_id));
            EXPECT_TRUE(stmt.execute());
            return db.last_insert_rowid();
        });
    }

    void exec(const std::string& sql)
    {
        m_db.writer->with_lock([&](data::Connection& db) { test::exec(db, sql); });
    }
    std::int64_t query_int(const std::string& sql)
    {
        return m_db.writer->with_lock([&](data::Connection& db) { return test::query_int(db, sql); });
    }

    // Every stored programme, by tvg id and start.
    std::vector<StoredProgramme> programmes()
    {
        // The statement is prepared, stepped and destroyed while the lock is held; the rows leave
        // as plain copies.
        return m_db.writer->with_lock([&](data::Connection& db) {
            std::vector<StoredProgramme> out;
            auto stmt = data::Statement::prepare(db,
                "SELECT channel_tvg_id, title, description, start_time, end_time, category FROM epg_programs "
                "ORDER BY channel_tvg_id, start_time")
                            .value();
            while (stmt.step().value() == data::Step::Row)
                out.push_back({ stmt.get<std::string>(0).value(), stmt.get<std::string>(1).value(),
                    stmt.get<std::optional<std::string>>(2).value(), stmt.get<std::int64_t>(3).value(),
                    stmt.get<std::int64_t>(4).value(), stmt.get<std::optional<std::string>>(5).value() });
            return out;
        });
    }

    // A run context of one import of the playlist, on its first source "auto_{id}".
    guide::GuideRunContext context(std::int64_t playlist_id)
    {
        // The list of tvg ids to clear stays empty, so a test that expects an old guide to be
        // replaced fills it in. A test that sets its own clock afterwards starts the source again.
        guide::GuideRunContext context;
        context.playlist_id = playlist_id;
        context.writer = m_db.writer;
        guide::begin_guide_source(context, "auto_" + std::to_string(playlist_id));
        return context;
    }

    const std::filesystem::path& folder() const { return m_dir.path(); }
    data::LibraryDatabase& database() { return m_db; }
    const std::shared_ptr<data::AppState>& state() const { return m_state; }

private:
    // Members are built in this order and destroyed in reverse: the folder must exist before the
    // database opens in it, and it goes last.
    TempDir m_dir;
    data::LibraryDatabase m_db;
    std::shared_ptr<data::AppState> m_state;
};

} // namespace vexa::test
