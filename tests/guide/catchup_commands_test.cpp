#include <fmt/format.h>
#include <gtest/gtest.h>

#include "fakes/command_library.h"
#include "fakes/fake_xtream_server.h"
#include "util/unix_time.h"

namespace vexa::guide {
namespace {

using nlohmann::json;

constexpr std::int64_t MIN = 60'000;
constexpr std::int64_t HOUR = 60 * MIN;
constexpr std::int64_t DAY = 24 * HOUR;

class XtreamCatchup : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_playlist = test::add_xtream_playlist(*m_lib.database().writer, m_panel);
        m_lib.exec(
            fmt::format("INSERT INTO channels (id, playlist_id, name, stream_url, stream_id, catchup) VALUES "
                        "(1, {0}, 'Xc', 'http://s/live/u/p/36011.ts', '36011', 'xc'),"
                        "(2, {0}, 'Upper', 'http://s/live/u/p/7.ts', '7', 'XC')",
                m_playlist));
    }

    std::string stored_offset()
    {
        auto rows = m_lib.query_int(fmt::format(
            "SELECT COUNT(*) FROM playlist_prefs WHERE playlist_id = {} AND key = 'xtream_tz_offset_min'",
            m_playlist));
        if (rows == 0)
            return "<none>";
        return std::to_string(m_lib.query_int(
            fmt::format("SELECT CAST(value AS INTEGER) FROM playlist_prefs WHERE playlist_id = {} AND key = "
                        "'xtream_tz_offset_min'",
                m_playlist)));
    }

    std::string prefix() const { return m_panel.origin() + "/timeshift/user/pass/"; }

    test::FakeXtreamServer m_panel;
    test::CommandLibrary m_lib;
    std::int64_t m_playlist = 0;
};

TEST_F(XtreamCatchup, ListUsesEachEntrysOffsetAndStoresTheFirst)
{
    m_lib.exec(fmt::format("INSERT INTO playlist_prefs (playlist_id, key, value, updated_at) VALUES ({}, "
                           "'xtream_tz_offset_min', '-60', 0)",
        m_playlist));
    const auto list = m_lib.ok("catchup_list", { { "channelId", 1 } });
    ASSERT_EQ(list.size(), 4u);
    // Newest first; the first entry shows no offset, the second +120 minutes.
    EXPECT_EQ(list[0]["url"], prefix() + "60/2024-05-01:20-00/36011.ts");
    EXPECT_EQ(list[1]["title"], "Evening Film");
    EXPECT_EQ(list[1]["description"], nullptr);
    EXPECT_EQ(list[1]["start"], 1714586400000);
    EXPECT_EQ(list[1]["url"], prefix() + "120/2024-05-01:20-00/36011.ts");
    EXPECT_EQ(m_lib.call("catchup_list", { { "channelId", 1 } }).json_text.substr(0, 10), R"([{"title":)");
    EXPECT_EQ(stored_offset(), "120"); // replaced on every listing
    EXPECT_EQ(m_panel.requests_for_action("get_simple_data_table")[0].param("stream_id"), "36011");

    m_panel.answer("get_simple_data_table", test::FakeReply::json(R"({"user_info":{"status":"Expired"}})"));
    EXPECT_FALSE(m_lib.fails("catchup_list", { { "channelId", 1 } }).empty());
}

