// A library database in temporary XDG folders for the store and sync tests, with the secret
// key kept in the data folder's key file (no Secret Service is asked), and small writers for
// the catalogue rows that imports would otherwise make.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "data/app_state.h"
#include "data/channel_summary_store.h"
#include "data/library_database.h"
#include "data/sealed_secret.h"
#include "data/statement.h"
#include "db_test_support.h"
#include "test_support.h"

namespace vexa::test {

// A Secret Service backend for tests: nobody answers, so the key file is used.
inline data::SecretKeyBackend no_secret_service()
{
    return {
        [] {
            return data::KeyLookup { data::KeyLookup::Status::Unavailable, {}, "no session bus" };
        },
        [](std::span<const unsigned char>) {
            return data::KeyStoreResult { data::KeyStoreResult::Status::Unavailable, "no session bus" };
        },
    };
}

class StoreTest : public ::testing::Test {
protected:
    StoreTest() { data::set_secret_service_for_testing(no_secret_service()); }
    ~StoreTest() override { data::reset_secret_key_for_testing(); }

    ScopedXdg m_xdg;
    data::LibraryDatabase m_db = data::open_library_database(m_xdg.data_dir()).value();
    std::shared_ptr<data::AppState> m_state = data::make_app_state(m_db);

    data::WriterLock writer() { return m_db.writer->lock(); }
    data::ReadConnection reader() { return data::open_read_connection(*m_state).value(); }

    // Runs a statement on the writer and answers the new row id.
    std::int64_t insert(const std::string& sql)
    {
        auto held = writer();
        exec(held, sql);
        return held.connection().last_insert_rowid();
    }
    std::int64_t count(const std::string& sql)
    {
        auto held = writer();
        return query_int(held, sql);
    }

    std::int64_t add_playlist(const std::string& name = "List",
        const std::string& url = "http://example.test/list.m3u", const std::string& type = "M3U")
    {
        return insert(
            "INSERT INTO playlists (name, type, url) VALUES ('" + name + "', '" + type + "', '" + url + "')");
    }
    std::int64_t add_xtream_playlist(const std::string& server, const std::string& user)
    {
        return insert(
            "INSERT INTO playlists (name, type, xtream_server, xtream_username) VALUES ('X', 'XTREAM', '"
            + server + "', '" + user + "')");
    }
    // With the playlist's summary by group, as a load writes a channel.
    std::int64_t add_channel(std::int64_t playlist, const std::string& name, const std::string& url,
        const std::string& extra_columns = "", const std::string& extra_values = "")
    {
        auto held = writer();
        exec(held,
            "INSERT INTO channels (playlist_id, name, stream_url" + extra_columns + ") VALUES ("
                + std::to_string(playlist) + ", '" + name + "', '" + url + "'" + extra_values + ")");
        const std::int64_t id = held.connection().last_insert_rowid();
        EXPECT_TRUE(data::recount_channel_summary(held, playlist).has_value());
        return id;
    }
    std::int64_t add_vod(std::int64_t playlist, const std::string& name,
        const std::string& extra_columns = "", const std::string& extra_values = "")
    {
        return insert("INSERT INTO vod (playlist_id, stream_id, name, stream_url" + extra_columns
            + ") VALUES (" + std::to_string(playlist) + ", 's-" + name + "', '" + name
            + "', 'http://example.test/movie/" + name + ".mp4'" + extra_values + ")");
    }
    std::int64_t add_series(std::int64_t playlist, const std::string& name,
        const std::string& extra_columns = "", const std::string& extra_values = "")
    {
        return insert("INSERT INTO series (playlist_id, series_id, name" + extra_columns + ") VALUES ("
            + std::to_string(playlist) + ", 'sr-" + name + "', '" + name + "'" + extra_values + ")");
    }
    std::int64_t add_history(const std::string& type, const std::string& id_column, std::int64_t id,
        const std::string& episode = "NULL", std::int64_t watched_at = 1000)
    {
        return insert("INSERT INTO watch_history (" + id_column + ", episode_id, watched_at, type) VALUES ("
            + std::to_string(id) + ", " + episode + ", " + std::to_string(watched_at) + ", '" + type + "')");
    }
};

} // namespace vexa::test
