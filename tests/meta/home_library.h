// What the Home, trending and related-titles tests share: a library database with the command
// table, the loopback TMDB and Cinemeta fakes with the demo catalogue's lists, and the
// settings that point the program at them.
#pragma once

#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "fakes/command_library.h"
#include "fakes/fake_home_catalogue.h"
#include "meta/library/home_rows.h"
#include "meta/meta_services.h"
#include "meta/titles/title_index.h"

namespace vexa::meta::testing {

class HomeLibrary : public ::testing::Test {
protected:
    using json = nlohmann::json;

    void SetUp() override
    {
        clear_title_index_cache();
        test::serve_demo_home_catalogue(m_tmdb, m_cinemeta, current_utc_year());
        const json settings = test::fake_meta_settings(m_tmdb, m_cinemeta);
        for (const auto& [key, value] : settings.items())
            set_setting(key, value);
    }

    void set_setting(const std::string& key, const json& value)
    {
        m_lib.ok("settings_set", { { "key", key }, { "value", value } });
    }

    // The demo playlist's id.
    std::int64_t seed_demo() { return m_lib.ok("demo_seed").get<std::int64_t>(); }

    std::int64_t movie_id(const std::string& name)
    {
        return m_lib.query_int(fmt::format("SELECT id FROM vod WHERE name='{}'", name));
    }
    std::int64_t series_id(const std::string& name)
    {
        return m_lib.query_int(fmt::format("SELECT id FROM series WHERE name='{}'", name));
    }

    static json config(bool tmdb, bool cinemeta, const std::string& language = "en")
    {
        return { { "tmdb", tmdb }, { "cinemeta", cinemeta }, { "tmdbKey", nullptr },
            { "language", language } };
    }

    MetaContext context() { return MetaContext { m_lib.app_state(), load_meta_services(m_lib.app_state()) }; }

    // Names of the library items in a JSON list of HomeItem objects.
    static std::vector<std::string> names(const json& items)
    {
        std::vector<std::string> out;
        for (const auto& item : items)
            out.push_back(item["item"]["name"]);
        return out;
    }

    // The row of a home payload with the key, or null.
    static json row(const json& home, const std::string& key)
    {
        for (const auto& row : home["rows"]) {
            if (row["key"] == key)
                return row;
        }
        return nullptr;
    }

    test::CommandLibrary m_lib;
    test::FakeTmdb m_tmdb;
    test::FakeCinemeta m_cinemeta;
};

} // namespace vexa::meta::testing
