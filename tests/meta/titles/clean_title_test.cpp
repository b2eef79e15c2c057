#include <gtest/gtest.h>

#include "meta/titles/clean_title.h"

namespace vexa::meta {
namespace {

TEST(CleanTitle, ProviderNames)
{
    struct Case {
        std::string_view name;
        std::string_view title;
        std::optional<std::uint16_t> year;
    };
    const Case cases[] = {
        // Prefix, bracketed year, bracket group and trailing tag together.
        { "FR - The Movie (2019) [MULTI] 1080p", "The Movie", 2019 },
        { "|EN| 4K - Movie", "Movie", {} },
        { "UK: The Office", "The Office", {} },
        { "24: Legacy", "Legacy", {} }, // digits make a prefix
        { "X-Men", "Men", {} }, // so does one capital
        { "2001: A Space Odyssey", "2001: A Space Odyssey", {} }, // a year is no prefix
        { "Spider-Man: No Way Home", "Spider-Man: No Way Home", {} },
        { "FR HD+ • Movie", "Movie", {} },
        { "ABCDEFG - Movie", "ABCDEFG - Movie", {} }, // seven characters
        { "ÉTÉ - Film", "Film", {} }, // any upper-case letter
        { "[Multi-Sub] Movie", "Movie", {} }, // not a leading tag, but a bracket group
        { "[ABCDEFGHIJKL] Movie", "Movie", {} }, // twelve bytes
        { "[ABCDEFGHIJKLM] Movie", "Movie", {} }, // thirteen: removed later as a group
        { "[4K] (VF) Movie", "Movie", {} },
        { "(2019) Movie", "Movie", {} }, // a leading year is not recorded
        { "Movie (2019)", "Movie", 2019 },
        { "Movie [2019]", "Movie", 2019 },
        { "Movie (a) (2019)", "Movie", 2019 },
        { "Movie (x (2019)", "Movie", {} },
        { "Movie (1899)", "Movie", {} },
        { "Movie ( 2100 )", "Movie", 2100 },
        { "Movie 2019 1080p", "Movie", 2019 },
        { "Movie - 2019", "Movie", 2019 },
        { "Movie (2019) 2020", "Movie 2020", 2019 }, // one year only
        { "1917", "1917", {} }, // the last word is never the year
        { "2012", "2012", {} },
        { "Movie Dolby Vision", "Movie", {} },
        { "Movie WEB-DL x265 HEVC", "Movie", {} },
        { "Movie (HDR10+)", "Movie", {} },
        { "4K", "4K", {} }, // every word a tag: the input comes back
        { "Breaking Bad S01", "Breaking Bad", {} },
        { "Show S1", "Show", {} },
        { "Show S012", "Show S012", {} },
        { "Show S01E02", "Show S01E02", {} },
        { "Big Show S01", "Big Show S01", {} }, // only the first " S" counts
        { "Dark - Staffel 2", "Dark", {} },
        { "La Casa - Temporada 3", "La Casa", {} },
        { "Show SEASON 10", "Show", {} },
        { "Show Season 2 Episode 3", "Show Season 2 Episode 3", {} },
        { "Season 2", "Season 2", {} },
        { "Movie.2019.1080p.BluRay", "Movie.2019.1080p.BluRay", {} },
        { "  Movie  |  ", "Movie", {} },
        { "The   Movie\t2019", "The Movie", 2019 }, // words joined by single spaces
        { "Le\u00A0Film HD", "Le Film", {} },
        { "Movie 1080p \xE2\x82", "Movie", {} }, // a broken last word has no letters
        { "Café: Déjà-Vu –", "Café: Déjà-Vu", {} }, // a lone en dash is a word without letters
        { "Ça -", "Ça", {} },
        { "", "", {} },
        { " \u3000 ", "", {} },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto cleaned = clean_title(c.name);
        EXPECT_EQ(cleaned.title, c.title);
        EXPECT_EQ(cleaned.year, c.year);
    }
}

TEST(CleanTitle, YearWords)
{
    EXPECT_EQ(year_word("1900"), 1900);
    EXPECT_EQ(year_word("2100"), 2100);
    EXPECT_EQ(year_word("1899"), std::nullopt);
    EXPECT_EQ(year_word("2101"), std::nullopt);
    EXPECT_EQ(year_word("019"), std::nullopt);
    EXPECT_EQ(year_word("20199"), std::nullopt);
}

} // namespace
} // namespace vexa::meta
