/*
 * Tests how the home screen's rows and hero are built, from the whole "meta_home" call down to the
 * functions that load a list, match its cards to the library and pick the hero. The HomeRows tests
 * run against a seeded database and fake TMDB and Cinemeta servers, so settings, cached lists and
 * stored matches left by one call shape the next call in the same test. The order of steps inside
 * those tests therefore matters. The MatchCardsToLibrary and ChooseHero tests build their input in
 * memory and check the ranking and alternation rules case by case, with no server or database.
 */
#include <atomic>
#include <memory>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "fakes/fake_http_server.h"
#include "meta/home_library.h"
#include "meta/library/home_rows.h"
#include "meta/library/stored_match.h"
#include "meta/titles/title_text.h"

namespace vexa::meta {
namespace {

using nlohmann::json;
using Names = std::vector<std::string>;

class HomeRows : public testing::HomeLibrary {
protected:
    // Goes through m_lib.ok, so it suits builds that are expected to succeed; a test that wants
    // the error makes the call through m_lib.call itself. The hidden series list is empty here,
    // and hidden_vod is empty unless a test passes one.
    json home(const json& config, std::int64_t playlist, json hidden_vod = json::array())
    {
        return m_lib.ok("meta_home",
            { { "config", config }, { "playlistId", playlist }, { "hiddenVod", hidden_vod },
                { "hiddenSeries", json::array() } });
    }
    // Keeps the rows in the order they were built, so comparing the result checks the order of the
    // rows as well as which ones are there.
    static Names keys(const json& home)
    {
        Names out;
        for (const auto& row : home["rows"])
            out.push_back(row["key"]);
        return out;
    }
};

TEST_F(HomeRows, TmdbGivesSixRowsOfPlaylistTitlesAndAHeroWithLogos)
{
    const auto playlist = seed_demo();
    // The first flag of config turns TMDB on and the second Cinemeta.
    const json built = home(config(true, false), playlist);

    EXPECT_EQ(keys(built),
        (Names { "trending_movies", "trending_series", "popular_movies", "top_movies", "top_series",
            "new_movies" }));
    // Titles the playlist lacks are left out; the rest keep the list's order.
    EXPECT_EQ(names(row(built, "trending_movies")["items"]),
        (Names { "Skyline Run", "Orbit Nine", "Midnight Ledger", "Two Left Feet", "Iron Tide" }));
    EXPECT_EQ(names(row(built, "trending_series")["items"]),
        (Names { "Signal Lost", "Wild Planet", "Kitchen Stories" }));
    EXPECT_EQ(row(built, "trending_series")["kind"], "series");
    EXPECT_EQ(
        names(row(built, "new_movies")["items"]), (Names { "Pocket Dragons: The Movie", "Orbit Nine" }));

    // The hero alternates between the two trending rows and takes only backdropped titles
    // (not Two Left Feet), five at most.
    EXPECT_EQ(names(built["hero"]),
        (Names { "Skyline Run", "Signal Lost", "Orbit Nine", "Wild Planet", "Midnight Ledger" }));
    Names logos;
    // A logo that isn't a string is noted as "none", so a missing one shows up as a difference in
    // the list below instead of throwing from get.
    for (const auto& item : built["hero"]) {
        logos.push_back(item["logo"].is_string() ? item["logo"].get<std::string>() : "none");
        EXPECT_FALSE(item["meta"]["overview"].is_null());
        // The card's TMDB id stays in the core.
        EXPECT_EQ(item.size(), 4u);
    }
    // The ids below follow the hero's order, film and series in turn: 9001 is Skyline Run, 9501
    // Signal Lost, 9003 Orbit Nine. The logo address is built on the fake server's origin, which
    // shows that the configured origin is used.
    const auto logo = [&](int tmdb) { return fmt::format("{}/t/p/w500/logo_{}.png", m_tmdb.origin(), tmdb); };
    EXPECT_EQ(logos, (Names { logo(9001), logo(9501), logo(9003), logo(9503), logo(9008) }));
    const json first = row(built, "trending_movies")["items"][0];
    // The metadata carries the library's id for the title, the same one as the item, and not
    // TMDB's 9001.
    EXPECT_EQ(first["meta"]["id"], first["item"]["id"]);
    EXPECT_EQ(first["meta"]["poster"], m_tmdb.origin() + "/t/p/w342/poster_9001.png");
    EXPECT_TRUE(first["logo"].is_null()); // row items get logos only from Cinemeta entries

    // Every matched title's metadata is stored for the enrichment to find fresh.
    EXPECT_EQ(m_lib.query_int("SELECT COUNT(*) FROM meta_items WHERE source='tmdb' AND kind='movie'"), 8);
    EXPECT_EQ(m_lib.query_int("SELECT COUNT(*) FROM meta_items WHERE source='tmdb' AND kind='series'"), 3);

    // Both services on: TMDB's table.
    EXPECT_EQ(keys(home(config(true, true), playlist)).size(), 6u);
}

TEST_F(HomeRows, CinemetaGivesFiveRowsWithTheEntriesLogos)
{
    const auto playlist = seed_demo();
    const json built = home(config(false, true), playlist);

    EXPECT_EQ(keys(built),
        (Names { "popular_movies", "popular_series", "featured_movies", "featured_series", "new_movies" }));
    // With no trending rows, the two popular rows feed the hero in turn: a film, a series, a film
    // and so on up to five. The featured rows add nothing to it.
    EXPECT_EQ(names(built["hero"]),
        (Names { "Skyline Run", "Wild Planet", "Quiet Harbor", "Signal Lost", "Orbit Nine" }));
    EXPECT_EQ(built["hero"][0]["logo"], m_cinemeta.origin() + "/logo/medium/tt0009001.png");
    EXPECT_EQ(row(built, "featured_series")["items"][1]["logo"],
        m_cinemeta.origin() + "/logo/medium/tt0009502.png");
    // The year row asks for this year's catalogue, and each list is cached under its key.
    const int year = current_utc_year();
    // Exactly one request: the year is part of the path, so a build that asked for another year
    // would leave this count at zero.
    EXPECT_EQ(
        m_cinemeta.server().requests_for(fmt::format("/catalog/movie/year/genre={}.json", year)).size(), 1u);
    EXPECT_EQ(m_lib.query_int(
                  fmt::format("SELECT COUNT(*) FROM meta_cache WHERE key IN ('cine:catalog:movie:top:', "
                              "'cine:catalog:series:imdbRating:', 'cine:catalog:movie:year:genre={}')",
                      year)),
        3);
    EXPECT_EQ(m_lib.query_int("SELECT COUNT(*) FROM meta_items WHERE source='cinemeta'"), 9);
    // A service that is switched off must not be contacted at all, not merely have its answers
    // ignored.
    EXPECT_TRUE(m_tmdb.server().requests().empty());
}

TEST_F(HomeRows, NeitherServiceBuildsNothingAndAsksNothing)
{
    const auto playlist = seed_demo();
    // Compares the whole object: both arrays must be there and empty, not null or left out.
    EXPECT_EQ(home(config(false, false), playlist), json::parse(R"({"hero":[],"rows":[]})"));
    EXPECT_TRUE(m_tmdb.server().requests().empty());
    EXPECT_TRUE(m_cinemeta.server().requests().empty());
}

TEST_F(HomeRows, AFailedListLeavesItsRowOutUnlessTmdbRefusedTheKey)
{
    const auto playlist = seed_demo();
    // Only this one list fails. The build must drop top_movies and keep the other five in their
    // usual order.
    m_tmdb.server().route("/3/movie/top_rated", test::FakeReply::json(R"({"status_code":34})", 404));
    const Names five { "trending_movies", "trending_series", "popular_movies", "top_series", "new_movies" };
    // This first build also fills the list cache, which the next step relies on. The failed list
    // leaves no copy behind, so top_movies stays missing later too.
    EXPECT_EQ(keys(home(config(true, false), playlist)), five);

    // Expired lists and a service out of reach: the older copies stand in.
    m_lib.exec("UPDATE meta_cache SET fetched_at=0 WHERE key LIKE 'tmdb:list:%'");
    // A closed port makes the connection itself fail, unlike the 404 above, where the server did
    // answer. Since the lists were just marked as expired, the build has to try the network before
    // it falls back on them.
    set_setting("tmdb_api_origin", fmt::format("http://127.0.0.1:{}", test::closed_port()));
    EXPECT_EQ(keys(home(config(true, false), playlist)), five);

    // A refused key is never hidden behind an older copy: the whole build fails.
    set_setting("tmdb_api_origin", m_tmdb.origin());
    // The origin is put back first so that the request reaches the server and the token can be
    // turned down; with the closed port still set, this would only repeat the unreachable case.
    set_setting("default_tmdb_token", "refused");
    // Called directly because the home helper expects success, and here the error code is what
    // counts.
    const auto refused = m_lib.call("meta_home",
        { { "config", config(true, false) }, { "playlistId", playlist }, { "hiddenVod", json::array() },
            { "hiddenSeries", json::array() } });
    ASSERT_FALSE(refused.ok);
    EXPECT_EQ(refused.value()["code"], "tmdb_auth");
}

TEST_F(HomeRows, MatchRecordsAreWrittenOnlyWhereNoneIsStored)
{
    const auto playlist = seed_demo();
    const auto skyline = movie_id("Skyline Run");
    const auto orbit = movie_id("Orbit Nine");
    // The braces hold the TMDB id, the IMDb id, the manual flag and the off flag. TMDB's list
    // knows Skyline Run as 9001, so finding 42 afterwards proves that the build left the record
    // alone.
    store_match_ids(m_lib.app_state(), MetaKind::Movie, skyline, { 42, "tt42", true, false });
    // A record with no ids still counts as stored. If the build looked only for a missing id, it
    // would write 9003 here and turn matching back on for a title that has it off.
    store_match_ids(m_lib.app_state(), MetaKind::Movie, orbit, { std::nullopt, std::nullopt, true, true });
    // Run for what it writes to the database; the rows themselves don't matter here.
    home(config(true, false), playlist);

    const auto manual = read_stored_match(m_lib.app_state(), MetaKind::Movie, skyline);
    ASSERT_TRUE(manual);
    EXPECT_EQ(manual->ids.tmdb, 42u);
    EXPECT_TRUE(manual->ids.manual);
    const auto off = read_stored_match(m_lib.app_state(), MetaKind::Movie, orbit);
    ASSERT_TRUE(off);
    EXPECT_TRUE(off->ids.off);
    EXPECT_FALSE(off->ids.tmdb);

    // Signal Lost had no record, so the build writes one: the TMDB id from the list, no IMDb id,
    // and both flags clear, which sets it apart from a choice made by hand.
    const auto automatic = read_stored_match(m_lib.app_state(), MetaKind::Series, series_id("Signal Lost"));
    ASSERT_TRUE(automatic);
    EXPECT_EQ(automatic->ids.tmdb, 9501u);
    EXPECT_FALSE(automatic->ids.imdb);
    EXPECT_FALSE(automatic->ids.manual || automatic->ids.off);
}

TEST_F(HomeRows, OutsideEnglishTheEnglishListNamesTheLibrarysTitles)
{
    // The playlist holds a single film under its English name, so a row can appear only if that
    // name is matched.
    m_lib.exec("INSERT INTO playlists (id, name, type, last_synced) VALUES (7, 'Mine', 'M3U', 1)");
    m_lib.exec("INSERT INTO vod (id, playlist_id, stream_id, name, stream_url) VALUES (70, 7, 'a', 'The "
               "Godfather', 'u')");
    // Read by the server's thread.
    auto english_fails = std::make_shared<std::atomic<bool>>(false);
    // The handler holds its own share of the flag, so the flag lives as long as the route does,
    // and it is atomic because the test changes it while the server's thread may read it.
    m_tmdb.server().route("/3/movie/popular", [english_fails](const test::FakeRequest& request) {
        const bool english = request.param("language") == "en-US";
        if (english && *english_fails)
            return test::FakeReply::json(R"({"status_code":34})", 404);
        // The same film under three names: French or English by the language asked for, and an
        // Italian original title. Only the English one equals the name in the library.
        const json entry = { { "id", 238 }, { "title", english ? "The Godfather" : "Le Parrain" },
            { "original_title", "Il Padrino" }, { "release_date", "1972-03-14" },
            { "backdrop_path", "/b.jpg" } };
        return test::FakeReply::json(
            json { { "page", 1 }, { "total_pages", 1 }, { "results", { entry } } }.dump());
    });

    // Loads the one row directly, to see the card's titles before any matching. "fr" is the page's
    // language, which is what makes the English list necessary.
    const auto row = load_catalog_row(context(), MetaConfig { true, false, std::nullopt, "fr" },
        { "/movie/popular", std::nullopt, "popular_movies", 3, MetaKind::Movie });
    ASSERT_TRUE(row) << row.error().message;
    ASSERT_EQ(row->cards.size(), 1u);
    EXPECT_EQ(row->cards[0].title, "Le Parrain");
    // The English title is appended to the original one after the separator \x1f. The card still
    // shows "Le Parrain", while the matching can try each alternative in turn.
    EXPECT_EQ(row->cards[0].original_title, "Il Padrino\x1fThe Godfather");
    const json built = home(config(true, false, "fr"), 7);
    EXPECT_EQ(keys(built), Names { "popular_movies" });
    // Item 70 is found through "The Godfather", as neither the French nor the Italian title is in
    // the library.
    EXPECT_EQ(built["rows"][0]["items"][0]["item"]["id"], 70);

    // The English list is part of the row: without it the row fails.
    m_lib.exec("DELETE FROM meta_cache WHERE key LIKE 'tmdb:list:%'");
    *english_fails = true;
    // The cached lists were deleted first, or an older copy could stand in for the failed request.
    // The French list still loads, so the failure can come only from the English one.
    const auto failed = load_catalog_row(context(), MetaConfig { true, false, std::nullopt, "fr" },
        { "/movie/popular", std::nullopt, "popular_movies", 3, MetaKind::Movie });
    ASSERT_FALSE(failed);
    // The server's 404 reaches the caller as the row's own error, rather than as a row with fewer
    // titles.
    EXPECT_EQ(failed.error().code, "not_found");
}

TEST_F(HomeRows, HeroItemsTakeTheirLogoAndMissingOverviewFromTmdbDetails)
{
    struct Case {
        const char* what;
        std::optional<std::uint64_t> tmdb;
        std::optional<std::string> overview;
        std::optional<std::string> logo;
        std::optional<std::string> overview_after;
    };
    const std::string skyline_logo = m_tmdb.origin() + "/t/p/w500/logo_9001.png";
    // When the details load, the logo is replaced even if that leaves none, but the overview is
    // filled in only where it was missing. When there is no id, or the details can't be loaded,
    // both stay as they were.
    const Case cases[] = {
        { "details with a logo", 9001, std::nullopt, skyline_logo, "A courier races across the rooftops." },
        { "an overview of its own stays", 9001, "Own words", skyline_logo, "Own words" },
        { "details without a logo take the old one away", 9002, "Own words", std::nullopt, "Own words" },
        { "no TMDB id: unchanged", std::nullopt, std::nullopt, "old logo", std::nullopt },
        { "details that can't be had: unchanged", 4040404, std::nullopt, "old logo", std::nullopt },
    };
    const MetaConfig tmdb { true, false, std::nullopt, "en" };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new item for each case, starting with a logo that no reply contains, so that "left
        // alone", "replaced" and "taken away" give three different results.
        HomeItem item;
        item.tmdb = c.tmdb;
        item.meta.overview = c.overview;
        item.logo = "old logo";
        fill_home_item_details(item, context(), tmdb);
        EXPECT_EQ(item.logo, c.logo);
        EXPECT_EQ(item.meta.overview, c.overview_after);
    }
}

// The year comes first: an equal year beats a near one, and near means at most one year apart or a
// year missing on either side. Next comes the language tag: the page's language, then English or
// no tag, then any other. What still ties goes to the entry listed first.
TEST(MatchCardsToLibrary, YearThenLanguageThenOrderDecide)
{
    const auto entry
        = [](std::int64_t id, std::optional<std::uint16_t> year, std::optional<std::string> tag) {
              return TitleIndexEntry { id, year, std::move(tag) };
          };
    // Keys go through normalize_title because titles are looked up in that form. The order inside
    // each list matters too, since it settles ties.
    const TitleIndex index(TitleIndex::Map {
        { normalize_title("Heat"),
            { entry(1, 1997, "fr"), entry(2, 2000, "de"), entry(3, std::nullopt, std::nullopt),
                entry(4, 2000, "en"), entry(5, 1999, "fr") } },
        { normalize_title("Solo"), { entry(10, std::nullopt, "it"), entry(11, std::nullopt, "us") } },
        { normalize_title("Dune"), { entry(20, 2021, std::nullopt) } },
        { normalize_title("Brazil"), { entry(30, 1985, std::nullopt), entry(31, 1985, std::nullopt) } },
    });
    // The third argument holds the alternative titles in one string, separated by \x1f, as
    // load_catalog_row produces them.
    const auto card
        = [](std::string title, std::optional<std::uint16_t> year, std::optional<std::string> other = {}) {
              return CatalogCard { std::move(title), std::move(other), year, {}, {}, {} };
          };
    struct Case {
        const char* what;
        CatalogCard card;
        std::string language;
        std::optional<std::int64_t> chosen;
    };
    // For Heat in 2000, entries 2 (de) and 4 (en) have the exact year; on a French page neither
    // tag fits, so English wins with 4, and entry 5 loses despite its "fr" because 1999 is only
    // near. For 1998, entries 1 and 5 are both near and French, so the earlier is taken. "us"
    // counts as English, which gives 11 for Solo. The literal with "Dune" is split because \x
    // takes in every hex digit that follows, and D is one.
    const Case cases[] = {
        { "an exact year beats a near one whatever the tag", card("Heat", 2000, {}), "fr", 4 },
        { "among exact years the page's language wins", card("Heat", 2000), "de", 2 },
        { "near years: the page's language, the earlier on a tie", card("Heat", 1998), "fr", 1 },
        { "near years: no tag beats another language", card("Heat", 1998), "it", 3 },
        { "an entry without a year is near any year", card("Heat", 1995), "fr", 3 },
        { "two years away never matches", card("Dune", 2019), "en", std::nullopt },
        { "one year away does", card("Dune", 2022), "en", 20 },
        { "no card year: every entry is near", card("Solo", std::nullopt), "it", 10 },
        { "no card year, another language: English beats it", card("Solo", std::nullopt), "fr", 11 },
        { "an alternative title matches",
            card("Duna", 2021,
                "Dune Part One\x1f"
                "Dune"),
            "en", 20 },
        { "an empty alternative never matches", card("Nothing", std::nullopt, ""), "en", std::nullopt },
        { "a full tie keeps the earlier entry", card("Brazil", 1985), "en", 30 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<CatalogCard> cards { c.card };
        const auto matches = match_cards_to_library(index, cards, std::nullopt, 20, c.language);
        // A card without a match gives no element at all, not an empty one. Otherwise the match
        // names the library entry and the card's position, 0 here as there is one card.
        if (c.chosen)
            EXPECT_EQ(matches, (std::vector<CardMatch> { { *c.chosen, 0 } }));
        else
            EXPECT_TRUE(matches.empty());
    }
}

TEST(MatchCardsToLibrary, EachItemOnceNeverTheExcludedOneAndAtMostTheLimit)
{
    TitleIndex::Map map;
    std::vector<CatalogCard> cards;
    // 25 titles, more than the limit of 20, so the limit is what ends the matching.
    for (int i = 0; i < 25; ++i) {
        const std::string title = fmt::format("Title {}", i);
        map[normalize_title(title)] = { TitleIndexEntry { 100 + i, std::nullopt, std::nullopt } };
        cards.push_back(CatalogCard { title, {}, {}, {}, {}, {} });
    }
    // The excluded id is the best entry of "Excluded"; another entry would fit but isn't tried.
    map[normalize_title("Excluded")]
        = { TitleIndexEntry { 7, std::nullopt, "en" }, TitleIndexEntry { 8, std::nullopt, "xx" } };
    cards.insert(cards.begin(), CatalogCard { "Excluded", {}, {}, {}, {}, {} });
    // The cards now run Excluded, Title 0, Title 0, Title 1 and so on, which puts Title 1 at
    // position 3.
    cards.insert(cards.begin() + 2, CatalogCard { "Title 0", {}, {}, {}, {}, {} }); // the same item again
    const TitleIndex index(std::move(map));

    const auto matches = match_cards_to_library(index, cards, 7, 20, "en");
    ASSERT_EQ(matches.size(), 20u);
    // The second number is the position in the cards, counting those that gave no match: Excluded
    // sits at 0, so the first match is at 1.
    EXPECT_EQ(matches[0], (CardMatch { 100, 1 }));
    EXPECT_EQ(matches[1], (CardMatch { 101, 3 })); // card 2 repeated item 100
    // Neither the excluded card nor the repeated one uses up the limit: 20 matches starting at 100
    // end at 119.
    EXPECT_EQ(matches.back().library_id, 119);
    // Without an excluded id the same first card matches entry 7, so it was the exclusion that
    // dropped it above.
    EXPECT_EQ(match_cards_to_library(index, cards, std::nullopt, 20, "en")[0], (CardMatch { 7, 0 }));
}

TEST(ChooseHero, AlternatesBetweenTheFirstTwoTrendingOrPopularRows)
{
    // The backdrop's text is irrelevant; only having one decides whether an item may enter the
    // hero.
    const auto item = [](MetaKind kind, std::int64_t id, bool backdrop) {
        HomeItem out;
        out.kind = kind;
        out.meta.id = id;
        if (backdrop)
            out.meta.backdrop = "b";
        return out;
    };
    const auto movies = [&](std::vector<std::pair<std::int64_t, bool>> ids) {
        std::vector<HomeItem> items;
        for (auto [id, backdrop] : ids)
            items.push_back(item(MetaKind::Movie, id, backdrop));
        return items;
    };
    using Hero = std::vector<std::int64_t>;
    const auto hero_ids = [](const std::vector<HomeRow>& rows) {
        Hero ids;
        for (const auto& item : choose_hero(rows))
            ids.push_back(item.meta.id);
        return ids;
    };
    // Shared by several cases. Its id 50 is used for a film as well, to show that an id identifies
    // a title only together with its kind.
    const HomeRow series { "trending_series", MetaKind::Series, { item(MetaKind::Series, 50, true) } };
    struct Case {
        const char* what;
        std::vector<HomeRow> rows;
        Hero hero;
    };
    // In the first case film 2 has no backdrop and is passed over, and once the series row runs
    // out the films go on alone: 1, 50, 3, 4. In the third case the second row's turn falls on
    // film 1, already taken. That turn is lost rather than passed to 3, so 2 comes next and the
    // result is 1, 2, 3. A top_movies row is no source, even when it stands first.
    const Case cases[] = {
        { "alternating, the longer row goes on",
            { { "trending_movies", MetaKind::Movie,
                  movies({ { 1, true }, { 2, false }, { 3, true }, { 4, true } }) },
                series },
            { 1, 50, 3, 4 } },
        { "one source row: its first five backdropped items",
            { { "top_movies", MetaKind::Movie, movies({ { 9, true } }) },
                { "popular_movies", MetaKind::Movie,
                    movies(
                        { { 1, true }, { 2, true }, { 3, true }, { 4, true }, { 5, true }, { 6, true } }) } },
            { 1, 2, 3, 4, 5 } },
        { "a title in both rows enters once",
            { { "trending_movies", MetaKind::Movie, movies({ { 1, true }, { 2, true } }) },
                { "popular_movies", MetaKind::Movie, movies({ { 1, true }, { 3, true } }) } },
            { 1, 2, 3 } },
        { "the same id of the other kind is another title",
            { { "trending_movies", MetaKind::Movie, movies({ { 50, true } }) }, series }, { 50, 50 } },
        { "only the first two source rows count",
            { { "trending_movies", MetaKind::Movie, movies({ { 1, true } }) }, series,
                { "popular_movies", MetaKind::Movie, movies({ { 2, true } }) } },
            { 1, 50 } },
        { "no source row, no hero", { { "top_movies", MetaKind::Movie, movies({ { 1, true } }) } }, {} },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(hero_ids(c.rows), c.hero);
    }
}

} // namespace
} // namespace vexa::meta
