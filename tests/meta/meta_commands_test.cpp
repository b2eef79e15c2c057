// The details half of the metadata commands as the page calls them: the manual match
// commands, the cache administration, the key test and the user's sealed TMDB key.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "data/sealed_secret.h"
#include "data/store_fixture.h"
#include "library_meta_fixture.h"
#include "meta/titles/title_index.h"
#include "sync/sync_records.h"

namespace vexa::meta {
namespace {

using nlohmann::json;
using test::FakeReply;

// Commands called by name take their servers from the settings rows written in the constructor,
// not from m.m_context. The secret service and the sealing key live outside the fixture, so the
// destructor resets the key for the next test.
class DetailsCommands : public ::testing::Test {
protected:
    DetailsCommands()
    {
        data::set_secret_service_for_testing(test::no_secret_service());
        setting("tmdb_api_origin", m.m_tmdb.origin());
        setting("cinemeta_origin", m.m_cinemeta.origin());
        setting("default_tmdb_token", test::FakeTmdb::TOKEN);
    }
    ~DetailsCommands() override { data::reset_secret_key_for_testing(); }

    void setting(const std::string& key, const std::string& value)
    {
        // Setting values are kept as JSON text, so a string is stored with its quotes: abc becomes
        // "abc".
        m.m_lib.exec(
            fmt::format("INSERT OR REPLACE INTO settings(key, value, updated_at) VALUES('{}', '{}', 0)", key,
                json(value).dump()));
    }
    // Returns the column text as stored, still JSON and still sealed. The result of the step is
    // not looked at, so the row must exist.
    std::string stored_setting(const std::string& key)
    {
        auto read = data::open_read_connection(m.m_lib.app_state());
        auto stmt = data::Statement::prepare(*read, "SELECT value FROM settings WHERE key=?1");
        (void)stmt->bind_all(key);
        (void)stmt->step();
        return stmt->text(0);
    }
    // Only TMDB is on, so what these tests see cannot come from Cinemeta. The key may be null,
    // plain or sealed.
    static json config(const json& key)
    {
        return { { "tmdb", true }, { "cinemeta", false }, { "tmdbKey", key }, { "language", "en" } };
    }

    // Declared before m, so it is set up before the library opens and outlives it.
    test::ScopedXdg m_xdg;
    testing::LibraryMeta m;
};

TEST_F(DetailsCommands, ManualMatchRecords)
{
    struct Case {
        json args;
        std::optional<std::string> stored; // none: rejected, nothing stored
    };
    // An id left out and an id of null are both stored as null, and a call with neither still
    // makes a manual record. The TMDB id must be a whole number from 0 up: -1, 1.5 and the text
    // "603" are refused, as are an unknown kind and a missing id.
    const Case cases[] = {
        { { { "kind", "movie" }, { "id", 7 }, { "tmdb", 603 }, { "imdb", nullptr } },
            R"({"tmdb":603,"imdb":null,"manual":true,"off":false})" },
        { { { "kind", "series" }, { "id", 7 }, { "imdb", "tt0903747" } },
            R"({"tmdb":null,"imdb":"tt0903747","manual":true,"off":false})" },
        { { { "kind", "movie" }, { "id", 7 } }, R"({"tmdb":null,"imdb":null,"manual":true,"off":false})" },
        { { { "kind", "movie" }, { "id", 7 }, { "tmdb", -1 } }, std::nullopt },
        { { { "kind", "movie" }, { "id", 7 }, { "tmdb", 1.5 } }, std::nullopt },
        { { { "kind", "movie" }, { "id", 7 }, { "tmdb", "603" } }, std::nullopt },
        { { { "kind", "movie" }, { "id", 7 }, { "imdb", 5 } }, std::nullopt },
        { { { "kind", "tv" }, { "id", 7 }, { "tmdb", 603 } }, std::nullopt },
        { { { "kind", "movie" }, { "tmdb", 603 } }, std::nullopt },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.dump());
        // Without this a rejected case would find the record of the case before it.
        m.m_lib.exec("DELETE FROM meta_cache");
        const auto answer = m.m_lib.call("meta_set_match", c.args);
        EXPECT_EQ(answer.ok, c.stored.has_value()) << answer.json_text;
        // The refused kind "tv" is looked up under the movie key, where nothing may have been
        // written.
        const std::string key = fmt::format("match:{}:7", c.args["kind"] == "series" ? "series" : "movie");
        EXPECT_EQ(m.stored(key), c.stored);
    }
    EXPECT_EQ(m.m_lib.fails("meta_set_match", { { "kind", "movie" }, { "id", 7 }, { "tmdb", -1 } }),
        "invalid args `tmdb` for command `meta_set_match`: invalid value: integer -1, expected u64");

