/*
 * Checks how TMDB and Cinemeta JSON entries become an ItemMeta. Each test feeds a builder a
 * literal entry, with some values of the wrong type or blank, and compares the fields that come
 * out. A bad value costs its own field or list element, never the whole item. No server or
 * database is involved.
 */
#include <gtest/gtest.h>

#include "meta/library/item_meta_builders.h"

namespace vexa::meta {
namespace {

using nlohmann::json;

// Sets just the image origin, which the builder puts in front of TMDB's relative image paths.
MetaServices services()
{
    MetaServices s;
    s.tmdb_image_origin = "https://img.test";
    return s;
}

TEST(TmdbItemMeta, FieldsOfASearchResultAndADetailsObject)
{
    const json result = json::parse(R"({"id":603,"title":" The Matrix ","original_title":"The Matrix",
        "release_date":"1999-03-30","vote_average":7.9,"vote_count":10,"genre_ids":[28,-1,"12",878],
        "poster_path":"/abc.jpg","backdrop_path":"/bg.jpg","overview":"  A hacker.  ","popularity":55.5})");
    // The 7 is the library's id, which the item keeps; the entry's own 603 doesn't end up in it.
    const ItemMeta item = tmdb_item_meta(services(), MetaKind::Movie, 7, result);
    EXPECT_EQ(item.id, 7);
    EXPECT_EQ(item.kind, MetaKind::Movie);
    EXPECT_TRUE(item.found);
    EXPECT_EQ(item.title, "The Matrix");
    EXPECT_EQ(item.year, 1999);
    EXPECT_EQ(item.rating, 7.9);
    EXPECT_EQ(item.votes, 10);
    // Genre ids become strings. -1 is dropped as negative and "12" because it is text, not a
    // number.
    EXPECT_EQ(item.genres, (std::vector<std::string> { "28", "878" }));
    EXPECT_EQ(item.poster, "https://img.test/t/p/w342/abc.jpg");
    EXPECT_EQ(item.backdrop, "https://img.test/t/p/w1280/bg.jpg");
    EXPECT_EQ(item.overview, "A hacker.");
    EXPECT_EQ(item.popularity, 55.5);

    // A details object for a series uses other keys: name, first_air_date, and genres as objects
    // instead of genre_ids. The genre without an id is skipped.
    const json details = json::parse(R"({"name":"Show","first_air_date":"2008-01-20","vote_average":8,
        "vote_count":9,"genres":[{"id":18,"name":"Drama"},{"name":"x"}],"poster_path":"  "})");
    const ItemMeta series = tmdb_item_meta(services(), MetaKind::Series, 8, details);
    EXPECT_EQ(series.title, "Show");
    EXPECT_EQ(series.year, 2008);
    EXPECT_EQ(series.rating, std::nullopt); // nine votes
    EXPECT_EQ(series.votes, 9);
    EXPECT_EQ(series.genres, std::vector<std::string> { "18" });
    // A path of nothing but spaces counts as missing, so no address is built from it.
    EXPECT_EQ(series.poster, std::nullopt);
}

TEST(TmdbItemMeta, RatingNeedsTenVotesAndAboveZero)
{
    struct Case {
        const char* entry;
        std::optional<double> rating;
        std::int64_t votes;
    };
    // Ten votes is the lowest count that gives a rating, and an average of 0 gives none however
    // many votes there are. A count sent as text is read as 0, which also drops the rating.
    const Case cases[] = {
        { R"({"vote_average":7.9,"vote_count":9})", {}, 9 },
        { R"({"vote_average":7.9,"vote_count":10})", 7.9, 10 },
        { R"({"vote_average":0,"vote_count":100})", {}, 100 },
        { R"({"vote_average":7,"vote_count":"100"})", {}, 0 },
        { R"([1,2])", {}, 0 }, // not an object: every field empty
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.entry);
        const auto item = tmdb_item_meta(services(), MetaKind::Movie, 1, json::parse(c.entry));
        EXPECT_EQ(item.rating, c.rating);
        EXPECT_EQ(item.votes, c.votes);
        // Even an entry that isn't an object gives a found item, just without values.
        EXPECT_TRUE(item.found);
    }
}

TEST(CinemetaItemMeta, Fields)
{
    const json entry = json::parse(R"({"name":"The Shawshank Redemption","releaseInfo":"1994",
        "imdbRating":"9.3","genres":["Drama",5,"Crime"],"genre":["Ignored"],
        "poster":"https://images.metahub.space/poster/small/tt0111161/img",
        "background":"https://images.metahub.space/background/medium/tt0111161/img",
        "description":"Two men.","popularity":3})");
    const ItemMeta item = cinemeta_item_meta(MetaKind::Movie, 3, entry);
    EXPECT_EQ(item.title, "The Shawshank Redemption");
    EXPECT_EQ(item.year, 1994);
    EXPECT_EQ(item.rating, 9.3);
    // Left empty rather than 0, unlike the TMDB builder, which gives 0 when it can't read a count.
    EXPECT_EQ(item.votes, std::nullopt);
    EXPECT_EQ(item.genres, (std::vector<std::string> { "Drama", "Crime" }));
    // The poster's "small" size is changed to "medium"; the background is already medium and stays
    // as it is.
    EXPECT_EQ(item.poster, "https://images.metahub.space/poster/medium/tt0111161/img");
    EXPECT_EQ(item.backdrop, "https://images.metahub.space/background/medium/tt0111161/img"); // unchanged
    EXPECT_EQ(item.overview, "Two men.");
    EXPECT_EQ(item.popularity, 3.0);

    struct Case {
        const char* entry;
        std::optional<double> rating;
        std::vector<std::string> genres;
    };
    // The rating must be text that reads as a number above zero, so a plain 7.4 gives none.
    // "genre" is read when "genres" is absent, as in the first case; above, where both are
    // present, "genres" wins. A "genres" that isn't an array gives an empty list.
    const Case cases[] = {
        { R"({"imdbRating":"7.4","genre":["Drama"]})", 7.4, { "Drama" } },
        { R"({"imdbRating":"N/A","genres":"Drama"})", {}, {} },
        { R"({"imdbRating":"0"})", {}, {} },
        { R"({"imdbRating":7.4})", {}, {} },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.entry);
        const auto read = cinemeta_item_meta(MetaKind::Series, 1, json::parse(c.entry));
        EXPECT_EQ(read.rating, c.rating);
        EXPECT_EQ(read.genres, c.genres);
    }
}

} // namespace
} // namespace vexa::meta
