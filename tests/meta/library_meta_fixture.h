// A library with one playlist, the loopback TMDB and Cinemeta, and the services pointed at
// them with retry waits recorded: what the tests of the details commands share.
#pragma once

#include <fmt/format.h>

#include <optional>
#include <string>

#include "data/statement.h"
#include "fakes/command_library.h"
#include "meta/meta_frame.h"
#include "meta/meta_services.h"
#include "meta_fakes.h"

namespace vexa::meta::testing {

class LibraryMeta {
public:
    // The movies and series added below name playlist 1, so it is made before any of them.
    LibraryMeta() { m_lib.exec("INSERT INTO playlists (id, name, type) VALUES (1, 'One', 'M3U')"); }

    void add_movie(std::int64_t id, const std::string& name, const std::string& release_date = "")
    {
        m_lib.exec(fmt::format("INSERT INTO vod (id, playlist_id, stream_id, name, stream_url, release_date, added_at) "
                               "VALUES ({0}, 1, 's{0}', '{1}', 'http://h/{0}', NULLIF('{2}', ''), 0)",
            id, name, release_date));
    }
    // An empty raw_episodes_json is stored as NULL, and episode_count stays 0 whatever the JSON
    // holds.
    void add_series(std::int64_t id, const std::string& name, const std::string& raw_episodes_json = "")
    {
        m_lib.exec(fmt::format("INSERT INTO series (id, playlist_id, series_id, name, raw_episodes_json, "
                               "episode_count, added_at) VALUES ({0}, 1, 'x{0}', '{1}', NULLIF('{2}', ''), 0, 0)",
            id, name, raw_episodes_json));
    }

    // A meta_cache row written at the given instant.
    void put(const std::string& key, const std::string& value, std::int64_t fetched_at)
    {
        auto writer = m_lib.app_state().writer->lock();
        auto stmt = data::Statement::prepare(writer, "INSERT OR REPLACE INTO meta_cache VALUES(?1, ?2, ?3)");
        // A failed ASSERT leaves only this function; the calling test goes on and fails where it
        // misses the row.
        ASSERT_TRUE(stmt && stmt->bind_all(key, value, fetched_at) && stmt->execute());
    }
    std::optional<std::string> stored(const std::string& key)
    {
        auto read = data::open_read_connection(m_lib.app_state());
        auto stmt = data::Statement::prepare(*read, "SELECT value FROM meta_cache WHERE key=?1");
        (void)stmt->bind_all(key);
        // A step that fails is treated as Done, so the caller gets nullopt for it just as for a
        // missing row.
        if (stmt->step().value_or(data::Step::Done) != data::Step::Row)
            return std::nullopt;
        return stmt->text(0);
    }

    // Takes the path without the API version: "/search/movie" counts requests for
    // "/3/search/movie". Cinemeta paths are used as given.
    std::size_t tmdb_requests(const std::string& path) { return m_tmdb.server().requests_for("/3" + path).size(); }
    std::size_t cinemeta_requests(const std::string& path) { return m_cinemeta.server().requests_for(path).size(); }

    test::CommandLibrary m_lib;
    test::FakeTmdb m_tmdb;
    test::FakeCinemeta m_cinemeta;
    std::shared_ptr<RecordedWaits> m_waits = std::make_shared<RecordedWaits>();
    // Must stay the last member: it is built from the library's state, both server origins and
    // m_waits, and members are initialised in the order they are declared.
    MetaContext m_context { m_lib.app_state(), services_for(m_tmdb.origin(), m_cinemeta.origin(), m_waits) };
};

inline MetaConfig both_sources(std::string language = "en")
{
    return MetaConfig { .tmdb = true, .cinemeta = true, .language = std::move(language) };
}

} // namespace vexa::meta::testing