    // Off, then automatic again: no record is left.
    EXPECT_EQ(m.m_lib.ok("meta_turn_off", { { "kind", "movie" }, { "id", 7 } }), nullptr);
    // The record differs from an empty manual match only in `off`, so readers must look at that
    // flag and not just at the null ids.
    EXPECT_EQ(m.stored("match:movie:7"), R"({"tmdb":null,"imdb":null,"manual":true,"off":true})");
    EXPECT_EQ(m.m_lib.ok("meta_reset_match", { { "kind", "movie" }, { "id", 7 } }), nullptr);
    EXPECT_EQ(m.stored("match:movie:7"), std::nullopt);
}

TEST_F(DetailsCommands, ClearingTheCacheKeepsTheMatches)
{
    // The two kinds of rows come in different numbers, so the count the command returns shows
    // which of them it removed.
    for (int i = 0; i < 120; ++i)
        m.put(fmt::format("tmdb:movie:{}:en-US", i), R"({"id":1})", 0);
    for (int i = 0; i < 7; ++i)
        m.put(fmt::format("match:movie:{}", i), R"({"tmdb":1,"imdb":null,"manual":false,"off":false})", 0);
    // A title index built before the clear is built again after it.
    m.m_lib.exec("UPDATE playlists SET last_synced = 100");
    m.add_movie(1, "Alpha");
    auto index = load_title_index_locked(m.m_lib.app_state(), 1, MetaKind::Movie, {});
    ASSERT_TRUE(index);
    m.add_movie(2, "Beta");
    // Beta is already in the table but the index still lacks it, because the index built for Alpha
    // is served again. That makes the lookup after the clear a real proof of a rebuild.
    EXPECT_EQ((*load_title_index_locked(m.m_lib.app_state(), 1, MetaKind::Movie, {}))->find("beta"), nullptr);

    // 120 of the 127 rows go; the seven match rows are not counted.
    EXPECT_EQ(m.m_lib.ok("meta_clear_cache"), 120);
    // Seven match rows are still stored while bytes is 0, so the size covers the clearable entries
    // only.
    EXPECT_EQ(m.m_lib.ok("meta_cache_info"), (json { { "entries", 0 }, { "matches", 7 }, { "bytes", 0 } }));
    EXPECT_NE((*load_title_index_locked(m.m_lib.app_state(), 1, MetaKind::Movie, {}))->find("beta"), nullptr);
    // Nothing is left to remove, which is a success with 0 and not an error.
    EXPECT_EQ(m.m_lib.ok("meta_clear_cache"), 0);
}

TEST_F(DetailsCommands, KeyTestSendsTheKeyInItsForm)
{
    struct Case {
        json key;
        std::optional<std::string> bearer; // the Authorization header sent, or
        std::optional<std::string> api_key; // the api_key query value sent
    };
    // A null or blank key falls back to the default token. Spaces around a key are cut, and its
    // form decides how it travels: "eyJa.b.c" with two dots goes as a bearer token, "eyJa.bc" with
    // one dot as an api_key value.
    const Case cases[] = {
        { nullptr, fmt::format("Bearer {}", test::FakeTmdb::TOKEN), std::nullopt },
        { "   ", fmt::format("Bearer {}", test::FakeTmdb::TOKEN), std::nullopt },
        { " eyJa.b.c ", "Bearer eyJa.b.c", std::nullopt },
        { "eyJa.bc", std::nullopt, "eyJa.bc" },
        { test::FakeTmdb::API_KEY, std::nullopt, test::FakeTmdb::API_KEY },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key.dump());
        // The server keeps earlier requests, so each case compares against the count before it and
        // reads the newest one.
        const auto before = m.tmdb_requests("/configuration");
        // The answer is ignored on purpose: here only the request that was sent matters, not
        // whether the key is accepted.
        m.m_lib.call("meta_test_tmdb", { { "key", c.key } });
        const auto sent = m.m_tmdb.server().requests_for("/3/configuration");
        ASSERT_EQ(sent.size(), before + 1);
        EXPECT_EQ(sent.back().header("Authorization"), c.bearer);
        EXPECT_EQ(sent.back().param("api_key"), c.api_key);
    }
    EXPECT_EQ(m.m_lib.ok("meta_test_tmdb", { { "key", test::FakeTmdb::API_KEY } }), nullptr);
    // A metadata failure arrives as JSON in the error text, hence the parse before comparing.
    EXPECT_EQ(json::parse(m.m_lib.fails("meta_test_tmdb", { { "key", "wrong" } })),
        (json { { "code", "tmdb_auth" }, { "message", "TMDB did not accept the API key" } }));
}

