// A playlist load as a developer runs it from a shell: vexa-dev invoke playlist_add, sync_start
// and channels_count against a library in the test's XDG folders, the playlist served from a
// loopback server or read from a local file, the events read from the tool's error output.
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "fakes/fake_http_server.h"
#include "fakes/vexa_dev_run.h"
#include "test_support.h"

namespace vexa::test {
namespace {

using Json = nlohmann::ordered_json;

// The payloads of the "event sync://state" lines, in order.
std::vector<Json> sync_states(const std::string& err)
{
    std::vector<Json> states;
    std::istringstream lines(err);
    const std::string prefix = "event sync://state ";
    for (std::string line; std::getline(lines, line);)
        if (line.starts_with(prefix))
            states.push_back(Json::parse(line.substr(prefix.size())));
    return states;
}

TEST(SyncThroughVexaDev, LoadsTheRealPlaylistFromLoopbackHttpAndFromAFile)
{
    ScopedXdg xdg;
    TempDir scratch;
    FakeHttpServer server;
    const auto playlist_file = testdata("m3u/iptv-org-index-2021-06.m3u");
    server.route("/index.m3u", FakeReply::text(read_file(playlist_file)));
    // A local file goes into the playlists folder first, as the page adds one.
    const nlohmann::json copy
        = invoke_ok(scratch, "playlist_import_file", { { "path", playlist_file.string() } });
    ASSERT_TRUE(copy.is_string());

    for (const std::string& url : { server.url("/index.m3u"), copy.get<std::string>() }) {
        SCOPED_TRACE(url);
        const nlohmann::json id = invoke_ok(scratch, "playlist_add",
            { { "playlist", { { "name", "iptv-org" }, { "type", "M3U" }, { "url", url } } } });
        ASSERT_TRUE(id.is_number_integer());
        const ToolRun run
            = run_vexa_dev(scratch, { "invoke", "sync_start", Json({ { "playlistId", id } }).dump() });
        ASSERT_EQ(run.exit_code, 0) << run.err;
        EXPECT_EQ(run.out, "true\n");

        const std::vector<Json> states = sync_states(run.err);
        ASSERT_GE(states.size(), 7u) << run.err;
        // Download, then parse, then save, each begun and finished in turn.
        std::vector<std::string> begun;
        for (const auto& state : states) {
            if (state["status"] != "syncing")
                continue;
            EXPECT_EQ(state["playlistId"], id);
            for (const auto& phase : state["running"]) {
                if (begun.empty() || begun.back() != phase.get<std::string>())
                    begun.push_back(phase);
            }
        }
        EXPECT_EQ(begun, (std::vector<std::string> { "download", "parse", "save" }));
        EXPECT_EQ(states.front()["phase"], "Downloading playlist...");
        EXPECT_EQ(states.back().dump(),
            Json({ { "status", "done" }, { "playlistId", id }, { "live", 10525 }, { "vod", 0 },
                     { "series", 0 }, { "guide", false } })
                .dump());
        EXPECT_EQ(invoke_ok(scratch, "channels_count", { { "playlistId", id } }), 10525);
    }
}

} // namespace
} // namespace vexa::test
