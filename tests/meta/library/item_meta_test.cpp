/*
 * Pins the JSON and stored-text forms of item metadata and match ids: the exact text written, the
 * texts that read back and, for metadata, the exact words of a refusal. The tests call free
 * functions and share no state, so their order does not matter. Reading is looser than writing:
 * optional keys may be absent and unknown keys are passed over, while the writer puts out the full
 * set of keys with null for what is missing.
 */
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "meta/library/item_meta.h"

namespace vexa::meta {
namespace {

using nlohmann::json;

TEST(ItemMetaJson, TwelveKeysInOrderWithNulls)
{
    ItemMeta item = not_found_item_meta(MetaKind::Series, 42);
    // Compared as text because a parsed nlohmann::json object sorts its keys, which would hide a
    // change of order.
    EXPECT_EQ(serialize_meta_item(item).dump(),
        R"({"id":42,"kind":"series","found":false,"title":null,"year":null,"rating":null,"votes":null,)"
        R"("genres":[],"poster":null,"backdrop":null,"overview":null,"popularity":null})");
    item.found = true;
    item.kind.reset();
    item.title = "Dune";
    item.year = 2021;
    // JSON has no NaN or infinity, and dump() writes both as null. The value has to go through
    // text and back for the checks below to see that.
    item.rating = std::numeric_limits<double>::quiet_NaN();
    item.popularity = std::numeric_limits<double>::infinity();
    item.votes = 12;
    item.genres = { "18", "80" };
    const json out = json::parse(serialize_meta_item(item).dump());
    EXPECT_EQ(out["kind"], nullptr);
    EXPECT_EQ(out["rating"], nullptr); // not a number
    EXPECT_EQ(out["popularity"], nullptr);
    EXPECT_EQ(out["year"], 2021);
    EXPECT_EQ(out["genres"], (json { "18", "80" }));
}

TEST(ItemMetaGenres, StoredTextRoundTrip)
{
    // A bar stands on both sides of a genre, so a search for "|18|" cannot hit genre 180. An empty
    // list gives no text at all rather than a lone bar, yet the reader takes "|" and "" as empty
    // lists too.
    EXPECT_EQ(genres_text({ "18", "80" }), "|18|80|");
    EXPECT_EQ(genres_text({ "Drama" }), "|Drama|");
    EXPECT_EQ(genres_text({}), std::nullopt);
    EXPECT_EQ(genres_from_text("|Drama|Crime|"), (std::vector<std::string> { "Drama", "Crime" }));
    EXPECT_TRUE(genres_from_text("|").empty());
    EXPECT_TRUE(genres_from_text("").empty());
}

TEST(ItemMetaReader, AcceptedAndRefusedForms)
{
    struct Case {
        std::string_view text;
        std::optional<std::string> error; // none: reads
    };
    // The kind may be absent, null, a name or an object with the name as its key. The array form
    // needs all twelve values in order. A year must fit 16 bits, so 70000 is refused for its size
    // and 2024.5 for its type. With both id and genres absent, the error names id.
    const Case cases[] = {
        { R"({"id":1,"found":false,"genres":[]})", {} },
        { R"({"id":1,"kind":null,"found":false,"genres":[]})", {} },
        { R"({"id":1,"kind":{"series":null},"found":true,"genres":["x"],"source":"tmdb"})", {} },
        { R"([1,"movie",true,"T",2024,7.5,10,["18"],"p","b","o",3])", {} },
        { R"({"id":1,"kind":"tv","found":false,"genres":[]})", "unknown variant `tv`, expected one of `movie`, `series`" },
        { R"({"id":1,"id":2,"found":false,"genres":[]})", "duplicate field `id`" },
        { R"({"id":1,"found":false,"title":"a","year":1})", "missing field `genres`" },
        { R"({"found":false})", "missing field `id`" },
        { R"({"id":1,"found":false,"genres":[],"year":70000})", "invalid value: integer 70000, expected u16" },
        { R"({"id":1,"found":false,"genres":[],"year":-1})", "invalid value: integer -1, expected u16" },
        { R"({"id":1,"found":false,"genres":[],"year":2024.5})", "invalid type: floating point 2024.5, expected u16" },
        { R"({"id":1,"found":false,"genres":[],"title":5})", "invalid type: integer 5, expected a string" },
        { R"([1,"movie",true])", "invalid length 3, expected struct ItemMeta with 12 elements" },
        { R"("item")", "invalid type: string \"item\", expected struct ItemMeta" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto read = deserialize_item_meta_text(c.text);
        if (c.error) {
            // ASSERT leaves the test here, so error() is not read from a result that holds a
            // value.
            ASSERT_FALSE(read);
            EXPECT_EQ(read.error(), *c.error);
        } else {
            EXPECT_TRUE(read) << read.error();
        }
    }
    const auto full = deserialize_item_meta_text(R"([1,"movie",true,"T",2024,7.5,10,["18"],"p","b","o",3])");
    ASSERT_TRUE(full);
    EXPECT_EQ(full->year, 2024);
    EXPECT_EQ(full->kind, MetaKind::Movie);
    EXPECT_EQ(full->genres, std::vector<std::string> { "18" });
    const auto bare = deserialize_item_meta_text(R"({"id":1,"found":false,"genres":[]})");
    ASSERT_TRUE(bare);
    // Optional keys that were absent leave the same values as a default-built ItemMeta.
    EXPECT_EQ(*bare, (ItemMeta { .id = 1 }));
}

TEST(MatchIdsText, WrittenAndRead)
{
    EXPECT_EQ(write_match_ids_json({}), R"({"tmdb":null,"imdb":null,"manual":false,"off":false})");
    EXPECT_EQ(write_match_ids_json({ 603, "tt0133093", true, false }),
        R"({"tmdb":603,"imdb":"tt0133093","manual":true,"off":false})");
    struct Case {
        std::string_view text;
        bool reads;
    };
    // Unlike the metadata array, a short array is accepted here: [603,null] leaves the two flags
    // at their defaults. A fifth element, a repeated key or text after the closing brace is
    // refused.
    const Case cases[] = {
        { "{}", true },
        { R"({"tmdb":603,"imdb":"tt1","manual":true,"off":true,"extra":1})", true },
        { R"([603,null])", true },
        { R"({"tmdb":-1})", false },
        { R"({"tmdb":1.5})", false },
        { R"({"tmdb":"603"})", false },
        { R"({"off":true,"off":false})", false },
        { R"([1,null,false,false,5])", false },
        { R"({} x)", false },
        { "not json", false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(read_match_ids(c.text).has_value(), c.reads);
    }
    // This is 2^64 - 1, the largest id that fits. A detour through a double or a signed integer
    // would change it.
    const auto read = read_match_ids(R"({"tmdb":18446744073709551615,"off":true})");
    ASSERT_TRUE(read);
    EXPECT_EQ(read->tmdb, 18446744073709551615ull);
    EXPECT_TRUE(read->off);
    EXPECT_FALSE(read->manual);
}

} // namespace
} // namespace vexa::meta
