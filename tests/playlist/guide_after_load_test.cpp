/*
 * Runs playlist loads and guide imports from end to end against a local fake HTTP server and a
 * test library. A playlist names its guide in the header, the load reports that a guide follows,
 * and the import then tells its progress through separate states. The tests wait for that work to
 * settle before they compare the states and the stored programmes.
 */
#include <string>

#include <gtest/gtest.h>

#include "fakes/fake_http_server.h"
#include "load_fixture.h"

namespace vexa {
namespace {

using Json = nlohmann::ordered_json;
using test::FakeHttpServer;
using test::FakeReply;

// A programme that airs now for each channel id.
std::string guide_airing_now(const std::vector<std::string>& ids)
{
    // Each programme runs from an hour before to an hour after this moment, so it is still on air
    // when the guide is queried later.
    const std::int64_t now_s = std::chrono::duration_cast<std::chrono::seconds>(
        std::chrono::system_clock::now().time_since_epoch())
                                   .count();
    const auto xmltv = [](std::int64_t seconds) {
        const std::time_t t = seconds;
        std::tm utc {};
        // Breaks the time down in UTC, which the fixed "+0000" in the format relies on.
        gmtime_r(&t, &utc);
        char text[32];
        std::strftime(text, sizeof text, "%Y%m%d%H%M%S +0000", &utc);
        return std::string(text);
    };
    std::string xml = "<tv>";
    for (const auto& id : ids)
        xml += "<programme channel=\"" + id + "\" start=\"" + xmltv(now_s - 3600) + "\" stop=\""
            + xmltv(now_s + 3600) + "\"><title>On now</title></programme>";
    return xml + "</tv>";
}

class GuideAfterLoad : public ::testing::Test {
protected:
    test::LoadLibrary lib;
    FakeHttpServer server;
};

TEST_F(GuideAfterLoad, ALoadNamingAGuideImportsItOnItsOwnThread)
{
    lib.enable_guide_import();
    // The guide carries two programmes, but the playlist gives only "one.uk" as a channel id. That
    // is why the import below reports one programme and not two.
    server.route("/guide.xml", FakeReply::text(guide_airing_now({ "one.uk", "two.uk" })));
    server.route("/list.m3u",
        FakeReply::text("#EXTM3U url-tvg=\"" + server.url("/guide.xml") + "\"\n"
            + "#EXTINF:-1 tvg-id=\"one.uk\",One\nhttp://h/1\n#EXTINF:-1,Two\nhttp://h/2\n"));
    const std::int64_t id = lib.add_playlist(server.url("/list.m3u"));

    const Json done = lib.load(id);
    ASSERT_EQ(done["status"], "done") << done.dump();
    // Tells that a guide import follows; its outcome is not part of this answer.
    EXPECT_EQ(done["guide"], true);

    const auto states = lib.guide_states();
    ASSERT_FALSE(states.empty());
    EXPECT_EQ(states.back(),
        Json::parse(R"({"status":"done","playlistId":)" + std::to_string(id) + R"(,"sourceId":"auto_)"
            + std::to_string(id) + R"(","programs":1})"));
    EXPECT_EQ(lib.query_int("SELECT COUNT(*) FROM epg_programs WHERE channel_tvg_id = 'one.uk'"), 1);
    EXPECT_EQ(server.requests_for("/guide.xml").size(), 1U);

    // The page's guide command answers from what the import stored.
    const auto now_next = lib.call("epg_now_next", { { "tvgIds", { "one.uk" } } });
    ASSERT_TRUE(now_next.ok) << now_next.text();
    EXPECT_EQ(now_next.value()["one.uk"]["now"]["title"], "On now");
}

TEST_F(GuideAfterLoad, EpgImportAnswersAtOnceAndReportsThroughEvents)
{
    lib.enable_guide_import();
    // No playlist has been added, so there is no guide source to find. The command still succeeds
    // with null, and the failure appears as a state.
    const auto answer = lib.call("epg_import", { { "playlistId", 4242 } });
    ASSERT_TRUE(answer.ok) << answer.text();
    EXPECT_EQ(answer.json_text, "null");
    // The import works on after the answer, so the states may be read only once it is idle.
    lib.wait_idle();
    const auto states = lib.guide_states();
    ASSERT_EQ(states.size(), 1U);
    EXPECT_EQ(states[0]["status"], "error");
    EXPECT_EQ(states[0]["message"], "This playlist has no TV guide source.");
}

} // namespace
} // namespace vexa
