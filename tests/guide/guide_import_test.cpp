#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "commands/event_sink.h"
#include "data/prefs_store.h"
#include "fakes/fake_http_server.h"
#include "guide/epg_source_store.h"
#include "guide/guide_import.h"
#include "guide/programme_queries.h"
#include "guide_library.h"

namespace vexa::guide {
namespace {

using test::FakeHttpServer;
using test::FakeReply;
using Json = nlohmann::ordered_json;

// 2026-12-16 12:00 UTC, the clock of these imports.
constexpr std::int64_t NOW = 1'797'422'400'000;
constexpr std::int64_t HOUR = 3'600'000;

// An XMLTV time in UTC for Unix ms.
std::string xmltv_time(std::int64_t ms)
{
    const std::time_t seconds = ms / 1000;
    std::tm utc {};
    gmtime_r(&seconds, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%d%H%M%S +0000", &utc);
    return text;
}

// A guide with one programme per channel id, airing around NOW.
std::string guide_for(const std::vector<std::string>& ids, const std::string& title = "Show")
{
    std::string xml = "<?xml version=\"1.0\"?><tv>";
    for (const auto& id : ids)
        xml += "<programme start=\"" + xmltv_time(NOW - HOUR) + "\" stop=\"" + xmltv_time(NOW + HOUR)
            + "\" channel=\"" + id + "\"><title>" + title + "</title></programme>";
    return xml + "</tv>";
}

class GuideImport : public ::testing::Test {
protected:
    GuideImport()
    {
        m_events->add_listener([this](std::string_view name, const Json& payload) {
            if (name != "epg://state")
                return;
            std::lock_guard lock(m_mutex);
            m_states.push_back(payload);
            m_changed.notify_all();
        });
    }

    ~GuideImport() override { wait_idle(); }

    void add_source(std::string id, std::optional<std::int64_t> playlist, std::string url,
        bool selected = false, std::string name = "")
    {
        m_lib.database().writer->with_lock([&](data::Connection& db) {
            ASSERT_TRUE(upsert_epg_source(db,
                EpgSource { std::move(id), playlist, name.empty() ? "Guide" : name, std::move(url), selected,
                    std::nullopt, std::nullopt, std::nullopt }));
        });
    }

    // The import's closing states ("done" and "error"), in order.
    std::vector<Json> endings()
    {
        std::lock_guard lock(m_mutex);
        std::vector<Json> out;
        for (const auto& state : m_states) {
            if (state["status"] != "syncing")
                out.push_back(state);
        }
        return out;
    }

    Json import(std::int64_t playlist)
    {
        m_importer.run(playlist);
        auto all = endings();
        EXPECT_FALSE(all.empty());
        return all.empty() ? Json() : all.back();
    }

    void wait_idle()
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (m_lib.state()->load->guide_busy.load() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }

    std::optional<std::string> last_error(const std::string& source)
    {
        return m_lib.database().writer->with_lock(
            [&](data::Connection& db) { return get_epg_source(db, source).value().value().last_error; });
    }

    test::GuideLibrary m_lib;
    std::shared_ptr<commands::EventSink> m_events = std::make_shared<commands::EventSink>();
    std::int64_t m_now = NOW;
    GuideImporter m_importer { m_lib.state(), GuideImportServices { m_events, [this] { return m_now; } } };
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<Json> m_states;
};

TEST_F(GuideImport, DownloadsEndAsUsersExpectAndNeverLoseTheStoredGuide)
{
    const std::string guide = guide_for({ "a", "b" });
    struct Case {
        std::string name;
        FakeReply reply;
        std::string status;
        std::string message; // "done": unused; "error": the start of the message
        std::int64_t programs = 0;
    };
    FakeReply gzip_raw = FakeReply::text(test::gzip_compress(guide));
    gzip_raw.content_type = "application/gzip";
    FakeReply gzip_encoded = FakeReply::text(guide);
    gzip_encoded.gzip = true;
    FakeReply cut = FakeReply::text(guide);
    cut.cut_after = guide.size() / 2;
    FakeReply html
        = FakeReply::text("<!DOCTYPE html><html><head><meta charset=utf-8><title>Log in</title></head>"
                          "<body><p>Please log in&nbsp;again<br></p></body></html>");
    html.content_type = "text/html";
    const Case cases[] = {
        { "plain", FakeReply::text(guide), "done", "", 2 },
        { "gzip without content-encoding", gzip_raw, "done", "", 2 },
        { "gzip content-encoding", gzip_encoded, "done", "", 2 },
        { "not found", FakeReply::text("gone", 404), "error", "TV guide not found. Check the guide URL." },
        { "refused", FakeReply::text("no", 403), "error",
            "Access denied. The TV guide URL may have expired or credentials are invalid." },
        { "server error", FakeReply::text("oops", 500), "error", "Server error (500). Try again later." },
        { "body cut off", cut, "error", "XML error at byte " },
        { "an HTML page", html, "done", "", 0 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::GuideLibrary lib;
        auto events = std::make_shared<commands::EventSink>();
        std::vector<Json> states;
        events->add_listener([&](std::string_view, const Json& payload) { states.push_back(payload); });
        GuideImporter importer(lib.state(), GuideImportServices { events, [] { return NOW; } });
        const std::int64_t playlist = lib.add_playlist();
        lib.add_channel(playlist, "A", "a");
        lib.add_channel(playlist, "B", "b");
        lib.exec("INSERT INTO epg_programs (channel_tvg_id, title, start_time, end_time) VALUES ('a', 'old', "
            + std::to_string(NOW) + ", " + std::to_string(NOW + HOUR) + ")");
        FakeHttpServer server;
        server.route("/guide", c.reply);
        lib.database().writer->with_lock([&](data::Connection& db) {
            ASSERT_TRUE(upsert_epg_source(
                db, EpgSource { "auto_1", playlist, "Guide", server.url("/guide"), true, {}, {}, {} }));
        });

        importer.run(playlist);

        ASSERT_FALSE(states.empty());
        EXPECT_EQ(states.front(),
            Json::parse(R"({"status":"syncing","playlistId":1,"sourceId":"auto_1","programs":0})"));
        const Json& last = states.back();
        EXPECT_EQ(last["status"], c.status) << last.dump();
        EXPECT_EQ(last["sourceId"], "auto_1");
        if (c.status == "done") {
            EXPECT_EQ(last["programs"], c.programs);
        } else {
            EXPECT_TRUE(last["message"].get<std::string>().starts_with(c.message)) << last.dump();
        }
        const auto stored = lib.programmes();
        if (c.programs > 0) {
            ASSERT_EQ(stored.size(), 2U);
            EXPECT_EQ(stored[0].title, "Show");
        } else {
            ASSERT_EQ(stored.size(), 1U);
            EXPECT_EQ(stored[0].title, "old");
        }
        ASSERT_EQ(server.requests_for("/guide").size(), 1U);
        EXPECT_EQ(
            server.requests_for("/guide")[0].header("Accept-Encoding"), std::optional<std::string>("gzip"));
    }
}

TEST_F(GuideImport, LocalFilesBrokenOrMissingEndWithTheirErrorAndKeepTheGuide)
{
    const auto folder = m_lib.folder() / "My Guides";
    std::filesystem::create_directories(folder);
    test::write_file(folder / "empty.xml", "");
    test::write_file(folder / "noise.bin", std::string("\x89\x01\x02\xff\xfe<\x00\x13&\x7f", 10));
    test::write_file(folder / "cut.xml.gz", test::gzip_compress(guide_for({ "a" })).substr(0, 40));
    test::write_file(folder / "good.xml", guide_for({ "a" }, "From a file"));
    struct Case {
        std::string url;
        std::string message; // empty: done
    };
    const std::string base = "file://" + (m_lib.folder() / "My%20Guides").string() + "/";
    const Case cases[] = {
        { base + "empty.xml", "XML error at byte 0: " },
        { base + "noise.bin", "XML error at byte 0: " },
        { base + "cut.xml.gz", "XML error at byte " },
        { base + "missing.xml", "Cannot open file: No such file or directory" },
        { (m_lib.folder() / "My Guides").string(), "Cannot open file: not a regular file" },
        { base + "good.xml", "" },
    };
    const std::int64_t playlist = m_lib.add_playlist();
    m_lib.add_channel(playlist, "A", "a");
    m_lib.exec("INSERT INTO epg_programs (channel_tvg_id, title, start_time, end_time) VALUES ('a', 'old', "
        + std::to_string(NOW) + ", " + std::to_string(NOW + 1) + ")");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        add_source("custom_1", playlist, c.url, true);
        const Json last = import(playlist);
        const auto stored = m_lib.programmes();
        ASSERT_EQ(stored.size(), 1U);
        if (c.message.empty()) {
            EXPECT_EQ(last["status"], "done");
            EXPECT_EQ(stored[0].title, "From a file");
            EXPECT_EQ(last_error("custom_1"), std::nullopt);
        } else {
            EXPECT_EQ(last["status"], "error");
            EXPECT_TRUE(last["message"].get<std::string>().starts_with(c.message)) << last.dump();
            EXPECT_EQ(stored[0].title, "old");
            EXPECT_EQ(last_error("custom_1"), last["message"].get<std::string>());
        }
    }
}

TEST_F(GuideImport, CredentialsInAnAddressNeverReachTheMessage)
{
    const std::int64_t playlist = m_lib.add_playlist();
    m_lib.add_channel(playlist, "A", "a");
    const std::string url = "http://user:s3cretpw@127.0.0.1:" + std::to_string(test::closed_port())
        + "/xmltv.php?username=user&password=hunter2";
    add_source("auto_1", playlist, url, true);
    const Json last = import(playlist);
    ASSERT_EQ(last["status"], "error");
    const std::string message = last["message"];
    EXPECT_EQ(message.find("s3cretpw"), std::string::npos) << message;
    EXPECT_EQ(message.find("hunter2"), std::string::npos) << message;
}

TEST_F(GuideImport, WithoutSourcesTheImportSaysSo)
{
    const Json last = import(m_lib.add_playlist());
    EXPECT_EQ(last,
        Json::parse(
            R"({"status":"error","playlistId":1,"sourceId":"","message":"This playlist has no TV guide source."})"));
}

TEST_F(GuideImport, PlansTheOwnSelectedSourceFirstAndEachAddressOnce)
{
    const std::int64_t playlist = m_lib.add_playlist();
    add_source("auto_1", playlist, "http://h/a.xml");
    add_source("custom_1", playlist, "http://h/c.xml", true);
    add_source("user_5", playlist, "  http://h/a.xml ");
    add_source("shared", std::nullopt, "http://h/s.xml", true);
    const auto plan = epg_plan(*m_lib.database().writer, playlist);
    std::vector<std::string> ids;
    for (const auto& source : plan.sources)
        ids.push_back(source.id);
    EXPECT_EQ(ids, (std::vector<std::string> { "custom_1", "auto_1", "shared" }));

    // A selected shared source is no default: the first by id is.
    const std::int64_t other = m_lib.add_playlist();
    add_source("auto_2", other, "http://h/2.xml");
    const auto shared_plan = epg_plan(*m_lib.database().writer, other);
    ASSERT_FALSE(shared_plan.sources.empty());
    EXPECT_EQ(shared_plan.sources.front().id, "auto_2");
}

TEST_F(GuideImport, LaterSourcesServeOnlyWhenTheDefaultGaveNothingOrToFillGaps)
{
    FakeHttpServer server;
    server.route("/first", FakeReply::text(guide_for({ "a" }, "First")));
    server.route("/second", FakeReply::text(guide_for({ "a", "b" }, "Second")));
    server.route("/missing", FakeReply::text("no", 404));
    const std::int64_t playlist = m_lib.add_playlist();
    m_lib.add_channel(playlist, "A", "a");
    m_lib.add_channel(playlist, "B", "b");

    // Fill gaps off, the default stores programmes: the second is never asked.
    add_source("auto_1", playlist, server.url("/first"), true);
    add_source("custom_1", playlist, server.url("/second"));
    Json last = import(playlist);
    EXPECT_EQ(last["programs"], 1);
    EXPECT_TRUE(server.requests_for("/second").empty());

    // Fill gaps on: the second gives only the channel the first left without a guide.
    m_lib.database().writer->with_lock([&](data::Connection& db) {
        ASSERT_TRUE(data::playlist_pref_set(db, playlist, "epg_fill_gaps", "true"));
    });
    last = import(playlist);
    EXPECT_EQ(last, Json::parse(R"({"status":"done","playlistId":1,"sourceId":"auto_1","programs":2})"));
    const auto stored = m_lib.programmes();
    ASSERT_EQ(stored.size(), 2U);
    EXPECT_EQ(stored[0].title, "First");
    EXPECT_EQ(stored[1].title, "Second");
    EXPECT_EQ(m_lib.query_int("SELECT channels FROM epg_sources WHERE id = 'custom_1'"), 1);

    // When the first covers every channel, the second is recorded with 0 and not downloaded.
    server.route("/first", FakeReply::text(guide_for({ "a", "b" }, "First")));
    const std::size_t asked = server.requests_for("/second").size();
    last = import(playlist);
    EXPECT_EQ(server.requests_for("/second").size(), asked);
    EXPECT_EQ(m_lib.query_int("SELECT channels FROM epg_sources WHERE id = 'custom_1'"), 0);
    EXPECT_EQ(m_lib.query_int("SELECT COUNT(*) FROM epg_sources WHERE last_synced IS NOT NULL"), 2);

    // Fill gaps off and a failing default: the next is tried; all failing joins the messages.
    m_lib.database().writer->with_lock([&](data::Connection& db) {
        ASSERT_TRUE(data::playlist_pref_set(db, playlist, "epg_fill_gaps", "false"));
    });
    add_source("auto_1", playlist, server.url("/missing"), true, "Provider");
    add_source("custom_1", playlist, server.url("/missing?again"), false, "Mine");
    last = import(playlist);
    EXPECT_EQ(last["message"],
        "Provider: TV guide not found. Check the guide URL. \u00b7 Mine: TV guide not found. Check the guide "
        "URL.");
    EXPECT_EQ(m_lib.programmes().size(), 2U);
    EXPECT_EQ(m_lib.query_int("SELECT channels FROM epg_sources WHERE id = 'auto_1'"), 2); // count kept
}

TEST_F(GuideImport, PurgesWhatEndedMoreThan14DaysAgoEvenWhenEverySourceFails)
{
    const std::int64_t playlist = m_lib.add_playlist();
    m_lib.add_channel(playlist, "A", "a");
    add_source("auto_1", playlist, "file:///nonexistent/guide.xml", true);
    const std::int64_t edge = NOW - GUIDE_KEEP_MS;
    m_lib.exec("INSERT INTO epg_programs (channel_tvg_id, title, start_time, end_time) VALUES "
               "('z', 'kept', 0, "
        + std::to_string(edge) + "), ('z', 'purged', 1, " + std::to_string(edge - 1) + ")");
    EXPECT_EQ(import(playlist)["status"], "error");
    const auto stored = m_lib.programmes();
    ASSERT_EQ(stored.size(), 1U);
    EXPECT_EQ(stored[0].title, "kept");
}

class BlockedGuide {
public:
    explicit BlockedGuide(FakeHttpServer& server)
    {
        server.route("/slow", [this](const test::FakeRequest&) {
            m_released.wait();
            return FakeReply::text(guide_for({ "a" }));
        });
    }
    void release() { m_release.set_value(); }

private:
    std::promise<void> m_release;
    std::shared_future<void> m_released = m_release.get_future().share();
};

TEST_F(GuideImport, RequestsDuringAnImportQueueAndRepeatsInARowCollapse)
{
    struct Case {
        std::vector<int> requests; // indexes into the playlists
        std::vector<int> imported; // after the running one
    };
    const Case cases[] = { { { 1, 1, 1 }, { 1 } }, { { 1, 2, 1 }, { 1, 2, 1 } } };
    for (const auto& c : cases) {
        test::GuideLibrary lib;
        auto events = std::make_shared<commands::EventSink>();
        std::mutex mutex;
        std::vector<std::int64_t> ended;
        events->add_listener([&](std::string_view, const Json& payload) {
            if (payload["status"] == "syncing")
                return;
            std::lock_guard lock(mutex);
            ended.push_back(payload["playlistId"].get<std::int64_t>());
        });
        FakeHttpServer server;
        BlockedGuide blocked(server);
        std::vector<std::int64_t> playlists;
        for (int i = 0; i < 3; ++i) {
            playlists.push_back(lib.add_playlist());
            lib.add_channel(playlists.back(), "A", "a");
            lib.database().writer->with_lock([&](data::Connection& db) {
                ASSERT_TRUE(upsert_epg_source(db,
                    EpgSource { "auto_" + std::to_string(playlists.back()), playlists.back(), "Guide",
                        i == 0 ? server.url("/slow") : server.url("/slow?" + std::to_string(i)), true, {}, {},
                        {} }));
            });
        }
        {
            GuideImporter importer(lib.state(), GuideImportServices { events, [] { return NOW; } });
            importer.spawn(playlists[0]);
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            while (server.requests_for("/slow").empty() && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            ASSERT_EQ(server.requests_for("/slow").size(), 1U);
            // Each call returns at once: the running import serves them.
            for (const int index : c.requests)
                importer.run(playlists[static_cast<std::size_t>(index)]);
            blocked.release();
            while (lib.state()->load->guide_busy.load() && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        std::vector<std::int64_t> expected = { playlists[0] };
        for (const int index : c.imported)
            expected.push_back(playlists[static_cast<std::size_t>(index)]);
        std::lock_guard lock(mutex);
        EXPECT_EQ(ended, expected);
    }
}

TEST_F(GuideImport, ALargeRealGuideAnswersNowNextAndRanges)
{
    // The Roku guide of August 2026 (channels between programmes, repeated slots, ratings
    // without values), imported on a clock of its own days so that nothing is purged.
    m_now = 1'787'443'200'000; // 2026-08-23 00:00 UTC
    const std::int64_t playlist = m_lib.add_playlist();
    add_source("custom_1", playlist,
        "file://" + test::testdata("xmltv/large/roku-all-2026-08.xml.gz").string(), true);
    const std::string abc = "483af83e821059b8b3f0825ae2d43e31";
    m_lib.add_channel(playlist, "ABC News", abc);
    // No tvg id: the guide channel's display name gives it one.
    const std::int64_t by_name = m_lib.add_channel(playlist, "ABC NEWS LIVE", std::nullopt);

    const Json last = import(playlist);
    ASSERT_EQ(last["status"], "done") << last.dump();
    EXPECT_EQ(m_lib.query_int("SELECT COUNT(*) FROM channels WHERE id = " + std::to_string(by_name)
                  + " AND tvg_id = '" + abc + "'"),
        1);
    EXPECT_EQ(last["programs"], m_lib.query_int("SELECT COUNT(*) FROM epg_programs"));
    EXPECT_GT(last["programs"].get<std::int64_t>(), 50);

    auto read = data::open_read_connection(*m_lib.state()).value();
    const std::int64_t at = 1'787'415'300'000; // 2026-08-22 16:15 UTC
    const std::vector<std::string> ids = { abc };
    const auto now_next = query_now_next(read, ids, at).value();
    ASSERT_EQ(now_next.size(), 1U);
    ASSERT_TRUE(now_next[0].second.now && now_next[0].second.next);
    EXPECT_EQ(now_next[0].second.now->title, "ABC News Live Weekends");
    EXPECT_EQ(now_next[0].second.now->description,
        std::optional<std::string>("Breaking news coverage and live video."));
    EXPECT_EQ(now_next[0].second.next->title, "The Weekend View");
    const auto range = query_channel_programmes(read, abc, at - 15 * 60'000, at + 45 * 60'000).value();
    ASSERT_EQ(range.size(), 2U);
    EXPECT_EQ(range[1].title, "The Weekend View");
}

} // namespace
} // namespace vexa::guide
