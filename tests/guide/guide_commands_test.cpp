#include <fmt/format.h>
#include <gtest/gtest.h>

#include "fakes/command_library.h"
#include "util/unix_time.h"

namespace vexa::guide {
namespace {

using nlohmann::json;

constexpr std::int64_t HOUR = 3'600'000;

// The guide queries read the wall clock; the fixture lies hours away from any boundary (the
// boundaries themselves are tested on the queries with a fixed now).
class GuideQueryCommands : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_lib.exec(fmt::format(
            "INSERT INTO playlists (id, name, type) VALUES (1, 'One', 'M3U');"
            "INSERT INTO channels (playlist_id, name, stream_url, tvg_id) VALUES (1, 'A', 'http://s/a', 'a'),"
            "(1, 'B', 'http://s/b', 'b');"
            "INSERT INTO epg_programs (channel_tvg_id, title, description, start_time, end_time, category) "
            "VALUES "
            "('a', 'News', 'Daily news', {0}, {1}, 'News'), ('a', 'Film', NULL, {1}, {2}, NULL),"
            "('b', 'Old', NULL, {3}, {4}, NULL)",
            m_now - HOUR, m_now + HOUR, m_now + 2 * HOUR, m_now - 3 * HOUR, m_now - 2 * HOUR));
    }

    std::int64_t m_now = util::now_unix_ms();
    test::CommandLibrary m_lib;
};

TEST_F(GuideQueryCommands, AnswerTheGuideOfTheLibrary)
{
    auto now_next = m_lib.ok("epg_now_next", { { "tvgIds", { "a", "b", "zzz" } } });
    ASSERT_EQ(now_next.size(), 1u);
    EXPECT_EQ(now_next["a"]["now"]["title"], "News");
    EXPECT_EQ(now_next["a"]["now"]["description"], "Daily news");
    EXPECT_EQ(now_next["a"]["next"]["title"], "Film");
    EXPECT_EQ(now_next["a"]["next"]["category"], nullptr);
    EXPECT_EQ(m_lib.ok("epg_now_next", { { "tvgIds", json::array() } }), json::object());

    auto range = m_lib.ok(
        "epg_range", { { "tvgIds", { "b", "a" } }, { "from", m_now - 4 * HOUR }, { "to", m_now } });
    ASSERT_EQ(range.size(), 2u);
    EXPECT_EQ(range[0]["title"], "News"); // by tvg id within the chunk
    EXPECT_EQ(range[1]["title"], "Old");
    EXPECT_EQ(range[0]["startTime"], m_now - HOUR);

    auto channel
        = m_lib.ok("epg_for_channel", { { "tvgId", "a" }, { "from", m_now }, { "to", m_now + 3 * HOUR } });
    ASSERT_EQ(channel.size(), 2u);
    EXPECT_EQ(channel[1]["title"], "Film");

    EXPECT_EQ(m_lib.call("epg_coverage", { { "playlistId", 1 } }).json_text, // keys in their order
        R"({"channels":2,"withGuide":1,"fillGaps":false})");
}

TEST_F(GuideQueryCommands, RejectArgumentsBeforeAnyWork)
{
    EXPECT_EQ(m_lib.fails("epg_range", { { "tvgIds", { "a" } }, { "from", 0 } }),
        "invalid args `to` for command `epg_range`: command epg_range missing required key to");
    EXPECT_EQ(m_lib.fails("epg_now_next", { { "tvgIds", { "a", 5 } } }),
        "invalid args `tvgIds` for command `epg_now_next`: invalid type: integer 5, expected a string");
    EXPECT_EQ(m_lib.fails("epg_coverage", json::object()),
        "invalid args `playlistId` for command `epg_coverage`: command epg_coverage missing required key "
        "playlistId");
}

} // namespace
} // namespace vexa::guide

namespace vexa::guide {
namespace {

class GuideSourceCommands : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_lib.exec("INSERT INTO playlists (id, name, type) VALUES (1, 'One', 'M3U'), (2, 'Two', 'M3U');"
                   "INSERT INTO epg_sources (id, playlist_id, name, url, selected) VALUES "
                   "('auto_1', 1, 'Provider', 'http://g/provider.xml', 0),"
                   "('custom_1', 1, 'Custom', 'http://g/custom.xml', 0),"
                   "('shared', NULL, 'Shared', 'http://g/shared.xml', 0)");
    }
    std::vector<std::string> listed(std::int64_t playlist_id)
    {
        std::vector<std::string> out;
        for (const auto& source : m_lib.ok("epg_sources", { { "playlistId", playlist_id } }))
            out.push_back(source["id"].get<std::string>() + (source["selected"].get<bool>() ? "*" : ""));
        return out;
    }

    test::CommandLibrary m_lib;
};

TEST_F(GuideSourceCommands, AddSelectAndDelete)
{
    EXPECT_EQ(listed(1), (std::vector<std::string> { "auto_1", "custom_1", "shared" }));

    // The first source added to a playlist without a selection becomes selected.
    auto added = m_lib.ok(
        "epg_source_add", { { "playlistId", 1 }, { "name", "Mine" }, { "url", " http://g/mine.xml " } });
    const auto mine = added["id"].get<std::string>();
    EXPECT_TRUE(mine.starts_with("user_"));
    EXPECT_EQ(added["url"], " http://g/mine.xml ");
    EXPECT_EQ(added["selected"], true);
    EXPECT_EQ(added["lastSynced"], nullptr);
    auto second = m_lib.ok(
        "epg_source_add", { { "playlistId", 1 }, { "name", "More" }, { "url", "http://g/more.xml" } });
    EXPECT_EQ(second["selected"], false);
    EXPECT_NE(second["id"], mine);

    // An address already known (spaces aside, a shared one included) answers the stored source.
    EXPECT_EQ(m_lib.ok("epg_source_add",
                  { { "playlistId", 1 }, { "name", "Again" }, { "url", "http://g/mine.xml" } })["id"],
        mine);
    EXPECT_EQ(m_lib.ok("epg_source_add",
                  { { "playlistId", 1 }, { "name", "S" }, { "url", "http://g/shared.xml" } })["id"],
        "shared");

    EXPECT_EQ(m_lib.ok("epg_source_select", { { "playlistId", 1 }, { "id", "custom_1" } }), nullptr);
    EXPECT_EQ(listed(1)[1], "custom_1*");
    // Deleting the selected source selects the playlist's lowest id; others change nothing.
    EXPECT_EQ(m_lib.ok("epg_source_delete", { { "id", "custom_1" } }), nullptr);
    EXPECT_EQ(listed(1)[0], "auto_1*");
    EXPECT_EQ(m_lib.ok("epg_source_delete", { { "id", mine } }), nullptr);
    EXPECT_EQ(listed(1)[0], "auto_1*");
    EXPECT_EQ(m_lib.ok("epg_source_delete", { { "id", "no_such" } }), nullptr);
    EXPECT_EQ(listed(2), (std::vector<std::string> { "shared" }));
}

TEST_F(GuideSourceCommands, ListingRemovesDuplicateAddresses)
{
    m_lib.exec("INSERT INTO epg_sources (id, playlist_id, name, url, selected) VALUES "
               "('user_5', 1, 'Copy', ' http://g/custom.xml', 1)");
    EXPECT_EQ(listed(1), (std::vector<std::string> { "auto_1", "custom_1*", "shared" }));
    EXPECT_EQ(m_lib.query_int("SELECT COUNT(*) FROM epg_sources WHERE id = 'user_5'"), 0);
}

} // namespace
} // namespace vexa::guide