TEST_F(DetailsCommands, TheUsersKeyIsStoredSealedAndOpenedForRequests)
{
    const json app
        = { { "language", "en" }, { "tmdbKey", test::FakeTmdb::API_KEY }, { "metaSource", "tmdb" } };
    m.m_lib.ok("settings_set", { { "key", "app" }, { "value", app } });
    const std::string row = stored_setting("app");
    // Reads the row itself, not the command's answer, to show that the plain key never reached the
    // settings table.
    EXPECT_EQ(row.find(test::FakeTmdb::API_KEY), std::string::npos);
    const json saved = m.m_lib.ok("settings_get", { { "key", "app" } });
    // The page gets the sealed text back too, so it never sees the plain key again after saving
    // it.
    const std::string sealed = saved["tmdbKey"];
    EXPECT_TRUE(sealed.starts_with("sealed:"));
    EXPECT_EQ(saved["metaSource"], "tmdb");
    // Device sync carries none of it.
    EXPECT_EQ(sync::settings_payload(saved).dump().find("sealed:"), std::string::npos);
    EXPECT_EQ(m.m_lib.query_int(fmt::format(
                  "SELECT COUNT(*) FROM sync_outbox WHERE payload LIKE '%{}%'", test::FakeTmdb::API_KEY)),
        0);

    // Writing the object back as read keeps the sealed key as it is.
    m.m_lib.ok("settings_set", { { "key", "app" }, { "value", saved } });
    // The same text as before shows that an already sealed key is not sealed a second time.
    EXPECT_EQ(m.m_lib.ok("settings_get", { { "key", "app" } })["tmdbKey"], sealed);

    // A metadata command with the saved config reaches TMDB with the key itself.
    m.m_tmdb.server().route("/3/search/movie", FakeReply::json(R"({"results":[]})"));
    EXPECT_EQ(
        m.m_lib.ok("meta_search", { { "config", config(sealed) }, { "kind", "movie" }, { "query", "Heat" } }),
        json::array());
    const auto sent = m.m_tmdb.server().requests_for("/3/search/movie");
    ASSERT_EQ(sent.size(), 1u);
    // The sealed key is opened before its form is judged: it goes out as an api_key value, with no
    // Authorization header.
    EXPECT_EQ(sent[0].param("api_key"), test::FakeTmdb::API_KEY);
    EXPECT_EQ(sent[0].header("Authorization"), std::nullopt);
    EXPECT_EQ(m.m_lib.ok("meta_test_tmdb", { { "key", sealed } }), nullptr);

    // Sealed under another device's key: the user is asked for the key again.
    const std::string foreign = "sealed:" + data::seal_secret(test::FakeTmdb::API_KEY).value();
    // The key file and the key held by the process both have to go. If one stayed, the old key
    // could still be found and `foreign` would open.
    std::filesystem::remove(m_xdg.data_dir() / "secret-key");
    data::reset_secret_key_for_testing();
    data::set_secret_service_for_testing(test::no_secret_service());
    const json rejected = json::parse(m.m_lib.fails(
        "meta_search", { { "config", config(foreign) }, { "kind", "movie" }, { "query", "Heat" } }));
    EXPECT_EQ(rejected["code"], "tmdb_auth");
    EXPECT_EQ(rejected["message"], std::string(unreadable_tmdb_key_message()));
    EXPECT_EQ(json::parse(m.m_lib.fails("meta_test_tmdb", { { "key", foreign } }))["code"], "tmdb_auth");
    // Still the one search from before: a key that cannot be opened stops the command before it
    // sends anything.
    EXPECT_EQ(m.m_tmdb.server().requests_for("/3/search/movie").size(), 1u);
}

