/*
 * Covers the saved copy of the home page, from its cache key to its text form. A meta_home build
 * stores its result in the metadata cache; meta_home_saved reads that copy and joins it to the
 * library as it is now, without building anew. The key ties a copy to service, language, playlist
 * and hidden categories, so both commands must be called with the same arguments to meet. Copies
 * that are absent or unreadable answer null, and a build that comes out empty leaves the earlier
 * copy alone.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "meta/home_library.h"
#include "meta/library/saved_home.h"
#include "meta/sources/meta_cache.h"

namespace vexa::meta {
namespace {

using nlohmann::json;
using Names = std::vector<std::string>;

TEST(HomeCacheKey, NamesTheServiceLanguagePlaylistAndBothHiddenLists)
{
    const MetaConfig tmdb { true, false, std::nullopt, "en" };
    const MetaConfig cinemeta { false, true, std::nullopt, "fr" };
    // Both lists empty: sixteen zero bytes.
    EXPECT_EQ(home_cache_key(tmdb, 1, {}, {}), "home:tmdb:en:1:76be999e3e25b2a0");
    // A negative playlist id keeps its sign in the key.
    EXPECT_TRUE(home_cache_key(cinemeta, -3, {}, {}).starts_with("home:cinemeta:fr:-3:"));

    struct Case {
        const char* what;
        std::vector<std::string> movies;
        std::vector<std::string> series;
    };
    // Each of these must give a key of its own. The list a name stands in counts, and so does the
    // order of names. "Adult" and "Kids" must differ from "AdultKids", so the borders between
    // names enter the digest, and a list with one empty name is not an empty list.
    const Case cases[] = {
        { "nothing hidden", {}, {} },
        { "Adult among the movies", { "Adult" }, {} },
        { "Adult among the series", {}, { "Adult" } },
        { "two names", { "Adult", "Kids" }, {} },
        { "the same names in another order", { "Kids", "Adult" }, {} },
        { "names that run together", { "AdultKids" }, {} },
        { "an empty name", { "" }, {} },
    };
    std::set<std::string> keys;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto key = home_cache_key(tmdb, 1, c.movies, c.series);
        // insert() reports false when the key is already there, so this compares each case with
        // all those before it.
        EXPECT_TRUE(keys.insert(key).second) << key;
        // Lower-case hexadecimal without leading zeros.
        const auto digest = key.substr(key.rfind(':') + 1);
        EXPECT_EQ(digest.find_first_not_of("0123456789abcdef"), std::string::npos);
        EXPECT_NE(digest.front(), '0');
    }
}

class SavedHome : public testing::HomeLibrary {
protected:
    // Both commands get their arguments from here, which keeps the parts of the key equal between
    // a build and a read.
    json args(const json& config, std::int64_t playlist)
    {
        return { { "config", config }, { "playlistId", playlist }, { "hiddenVod", json::array() },
            { "hiddenSeries", json::array() } };
    }
    // Returns the raw cached text whatever its age, or an empty string if there is none. The key
    // is spelled out for TMDB in English with nothing hidden, so it finds copies built with
    // config(true, false) and args() alone.
    std::string stored_copy(std::int64_t playlist)
    {
        return meta_cache_get(m_lib.app_state(),
            home_cache_key({ true, false, std::nullopt, "en" }, playlist, {}, {}), ANY_AGE_MS)
            .value_or("");
    }
};

TEST_F(SavedHome, TheCopyIsRelinkedToTodaysLibrary)
{
    const auto playlist = seed_demo();
    const json tmdb = config(true, false);
    // Asking for the copy does not build one; only the meta_home call below puts it there.
    EXPECT_EQ(m_lib.ok("meta_home_saved", args(tmdb, playlist)), nullptr); // no copy yet
    const json built = m_lib.ok("meta_home", args(tmdb, playlist));
    // The copy answers what the build answered.
    EXPECT_EQ(m_lib.ok("meta_home_saved", args(tmdb, playlist)), built);

    // top_series holds Wild Planet and Signal Lost; trending_series also Kitchen Stories.
    m_lib.exec(fmt::format(
        "DELETE FROM series WHERE id IN ({}, {})", series_id("Wild Planet"), series_id("Signal Lost")));
    // The favourite is set after the build, so a true value further down can only come from the
    // library and not from the copy.
    m_lib.exec(fmt::format("UPDATE vod SET is_favorite=1 WHERE id={}", movie_id("Skyline Run")));
    const json saved = m_lib.ok("meta_home_saved", args(tmdb, playlist));

    EXPECT_TRUE(row(saved, "top_series").is_null()); // both titles gone: the row goes
    // A row stays as long as one of its titles is left; here two of three are gone.
    EXPECT_EQ(names(row(saved, "trending_series")["items"]), Names { "Kitchen Stories" });
    EXPECT_EQ(names(saved["hero"]), (Names { "Skyline Run", "Orbit Nine", "Midnight Ledger" }));
    // Today's library item with the saved metadata and logo, in the hero and in its rows.
    EXPECT_EQ(saved["hero"][0]["item"]["isFavorite"], true);
    // The logo and metadata are still those of the build, while the item beside them is current.
    EXPECT_EQ(saved["hero"][0]["logo"], built["hero"][0]["logo"]);
    EXPECT_EQ(saved["hero"][0]["meta"], built["hero"][0]["meta"]);
    EXPECT_EQ(row(saved, "trending_movies")["items"][0]["item"]["isFavorite"], true);
    // Skyline Run stands third in this row. The same movie is brought up to date wherever it
    // appears, not just in the hero.
    EXPECT_EQ(row(saved, "popular_movies")["items"][2]["item"]["isFavorite"], true);
}

TEST_F(SavedHome, AnEmptyBuildKeepsTheLastCopy)
{
    const auto playlist = seed_demo();
    const json tmdb = config(true, false);
    m_lib.ok("meta_home", args(tmdb, playlist));
    const auto copy = stored_copy(playlist);
    ASSERT_FALSE(copy.empty());

    // Every list gone, none stored: every row fails, not with tmdb_auth.
    m_lib.exec("DELETE FROM meta_cache WHERE key LIKE 'tmdb:list:%'");
    // Nothing listens on this port, so the lists cannot be fetched. Their cached replies had to be
    // deleted first, or the build would have been served from them.
    set_setting("tmdb_api_origin", fmt::format("http://127.0.0.1:{}", test::closed_port()));
    // A build without a single row still succeeds and answers an empty page; it is this result
    // that must not overwrite the copy.
    EXPECT_EQ(m_lib.ok("meta_home", args(tmdb, playlist)), json::parse(R"({"hero":[],"rows":[]})"));
    EXPECT_EQ(stored_copy(playlist), copy);
    EXPECT_EQ(m_lib.ok("meta_home_saved", args(tmdb, playlist))["rows"].size(), 6u);
}

TEST_F(SavedHome, NullWhenOffOrUnreadable)
{
    const auto playlist = seed_demo();
    const json tmdb = config(true, false);
    m_lib.ok("meta_home", args(tmdb, playlist));
    // Off: null, and a build stores nothing.
    EXPECT_EQ(m_lib.ok("meta_home_saved", args(config(false, false), playlist)), nullptr);
    // The count is taken while a good copy exists and compared with itself later, so the test does
    // not depend on how many copies a build writes.
    const auto before = m_lib.query_int("SELECT COUNT(*) FROM meta_cache WHERE key LIKE 'home:%'");
    m_lib.ok("meta_home", args(config(false, false), playlist));
    EXPECT_EQ(m_lib.query_int("SELECT COUNT(*) FROM meta_cache WHERE key LIKE 'home:%'"), before);

    const auto key = home_cache_key({ true, false, std::nullopt, "en" }, playlist, {}, {});
    // One bad part spoils the whole copy: a missing "rows" or "hero", a kind of "tv" or a
    // malformed item gives null even if the rest would read.
    for (const char* broken :
        { "not json", R"({"hero":[]})", R"({"rows":[]})", R"({"hero":[],"rows":[["k","tv",[]]]})",
            R"({"hero":[{"kind":"movie","id":"1","meta":{}}],"rows":[]})" }) {
        SCOPED_TRACE(broken);
        // Written under the key of the good copy, so the command finds this text instead.
        meta_cache_put(m_lib.app_state(), key, broken);
        EXPECT_EQ(m_lib.ok("meta_home_saved", args(tmdb, playlist)), nullptr);
    }
}

TEST(SavedHomeText, ReadsWhatItWrites)
{
    ItemMeta meta;
    meta.id = 5;
    meta.kind = MetaKind::Series;
    meta.found = true;
    meta.title = "Dark";
    meta.genres = { "18" };
    Saved saved;
    saved.hero = { SavedItem { MetaKind::Series, 5, meta, "http://logo" } };
    // A row is a tuple of name, kind and items. This item has no logo, while the hero's has one,
    // so both forms go through the text.
    saved.rows.emplace_back(
        "trending_series", MetaKind::Series, std::vector<SavedItem> { { MetaKind::Series, 5, meta, {} } });
    const auto text = write_saved_home(saved);
    const auto read = read_saved_home(text);
    ASSERT_TRUE(read);
    // Writing the result again and comparing texts covers all written fields at once, without
    // naming them one by one.
    EXPECT_EQ(write_saved_home(*read), text);
    EXPECT_EQ(read->hero[0].logo, "http://logo");
    EXPECT_FALSE(std::get<2>(read->rows[0])[0].logo);
    EXPECT_TRUE(text.starts_with(R"({"hero":[{"kind":"series","id":5,"meta":{"id":5,)")) << text;
    // The ending shows that a row is written as an array, not an object: after the item the
    // brackets close its items, the row and the list of rows. A missing logo is written as null
    // and not left out.
    EXPECT_NE(text.find(R"(,"logo":null}]]]})"), std::string::npos) << text;
}

} // namespace
} // namespace vexa::meta
