/*
 * Pins down how playlist entries are sorted into live, movie and series, and how series entries
 * become stored rows. The tests follow an entry's path: its kind comes from the address, season
 * and episode from the title, a stable id from a text hash, and finally the episodes of one show
 * are grouped into a row with its JSON. The functions are called with plain values and share no
 * state, so the tests can run in any order. The same hash serves both movie ids and series ids.
 */
#include <string>

#include <gtest/gtest.h>

#include "playlist/classify.h"

using namespace vexa::playlist;

// The word has to stand between two slashes, which is why "/seriesfoo/" and a final "/movie" both
// stay Live. Live is also the answer when nothing matches, as for the empty address.
TEST(ClassifyByUrlPath, LooksOnlyAtLowerCasedPathWords)
{
    struct Case {
        std::string_view address;
        EntryKind kind;
    };
    const Case cases[] = {
        { "http://host/series/u/p/1.mkv", EntryKind::Series },
        { "http://host/MOVIE/u/p/2.mp4", EntryKind::Movie }, { "http://host/Series/x", EntryKind::Series },
        { "http://host/movies/3.mp4", EntryKind::Live }, // "/movies/" does not hold "/movie/"
        { "http://host/movie/a/series/b", EntryKind::Series }, // series wins
        { "http://host/live/u/p/4.ts", EntryKind::Live }, { "http://host/seriesfoo/1", EntryKind::Live },
        { "rtmp://host/movie", EntryKind::Live }, // no closing slash
        { "", EntryKind::Live },
        { "http://host/\xc3\x9c/MOVIE/1", EntryKind::Movie }, // other bytes pass unchanged
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        EXPECT_EQ(classify_by_url_path(c.address), c.kind);
    }
}

// Without text after the marker the episode title falls back to the whole name, so "Dark S1 E3"
// gives exactly that back. Separators are dropped at the edges of the parts but kept inside them:
// "Show.Name" keeps its dot, while ".-_ Title" becomes "Title".
TEST(ParseEpisodeTitle, SplitsSeasonAndCrossForms)
{
    struct Case {
        std::string_view name;
        // Empty means that the name is not recognised as an episode.
        std::optional<EpisodeTitle> title;
    };
    const Case cases[] = {
        { "Breaking Bad S01E02 Cat's in the Bag", EpisodeTitle { "Breaking Bad", 1, 2, "Cat's in the Bag" } },
        { "Show.Name.season 2 episode 10",
            EpisodeTitle { "Show.Name", 2, 10, "Show.Name.season 2 episode 10" } },
        { "Show 3x07 - Title", EpisodeTitle { "Show", 3, 7, "Title" } },
        { "Show 123x4", std::nullopt }, // a season of at most two digits after a separator
        { "S01E01", std::nullopt }, // nothing before the marker
        { "_S01E01", std::nullopt }, // the name is empty once "_" goes; the cross form is not tried
        { "  The Office (US) - s09e23 - Finale  ", EpisodeTitle { "The Office (US)", 9, 23, "Finale" } },
        { "Dark S1 E3", EpisodeTitle { "Dark", 1, 3, "Dark S1 E3" } },
        { "Lupin Ep 5", std::nullopt }, // no season marker, no cross form
        { "Show S01E02.-_ Title", EpisodeTitle { "Show", 1, 2, "Title" } },
        { "Show S99999999999999999999E01 x", EpisodeTitle { "Show", 1, 1, "x" } }, // season too large
        { "Show S\u0661E\u0662",
            EpisodeTitle { "Show", 1, 0, "Show S\u0661E\u0662" } }, // Arabic-Indic digits
        { "Ünïcödé S02E03", EpisodeTitle { "Ünïcödé", 2, 3, "Ünïcödé S02E03" } },
        { "Title 1x2x3", EpisodeTitle { "Title", 1, 2, "x3" } },
        { "", std::nullopt },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto title = parse_episode_title(c.name);
        // Has to stop the test on a mismatch, because the comparisons below read both optionals.
        ASSERT_EQ(title.has_value(), c.title.has_value());
        if (title) {
            EXPECT_EQ(title->series_name, c.title->series_name);
            EXPECT_EQ(title->season, c.title->season);
            EXPECT_EQ(title->episode, c.title->episode);
            EXPECT_EQ(title->episode_title, c.title->episode_title);
        }
    }
}

// Each step multiplies by 31 and adds the next UTF-16 unit, modulo 2^32. For "ab" that is 97 * 31
// + 98 = 3105. Hashing the UTF-8 bytes would give other values for the accented letter and the
// emoji.
TEST(TextHash31, HashesUtf16CodeUnitsWithWrapping)
{
    struct Case {
        std::string_view text;
        std::uint32_t hash;
    };
    const Case cases[] = {
        { "", 0u }, { "a", 97u }, { "ab", 97u * 31u + 98u }, { "hello", 99162322u },
        { "\xc3\xa9", 0xE9u }, // é is one unit
        { "\xf0\x9f\x98\x80", 0xD83Du * 31u + 0xDE00u }, // U+1F600 is two surrogate units
        { "polygenelubricants", 2147483648u }, // wraps to the top bit
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(text_hash31(c.text), c.hash);
    }
}