TEST_F(DetailsCommands, DetailsAndEpisodesThroughTheTable)
{
    // The name has nothing in common with the title expected below, so only the provider's id can
    // lead to it.
    m.add_movie(1, "Some Provider Name");
    const json details = m.m_lib.ok("meta_details",
        { { "config", config(nullptr) }, { "kind", "movie" }, { "id", 1 }, { "providerTmdb", " 47964 " } });
    EXPECT_EQ(details["title"], "A Good Day to Die Hard");
    EXPECT_EQ(details["ids"], json::parse(R"({"tmdb":47964,"imdb":"tt1606378","manual":false,"off":false})"));
    // The match found through the provider's id is remembered with manual false, unlike one set by
    // the user.
    EXPECT_EQ(m.stored("match:movie:1"), R"({"tmdb":47964,"imdb":"tt1606378","manual":false,"off":false})");
    EXPECT_EQ(m.tmdb_requests("/search/movie"), 0u);
    // The same id as a number is refused, with the argument named in the error: the provider's id
    // is taken as text only, and " 47964 " above shows that spaces around it do no harm.
    const std::string refused = m.m_lib.fails("meta_details",
        { { "config", config(nullptr) }, { "kind", "movie" }, { "id", 1 }, { "providerTmdb", 47964 } });
    EXPECT_NE(refused.find("providerTmdb"), std::string::npos);

    // The stored JSON gives the TMDB id as text and has no episodes of its own, so the seven
    // expected below must come from TMDB.
    m.add_series(2, "Show", R"({"info":{"name":"Show","tmdb_id":"1396"},"episodes":{}})");
    const json episodes
        = m.m_lib.ok("meta_episodes", { { "config", config(nullptr) }, { "id", 2 }, { "season", 1 } });
    ASSERT_EQ(episodes.size(), 7u);
    EXPECT_EQ(episodes[0]["title"], "Pilot");
    EXPECT_EQ(json::parse(m.m_lib.fails(
                  "meta_episodes", { { "config", config(nullptr) }, { "id", 99 }, { "season", 1 } })),
        (json { { "code", "not_found" }, { "message", "No such series" } }));
}

TEST_F(DetailsCommands, AKeyThatCannotBeSealedIsNotStored)
{
    // A secret store that answers with an error: the process has no key to seal with.
    data::reset_secret_key_for_testing();
    // Failing is different from having no secret service, with which the other tests can still
    // seal. Both the lookup and the store fail here, so no key can be read or made.
    data::set_secret_service_for_testing({
        [] {
            return data::KeyLookup { data::KeyLookup::Status::Failed, {}, "locked" };
        },
        [](std::span<const unsigned char>) {
            return data::KeyStoreResult { data::KeyStoreResult::Status::Failed, "locked" };
        },
    });
    // Settings without a TMDB key need no sealing and are saved even now.
    m.m_lib.ok("settings_set", { { "key", "app" }, { "value", { { "language", "de" } } } });
    EXPECT_EQ(m.m_lib.fails("settings_set",
                  { { "key", "app" },
                      { "value", { { "language", "fr" }, { "tmdbKey", test::FakeTmdb::API_KEY } } } }),
        "The TMDB key can't be stored safely on this device, so the settings were not saved.");
    // The language is still "de": the whole write is refused, not just the key, so the user's
    // settings are never half saved.
    EXPECT_EQ(stored_setting("app"), R"({"language":"de"})");
}

} // namespace
} // namespace vexa::meta
