// Hostile answers of outside services, met by the whole core in a child process (vexa-dev
// invoke), so that a crash, a death without a report or a memory peak shows in that process
// alone: its exit, its signal and its largest resident memory.
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "data/app_error.h"
#include "data/connection.h"
#include "data/library_database.h"
#include "fakes/fake_http_server.h"
#include "fakes/fake_xtream_server.h"
#include "fakes/vexa_dev_run.h"
#include "test_support.h"

namespace vexa::test {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// Every oversized answer must be refused well within this (the tool itself takes tens of MB).
constexpr std::int64_t MAX_PEAK_BYTES = 100ll << 20;

class HostileAnswers : public ::testing::Test {
protected:
    ToolRun invoke(const std::string& name, const json& args)
    {
        auto run = run_vexa_dev(m_out, { "invoke", name, args.dump() }, 300s);
        EXPECT_FALSE(run.timed_out) << name;
        EXPECT_EQ(run.signal, 0) << name << ": " << run.err.substr(0, 2000);
        EXPECT_NE(run.exit_code, -1) << name;
        return run;
    }

    void settings(const json& values)
    {
        for (const auto& [key, value] : values.items())
            ASSERT_EQ(invoke("settings_set", { { "key", key }, { "value", value } }).exit_code, 0);
    }

    void sql(const std::string& statements)
    {
        auto db = data::open_writer_connection((m_xdg.data_dir() / "vexa.db").string());
        ASSERT_TRUE(db);
        const auto done = db->execute_batch(statements);
        ASSERT_TRUE(done) << data::app_error_text(done.error());
    }

    std::int64_t add_playlist(const FakeXtreamServer& panel)
    {
        const json playlist = { { "name", "Panel" }, { "type", "XTREAM" }, { "xtreamServer", panel.origin() },
            { "xtreamUsername", panel.username }, { "xtreamPassword", panel.password } };
        const auto run = invoke("playlist_add", { { "playlist", playlist } });
        EXPECT_EQ(run.exit_code, 0) << run.err;
        return json::parse(run.out, nullptr, false).get<std::int64_t>();
    }

    // No crash report was left: nothing died on any thread.
    void expect_no_crash_report()
    {
        const auto logs = m_xdg.log_dir();
        if (!std::filesystem::exists(logs))
            return;
        for (const auto& entry : std::filesystem::directory_iterator(logs))
            EXPECT_FALSE(entry.path().filename().string().starts_with("crash-")) << entry.path();
    }

    // The child's peak, kept in the test's record (--gtest_output) and checked against the bound.
    void expect_flat(const ToolRun& run, const std::string& what)
    {
        RecordProperty("peak_bytes_" + what, std::to_string(run.peak_resident_bytes));
        EXPECT_GT(run.peak_resident_bytes, 0) << what;
        EXPECT_LT(run.peak_resident_bytes, MAX_PEAK_BYTES) << what;
    }

