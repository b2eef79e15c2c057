#include <limits>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "fakes/fake_xtream_server.h"
#include "xtream/xtream_listings.h"

namespace vexa::xtream {
namespace {

using nlohmann::json;

TEST(ListingTexts, DecodeStrictBase64ToUtf8OrKeepTheText)
{
    const std::pair<std::string, std::string> cases[] = {
        { "TW9ybmluZyBOZXdzIA==", "Morning News" }, // decoded, then trimmed
        { "  Q2Fmw6k=  ", "Café" }, { "News", "News" }, // decodes to bytes that are not UTF-8
        { "Sport", "Sport" }, // not a whole number of quads
        { "Q2Fmw6k", "Q2Fmw6k" }, // padding missing
        { "TWE=", "Ma" }, { "TWF=", "TWF=" }, // unused bits set
        { "TW E=", "TW E=" }, { "Plain title", "Plain title" },
        { "Ymxh", "bla" }, // a plain word that happens to be base64 of UTF-8 text is decoded
    };
    for (const auto& [input, expected] : cases) {
        SCOPED_TRACE(input);
        EXPECT_EQ(decode_listing_text(input), expected);
    }
}

TEST(ListingEntries, OffsetsFromTheLocalStartTime)
{
    constexpr std::int64_t UTC_18H = 1714586400; // 2024-05-01 18:00:00 UTC
    const std::pair<std::int64_t, std::optional<std::int64_t>> differences[] = {
        { 7200, 120 },
        { 3599, 60 },
        { 1350, 15 },
        { 1380, 30 },
        { -1350, -15 },
        { 420, 0 },
    };
    for (const auto& [difference, offset] : differences) {
        SCOPED_TRACE(difference);
        const auto entry = parse_listing_entry(json { { "start", "2024-05-01 18:00:00" },
            { "start_timestamp", std::to_string(UTC_18H - difference) }, { "stop_timestamp", UTC_18H } });
        ASSERT_TRUE(entry);
        EXPECT_EQ(entry->offset, offset);
    }
    for (const json& start : { json(1714586400), json("2024-05-01T18:00:00"), json("2024-02-30 18:00:00") }) {
        SCOPED_TRACE(start.dump());
        const auto entry = parse_listing_entry(
            json { { "start", start }, { "start_timestamp", 1 }, { "stop_timestamp", 2 } });
        ASSERT_TRUE(entry);
        EXPECT_EQ(entry->offset, std::nullopt);
    }
    // Timestamps at the ends of the range: no offset (the difference would overflow), and
    // times that stop at the ends instead of wrapping.
    for (const std::int64_t extreme :
        { std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max() }) {
        SCOPED_TRACE(extreme);
        const auto entry = parse_listing_entry(json { { "start", "2024-05-01 18:00:00" },
            { "start_timestamp", std::to_string(extreme) }, { "stop_timestamp", std::to_string(extreme) } });
        ASSERT_TRUE(entry);
        if (extreme < 0) {
            EXPECT_EQ(entry->offset, std::nullopt);
        }
        EXPECT_EQ(entry->start > 0, extreme > 0);
        EXPECT_EQ(entry->end, entry->start);
    }
    const auto spaced = parse_listing_entry(json { { "start_timestamp", " 10 " }, { "stop_timestamp", 20 } });
    ASSERT_TRUE(spaced);
    EXPECT_EQ(spaced->start, 10000);
    EXPECT_EQ(spaced->title, "");
    EXPECT_EQ(spaced->description, std::nullopt);
    EXPECT_FALSE(parse_listing_entry(json { { "start_timestamp", "10.5" }, { "stop_timestamp", 20 } }));
    EXPECT_FALSE(parse_listing_entry(json { { "start_timestamp", 10 } }));
    EXPECT_FALSE(parse_listing_entry(json::array()));
}

TEST(ListingEntries, KeepsEndedArchivedProgrammesNewestFirst)
{
    test::FakeXtreamServer panel;
    const json reply = json::parse(panel.fixture_body("get_simple_data_table"));
    const auto entries = archived_listing(reply, 4102444800LL * 1000);
    std::vector<std::string> ids;
    for (const auto& entry : entries)
        ids.push_back(entry.id);
    // 4 has no archive, 5 says true (no number), 7 has a fractional start, 8 has not ended.
    EXPECT_EQ(ids, (std::vector<std::string> { "3", "2", "6", "1" }));
    EXPECT_EQ(entries[1].title, "Evening Film");
    EXPECT_EQ(entries[1].offset, 120);
    EXPECT_EQ(entries[1].description, std::nullopt);
    EXPECT_EQ(entries[0].title, "Plain title with spaces");
    EXPECT_EQ(entries[0].offset, std::nullopt);
    EXPECT_EQ(entries[3].description, "Headlines and weather.");
    EXPECT_EQ(entries[3].start, 1714543200000);

    // An entry that ends exactly now is kept; one a millisecond later is not.
    const json edge = { { "epg_listings",
        { { { "id", "a" }, { "start_timestamp", 1 }, { "stop_timestamp", 2 }, { "has_archive", "1" } } } } };
    EXPECT_EQ(archived_listing(edge, 2000).size(), 1u);
    EXPECT_EQ(archived_listing(edge, 1999).size(), 0u);
    EXPECT_TRUE(archived_listing(json::array(), 0).empty());
}

TEST(ListingRequest, AnswersTheListingOrTheAccountRefusal)
{
    test::FakeXtreamServer panel;
    const XtreamCreds creds { panel.origin(), panel.username, panel.password };
    const auto listing = xtream_simple_data_table(creds, "36011");
    ASSERT_TRUE(listing);
    EXPECT_EQ(listing->size(), 4u);
    EXPECT_EQ(panel.requests_for_action("get_simple_data_table")[0].param("stream_id"), "36011");
    // A value no JSON parser takes (a lone surrogate, a number beyond a double) costs only itself.
    std::string odd = panel.fixture_body("get_simple_data_table");
    odd.insert(odd.find('{') + 1, R"("note":"cut \ud83d","huge":-1e400,)");
    panel.answer("get_simple_data_table", test::FakeReply::json(odd));
    const auto past_odd_values = xtream_simple_data_table(creds, "36011");
    ASSERT_TRUE(past_odd_values) << xtream_error_text(past_odd_values.error());
    EXPECT_EQ(past_odd_values->size(), 4u);

    panel.answer("get_simple_data_table", test::FakeReply::json(R"({"user_info":{"status":"Expired"}})"));
    const auto refused = xtream_simple_data_table(creds, "36011");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, XtreamError::Kind::Refused);
    panel.answer("get_simple_data_table",
        test::FakeReply::json(R"({"user_info":{"status":"Expired"},"epg_listings":[]})"));
    EXPECT_TRUE(xtream_simple_data_table(creds, "36011"));
}

} // namespace
} // namespace vexa::xtream
