/*
 * Checks how the channels of a guide find their playlist channels, first by equal id and then by
 * normalised name. A matcher is built from the playlist's keys, is told of a guide channel through
 * channel(), and then says through programme() which tvg ids receive that channel's programmes.
 * Channels without a tvg id are reported through a callback that the fixture records, and
 * channel() returns how many it reported. The calls of one test share the matcher's aliases and
 * claims, so their order is part of what is tested. The last test runs the same rules through the
 * XMLTV reader into a real database.
 */
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "guide/guide_input.h"
#include "guide/guide_matcher.h"
#include "guide/xmltv_reader.h"
#include "guide_library.h"

namespace vexa::guide {
namespace {

using Backfills = std::vector<std::pair<std::int64_t, std::string>>;
using Targets = std::vector<std::string>;

TEST(ChannelNames, NormaliseIgnoringCaseAccentsPunctuationAndSpacing)
{
    struct Case {
        std::string_view name;
        std::string_view normal;
    };
    const Case cases[] = {
        { "BBC One HD", "bbconehd" },
        { "bbc-one hd", "bbconehd" },
        { "T\u00e9l\u00e9 5", "tele5" },
        { "\uff22\uff22\uff23\u3000\uff11", "bbc1" }, // full-width forms
        { "\u00bd", "12" }, // vulgar fraction: compatibility digits
        { "\u00aa", "a" }, // feminine ordinal: a compatibility "a"
        { "\u00b5", "\u03bc" }, // micro sign: compatibility mu, then lower case
        { "\u0130stanbul", "istanbul" }, // dotted I: the dot is a combining mark
        { "\u039a\u0391\u039d\u0391\u039b\u0399", "\u03ba\u03b1\u03bd\u03b1\u03bb\u03b9" },
        { "\u0420\u043e\u0441\u0441\u0438\u044f 1", "\u0440\u043e\u0441\u0441\u0438\u044f1" },
        { "\U0001F1EC\U0001F1E7 UK \U0001F600", "uk" }, // flags and emoji vanish
        { "--- !!!", "" },
        { "\U0001F600", "" },
        { "", "" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(normalize_channel_name(c.name), c.normal);
    }
}

// Holds the keys and the recorded backfills outside the matcher, so both outlive the matcher that
// make() returns and the callback can write to them through the fixture.
class Matcher : public ::testing::Test {
protected:
    GuideMatcher make(std::vector<GuideChannelKey> keys)
    {
        m_keys = std::move(keys);
        return GuideMatcher(
            m_keys, [this](std::int64_t id, const std::string& tvg) { m_backfills.emplace_back(id, tvg); });
    }

    std::vector<GuideChannelKey> m_keys;
    Backfills m_backfills;
};

TEST_F(Matcher, TakesEqualIdsDirectlyWithoutAliasing)
{
    // Each key is a channel id, its tvg id and its name. The second channel has the guide's name
    // too, but "bbc1.uk" is already a tvg id of the playlist, so no alias to "other" is made.
    auto matcher = make({ { 1, "bbc1.uk", "BBC One" }, { 2, "other", "BBC One" } });
    const std::vector<std::string> names = { "BBC One" };
    EXPECT_EQ(matcher.channel("bbc1.uk", names), 0U);
    EXPECT_EQ(matcher.programme("bbc1.uk"), Targets { "bbc1.uk" });
    EXPECT_EQ(matcher.programme("unknown"), Targets {});
}

TEST_F(Matcher, AliasesByNameInKeyOrder)
{
    // All three names normalise to "bbcone". Channels 1 and 3 share the tvg id "a", which is
    // listed once, at the place of its first key.
    auto matcher = make({ { 1, "a", "BBC One" }, { 2, "b", "BBC-One" }, { 3, "a", "bbc one" } });
    const std::vector<std::string> names = { "BBC ONE" };
    EXPECT_EQ(matcher.channel("guide.one", names), 0U);
    EXPECT_EQ(matcher.programme("guide.one"), (Targets { "a", "b" }));
}

TEST_F(Matcher, BackfillsChannelsWithoutTvgIdOncePerDocument)
{
    // Both names of the guide channel normalise to "tele5", as do channels 7 and 8. Each channel
    // is still reported once, hence 2 and not 4, and the new id then receives programmes directly.
    auto matcher = make({ { 7, "", "T\u00e9l\u00e9 5" }, { 8, "", "Tele-5" }, { 9, "x", "Other" } });
    const std::vector<std::string> names = { "Tele 5", "TELE 5" };
    EXPECT_EQ(matcher.channel("tele5", names), 2U);
    EXPECT_EQ(m_backfills, (Backfills { { 7, "tele5" }, { 8, "tele5" } }));
    EXPECT_EQ(matcher.programme("tele5"), Targets { "tele5" });

    // Another guide channel of the same name backfills nothing more in this document.
    EXPECT_EQ(matcher.channel("tele5.fr", names), 0U);
    EXPECT_EQ(m_backfills.size(), 2U);
    // The two channels belong to "tele5" by now, so "tele5.fr" gets no alias to them either.
    EXPECT_EQ(matcher.programme("tele5.fr"), Targets {});
}

TEST_F(Matcher, ADirectIdStillBackfillsByItsNames)
{
    // "BBC 1" normalises to "bbc1" and "BBC One" to "bbcone", so the guide's name reaches channel
    // 2 alone, while channel 1 matches by its id.
    auto matcher = make({ { 1, "bbc1.uk", "BBC 1" }, { 2, "", "BBC One" } });
    const std::vector<std::string> names = { "BBC One" };
    EXPECT_EQ(matcher.channel("bbc1.uk", names), 1U);
    EXPECT_EQ(m_backfills, (Backfills { { 2, "bbc1.uk" } }));
    EXPECT_EQ(matcher.programme("bbc1.uk"), Targets { "bbc1.uk" });
}

TEST_F(Matcher, FirstAliasToDeliverClaimsATvgIdUntilTheExactIdTakesOver)
{
    // Both "x" and "y" are aliases of "t". What counts is who delivers a programme first, not who
    // was defined first: "y" claims "t", "x" then gets nothing, and once "t" itself delivers, "y"
    // loses the claim. This keeps two guide channels from mixing their programmes under one tvg
    // id.
    auto matcher = make({ { 1, "t", "News" } });
    const std::vector<std::string> names = { "News" };
    EXPECT_EQ(matcher.channel("x", names), 0U);
    EXPECT_EQ(matcher.channel("y", names), 0U);
    EXPECT_EQ(matcher.programme("y"), Targets { "t" });
    EXPECT_EQ(matcher.programme("x"), Targets {});
    EXPECT_EQ(matcher.programme("y"), Targets { "t" });
    EXPECT_EQ(matcher.programme("t"), Targets { "t" });
    EXPECT_EQ(matcher.programme("y"), Targets {});
}

TEST_F(Matcher, EmptyNamesAndIdsMatchNothingAndTheFirstUsefulDefinitionWins)
{
    // Channels 1 and 2 have names that normalise to nothing, as do both names of "p". Two empty
    // results must not count as equal, or every such channel would match every other.
    auto matcher = make({ { 1, "", "!!!" }, { 2, "a", "\U0001F600" }, { 3, "b", "Sport" } });
    const std::vector<std::string> punctuation = { "???", "\U0001F600" };
    EXPECT_EQ(matcher.channel("p", punctuation), 0U);
    EXPECT_EQ(matcher.channel("", std::vector<std::string> { "Sport" }), 0U);
    EXPECT_TRUE(m_backfills.empty());
    // "p" produced nothing, so its second definition counts; once aliased, a third does not.
    EXPECT_EQ(matcher.channel("p", std::vector<std::string> { "Sport" }), 0U);
    EXPECT_EQ(matcher.programme("p"), Targets { "b" });
    EXPECT_EQ(matcher.channel("p", std::vector<std::string> { "\U0001F600 other" }), 0U);
    EXPECT_EQ(matcher.programme("p"), Targets { "b" });
}

TEST(GuideMatching, BackfillsReachTheLibraryAndKeepExistingTvgIds)
{
    test::GuideLibrary lib;
    const std::int64_t playlist = lib.add_playlist();
    const std::int64_t tele = lib.add_channel(playlist, "T\u00e9l\u00e9 5", std::nullopt);
    const std::int64_t empty = lib.add_channel(playlist, "Arte", "");
    lib.add_channel(playlist, "BBC One", "a");
    lib.add_channel(playlist, "BBC-One", "b");
    // The keys are loaded before the update below, so the matcher still sees Arte without a tvg id
    // and asks for a backfill.
    const auto keys = load_channel_keys(*lib.state(), playlist);
    ASSERT_TRUE(keys) << keys.error();
    ASSERT_EQ(keys->size(), 4U);

    // Meanwhile another writer gave Arte an id: the backfill must not replace it.
    lib.exec("UPDATE channels SET tvg_id = 'arte.own' WHERE id = " + std::to_string(empty));
    MemorySource source(
        "<tv><channel id=\"tele5\"><display-name>Tele 5</display-name></channel>"
        "<channel id=\"arte.fr\"><display-name>ARTE</display-name></channel>"
        "<channel id=\"one\"><display-name>BBC ONE</display-name></channel>"
        "<programme start=\"20240131190000\" stop=\"20240131200000\" channel=\"tele5\"><title>T"
        "</title></programme>"
        "<programme start=\"20240131190000\" stop=\"20240131200000\" channel=\"one\"><title>O"
        "</title></programme></tv>");
    GuideRunContext context = lib.context(playlist);
    // Two programmes are kept, although the one of "one" is stored twice, under "a" and "b". Both
    // Tele 5 and Arte count as backfilled, even though Arte's row keeps the id it was given in the
    // meantime.
    const auto stats = parse_xmltv(source, *keys, context);
    ASSERT_TRUE(stats) << stats.error();
    EXPECT_EQ(
        *stats, (XmltvStats { .kept = 2, .aliased = 1, .skipped = 0, .xmltv_channels = 3, .backfilled = 2 }));
    EXPECT_EQ(lib.query_int("SELECT COUNT(*) FROM channels WHERE id = " + std::to_string(tele)
                  + " AND tvg_id = 'tele5'"),
        1);
    EXPECT_EQ(lib.query_int("SELECT COUNT(*) FROM channels WHERE tvg_id = 'arte.own'"), 1);
    const auto stored = lib.programmes();
    // One row for "tele5" and two for "one", sorted by tvg id.
    ASSERT_EQ(stored.size(), 3U);
    EXPECT_EQ(stored[0].tvg_id, "a");
    EXPECT_EQ(stored[1].tvg_id, "b");
    EXPECT_EQ(stored[2].tvg_id, "tele5");
}

} // namespace
} // namespace vexa::guide