    ScopedXdg m_xdg;
    TempDir m_out;
};

TEST_F(HostileAnswers, DeepNestingThroughEveryMetadataCommandAndTheEnrichment)
{
    // Nested a million deep: walking it recursively overflows any thread's stack.
    const std::size_t depth = 1'000'000;
    const std::string nested = R"({"results":)" + std::string(depth, '[') + std::string(depth, ']') + "}";
    FakeHttpServer service;
    service.fallback([&](const FakeRequest&) { return FakeReply::json(nested); });
    settings({ { "tmdb_api_origin", service.origin() }, { "tmdb_image_origin", service.origin() },
        { "cinemeta_origin", service.origin() }, { "default_tmdb_token", "built-in-token" } });
    // Ids well away from the demo playlist's rows.
    sql("INSERT INTO playlists (id, name, type) VALUES (901, 'One', 'M3U');"
        "INSERT INTO vod (id, playlist_id, stream_id, name, stream_url) VALUES "
        "(901, 901, 's1', 'Film (2010)', 'u'), (902, 901, 's2', 'Other Film', 'u');"
        "INSERT INTO series (id, playlist_id, series_id, name) VALUES (901, 901, 's1', 'Show');");

    for (const json config : { json { { "tmdb", true }, { "language", "en" } },
             json { { "cinemeta", true }, { "language", "en" } } }) {
        SCOPED_TRACE(config.dump());
        struct Case {
            std::string name;
            json args;
        };
        const Case cases[] = {
            { "meta_search", { { "config", config }, { "kind", "movie" }, { "query", "Film" } } },
            { "meta_genres", { { "config", config }, { "kind", "movie" } } },
            { "meta_trending",
                { { "config", config }, { "kind", "movie" }, { "playlistId", 901 },
                    { "hidden", json::array() } } },
            { "meta_home",
                { { "config", config }, { "playlistId", 901 }, { "hiddenVod", json::array() },
                    { "hiddenSeries", json::array() } } },
            { "meta_details", { { "config", config }, { "kind", "movie" }, { "id", 901 } } },
            { "meta_details", { { "config", config }, { "kind", "series" }, { "id", 901 } } },
            { "meta_episodes", { { "config", config }, { "id", 901 }, { "season", 1 } } },
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            const auto run = invoke(c.name, c.args);
            // An answer or a rejection, never a death.
            EXPECT_TRUE(run.exit_code == 0 || run.exit_code == 1) << run.err.substr(0, 2000);
        }
        // The enrichment workers meet the same answers; the tool waits until they are done.
        const auto run = invoke("meta_enrich",
            { { "config", config }, { "kind", "movie" }, { "ids", { 901, 902 } }, { "visible", true },
                { "replace", false } });
        EXPECT_EQ(run.exit_code, 0) << run.err.substr(0, 2000);
        EXPECT_NE(run.err.find("event meta://items"), std::string::npos) << run.err.substr(0, 2000);
    }
    EXPECT_FALSE(service.requests().empty());
    expect_no_crash_report();
}

// 1 GiB of zeros in about 1 MB of gzip: each Xtream answer read whole must stop at its cap.
FakeReply inflating_bomb()
{
    static const std::string body = compressed_zeros(1ull << 30, "gzip");
    FakeReply reply = FakeReply::json(body);
    reply.headers.emplace_back("Content-Encoding", "gzip");
    return reply;
}

TEST_F(HostileAnswers, OversizedXtreamAnswersAreRefusedInFlatMemory)
{
    FakeXtreamServer panel;
    const std::int64_t playlist = add_playlist(panel);
    sql(fmt::format(
        "INSERT INTO vod (id, playlist_id, stream_id, name, stream_url) VALUES (901, {0}, '7', 'Film', 'u');"
        "INSERT INTO series (id, playlist_id, series_id, name) VALUES (901, {0}, '8', 'Show');"
        "INSERT INTO channels (id, playlist_id, stream_id, name, stream_url, catchup) VALUES "
        "(901, {0}, '9', 'News', 'u', 'xc');",
        playlist));
    const std::string too_large = "The server's answer is larger than 16 MB and cannot be read.";

    // The login.
    panel.answer("", inflating_bomb());
    auto run = invoke("xtream_test",
        { { "server", panel.origin() }, { "username", panel.username }, { "password", panel.password } });
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.err, "The server's answer is larger than 1 MB and cannot be read.\n");
    expect_flat(run, "xtream_test");
    panel.clear_answers();

    // Movie details: the page gets no details, as for any provider failure.
    panel.answer("get_vod_info", inflating_bomb());
    run = invoke("vod_info", { { "id", 901 } });
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.out, "null\n");
    expect_flat(run, "vod_info");

    // Series details: the episodes' failure is said.
    panel.answer("get_series_info", inflating_bomb());
    run = invoke("series_detail", { { "id", 901 }, { "refresh", true } });
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(json::parse(run.out, nullptr, false)["episodesError"], too_large);
    expect_flat(run, "series_detail");

    // The programme listing of catch-up.
    panel.answer("get_simple_data_table", inflating_bomb());
    run = invoke("catchup_list", { { "channelId", 901 } });
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.err, too_large + "\n");
    expect_flat(run, "catchup_list");

    // The categories of a load: the load fails with the same text.
    panel.answer("get_live_categories", inflating_bomb());
    run = invoke("sync_start", { { "playlistId", playlist } });
    EXPECT_EQ(run.exit_code, 0) << run.err.substr(0, 2000);
    EXPECT_NE(run.err.find(too_large), std::string::npos) << run.err.substr(0, 2000);
    expect_flat(run, "sync_start");
    expect_no_crash_report();
}

TEST_F(HostileAnswers, AHugeAccountStatusIsCutInTheLoadsMessage)
{
    FakeXtreamServer panel;
    panel.user_info_changes = { { "status", std::string(900'000, 'Q') } };
    const std::int64_t playlist = add_playlist(panel);
    const auto run = invoke("sync_start", { { "playlistId", playlist } });
    EXPECT_EQ(run.exit_code, 0) << run.err.substr(0, 2000);
    // Every event line stays small; the refusal quotes the status's head only.
    std::size_t longest = 0;
    std::size_t from = 0;
    while (from < run.err.size()) {
        const auto end = std::min(run.err.find('\n', from), run.err.size());
        longest = std::max(longest, end - from);
        from = end + 1;
    }
    EXPECT_LT(longest, 2000u);
    EXPECT_NE(run.err.find("Playlist account status: " + std::string(37, 'q') + "..."), std::string::npos)
        << run.err.substr(0, 2000);
}

} // namespace
} // namespace vexa::test