// The id is the 32-bit hash read as a signed number, so 2147483648 is written as "-2147483648". A
// tvg id that has text is trimmed and used unchanged instead of the hash.
TEST(MovieStreamId, PrefersTvgIdElseSignedHashOfTheAddress)
{
    struct Case {
        std::optional<std::string_view> tvg_id;
        std::string_view address;
        std::string id;
    };
    const Case cases[] = {
        { std::nullopt, "a", "97" }, { " \t", "a", "97" }, // blank counts as absent
        { " tt0111161 ", "a", "tt0111161" }, { std::nullopt, "polygenelubricants", "-2147483648" },
        { std::nullopt, "A", "65" }, // the address keeps its letter case
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        EXPECT_EQ(movie_stream_id(c.tvg_id, c.address), c.id);
    }
}

namespace {

// The title is built from the number, so "T2" in the expected JSON can be traced to its episode.
// Leaving out the logo gives an absent value, which shows up as null.
M3uEpisode episode(
    std::string url, std::int64_t season, std::int64_t number, std::optional<std::string> logo = {})
{
    M3uEpisode out;
    out.stream_url = std::move(url);
    out.name = "name";
    out.series_name = "Show";
    out.episode_title = "T" + std::to_string(number);
    out.logo = std::move(logo);
    out.season = season;
    out.episode = number;
    return out;
}

} // namespace

// Season keys compare as text, giving "1", "10", "2". Inside season 1, episode 2 stays ahead of
// episode 1 because it came first in the list.
TEST(GroupM3uSeries, OrdersSeasonKeysAsTextAndKeepsPlaylistOrderWithin)
{
    std::vector<M3uEpisode> episodes = {
        episode("u/2-1", 2, 1, "logo-a"),
        episode("u/10-1", 10, 1),
        episode("u/1-2", 1, 2),
        episode("u/1-1", 1, 1),
    };
    // The first episode is the only one with a group and a logo. Both reach the series row,
    // although its season is written last.
    episodes[0].group = "Drama";
    const SeriesRow row = group_m3u_series(7, "Show", episodes);

    // The id joins the playlist id and the hash of the lower-cased name, so "Show" is hashed as
    // "show".
    EXPECT_EQ(row.series_id, "7_" + std::to_string(text_hash31("show")));
    EXPECT_EQ(row.name, "Show");
    EXPECT_EQ(row.cover_url, "logo-a");
    EXPECT_EQ(row.genre, "Drama");
    EXPECT_EQ(row.episode_count, 4);
    EXPECT_FALSE(row.plot || row.rating || row.tmdb);
    const std::string info = R"({"name":"Show","cover":"logo-a","plot":null,"cast":null,"director":null,)"
                             R"("genre":"Drama","releaseDate":null,"rating":null,"backdrop_path":[],)"
                             R"("youtube_trailer":null,"episode_run_time":null,"tmdb_id":null})";
    // The image is inserted as raw JSON, so the caller passes either null or a text with its own
    // quotes.
    auto record = [](std::string id, int number, int season, std::string image) {
        return R"({"id":")" + id + R"(","episode_num":)" + std::to_string(number) + R"(,"title":"T)"
            + std::to_string(number) + R"(","container_extension":"","season":)" + std::to_string(season)
            + R"(,"movie_image":)" + image + R"(,"plot":null,"direct_source":null,"duration":null})";
    };
    // The result is compared as text and not as parsed JSON, so the order of the keys and the
    // missing spaces count too.
    const std::string expected = R"({"info":)" + info + R"(,"episodes":{"1":[)"
        + record("u/1-2", 2, 1, "null") + "," + record("u/1-1", 1, 1, "null") + R"(],"10":[)"
        + record("u/10-1", 1, 10, "null") + R"(],"2":[)" + record("u/2-1", 1, 2, R"("logo-a")") + "]}}";
    EXPECT_EQ(row.raw_episodes_json, expected);
}

TEST(GroupM3uSeries, SeriesIdUsesFullUnicodeLowerCasing)
{
    // This episode says "Show" as its series, but the ids follow the name passed as an argument.
    const std::vector<M3uEpisode> one = { episode("u", 1, 1) };
    EXPECT_EQ(group_m3u_series(3, "Dark", one).series_id, group_m3u_series(3, "dark", one).series_id);
    // Final sigma: the last capital sigma lowers to ς, the others to σ.
    EXPECT_EQ(group_m3u_series(3, "ΣΟΣ", one).series_id, "3_" + std::to_string(text_hash31("σος")));
    // The name and its hash are equal here; the playlist id in front keeps the two rows apart.
    EXPECT_NE(group_m3u_series(4, "Dark", one).series_id, group_m3u_series(3, "Dark", one).series_id);
}
