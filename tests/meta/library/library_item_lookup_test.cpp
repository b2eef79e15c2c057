/*
 * Checks how a provider's id text and a library row are turned into a TMDB id, a name and a year.
 * The first test exercises the text parser alone; the others insert rows with raw SQL and read
 * them back through library_item_lookup. Movies give a year from their release date and no id,
 * while series take both from their stored JSON. Values that cannot be used become empty fields,
 * whereas a missing row is an error.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "fakes/command_library.h"
#include "meta/library/library_item_lookup.h"

namespace vexa::meta {
namespace {

TEST(ProviderTmdbId, OnlyAPositiveWholeNumber)
{
    struct Case {
        std::string_view text;
        std::optional<std::uint64_t> id;
    };
    // Blanks at the ends are trimmed, then one plus sign may precede the digits. Zero, a second
    // sign, a blank between digits and a value above 2^64 - 1 give no id; an overflowing number is
    // not wrapped or clamped.
    const Case cases[] = {
        { "1396", 1396 },
        { " 1399 ", 1399 },
        { "\u00a01399\u3000", 1399 }, // Unicode blanks around it
        { "+42", 42 },
        { "18446744073709551615", 18446744073709551615ULL },
        { "18446744073709551616", std::nullopt }, // one past 64 bits
        { "0", std::nullopt },
        { "", std::nullopt },
        { "  ", std::nullopt },
        { "+", std::nullopt },
        { "++1", std::nullopt },
        { "-5", std::nullopt },
        { "tt0944947", std::nullopt },
        { "12a", std::nullopt },
        { "1 2", std::nullopt },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(provider_tmdb_id(c.text), c.id);
    }
}

class LibraryItemLookup : public ::testing::Test {
protected:
    // The helpers below insert their rows under playlist 1, so it is created first.
    void SetUp() override { m_lib.exec("INSERT INTO playlists (id, name, type) VALUES (1, 'One', 'M3U')"); }

    // date_sql goes into the statement as it stands: a date brings its own quotes, and NULL stays
    // a real SQL null.
    void movie(std::int64_t id, const std::string& date_sql)
    {
        // The row's own tmdb column is set, and must not be read.
        m_lib.exec(
            fmt::format("INSERT INTO vod (id, playlist_id, stream_id, name, stream_url, tmdb, release_date) "
                        "VALUES ({}, 1, 's{}', 'Film {}', 'u', '47964', {})",
                id, id, id, date_sql));
    }
    // The tmdb column is filled here as well. The cases that expect no id therefore also show that
    // 1396 is not picked up from the column.
    void series(std::int64_t id, const std::string& info_sql)
    {
        m_lib.exec(
            fmt::format("INSERT INTO series (id, playlist_id, series_id, name, tmdb, raw_episodes_json) "
                        "VALUES ({}, 1, 'x{}', 'Show {}', '1396', {})",
                id, id, id, info_sql));
    }

    // GoogleTest builds a new fixture object for each test, so row ids can start from 1 again.
    test::CommandLibrary m_lib;
};

TEST_F(LibraryItemLookup, MovieYearComesFromTheReleaseDateOnly)
{
    struct Case {
        std::string date_sql;
        std::optional<std::uint16_t> year;
    };
    // Four leading digits are needed, and the year must be plausible: 1899 is too early, while
    // 2100 is still taken. '911' is too short and '20ab' is not a number.
    const Case cases[] = {
        { "'2011-04-17'", 2011 },
        { "'1899-12-31'", std::nullopt },
        { "'2100'", 2100 },
        { "'20ab'", std::nullopt },
        { "'911'", std::nullopt },
        { "NULL", std::nullopt },
    };
    std::int64_t id = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.date_sql);
        movie(++id, c.date_sql);
        auto info = library_item_lookup(m_lib.app_state(), MetaKind::Movie, id);
        ASSERT_TRUE(info) << info.error().message;
        EXPECT_EQ(*info, (LibraryItemInfo { std::nullopt, fmt::format("Film {}", id), c.year }));
    }
}

TEST_F(LibraryItemLookup, SeriesTakesIdAndYearFromItsStoredInformation)
{
    // Builds a quoted SQL literal holding JSON. The doubled braces are fmt's escape for single
    // ones. Both arguments are raw JSON, so a string brings its own quotes: null and "2008" give
    // "tmdb_id":null,"releaseDate":"2008".
    const auto stored = [](std::string_view tmdb_id, std::string_view date) {
        return fmt::format(
            R"('{{"info":{{"name":"n","tmdb_id":{},"releaseDate":{}}},"episodes":{{}}}}')", tmdb_id, date);
    };
    struct Case {
        std::string info_sql;
        std::optional<std::uint64_t> tmdb;
        std::optional<std::uint16_t> year;
    };
    // Id and date are judged apart as long as the layout holds: a null id still leaves the year
    // 2008. A tmdb_id of the wrong JSON type loses the year as well.
    const Case cases[] = {
        { stored(R"(" 1399 ")", R"("2011-04-17")"), 1399, 2011 },
        { stored(R"("tt0944947")", "null"), std::nullopt, std::nullopt },
        { stored(R"("0")", R"("1899")"), std::nullopt, std::nullopt },
        { stored("null", R"("2008")"), std::nullopt, 2008 },
        // Not the stored layout (tmdb_id must be text): nothing is taken from it.
        { stored("1399", R"("2011")"), std::nullopt, std::nullopt },
        { "'not json'", std::nullopt, std::nullopt },
        { "NULL", std::nullopt, std::nullopt },
    };
    std::int64_t id = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.info_sql);
        series(++id, c.info_sql);
        auto info = library_item_lookup(m_lib.app_state(), MetaKind::Series, id);
        // Unreadable or absent information is no failure; the lookup still succeeds with the row's
        // name.
        ASSERT_TRUE(info) << info.error().message;
        EXPECT_EQ(*info, (LibraryItemInfo { c.tmdb, fmt::format("Show {}", id), c.year }));
    }
}

TEST_F(LibraryItemLookup, MissingRowsAreNotFound)
{
    EXPECT_EQ(library_item_lookup(m_lib.app_state(), MetaKind::Movie, 5).error(),
        meta_error("not_found", "No such movie"));
    EXPECT_EQ(library_item_lookup(m_lib.app_state(), MetaKind::Series, 5).error(),
        meta_error("not_found", "No such series"));
}

} // namespace
} // namespace vexa::meta
