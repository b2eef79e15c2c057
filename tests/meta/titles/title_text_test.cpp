#include <gtest/gtest.h>

#include "meta/titles/title_text.h"

namespace vexa::meta {
namespace {

TEST(NormalizeTitle, ComparisonForms)
{
    struct Case {
        std::string_view title;
        std::string_view normalized;
    };
    const Case cases[] = {
        { "The Office", "office" },
        { "Office", "office" },
        { "Fast & Furious", "fast and furious" },
        { "Fast and Furious", "fast and furious" },
        { "Fast&Furious", "fast and furious" },
        { "Spider-Man", "spider man" },
        { "Amélie", "amelie" },
        { "Ame\xCC\x81lie", "amelie" }, // already decomposed
        { "Theatre", "theatre" }, // no space after its first three letters
        { "The The Movie", "the movie" }, // one article only
        { "  --Heat!!  ", "heat" },
        { "?!… --", "" },
        { "", "" },
        { "ΟΔΥΣΣΕΥΣ", "οδυσσευς" }, // final sigma
        { "ﬁlm Ⅳ ½", "film iv 1 2" }, // compatibility forms decompose
        { "Straße", "straße" }, // lower case, not case folding
        { "Ｍａｔｒｉｘ", "matrix" },
        { "東京物語", "東京物語" },
        { "Kölsch  ·  Bier", "kolsch bier" },
        { "\xFF" "abc", "abc" }, // a broken byte is no letter
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        EXPECT_EQ(normalize_title(c.title), c.normalized);
    }
}

TEST(TitleTokenSet, DistinctWords)
{
    EXPECT_EQ(title_token_set("star wars star"), (std::set<std::string_view> { "star", "wars" }));
    EXPECT_TRUE(title_token_set("").empty());
}

TEST(TitleSimilarity, Scores)
{
    struct Case {
        std::string_view a;
        std::string_view b;
        double score;
    };
    const Case cases[] = {
        { "The Matrix", "matrix!", 1.0 },
        { "", "", 0.0 },
        { "Heat", "", 0.0 },
        { "!!", "Heat", 0.0 },
        { "Star Wars", "Star Wars: A New Hope", 0.4 }, // Jaccard 2/5 beats containment 0.375
        { "Alien", "Aliens", 0.375 }, // no common word, but one text contains the other
        { "Heat", "Heat 2", 0.5 },
        { "Dune Part Two", "Dune", 0.375 },
        { "Lost", "The Lost City", 0.5 },
        { "Matrix", "Matrix Reloaded Revolutions", 0.375 }, // containment floor 0.5 × 0.75
        { "Blade Runner", "Runner Blade", 1.0 }, // same words in another order: Jaccard 1
        { "Up", "Cars", 0.0 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " | " + std::string(c.b));
        EXPECT_DOUBLE_EQ(title_similarity(c.a, c.b), c.score);
        EXPECT_DOUBLE_EQ(title_similarity(c.b, c.a), c.score);
    }
}

TEST(TitleVersionTag, LeadingTags)
{
    struct Case {
        std::string_view title;
        std::optional<std::string> tag;
    };
    const Case cases[] = {
        { "[EN] The Movie", "en" },
        { "|FR| Film", "fr" },
        { "DE - Der Film", "de" },
        { "UK: The Office", "uk" },
        { "4K-FR | Title", "fr" }, // the part after the last hyphen
        { "  ( [NF] Show", "nf" },
        { "ENGL: Show", "engl" },
        { "(MULTI) Title", std::nullopt }, // five letters
        { "E: Title", std::nullopt }, // one letter
        { "The Movie (2019)", std::nullopt }, // the candidate holds spaces
        { "[] Title", std::nullopt },
        { "[en] Title", std::nullopt },
        { "Just A Title", std::nullopt },
        { "FR-4K: Title", std::nullopt }, // after the hyphen comes "4K"
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        EXPECT_EQ(title_version_tag(c.title), c.tag);
    }
}

} // namespace
} // namespace vexa::meta