TEST_F(XtreamCatchup, LinkLearnsAMissingOffsetOnceAndAlignsToTheMinute)
{
    const std::int64_t start = 1'709'668'800'000 + 37'500; // 2024-03-05 20:00:37.5 UTC
    const json args = { { "channelId", 1 }, { "start", start }, { "end", start + HOUR } };

    // A stored value in the JSON string form is unreadable: learned again and overwritten.
    m_lib.exec(fmt::format("INSERT INTO playlist_prefs (playlist_id, key, value, updated_at) VALUES "
                           "({}, 'xtream_tz_offset_min', '\"60\"', 0)",
        m_playlist));
    auto link = m_lib.ok("catchup_link", args);
    EXPECT_EQ(link["start"], start - 37'500);
    EXPECT_EQ(link["url"], prefix() + "60/2024-03-05:22-00/36011.ts");
    EXPECT_EQ(stored_offset(), "120");

    // Once stored it is used without asking the panel again.
    m_panel.answer("get_simple_data_table", test::FakeReply::json(R"({"epg_listings":[]})"));
    const auto requests = m_panel.requests_for_action("get_simple_data_table").size();
    m_lib.exec("UPDATE playlist_prefs SET value = '+60'");
    EXPECT_EQ(m_lib.ok("catchup_url", args), prefix() + "60/2024-03-05:21-00/36011.ts");
    EXPECT_EQ(m_panel.requests_for_action("get_simple_data_table").size(), requests);

    // Nothing learnable: UTC, nothing stored.
    m_lib.exec("DELETE FROM playlist_prefs");
    EXPECT_EQ(m_lib.ok("catchup_url", args), prefix() + "60/2024-03-05:20-00/36011.ts");
    EXPECT_EQ(stored_offset(), "<none>");
}

TEST_F(XtreamCatchup, UpperCaseModeTakesTheGuidePathAndErrorsAreNamed)
{
    // "XC" is not the provider path: the local guide, where it has no programmes.
    EXPECT_EQ(m_lib.ok("catchup_list", { { "channelId", 2 } }), json::array());
    EXPECT_TRUE(m_panel.requests_for_action("get_simple_data_table").empty());
    EXPECT_EQ(
        m_lib.fails("catchup_url", { { "channelId", 99 }, { "start", 0 }, { "end", 1 } }), "no such channel");
    EXPECT_EQ(m_lib.fails("catchup_list", { { "channelId", 99 } }), "no such channel");
    m_lib.exec("UPDATE playlists SET xtream_server = NULL");
    EXPECT_EQ(m_lib.fails("catchup_url", { { "channelId", 1 }, { "start", 0 }, { "end", 1 } }),
        "not an Xtream playlist");
}

TEST_F(XtreamCatchup, AStoredOffsetOfAnySizeNeverWrapsTheTime)
{
    // 307445734561825861 minutes times 60 is 2^64 + 44 seconds: computed without care it
    // wraps to a plausible time 44 s after the start. It is past any calendar, so the
    // address carries no time at all.
    m_lib.exec(fmt::format("INSERT INTO playlist_prefs (playlist_id, key, value, updated_at) VALUES ({}, "
                           "'xtream_tz_offset_min', '307445734561825861', 0)",
        m_playlist));
    const std::int64_t start = 1'714'586'400'000;
    EXPECT_EQ(m_lib.ok("catchup_url", { { "channelId", 1 }, { "start", start }, { "end", start + HOUR } }),
        prefix() + "60//36011.ts");
}

TEST(GuideCatchup, ListsEndedProgrammesOfTheWindowNewestFirst)
{
    test::CommandLibrary lib;
    const auto now = util::now_unix_ms();
    lib.exec(fmt::format(
        "INSERT INTO playlists (id, name, type) VALUES (1, 'One', 'M3U');"
        "INSERT INTO channels (id, playlist_id, name, stream_url, tvg_id, catchup, catchup_source, "
        "catchup_days) "
        "VALUES (1, 1, 'A', 'http://s/a', 'a', 'default', 'http://arc/${{start}}', 3),"
        "(2, 1, 'B', 'http://s/b', 'a', NULL, NULL, 0), (3, 1, 'C', 'http://s/c', 'a', 'shift', NULL, -1),"
        // A day count whose milliseconds pass the 64-bit range (by a wrap, 9.6 hours).
        "(4, 1, 'D', 'http://s/d', 'a', 'shift', NULL, 213503982335);"
        "INSERT INTO epg_programs (channel_tvg_id, title, description, start_time, end_time) VALUES "
        "('a', 'Too old', NULL, {0}, {1}), ('a', 'Straddles', 'x', {2}, {3}), ('a', 'Recent', NULL, {4}, "
        "{5}),"
        "('a', 'On air', NULL, {5}, {6}), ('a', 'Later', NULL, {6}, {7}), ('a', 'Week', NULL, {8}, {9})",
        now - 5 * DAY, now - 4 * DAY, // before a 3-day window
        now - 3 * DAY - HOUR, now - 3 * DAY + HOUR, // starts before the window, ends inside
        now - 2 * HOUR, now - HOUR, now + HOUR, now + 2 * HOUR, now - 6 * DAY, now - 6 * DAY + HOUR));
    const auto list = lib.ok("catchup_list", { { "channelId", 1 } });
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0]["title"], "Recent");
    EXPECT_EQ(list[0]["url"], fmt::format("http://arc/{}", (now - 2 * HOUR) / 1000));
    EXPECT_EQ(list[1]["title"], "Straddles");
    EXPECT_EQ(list[1]["description"], "x");
    // No mode: nothing, not an error; a window of 0 or less days is seven days.
    EXPECT_EQ(lib.ok("catchup_list", { { "channelId", 2 } }), json::array());
    EXPECT_EQ(lib.ok("catchup_list", { { "channelId", 3 } }).size(), 4u);
    // Days beyond counting reach back to the guide's oldest programme.
    EXPECT_EQ(lib.ok("catchup_list", { { "channelId", 4 } }).size(), 4u);
    EXPECT_EQ(lib.ok("catchup_link", { { "channelId", 2 }, { "start", now }, { "end", now } }), nullptr);
    EXPECT_EQ(lib.ok("catchup_link", { { "channelId", 1 }, { "start", 37'500 }, { "end", 60'000 } })["start"],
        37'000);
}

} // namespace
} // namespace vexa::guide
