// A library in temporary XDG folders with the loopback subtitle service and the settings that
// point the program at it, the secret key kept in the data folder's key file: what the
// subtitle tests share.
#pragma once

#include <optional>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "data/sealed_secret.h"
#include "data/settings_store.h"
#include "data/store_fixture.h"
#include "fakes/command_library.h"
#include "fakes/fake_opensubtitles.h"
#include "subtitles/opensubtitles_client.h"
#include "subtitles/os_account.h"

namespace vexa::subtitles::testing {

class SubtitlesTest : public ::testing::Test {
protected:
    SubtitlesTest()
    {
        data::set_secret_service_for_testing(test::no_secret_service());
        const nlohmann::json settings = m_service.settings();
        for (const auto& [key, value] : settings.items())
            setting(key, value.get<std::string>());
    }
    ~SubtitlesTest() override { data::reset_secret_key_for_testing(); }

    void setting(const std::string& key, const std::string& value)
    {
        auto held = m_lib.app_state().writer->lock();
        ASSERT_TRUE(data::store_setting(held, key, nlohmann::json(value).dump()));
    }
    std::optional<std::string> stored(const std::string& key)
    {
        auto read = data::open_read_connection(m_lib.app_state());
        auto value = data::load_setting(*read, key);
        return value ? *value : std::nullopt;
    }
    // A movie or series of an M3U playlist (id 1), with its TMDB text when given.
    void add_movie(std::int64_t id, const std::string& name, const std::string& tmdb = "",
        const std::string& release_date = "")
    {
        m_lib.exec("INSERT OR IGNORE INTO playlists (id, name, type) VALUES (1, 'One', 'M3U')");
        m_lib.exec(
            fmt::format("INSERT INTO vod (id, playlist_id, stream_id, name, stream_url, tmdb, release_date, "
                        "added_at) VALUES ({0}, 1, 's{0}', '{1}', 'http://h/{0}', NULLIF('{2}', ''), "
                        "NULLIF('{3}', ''), 0)",
                id, name, tmdb, release_date));
    }
    void add_series(std::int64_t id, const std::string& name, const std::string& tmdb = "",
        const std::string& raw_episodes_json = "")
    {
        m_lib.exec("INSERT OR IGNORE INTO playlists (id, name, type) VALUES (1, 'One', 'M3U')");
        m_lib.exec(
            fmt::format("INSERT INTO series (id, playlist_id, series_id, name, tmdb, raw_episodes_json, "
                        "episode_count, added_at) VALUES ({0}, 1, 'x{0}', '{1}', NULLIF('{2}', ''), "
                        "NULLIF('{3}', ''), 0, 0)",
                id, name, tmdb, raw_episodes_json));
    }
    OsService service() { return load_os_service(m_lib.app_state()); }
    const data::AppState& st() { return m_lib.app_state(); }

    // Signs in through the command, as the page does.
    void sign_in()
    {
        m_lib.ok("opensubs_login",
            { { "username", test::FakeOpenSubtitles::USERNAME },
                { "password", test::FakeOpenSubtitles::PASSWORD } });
    }

    test::ScopedXdg m_xdg;
    test::CommandLibrary m_lib;
    test::FakeOpenSubtitles m_service;
};

} // namespace vexa::subtitles::testing
