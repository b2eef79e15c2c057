// Real playback through libmpv on the headless platform: short clips made by ffmpeg, audio
// to the null output, frames drawn by the software renderer.
#include <algorithm>
#include <array>
#include <atomic>
#include <future>
#include <memory>
#include <set>
#include <span>
#include <thread>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "diagnostics/known_secrets.h"
#include "diagnostics/log.h"
#include "fakes/fake_http_server.h"
#include "fakes/silent_server.h"
#include "player/load_gate.h"
#include "player/mpv_handle.h"
#include "player/player_create.h"
#include "player/player_files.h"
#include "player/player_load.h"
#include "player/player_registry.h"
#include "player/player_view.h"
#include "player/recording_tap.h"
#include "player_fixtures.h"
#include "test_support.h"
#include "util/ascii_case.h"
#include "util/expected.h"
#include "util/folders.h"

namespace vexa::player {
namespace {

using namespace std::chrono_literals;
using test::process_events;

// An address that libmpv fails to open, and the message it logs for it, redacted.
struct FailedLoad {
    std::string address, text;
};

class Playback : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_media = new test::TempDir();
        s_red = test::make_clip("red.mkv", "red");
        // A file that is there but holds no media: libmpv opens it and fails.
        s_broken = s_media->path() / "broken.mkv";
        test::write_file(s_broken, "not a video");
    }
    static void TearDownTestSuite()
    {
        delete s_media;
        s_media = nullptr;
    }

    void TearDown() override
    {
        // Every player of the test is stopped and its handle destroyed before the next starts.
        auto players = registry->take_all();
        for (const auto& player : players) {
            registry->insert(player);
            (void)player_destroy(*registry, player->id);
        }
        for (const auto& player : m_created)
            EXPECT_TRUE(test::wait_until_stopped(*player));
    }

    std::uint32_t create(Bounds bounds = { 0, 0, 640, 360 })
    {
        auto id = create_player(*registry, process_events().sink(), "main", bounds);
        if (!id)
            throw std::runtime_error(id.error().text());
        m_created.push_back(*registry->get_player(*id));
        return *id;
    }

    std::shared_ptr<Player> player(std::uint32_t id) { return *registry->get_player(id); }

    // Loads each address, which fails at once (nothing listens on the discard port of loopback),
    // and checks that libmpv's message reaches the page's log event and vexa.log as its text, and
    // that no event of the load, its stream's names included, nor the log file holds a secret.
    void expect_failed_loads_logged_redacted(
        std::span<const FailedLoad> loads, std::span<const std::string_view> secrets)
    {
        test::ScopedXdg xdg;
        test::ScopedEnv log_to_file("VEXA_LOG_STDERR", std::nullopt);
        diagnostics::reinit_logging_for_testing();
        auto id = create();
        for (const auto& load : loads) {
            SCOPED_TRACE(load.address);
            ASSERT_TRUE(player_load(*registry, id, load.address, {}).has_value());
            EXPECT_TRUE(process_events().wait_for(id, "log", test::EVENT_CEILING, [&](const auto& event) {
                return event["prefix"] == "stream" && event["text"] == load.text;
            }));
            ASSERT_TRUE(process_events().wait_for(id, "end-file", test::EVENT_CEILING,
                [&](const auto& event) { return event["reason"] == "error"; }));
            for (const auto& event : process_events().of(id))
                for (std::string_view secret : secrets)
                    EXPECT_EQ(event.dump().find(secret), std::string::npos) << event.dump();
            // The next load waits for an end-file of its own.
            process_events().mark();
            EXPECT_NE(test::read_file(xdg.log_dir() / "vexa.log")
                          .find(fmt::format("mpv[{}] [stream] error: {}\n", id, load.text)),
                std::string::npos);
        }
        const std::string log = test::read_file(xdg.log_dir() / "vexa.log");
        for (std::string_view secret : secrets)
            EXPECT_EQ(log.find(secret), std::string::npos) << log;
        diagnostics::reinit_logging_for_testing();
    }

    static inline test::TempDir* s_media = nullptr;
    static inline std::filesystem::path s_red;
    static inline std::filesystem::path s_broken;
    std::shared_ptr<PlayerRegistry> registry = test::headless_registry();
    std::vector<std::shared_ptr<Player>> m_created;
};

TEST_F(Playback, PlaysALocalFileAndDrawsItsFrames)
{
    auto id = create();
    EXPECT_EQ(test::libmpv_script_threads(), std::vector<std::string> {});
    ASSERT_TRUE(player_load(*registry, id, s_red.string(), {}).has_value());
    auto& events = process_events();
    EXPECT_TRUE(events.wait_for(id, "file-loaded"));
    EXPECT_TRUE(events.wait_for(id, "playback-restart"));
    EXPECT_TRUE(events.wait_for(id, "property-change", 20s,
        [](const auto& event) { return event["name"] == "pause" && event["value"] == false; }));

    auto host = test::headless_host(*player(id));
    ASSERT_TRUE(host->wait_for_frames(1, test::deadline_in(20s)));
    auto centre = host->probe(0.5, 0.5);
    ASSERT_TRUE(centre.has_value());
    EXPECT_GT((*centre)[0], 200);
    EXPECT_LT((*centre)[1], 60);
    EXPECT_LT((*centre)[2], 60);

    EXPECT_EQ(*player_get_property(*registry, id, "pause"), false);
    EXPECT_EQ(player_info(*registry)["players"], nlohmann::ordered_json::array({ id }));
    EXPECT_EQ(player_current_url(*player(id)), s_red.string());
}

// Another stream shows the players' background, not the last picture of the one before,
// until its own first frame; the same address loaded again, as a reconnect does, keeps it.
TEST_F(Playback, AnotherStreamShowsTheBackgroundUntilItsFirstFrame)
{
    // Long enough to be still playing when frames are counted after a restart.
    auto red = test::make_clip("red-10s.mkv", "red", 10.0);
    auto blue = test::make_clip("blue-10s.mkv", "blue", 10.0);
    auto id = create();
    auto host = test::headless_host(*player(id));
    auto& events = process_events();
    auto colour_after_restart = [&](const std::string& url) {
        const auto restarts = events.count(id, "playback-restart");
        EXPECT_TRUE(player_load(*registry, id, url, {}).has_value());
        EXPECT_TRUE(events.wait_for_count(id, "playback-restart", restarts + 1, test::EVENT_CEILING));
        // A frame drawn after the restart shows the new stream.
        const auto drawn = host->frames_drawn();
        EXPECT_TRUE(host->wait_for_frames(drawn + 2, test::deadline_in(20s)));
        return host->probe(0.5, 0.5).value_or(std::array<std::uint8_t, 3> {});
    };
    const std::array<std::uint8_t, 3> background { 11, 12, 16 };
    auto is_red = [](auto pixel) { return pixel[0] > 200 && pixel[1] < 60 && pixel[2] < 60; };
    auto is_blue = [](auto pixel) { return pixel[0] < 60 && pixel[1] < 60 && pixel[2] > 200; };

    EXPECT_TRUE(is_red(colour_after_restart(red.string())));

    // A stream that never shows a frame: the background from the load on, also once it failed.
    const auto failures = events.count(id, "end-file");
    ASSERT_TRUE(player_load(*registry, id, s_broken.string(), {}).has_value());
    EXPECT_EQ(host->probe(0.5, 0.5), background);
    EXPECT_TRUE(events.wait_for_count(id, "end-file", failures + 1, test::EVENT_CEILING));
    EXPECT_TRUE(host->video_cleared());
    EXPECT_EQ(host->probe(0.5, 0.5), background);

    // The next stream's first frame uncovers the view.
    EXPECT_TRUE(is_blue(colour_after_restart(blue.string())));
    EXPECT_FALSE(host->video_cleared());

    // Loaded again, the same address keeps its picture while it reconnects.
    ASSERT_TRUE(player_load(*registry, id, blue.string(), {}).has_value());
    EXPECT_FALSE(host->video_cleared());
    EXPECT_TRUE(is_blue(host->probe(0.5, 0.5).value_or(std::array<std::uint8_t, 3> {})));
}

TEST_F(Playback, ReportsAFileThatCannotBeOpened)
{
    auto id = create();
    ASSERT_TRUE(player_load(*registry, id, s_broken.string(), {}).has_value());
    EXPECT_TRUE(process_events().wait_for(id, "end-file", 20s,
        [](const auto& event) { return event["reason"] == "error" && event["error"].is_string(); }));
}

// A closed port and a missing address end their load with an error at once, each asked for
// once: the page learns of the failure within moments and says so, rather than the player
// trying the address again (libavformat's reconnect options are for a connection lost while
// a stream plays, not for one that never opened).
TEST_F(Playback, AStreamThatCannotOpenEndsItsLoadWithAnErrorAtOnce)
{
    test::FakeHttpServer server; // a path without a route answers 404
    const struct {
        std::string what, address;
    } cases[] = {
        { "closed port", fmt::format("http://127.0.0.1:{}/live/closed.ts", test::closed_port()) },
        { "missing address", server.url("/live/missing.ts") },
    };
    auto id = create();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (const bool live : { true, false }) {
            SCOPED_TRACE(live ? "live" : "not live");
            process_events().mark();
            auto load = player_load(*registry, id, c.address, { .live = live });
            ASSERT_TRUE(load.has_value()) << load.error().text();
            const auto of_load
                = [&](const nlohmann::json& event) { return event.value("load", 0u) == *load; };
            ASSERT_TRUE(process_events().wait_for(id, "end-file", test::EVENT_CEILING,
                [&](const auto& event) { return of_load(event) && event["reason"] == "error"; }));
            std::vector<std::string> steps;
            for (const auto& event : process_events().of(id)) {
                const std::string type = event.value("type", "");
                if (of_load(event) && (type == "start-file" || type == "file-loaded" || type == "end-file"))
                    steps.push_back(type);
            }
            EXPECT_EQ(steps, (std::vector<std::string> { "start-file", "end-file" }));
        }
    }
    EXPECT_EQ(server.requests_for("/live/missing.ts").size(), 2u);
}

// A stream that played and then lost its connection comes back by itself: libavformat asks
// for the rest again from where the connection was cut, and playback goes on to the end with
// no error. The first connection is cut a third of the way in, while the picture plays.
TEST_F(Playback, AStreamCutWhilePlayingReconnectsAndPlaysOn)
{
    const auto clip = test::make_clip("cut.ts", "green", 3.0, "-c:v mpeg2video -c:a mp2");
    const std::string bytes = test::read_file(clip);
    std::atomic<std::uint32_t> player_id = 0;
    std::atomic<bool> played_before_reconnect = false;
    test::FakeHttpServer server;
    server.route("/live/cut.ts", [&](const test::FakeRequest& request) {
        // The stream arrives at about twice its own pace, so that it plays before the cut.
        test::FakeReply reply { .body = bytes, .content_type = "video/mp2t", .trickle_bytes = 4096 };
        reply.trickle_pause = std::chrono::milliseconds(
            std::max<std::size_t>(1, 3000 * reply.trickle_bytes / bytes.size() / 2));
        // libavformat asks for a range from the start too: the reconnect asks for one further on.
        // The cut waits until the stream plays, however long that takes on a loaded machine.
        if (request.header("range").value_or("bytes=0-").starts_with("bytes=0-")) {
            reply.cut_after = bytes.size() / 3;
            reply.before_cut = [&] {
                if (!played_before_reconnect)
                    played_before_reconnect = process_events().wait_for(player_id, "playback-restart");
            };
        }
        return reply;
    });
    auto id = create();
    player_id = id;
    ASSERT_TRUE(player_load(*registry, id, server.url("/live/cut.ts"), {}).has_value());
    ASSERT_TRUE(process_events().wait_for(id, "property-change", test::EVENT_CEILING,
        [](const auto& event) { return event["name"] == "eof-reached" && event["value"] == true; }));
    EXPECT_EQ(process_events().count(id, "end-file"), 0u);
    EXPECT_TRUE(played_before_reconnect);
}

// libmpv runs an "av://lavfi:" or "lavfi://" address as a filter graph, and the graph's
// filters write files: such a load would empty any file of the user's.
TEST_F(Playback, RefusesFilterGraphsAndLeavesTheirFilesAlone)
{
    auto id = create();
    ASSERT_TRUE(player_load(*registry, id, s_red.string(), {}).has_value());
    ASSERT_TRUE(process_events().wait_for(id, "file-loaded"));
    test::TempDir home;
    const auto target = home.path() / "bashrc";
    test::write_file(target, "export KEPT=1\n");

    for (const std::string prefix : { "av://lavfi:", "lavfi://", "AV://lavfi:" }) {
        const auto url = prefix + "sine=duration=1,ametadata=mode=print:file=" + target.string();
        SCOPED_TRACE(url);
        const auto starts = process_events().count(id, "start-file");
        auto loaded = player_load(*registry, id, url, {});
        if (loaded) {
            // Let the graph run, as it would have, before the file is looked at.
            EXPECT_TRUE(process_events().wait_for_count(id, "start-file", starts + 1));
            process_events().wait_for(id, "end-file", 10s);
        }
        EXPECT_FALSE(loaded.has_value());
        if (!loaded) {
            EXPECT_EQ(loaded.error().text(), NOT_PLAYABLE_TEXT);
        }
        EXPECT_EQ(test::read_file(target), "export KEPT=1\n");
        // The refusal ended the clip as a failed load would have.
        EXPECT_EQ(player_current_url(*player(id)), std::nullopt);
    }
}

// A refused load ends what played, as a load of an address that fails does: left playing
// behind the refusal, the old stream would go on in picture and sound under the new item,
// feed its recording and be found by the recorder as the player's stream.
TEST_F(Playback, ARefusedLoadEndsWhatPlayed)
{
    namespace fs = std::filesystem;
    const auto clip = test::make_clip("long-green.mkv", "green", 60.0);
    // A clip libmpv would play, kept where none of the player's own files are.
    const auto elsewhere = fs::path(VEXA_BINARY_DIR) / "not-test-media";
    fs::create_directories(elsewhere);
    const auto foreign = elsewhere / "green.mkv";
    fs::copy_file(clip, foreign, fs::copy_options::overwrite_existing);
    const std::string refused_urls[] = {
        "av://lavfi:color=c=blue:size=160x120:rate=10",
        foreign.string(),
        "file://" + foreign.string(),
        "edl://" + clip.string(),
    };
    test::TempDir recordings;
    auto id = create();
    auto host = test::headless_host(*player(id));
    auto& events = process_events();
    const std::array<std::uint8_t, 3> background { 11, 12, 16 };
    auto is_green = [](auto pixel) { return pixel[0] < 60 && pixel[1] > 90 && pixel[2] < 60; };
    for (const auto& url : refused_urls) {
        SCOPED_TRACE(url);
        // The clip plays: its first frame is drawn.
        const auto restarts = events.count(id, "playback-restart");
        ASSERT_TRUE(player_load(*registry, id, clip.string(), {}).has_value());
        ASSERT_TRUE(events.wait_for_count(id, "playback-restart", restarts + 1));
        ASSERT_TRUE(host->wait_for_frames(host->frames_drawn() + 2, test::deadline_in(test::EVENT_CEILING)));
        EXPECT_TRUE(is_green(host->probe(0.5, 0.5).value_or(std::array<std::uint8_t, 3> {})));
        auto tap = std::make_shared<RecordingTap>();
        tap->url = clip.string();
        tap->path = recordings.path() / "rec.ts";
        ASSERT_TRUE(attach_recording_tap(*player(id), tap));

        events.mark();
        auto refused = player_load(*registry, id, url, {});
        ASSERT_FALSE(refused.has_value());
        EXPECT_EQ(refused.error().text(), NOT_PLAYABLE_TEXT);
        // Done by the time the refusal answers: nothing is remembered, the recording ends and
        // the view shows the background.
        ASSERT_EQ(player_current_url(*player(id)), std::nullopt);
        EXPECT_EQ(find_player_for_stream(*registry, clip.string()), nullptr);
        EXPECT_TRUE(tap->detached);
        EXPECT_EQ(player(id)->tap, nullptr);
        EXPECT_TRUE(host->video_cleared());
        EXPECT_EQ(host->probe(0.5, 0.5), background);

        // libmpv stopped the clip, picture and sound, and waits idle with nothing loaded.
        EXPECT_TRUE(events.wait_for(id, "end-file", test::EVENT_CEILING,
            [](const auto& event) { return event["reason"] == "stop"; }));
        EXPECT_TRUE(events.wait_for(id, "property-change", test::EVENT_CEILING,
            [](const auto& event) { return event["name"] == "idle-active" && event["value"] == true; }));
        EXPECT_EQ(*player_get_property(*registry, id, "idle-active"), true);
        for (const auto* gone : { "path", "time-pos", "video-params", "audio-params" })
            EXPECT_FALSE(player_get_property(*registry, id, gone).has_value()) << gone;
        EXPECT_EQ(host->probe(0.5, 0.5), background);
    }
}

TEST_F(Playback, CommandsAndPropertiesFollowTheirRules)
{
    auto id = create();
    ASSERT_TRUE(player_load(*registry, id, s_red.string(), {}).has_value());
    ASSERT_TRUE(process_events().wait_for(id, "file-loaded"));

    struct Case {
        std::vector<std::string> args;
        std::string error; // empty: accepted
    };
    const Case cases[] = {
        { { "seek", "1", "absolute" }, "" },
        { { "quit" }, "player command not allowed: quit" },
        { { "loadfile", "x" }, "player command not allowed: loadfile" },
        { { "Seek", "1" }, "player command not allowed: Seek" },
        { {}, "player command not allowed: " },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        auto result = player_command(*registry, id, c.args);
        EXPECT_EQ(result ? std::string() : result.error().text(), c.error);
    }
    // An allowed command that libmpv refuses comes back with libmpv's own text, which differs
    // between its versions (and, for a missing track, with how far the file has loaded).
    const std::string missing_track[] = { "sub-remove", "99" };
    auto refused = player_command(*registry, id, missing_track);
    ASSERT_FALSE(refused.has_value());
    EXPECT_TRUE(refused.error().text().starts_with("mpv: ")) << refused.error().text();
    // A forbidden command is reported before the player is looked up.
    const std::string quit[] = { "quit" };
    EXPECT_EQ(player_command(*registry, 999, quit).error().text(), "player command not allowed: quit");
    const std::string seek[] = { "seek", "0" };
    EXPECT_EQ(player_command(*registry, 999, seek).error().text(), "no player with id 999");

    EXPECT_EQ(player_set_property(*registry, 999, "glsl-shaders", "x").error().text(),
        "player property not allowed: glsl-shaders");
    struct Value {
        nlohmann::json value;
        std::string property;
        nlohmann::json read_back;
    };
    const Value values[] = {
        { 1, "aid", 1 },
        { 55.5, "volume", 55.5 },
        { true, "mute", true },
        { "2", "speed", 2.0 },
        { nullptr, "alang", nlohmann::json::array({ "" }) },
        { nlohmann::json::array({ "en", "de" }), "slang", nlohmann::json::array({ R"(["en")", R"("de"])" }) },
    };
    for (const auto& v : values) {
        SCOPED_TRACE(v.property);
        ASSERT_TRUE(player_set_property(*registry, id, v.property, v.value).has_value());
        EXPECT_EQ(*player_get_property(*registry, id, v.property), v.read_back);
    }
    auto nul = set_property_value(player(id)->mpv, std::string("vol\0ume", 7), 1);
    EXPECT_EQ(nul.error().text(), "nul byte found in provided data at position: 3");

    const std::string stop[] = { "stop" };
    ASSERT_TRUE(player_command(*registry, id, stop).has_value());
    EXPECT_EQ(player_current_url(*player(id)), std::nullopt);
}

// A provider's titles, tags and chapter names quote its stream addresses, credentials and all:
// a property read gives them redacted, as the property's events do.
TEST_F(Playback, StreamTextsReadBackRedactedAsTheirEventsCarryThem)
{
    const auto tags = s_media->path() / "tags.txt";
    test::write_file(tags,
        ";FFMETADATA1\n"
        "title=Feed http://alice:s3cret@panel.example:8080/live/alice/s3cret/7.ts?token\\=abc\n"
        "[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=1000\n"
        "title=Now http://panel.example:8080/live/alice/s3cret/8.ts\n");
    const auto clip = test::make_clip("tagged-tracks.mkv", "blue", 2.0,
        fmt::format("-f ffmetadata -i '{}' -map 0:v -map 1:a -map_metadata 2 -map_chapters 2 "
                    "-metadata:s:a:0 'title=Dub http://alice:s3cret@panel.example/live/alice/s3cret/5.ts' "
                    "-metadata:s:a:0 language=eng -t 2",
            tags.string()));
    auto id = create();
    ASSERT_TRUE(player_load(*registry, id, clip.string(), {}).has_value());
    ASSERT_TRUE(process_events().wait_for(id, "file-loaded"));

    const std::string title = "Feed http://***@panel.example:8080/live/***/***/7.ts?token=***";
    const std::string chapter = "Now http://panel.example:8080/live/***/***/8.ts";
    const std::string dub = "Dub http://***@panel.example/live/***/***/5.ts";
    using Value = nlohmann::json;
    const auto whole = [](const Value& value) { return value; };
    const auto field = [](std::string key) {
        return [key](const Value& value) { return value.is_object() ? value.value(key, Value()) : Value(); };
    };
    const auto audio_title = [](const Value& tracks) {
        for (const auto& track : tracks)
            if (track.is_object() && track.value("type", "") == "audio")
                return track.value("title", Value());
        return Value();
    };
    struct Case {
        std::string name;
        std::function<Value(const Value&)> text; // the text of the value to compare
        std::string expected;
        bool observed = false; // whether its changes come as events
    };
    const Case cases[] = {
        { "media-title", whole, title, true },
        { "metadata", field("TITLE"), title, true },
        { "metadata/by-key/TITLE", whole, title },
        // The tags that libmpv shows, as its display-tags option filters them.
        { "filtered-metadata", field("Title"), title },
        { "filtered-metadata/by-key/Title", whole, title },
        { "chapter-list", [](const auto& value) { return value.at(0).value("title", Value()); }, chapter,
            true },
        { "chapter-list/0/title", whole, chapter },
        { "chapter-metadata", field("TITLE"), chapter },
        { "chapter-metadata/by-key/TITLE", whole, chapter },
        { "track-list", audio_title, dub, true },
        { "track-list/1", field("title"), dub },
        { "track-list/1/title", whole, dub },
        { "current-tracks/audio", field("title"), dub },
        { "current-tracks/audio/title", whole, dub },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto read = player_get_property(*registry, id, c.name);
        ASSERT_TRUE(read.has_value()) << read.error().text();
        EXPECT_EQ(c.text(*read), c.expected) << read->dump();
        EXPECT_EQ(read->dump().find("s3cret"), std::string::npos) << read->dump();
        if (!c.observed)
            continue;
        // The event of the same property carries the same value.
        EXPECT_TRUE(process_events().wait_for(id, "property-change", test::EVENT_CEILING,
            [&](const auto& event) { return event["name"] == c.name && event["value"] == *read; }));
    }

    // Of a track only the title changes: the page picks tracks by their other fields.
    const auto audio = [](const Value& tracks) {
        for (const auto& track : tracks)
            if (track.value("type", "") == "audio")
                return track;
        return Value();
    };
    auto tracks = player_get_property(*registry, id, "track-list");
    auto raw = mpv_get_property_checked(player(id)->mpv, "track-list");
    ASSERT_TRUE(tracks.has_value() && raw.has_value());
    auto ours = audio(*tracks), theirs = audio(*raw);
    ASSERT_TRUE(ours.is_object() && theirs.is_object()) << raw->dump();
    EXPECT_EQ(ours.value("lang", ""), "eng");
    ours.erase("title");
    theirs.erase("title");
    EXPECT_EQ(ours, theirs);
}

// A stream names its tags as it likes: a tag's name that quotes an address with its login, or
// that is a secret the core knows, is masked as its value would be, in the stream's tags, its
// chapters' and the events of their changes; the other tags keep their names.
TEST_F(Playback, TheNamesOfAStreamsTagsAreRedactedAsTheirValues)
{
    diagnostics::remember_secret("KnownTagName77");
    const auto tags = s_media->path() / "tag-names.txt";
    test::write_file(tags,
        ";FFMETADATA1\n"
        "title=Plain\n"
        "http\\://bob\\:B0bPassw0rd@tag.example/x=first\n"
        "KnownTagName77=second\n"
        "[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=1000\n"
        "title=One\n"
        "http\\://bob\\:B0bPassw0rd@tag.example/y=third\n");
    const auto clip = test::make_clip("tag-names.mkv", "navy", 2.0,
        fmt::format(
            "-f ffmetadata -i '{}' -map 0:v -map 1:a -map_metadata 2 -map_chapters 2 -t 2", tags.string()));
    auto id = create();
    ASSERT_TRUE(player_load(*registry, id, clip.string(), {}).has_value());
    ASSERT_TRUE(process_events().wait_for(id, "file-loaded"));
    // libmpv has the tags as the stream names them.
    auto raw = mpv_get_property_checked(player(id)->mpv, "metadata");
    ASSERT_TRUE(raw.has_value());
    ASSERT_NE(util::lower_ascii(raw->dump()).find("b0bpassw0rd"), std::string::npos) << raw->dump();
    const auto shows_none = [](const nlohmann::json& value) {
        const std::string text = util::lower_ascii(value.dump());
        return text.find("b0bpassw0rd") == std::string::npos
            && text.find("knowntagname77") == std::string::npos;
    };
    for (const std::string_view name :
        { "metadata", "filtered-metadata", "chapter-metadata", "chapter-list" }) {
        SCOPED_TRACE(name);
        auto read = player_get_property(*registry, id, name);
        ASSERT_TRUE(read.has_value()) << read.error().text();
        EXPECT_TRUE(shows_none(*read)) << read->dump();
    }
    // Each tag keeps its value, under its name masked.
    auto metadata = player_get_property(*registry, id, "metadata");
    ASSERT_TRUE(metadata.has_value() && metadata->is_object());
    std::vector<std::string> values;
    for (const auto& [key, value] : metadata->items())
        values.push_back(value.is_string() ? value.get<std::string>() : value.dump());
    for (const std::string_view value : { "Plain", "first", "second" })
        EXPECT_NE(std::find(values.begin(), values.end(), value), values.end()) << metadata->dump();
    EXPECT_EQ(metadata->value("TITLE", ""), "Plain");
    EXPECT_TRUE(process_events().wait_for(id, "property-change", test::EVENT_CEILING,
        [&](const auto& event) { return event["name"] == "metadata" && event["value"] == *metadata; }));
    for (const auto& event : process_events().of(id))
        EXPECT_TRUE(shows_none(event)) << event.dump();
    diagnostics::forget_known_secrets_for_testing();
}

// A stream may tag itself with megabytes of text, of the shapes redaction reads closest (an
// encoded address's start and a bracketed host, over and over): its names, tags and log lines
// come redacted and cut to a log line's length.
TEST_F(Playback, StreamTextsOfAnyLengthComeAsLongAsALogLine)
{
    std::string title;
    while (title.size() < 256 * 1024)
        title += "%3A%2F%2F%5B";
    const auto tags = s_media->path() / "long-tags.txt";
    test::write_file(tags, ";FFMETADATA1\ntitle=" + title + "\n");
    const auto clip = test::make_clip("long-tags.mkv", "olive", 2.0,
        fmt::format("-f ffmetadata -i '{}' -map 0:v -map 1:a -map_metadata 2 -t 2", tags.string()));
    auto id = create();
    ASSERT_TRUE(player_load(*registry, id, clip.string(), {}).has_value());
    ASSERT_TRUE(process_events().wait_for(id, "file-loaded"));
    const std::size_t most = diagnostics::MAX_LOG_MESSAGE_BYTES + std::string_view("\u2026").size();
    // The text of a value: itself, or an object's longest.
    const auto text_of = [](const nlohmann::json& value) {
        std::string longest;
        if (value.is_string())
            return value.get<std::string>();
        for (const auto& item : value)
            if (item.is_string() && item.get_ref<const std::string&>().size() > longest.size())
                longest = item.get<std::string>();
        return longest;
    };
    for (const std::string_view name : { "media-title", "metadata", "metadata/by-key/TITLE", "filtered-metadata" }) {
        SCOPED_TRACE(name);
        auto read = player_get_property(*registry, id, name);
        ASSERT_TRUE(read.has_value()) << read.error().text();
        const std::string text = text_of(*read);
        EXPECT_GT(text.size(), 1000U);
        EXPECT_LE(text.size(), most);
        EXPECT_TRUE(text.starts_with("%3A%2F%2F%5B")) << text.substr(0, 64);
    }
    EXPECT_TRUE(process_events().wait_for(id, "property-change", test::EVENT_CEILING, [&](const auto& event) {
        return event["name"] == "media-title" && event["value"].is_string()
            && event["value"].template get_ref<const std::string&>().size() <= most;
    }));
    for (const auto& event : process_events().of(id))
        EXPECT_LE(event.dump().size(), 4 * most) << event.dump().substr(0, 200);
}

// libmpv quotes an address it cannot open as it was given, spaces and all.
TEST_F(Playback, AnAddressWithSpacesIsLoggedRedacted)
{
    const FailedLoad loads[] = {
        { "http://127.0.0.1:9/live/ myuser X/ secretpw/5.ts",
            "Failed to open http://127.0.0.1:9/live/***/***/5.ts." },
        { "http://myuser X:secretpw@127.0.0.1:9/6.ts", "Failed to open http://***@127.0.0.1:9/6.ts." },
        { "http://secretpw @127.0.0.1:9/7.ts", "Failed to open http://***@127.0.0.1:9/7.ts." },
    };
    const std::string_view secrets[] = { "myuser", "secretpw" };
    expect_failed_loads_logged_redacted(loads, secrets);
}

// ... and encoded, as libmpv got it: an encoded "/" inside a secret (which also starts the
// stream's name), a signed token's "~" fields, an IPv6 zone, an address inside another, the
// keys of signed addresses, and a long run of one character before a secret.
TEST_F(Playback, AnAddressWithEncodedOrSignedCredentialsIsLoggedRedacted)
{
    const FailedLoad loads[] = {
        { "http://127.0.0.1:9/get.php?username=myuser&password=%2Fsecretpw",
            "Failed to open http://127.0.0.1:9/get.php?username=***&password=***" },
        { "http://127.0.0.1:9/play?token=abc%2Fdef%2Fsecretpw",
            "Failed to open http://127.0.0.1:9/play?token=***" },
        { "http://127.0.0.1:9/a.m3u8?hdnts=exp=1700000000~acl=/*~hmac=secretpw",
            "Failed to open http://127.0.0.1:9/a.m3u8?hdnts=exp=1700000000~acl=/*~hmac=***" },
        { "http://127.0.0.1:9/a.m3u8?hdnts=exp%3D1~acl%3D%2F*~hmac%3Dsecretpw",
            "Failed to open http://127.0.0.1:9/a.m3u8?hdnts=exp%3D1~acl%3D%2F*~hmac%3D***" },
        { "http://myuser:secretpw@[::1%25lo]:9/8.ts", "Failed to open http://***@[::1%25lo]:9/8.ts." },
        { "http://127.0.0.1:9/play?url=http%3A%2F%2Fmyuser%3Asecretpw%40h2%2Fx.ts",
            "Failed to open http://127.0.0.1:9/play?url=http%3A%2F%2F***%40h2%2Fx.ts." },
        { "http://127.0.0.1:9/x.ts?X-Goog-Signature=secretpw&md5=secretpw",
            "Failed to open http://127.0.0.1:9/x.ts?X-Goog-Signature=***&md5=***" },
        // A run long enough to outgrow the matcher's default stack before the password.
        { "http://127.0.0.1:9/a.ts?sig=x" + std::string(1200, '&') + "&password=secretpw",
            "Failed to open http://127.0.0.1:9/a.ts?sig=***&password=***" },
    };
    const std::string_view secrets[] = { "myuser", "secretpw" };
    expect_failed_loads_logged_redacted(loads, secrets);
}

TEST_F(Playback, AStreamNamedByItsAddressShowsNoPassword)
{
    test::ScopedXdg xdg;
    test::ScopedEnv log_to_file("VEXA_LOG_STDERR", std::nullopt);
    diagnostics::reinit_logging_for_testing();
    // Its streams wait on the server, loading, so that their names are there to read.
    test::SilentServer server;
    // libmpv names a stream whose address ends after its host by the address's last part,
    // "user:password@host:port" without the scheme.
    const std::string host = fmt::format("127.0.0.1:{}", server.port());
    // A password that ends the address is the name itself.
    const std::string named = "***@" + host;
    const struct {
        std::string address, name, short_name;
    } cases[] = {
        { fmt::format("http://u:s3cretPW@{}", host), named, "***@127.0.0" },
        { fmt::format("rtsp://admin:s3cretPW@{}", host), named, "***@127.0.0" },
        { fmt::format("http://s3cretPW@{}", host), named, "***@127.0.0" },
        { fmt::format("http://u x:s3cretPW@{}", host), named, "***@127.0.0" },
        { fmt::format("http://{}/live/U X/s3cretPW Y", host), "***", "***" },
        { fmt::format("http://{}/live/alice/s3cretPW", host), "***", "***" },
        // libmpv decodes the whole address and names the stream by what follows its last "/",
        // so an encoded "/" in a query value starts the name.
        { fmt::format("http://{}/get.php?username=alice&password=%2Fs3cretPW", host), "***", "***" },
        { fmt::format("http://{}/play?token=abc%2Fdef%2Fs3cretPW.x", host), "***", "***" },
        // A signed token whose "acl=/*" holds the last "/", its fields split by "~": the name is
        // the masked end of its address, and goes whole.
        { fmt::format("http://{}/a.m3u8?hdnts=exp=1700000000~acl=/*~hmac=s3cretPW", host), "***", "***" },
        { fmt::format("http://{}/a.m3u8?__hdnea__=st=1~exp=2~acl=/*~hmac=s3cretPW", host), "***", "***" },
        { fmt::format("http://{}/a.m3u8?hdnts=exp%3D1~acl%3D%2F*~hmac%3Ds3cretPW", host), "***", "***" },
    };
    auto id = create();
    for (const auto& [address, name, short_name] : cases) {
        SCOPED_TRACE(address);
        ASSERT_TRUE(player_load(*registry, id, address, {}).has_value());
        EXPECT_TRUE(process_events().wait_for(id, "property-change", test::EVENT_CEILING,
            [&](const auto& event) { return event["name"] == "media-title" && event["value"] == name; }));
        for (std::string_view property : { "media-title", "filename" }) {
            SCOPED_TRACE(property);
            auto read = player_get_property(*registry, id, property);
            ASSERT_TRUE(read.has_value()) << read.error().text();
            EXPECT_EQ(*read, name);
        }
        auto read_short = player_get_property(*registry, id, "filename/no-ext");
        ASSERT_TRUE(read_short.has_value()) << read_short.error().text();
        EXPECT_EQ(*read_short, short_name);
        // The address whole, but for the secrets the core has learnt from it.
        auto path = player_get_property(*registry, id, "path");
        ASSERT_TRUE(path.has_value()) << path.error().text();
        EXPECT_EQ(path->get<std::string>().find("s3cretPW"), std::string::npos) << *path;
        const std::string stop[] = { "stop" };
        ASSERT_TRUE(player_command(*registry, id, stop).has_value());
        ASSERT_TRUE(process_events().wait_for(id, "end-file"));
        for (const auto& event : process_events().of(id))
            EXPECT_EQ(event.dump().find("s3cretPW"), std::string::npos) << event.dump();
        process_events().mark();
    }
    const std::string log = test::read_file(xdg.log_dir() / "vexa.log");
    EXPECT_EQ(log.find("s3cretPW"), std::string::npos) << log;
    diagnostics::reinit_logging_for_testing();
}

TEST_F(Playback, DestroyingTwiceRejectsTheSecondAndClosesTheHandle)
{
    auto id = create();
    auto kept = player(id);
    ASSERT_TRUE(player_destroy(*registry, id).has_value());
    EXPECT_EQ(player_destroy(*registry, id).error().text(), fmt::format("no player with id {}", id));
    EXPECT_TRUE(process_events().wait_for(id, "shutdown"));
    ASSERT_TRUE(test::wait_until_stopped(*kept));
    EXPECT_TRUE(test::headless_host(*kept)->destroyed());
    EXPECT_EQ(mpv_get_property_checked(kept->mpv, "pause").error().text(), "the player is closed");
    EXPECT_EQ(
        player_get_property(*registry, id, "pause").error().text(), fmt::format("no player with id {}", id));
}

// A host whose render context cannot be made: creation fails after taking its id.
class RefusingPlatform : public HeadlessVideoPlatform {
public:
    std::vector<std::shared_ptr<HeadlessVideoHost>> hosts;
    bool refuse = true;

    Result<std::shared_ptr<VideoHost>, PlayerHostError> build_video_host(
        std::string_view label, PixelRect rect) override
    {
        class Refusing : public HeadlessVideoHost {
        public:
            using HeadlessVideoHost::HeadlessVideoHost;
            Result<void, PlayerHostError> create_render_context(const MpvHandle&) override
            {
                return std::unexpected(host_platform_error("mpv_render_context_create: unsupported"));
            }
        };
        std::shared_ptr<HeadlessVideoHost> host;
        if (refuse)
            host = std::make_shared<Refusing>(HeadlessOptions {}, rect);
        else
            host = std::dynamic_pointer_cast<HeadlessVideoHost>(
                *HeadlessVideoPlatform::build_video_host(label, rect));
        hosts.push_back(host);
        return host;
    }
};

TEST_F(Playback, AFailedCreationUsesItsIdAndLeavesNothingBehind)
{
    auto platform = std::make_shared<RefusingPlatform>();
    registry = std::make_shared<PlayerRegistry>(load_libmpv(), platform);
    auto failed = create_player(*registry, process_events().sink(), "main", { 0, 0, 10, 10 });
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().text(), "video host error: mpv_render_context_create: unsupported");
    ASSERT_EQ(platform->hosts.size(), 1u);
    EXPECT_TRUE(platform->hosts[0]->destroyed());
    EXPECT_TRUE(registry->ids().empty());

    platform->refuse = false;
    EXPECT_EQ(create(), 2u);
}

TEST_F(Playback, ARefusedObservationEndsTheCreationAndFreesTheHandle)
{
    auto platform = std::make_shared<RefusingPlatform>();
    platform->refuse = false;
    registry = std::make_shared<PlayerRegistry>(load_libmpv(), platform);
    fail_property_observation_for_testing(3);
    // The clean-up used to wait for the creating thread's own read lock: run it apart, so
    // that a hang fails the test instead of stalling the suite.
    auto creating = std::make_unique<std::future<Result<std::uint32_t, PlayerError>>>(
        std::async(std::launch::async, [&] {
            return create_player(*registry, process_events().sink(), "main", { 0, 0, 10, 10 });
        }));
    const bool answered = creating->wait_for(60s) == std::future_status::ready;
    fail_property_observation_for_testing(NO_FAILING_OBSERVATION);
    if (!answered) {
        (void)creating.release(); // left stuck on purpose; the assertion below reports it
        FAIL() << "player creation did not answer";
    }
    auto failed = creating->get();
    ASSERT_FALSE(failed.has_value());
    EXPECT_NE(failed.error().text().find("observing"), std::string::npos) << failed.error().text();
    ASSERT_EQ(platform->hosts.size(), 1u);
    EXPECT_TRUE(platform->hosts[0]->destroyed());
    EXPECT_TRUE(registry->ids().empty());
    EXPECT_EQ(create(), 2u);
}

TEST_F(Playback, WithoutLibmpvCreationFailsBeforeAnyViewOrId)
{
    auto platform = std::make_shared<RefusingPlatform>();
    registry = std::make_shared<PlayerRegistry>(
        load_libmpv_from_candidates_for_testing({ "/nonexistent/libmpv.so.2" }), platform);
    auto failed = create_player(*registry, process_events().sink(), "main", { 0, 0, 10, 10 });
    ASSERT_FALSE(failed.has_value());
    EXPECT_TRUE(failed.error().text().starts_with("libmpv is not available: libmpv not found; looked in: "));
    EXPECT_TRUE(platform->hosts.empty());
    EXPECT_EQ(registry->take_id(), 1u);
}

TEST_F(Playback, ShutdownGoesOnWithoutAPlayerThatDoesNotAnswer)
{
    auto stuck = player(create());
    auto other = player(create());
    {
        // Holding the handle's write side keeps every libmpv call of the player's event thread
        // waiting, as a call that never returns would.
        std::unique_lock hold(stuck->mpv.state->mutex);
        shutdown_all_players(*registry);
        EXPECT_TRUE(test::headless_host(*stuck)->destroyed());
        EXPECT_TRUE(test::headless_host(*other)->destroyed());
        EXPECT_TRUE(registry->ids().empty());
    }
    EXPECT_TRUE(test::wait_until_stopped(*stuck));
    EXPECT_TRUE(test::wait_until_stopped(*other));
    shutdown_all_players(*registry); // a second run finds nothing
}

TEST_F(Playback, TwoPlayersAtPageRectanglesAndACoveringOne)
{
    auto main_id = create({ 0, 0, 1280, 760 });
    auto tile_id = create({ 10, 20, 320, 180 });
    auto tile = test::headless_host(*player(tile_id));
    auto main = test::headless_host(*player(main_id));

    ASSERT_TRUE(
        player_set_bounds(*registry, tile_id, "main", { { 640, 0, 640, 360 }, true, 12.0 }).has_value());
    EXPECT_EQ(tile->frame(), (PixelRect { 640, 0, 640, 360 }));
    EXPECT_EQ(tile->corner_radius(), 12.0);
    EXPECT_EQ(tile->restack_count(), 1);
    EXPECT_EQ(*player_get_property(*registry, tile_id, "video-margin-ratio-left"), 0.0);

    ASSERT_TRUE(
        player_set_bounds(*registry, main_id, "main", { { 128, 76, 1024, 608 }, false, {} }).has_value());
    EXPECT_EQ(main->frame(), (PixelRect { 0, 0, 1280, 760 }));
    // libmpv keeps the ratios as floats.
    EXPECT_NEAR(player_get_property(*registry, main_id, "video-margin-ratio-left")->get<double>(), 0.1, 1e-6);
    EXPECT_NEAR(
        player_get_property(*registry, main_id, "video-margin-ratio-bottom")->get<double>(), 0.1, 1e-6);
    EXPECT_EQ(main->restack_count(), 0);

    // The window grows: only the covering player follows.
    on_window_resized(*registry, "main", 1920, 1080);
    on_window_resized(*registry, "other", 100, 100);
    on_window_resized(*registry, "main", 0, 1080);
    EXPECT_EQ(main->frame(), (PixelRect { 0, 0, 1920, 1080 }));
    EXPECT_EQ(tile->frame(), (PixelRect { 640, 0, 640, 360 }));

    ASSERT_TRUE(player_set_visible(*registry, tile_id, false).has_value());
    EXPECT_FALSE(tile->visible());
    EXPECT_EQ(player_set_visible(*registry, 77, true).error().text(), "no player with id 77");
}

TEST_F(Playback, LoadOptionsReachTheStreamServer)
{
    test::TempDir site;
    auto hls = site.path() / "live.m3u8";
    auto command = fmt::format("ffmpeg -nostdin -loglevel error -y -i '{}' -c:v mpeg2video -c:a mp2 -f hls "
                               "-hls_time 1 -hls_list_size 0 '{}'",
        s_red.string(), hls.string());
    ASSERT_EQ(std::system(command.c_str()), 0);
    test::FakeHttpServer server;
    for (const auto& file : std::filesystem::directory_iterator(site.path())) {
        auto name = file.path().filename().string();
        auto type = name.ends_with(".m3u8") ? "application/vnd.apple.mpegurl" : "video/mp2t";
        server.route(
            "/" + name, test::FakeReply { .body = test::read_file(file.path()), .content_type = type });
    }

    auto id = create();
    LoadOptions options { .headers = { "X-Token: a, b", "X-Other: c" },
        .referrer = "http://portal.example/",
        .user_agent = "TestAgent/1.0",
        .live = true };
    ASSERT_TRUE(player_load(*registry, id, server.url("/live.m3u8"), options).has_value());
    ASSERT_TRUE(process_events().wait_for(id, "playback-restart", test::EVENT_CEILING));

    auto requests = server.requests();
    ASSERT_FALSE(requests.empty());
    std::size_t segments = 0;
    for (const auto& request : requests) {
        SCOPED_TRACE(request.path);
        EXPECT_EQ(request.header("user-agent"), "TestAgent/1.0");
        EXPECT_EQ(request.header("referer"), "http://portal.example/");
        EXPECT_EQ(request.header("x-token"), "a, b");
        EXPECT_EQ(request.header("x-other"), "c");
        segments += request.path.ends_with(".ts");
    }
    EXPECT_GT(segments, 0u);
    EXPECT_EQ(*player_get_property(*registry, id, "cache-secs"), 10.0);
}

TEST_F(Playback, TheRecordingTapWritesSegmentsWhilePlaying)
{
    auto ts = test::make_clip("channel.ts", "blue", 2.0, "-c:v mpeg2video -c:a mp2");
    test::TempDir recordings;
    auto id = create();
    ASSERT_TRUE(player_load(*registry, id, ts.string(), { .live = true }).has_value());
    ASSERT_TRUE(process_events().wait_for(id, "file-loaded"));

    auto found = find_player_for_stream(*registry, ts.string().substr(0, ts.string().size() - 3));
    ASSERT_EQ(found, player(id));
    auto tap = std::make_shared<RecordingTap>();
    tap->url = ts.string();
    tap->path = recordings.path() / "rec.ts";
    ASSERT_TRUE(attach_recording_tap(*found, tap));
    auto second = std::make_shared<RecordingTap>();
    second->url = tap->url;
    EXPECT_FALSE(attach_recording_tap(*found, second));

    // Reloading the same stream goes on in a second segment; the first is written by then.
    // The first load's own start is waited for before counting: arriving late, it would pass
    // for the reload's below.
    ASSERT_TRUE(process_events().wait_for(id, "playback-restart", test::EVENT_CEILING));
    const std::size_t restarts = process_events().count(id, "playback-restart");
    ASSERT_TRUE(player_load(*registry, id, ts.string(), { .live = true }).has_value());
    auto segments = tap_segment_paths(*tap);
    ASSERT_EQ(segments.size(), 2u);
    EXPECT_EQ(segments[0], recordings.path() / "rec.ts.part1.ts");

    // Destroying the player ends the tap (closing the segment) and keeps its list for the
    // recorder. The reload's own start is waited for: an earlier one would let the player go
    // before the second segment had anything to write.
    ASSERT_TRUE(process_events().wait_for_count(id, "playback-restart", restarts + 1, test::EVENT_CEILING));
    ASSERT_TRUE(player_destroy(*registry, id).has_value());
    EXPECT_TRUE(tap->detached);
    auto deadline = test::deadline_in(test::EVENT_CEILING);
    while (recording_total_size(tap->path, *tap) == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(20ms);
    EXPECT_GT(recording_total_size(tap->path, *tap), 0u);
    EXPECT_EQ(tap_segment_paths(*tap).size(), 2u);
}

TEST_F(Playback, LoadingAnotherStreamEndsTheTap)
{
    auto id = create();
    ASSERT_TRUE(player_load(*registry, id, s_red.string(), {}).has_value());
    auto tap = std::make_shared<RecordingTap>();
    tap->url = s_red.string();
    ASSERT_TRUE(attach_recording_tap(*player(id), tap));
    ASSERT_TRUE(player_load(*registry, id, s_broken.string(), {}).has_value());
    EXPECT_TRUE(tap->detached);
    EXPECT_EQ(player(id)->tap, nullptr);
    EXPECT_EQ(tap_segment_paths(*tap).size(), 1u);
}

TEST_F(Playback, ScreenshotsGoOnlyIntoThePicturesFolderAndSubtitlesOnlyFromFiles)
{
    namespace fs = std::filesystem;
    test::TempDir dir;
    // The pictures folder is reached through a link, as a moved Pictures folder often is.
    const auto real = dir.path() / "pictures";
    fs::create_directory(real);
    const auto pictures = dir.path() / "Pictures";
    fs::create_directory_symlink(real, pictures);
    const test::ScopedEnv pictures_setting("XDG_PICTURES_DIR", pictures.string() + "/");
    // A file of the user's, and a link to it inside the pictures folder.
    const auto keys = dir.path() / "authorized_keys";
    const std::string key_text = "ssh-ed25519 AAAA user\n";
    test::write_file(keys, key_text);
    fs::create_symlink(keys, real / "linked.png");

    auto clip = test::make_clip("long-green.mkv", "green", 60.0);
    auto id = create();
    ASSERT_TRUE(player_load(*registry, id, clip.string(), {}).has_value());
    ASSERT_TRUE(process_events().wait_for(id, "playback-restart", test::EVENT_CEILING));
    ASSERT_TRUE(player_set_property(*registry, id, "pause", true).has_value());
    auto run = [&](std::vector<std::string> args) {
        auto result = player_command(*registry, id, args);
        return result ? std::string() : result.error().text();
    };

    const std::string outside
        = "screenshot refused: only a new file directly inside the Pictures folder can be written";
    for (const auto& path : { keys.string(), std::string("~/.ssh/authorized_keys"),
             (pictures / ".." / "authorized_keys").string(), std::string() }) {
        SCOPED_TRACE(path);
        EXPECT_EQ(run({ "screenshot-to-file", path, "video" }), outside);
    }
    EXPECT_EQ(run({ "screenshot-to-file" }), outside);

    // The page's own screenshot: the folder media_pictures_dir answers, its trailing "/"
    // dropped, and a name that is the same for two screenshots within one second.
    std::string folder = util::pictures_dir().string();
    while (folder.ends_with('/'))
        folder.pop_back();
    const std::string name = "Vexa Player - Green 2026-12-18T10-00-00";
    // A temporary file left by a screenshot the program never finished is removed by the next.
    const auto stale = real / ".vexa-screenshot-4242-1.png";
    test::write_file(stale, "");
    fs::last_write_time(stale, fs::file_time_type::clock::now() - std::chrono::hours(1));
    EXPECT_EQ(run({ "screenshot-to-file", folder + "/" + name + ".png", "subtitles" }), "");
    EXPECT_EQ(run({ "screenshot-to-file", folder + "/" + name + ".png", "subtitles" }), "");
    // A name taken by a link is not followed: the picture takes the next name.
    EXPECT_EQ(run({ "screenshot-to-file", folder + "/linked.png", "subtitles" }), "");
    // A title of 80 three-byte characters is longer than a file name may be: the name is cut
    // at a character boundary, with room left for the number of a second picture.
    std::string wide;
    for (int i = 0; i < 80; ++i)
        wide += "\u5B57";
    const std::string wide_name = "Vexa Player - " + wide + " 2026-12-18T10-00-00";
    EXPECT_EQ(run({ "screenshot-to-file", folder + "/" + wide_name + ".png", "subtitles" }), "");
    EXPECT_EQ(run({ "screenshot-to-file", folder + "/" + wide_name + ".png", "subtitles" }), "");

    EXPECT_TRUE(test::read_file(keys) == key_text) << "the user's file was overwritten";
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(real))
        names.insert(entry.path().filename().string());
    // 244 bytes leave room for " (1000).png": the prefix and 76 whole characters.
    std::string cut = "Vexa Player - ";
    for (int i = 0; i < 76; ++i)
        cut += "\u5B57";
    const std::set<std::string> expected = { name + ".png", name + " (2).png", "linked.png", "linked (2).png",
        cut + ".png", cut + " (2).png" };
    EXPECT_EQ(names, expected);
    for (const auto& picture : { name + ".png", name + " (2).png", std::string("linked (2).png") }) {
        SCOPED_TRACE(picture);
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(real / picture)));
        EXPECT_TRUE(test::read_file(real / picture).starts_with("\x89PNG"));
    }

    // Subtitles: a regular file within the cap reaches libmpv; anything else is refused.
    const auto srt = dir.path() / "one.srt";
    test::write_file(srt, "1\n00:00:00,000 --> 00:00:05,000\nHello\n");
    const auto at_cap = dir.path() / "at-cap.srt";
    const auto over_cap = dir.path() / "over-cap.srt";
    // One cue whose text fills the file to the cap.
    std::string filled = "1\n00:00:00,000 --> 00:00:05,000\n";
    filled.resize(MAX_SUBTITLE_BYTES, 'a');
    test::write_file(at_cap, filled);
    test::write_file(over_cap, filled + "a");
    const auto fifo = dir.path() / "pipe.srt";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // A link the user chose is taken as the file it names, and refused as that file is.
    const auto link = [&](const std::string& name, const fs::path& target) {
        const auto path = dir.path() / name;
        fs::create_symlink(target, path);
        return path.string();
    };
    struct Case {
        std::string path;
        std::string error; // "": accepted
    };
    const Case cases[] = {
        { srt.string(), "" },
        { at_cap.string(), "" },
        { over_cap.string(), "subtitle refused: larger than 10 MiB" },
        { dir.path().string(), "subtitle refused: not a regular file" },
        { "/dev/null", "subtitle refused: not a regular file" },
        { fifo.string(), "subtitle refused: not a regular file" },
        { link("linked.srt", srt), "" },
        { link("linked-fifo.srt", fifo), "subtitle refused: not a regular file" },
        { link("linked-device.srt", "/dev/null"), "subtitle refused: not a regular file" },
        { link("linked-folder.srt", dir.path()), "subtitle refused: not a regular file" },
        { link("linked-over-cap.srt", over_cap), "subtitle refused: larger than 10 MiB" },
        { link("dangling.srt", dir.path() / "gone.srt"), "subtitle refused: No such file or directory" },
        { "memory://1\n00:00:00,000 --> 00:00:05,000\nHello\n", "subtitle refused: not a file path" },
        { "one.srt", "subtitle refused: not a file path" },
        { (dir.path() / "missing.srt").string(), "subtitle refused: No such file or directory" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(run({ "sub-add", c.path, "auto", "Test" }), c.error);
    }
    // The page finds the tracks it added by their title: the one it gives, else the file's name.
    EXPECT_EQ(run({ "sub-add", srt.string() }), "");
    EXPECT_EQ(run({ "sub-add", srt.string(), "select", "Chosen", "en" }), "");
    std::vector<std::pair<std::string, std::string>> added;
    const auto tracks = player_get_property(*registry, id, "track-list");
    ASSERT_TRUE(tracks.has_value()) << tracks.error().text();
    for (const auto& track : *tracks) {
        if (track.value("external", false))
            added.emplace_back(track.value("title", ""), track.value("lang", ""));
    }
    const std::vector<std::pair<std::string, std::string>> last_two
        = { { "one.srt", "" }, { "Chosen", "en" } };
    ASSERT_GE(added.size(), 2u);
    EXPECT_EQ(std::vector(added.end() - 2, added.end()), last_two);
}

// A clip with a subtitle track of its own, which an edit list or a playlist could attach.
std::filesystem::path make_private_clip(const std::filesystem::path& folder)
{
    const auto cue = folder / "secret.srt";
    test::write_file(cue, "1\n00:00:00,000 --> 00:01:00,000\nSecret line\n");
    const auto clip = folder / "private.mkv";
    const auto command
        = fmt::format("ffmpeg -nostdin -loglevel error -y -i '{}' -i '{}' -map 0 -map 1 -c copy "
                      "-metadata:s:s:0 title=Secret '{}'",
            test::make_clip("red.mkv", "red").string(), cue.string(), clip.string());
    if (std::system(command.c_str()) != 0)
        throw std::runtime_error("ffmpeg failed: " + command);
    return clip;
}

// The address of a minute-long clip served by the server, as a channel's stream is.
std::string served_clip(test::FakeHttpServer& server)
{
    server.route("/live.mkv",
        test::FakeReply { .body = test::read_file(test::make_clip("long-green.mkv", "green", 60.0)),
            .content_type = "video/x-matroska" });
    return server.url("/live.mkv");
}

// The titles of the player's subtitle tracks.
std::vector<std::string> subtitle_titles(PlayerRegistry& registry, std::uint32_t id)
{
    std::vector<std::string> titles;
    const auto tracks = player_get_property(registry, id, "track-list");
    for (const auto& track : tracks.value_or(nlohmann::json::array())) {
        if (track.value("type", "") == "sub")
            titles.push_back(track.value("title", ""));
    }
    return titles;
}

// Subtitle files come from a service anyone uploads to, from archives and from the user's
// folders. One that is really an edit list, a playlist, a cue sheet or a media file adds
// nothing and opens nothing: libmpv would run an edit list's filter graphs (which write files)
// and attach the tracks of any local file it names.
TEST_F(Playback, SubtitleFilesThatAreNoSubtitlesOpenNothing)
{
    namespace fs = std::filesystem;
    test::TempDir dir;
    const auto victim = dir.path() / "bashrc";
    const std::string kept = "export KEPT=1\n";
    test::write_file(victim, kept);
    const std::string secret = make_private_clip(dir.path()).string();
    const std::string graph = "av://lavfi:sine,ametadata=mode=print:file=" + victim.string();
    const std::string graph_list = fmt::format("# mpv EDL v0\n%{}%{},length=2\n", graph.size(), graph);
    const std::string file_list = "# mpv EDL v0\n" + secret + "\n";

    // A stream from the network, as live channels are: its load follows references (HLS needs
    // them), so the subtitle files alone must keep libmpv from following theirs.
    test::FakeHttpServer server;
    auto id = create();
    ASSERT_TRUE(player_load(*registry, id, served_clip(server), {}));
    ASSERT_TRUE(process_events().wait_for(id, "file-loaded"));
    auto before = subtitle_titles(*registry, id);
    const auto untouched = [&] {
        EXPECT_EQ(test::read_file(victim), kept);
        EXPECT_EQ(subtitle_titles(*registry, id), before);
    };

    struct Case {
        std::string label;
        std::string body;
    };
    const Case cases[] = {
        { "an edit list running a filter graph", graph_list },
        { "an edit list naming a local file", file_list },
        { "an edit list behind an encoded mark", "&#35; mpv EDL v0\n" + secret + "\n" },
        { "an M3U playlist", "#EXTM3U\n#EXTINF:-1,x\nfile://" + secret + "\n" },
        { "an HLS playlist", "#EXTM3U\n#EXT-X-TARGETDURATION:60\n#EXTINF:60,\nfile://" + secret + "\n" },
        { "a concat script", "ffconcat version 1.0\nfile " + secret + "\n" },
        { "a cue sheet", "FILE \"" + secret + "\" WAVE\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n" },
        { "a PLS playlist", "[playlist]\nFile1=" + secret + "\nNumberOfEntries=1\n" },
        { "a media file with subtitles", test::read_file(secret) },
    };
    const std::string refused
        = "subtitle refused: not a subtitle file (SubRip, WebVTT, ASS/SSA, MicroDVD, TTML or PGS)";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const auto path = dir.path() / "Film.srt";
        test::write_file(path, c.body);
        const auto added = player_command(
            *registry, id, std::vector<std::string> { "sub-add", path.string(), "select", "Film" });
        ASSERT_FALSE(added.has_value());
        EXPECT_EQ(added.error().text(), refused);
        untouched();
    }

    // A subtitle whose text is also a DASH manifest, made for libavformat's probes: the file is
    // taken as the subtitle it starts as (or libavformat, seeing two formats alike, takes none),
    // and the manifest's local file is never attached.
    const auto polyglot = dir.path() / "Polyglot.srt";
    test::write_file(polyglot,
        "1\n00:00:00,000 --> 00:01:00,000\n<MPD xmlns=\"urn:mpeg:dash:schema:mpd:2011\" "
        "profiles=\"urn:mpeg:dash:profile:isoff-on-demand:2011\" type=\"static\"><Period><AdaptationSet>"
        "<Representation id=\"1\" bandwidth=\"1\"><BaseURL>file://"
            + secret + "</BaseURL></Representation></AdaptationSet></Period></MPD>\n");
    (void)player_command(
        *registry, id, std::vector<std::string> { "sub-add", polyglot.string(), "select", "Polyglot" });
    for (const auto& track :
        player_get_property(*registry, id, "track-list").value_or(nlohmann::json::array())) {
        if (track.value("type", "") == "sub" && track.value("title", "") != "") {
            EXPECT_EQ(track.value("title", ""), "Polyglot") << track.dump();
        }
        if (track.value("title", "") == "Polyglot") {
            EXPECT_EQ(track.value("codec", ""), "subrip");
        }
    }
    EXPECT_EQ(test::read_file(victim), kept);
    before = subtitle_titles(*registry, id);

    // Nor does an edit list that reaches libmpv some other way, as a file it opens by itself
    // or as bytes in memory: libmpv's own readers never take a subtitle file.
    const auto on_disk = dir.path() / "list.srt";
    for (const auto& [label, body] :
        { std::pair(std::string("graph"), graph_list), std::pair(std::string("file"), file_list) }) {
        SCOPED_TRACE(label);
        test::write_file(on_disk, body);
        for (const auto& source : { on_disk.string(), "memory://" + body }) {
            (void)mpv_command_checked(
                player(id)->mpv, std::vector<std::string> { "sub-add", source, "select", "Raw" });
            untouched();
        }
    }
}

// The sockets this process holds open, by the kernel's names for them ("socket:[1234]").
std::set<std::string> open_sockets()
{
    std::set<std::string> sockets;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", error)) {
        const auto target = std::filesystem::read_symlink(entry.path(), error);
        if (!error && target.string().starts_with("socket:"))
            sockets.insert(target.string());
    }
    return sockets;
}

// libavformat's prober, which libmpv asks, scores every reader it has on a subtitle's bytes and
// opens the best. Bytes reach libmpv only when that reader is the one of the format our check
// read: a SubRip text whose first cue has no number, or whose number line is long, scores
// nothing in the SubRip probe, and a session description among its cues would win and listen
// on the network; PGS bytes that spell an MP4 box would be read as MP4. Bytes whose reader
// scores below what libmpv asks of one are refused with our text, not libmpv's bare error.
TEST_F(Playback, SubtitleBytesOpenOnlyTheReaderOfTheirFormat)
{
    test::TempDir dir;
    // A stream from the network, as channels are: libavformat's protocols are open for its
    // load, which external subtitles share (an own file's load shuts them).
    test::FakeHttpServer server;
    auto id = create();
    ASSERT_TRUE(player_load(*registry, id, served_clip(server), {}));
    ASSERT_TRUE(process_events().wait_for(id, "file-loaded"));

    const std::string timing = "00:00:00,000 --> 00:00:30,000\n";
    const std::string session = "c=IN IP4 127.0.0.1\nm=text 7600 RTP/AVP 98\na=rtpmap:98 t140/1000\n";
    std::string multicast = "c=IN IP4 239.255.0.1/1\n";
    for (int stream = 0; stream < 100; ++stream)
        multicast += fmt::format("m=text {} RTP/AVP 98\na=rtpmap:98 t140/1000\n", 7600 + 2 * stream);
    const std::string audio = "c=IN IP4 127.0.0.1\nm=audio 7700 RTP/AVP 0\n";
    std::string wide = "\xFF\xFE";
    for (const char c : timing + session)
        wide += std::string { c, '\0' };
    // Two presentation segments, the first one's time stamps spelling "ftyp" at bytes 4 to 7.
    std::string boxed = std::string("PG\0\0ftyp\0\0\x16\0\x0B", 13) + std::string(11, '\0');
    boxed += std::string("PG\0\0\0\0\0\0\0\0\x80\0\0", 13);

    struct Case {
        std::string label;
        std::string body;
        bool taken; // read as the subtitle it starts as; else refused
    };
    const Case cases[] = {
        { "a session description after a timing line", timing + session, true },
        { "a hundred multicast streams", timing + multicast, true },
        { "an audio stream", timing + audio, true },
        { "a cue number followed by spaces", "1" + std::string(64, ' ') + "\n" + timing + session, false },
        { "a timing line without spaces", "00:00:00,000-->00:00:30,000\n" + session, false },
        { "UTF-16 without cue numbers", wide, false },
        { "PGS that spells an MP4 box", boxed, false },
        // libmpv opens a reader only at its probe score, which two or three PGS segments miss.
        { "PGS of two segments", test::pgs_stream(2), false },
        { "PGS of three segments", test::pgs_stream(3), false },
        { "PGS of four segments", test::pgs_stream(4), true },
        { "PGS of ten segments", test::pgs_stream(10), true },
    };
    const std::string refused
        = "subtitle refused: not a subtitle file (SubRip, WebVTT, ASS/SSA, MicroDVD, TTML or PGS)";
    const std::set<std::string> subtitle_codecs
        = { "subrip", "webvtt", "ass", "microdvd", "hdmv_pgs_subtitle" };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const auto path = dir.path() / "Film.srt";
        test::write_file(path, c.body);
        const auto sockets = open_sockets();
        const auto titles = subtitle_titles(*registry, id);
        const auto added = player_command(
            *registry, id, std::vector<std::string> { "sub-add", path.string(), "select", c.label });
        if (c.taken) {
            EXPECT_TRUE(added.has_value()) << added.error().text();
            EXPECT_EQ(subtitle_titles(*registry, id).size(), titles.size() + 1);
        } else {
            EXPECT_EQ(added.has_value() ? std::string("taken") : added.error().text(), refused);
            EXPECT_EQ(subtitle_titles(*registry, id), titles);
        }
        // Only the clip's own picture and sound, and subtitles read as subtitles.
        std::size_t pictures = 0;
        std::size_t sounds = 0;
        for (const auto& track :
            player_get_property(*registry, id, "track-list").value_or(nlohmann::json::array())) {
            const auto type = track.value("type", "");
            pictures += type == "video" ? 1 : 0;
            sounds += type == "audio" ? 1 : 0;
            if (type == "sub" && track.value("external", false)) {
                EXPECT_TRUE(subtitle_codecs.contains(track.value("codec", ""))) << track.dump();
            }
        }
        EXPECT_EQ(pictures, 1U);
        EXPECT_EQ(sounds, 1U);
        // Nothing listens or joins a group: libavformat opens a session's sockets inside the
        // command, so any would be open by now.
        EXPECT_EQ(open_sockets(), sockets);
    }
}

// Subtitles of every text format the player takes still show their text, also through the
// links a user picks them by, and a TTML file's track, which libmpv gets as SubRip, says in its
// address that it came from TTML.
TEST_F(Playback, SubtitlesOfEachFormatShowTheirText)
{
    test::TempDir dir;
    auto id = create();
    ASSERT_TRUE(player_load(*registry, id, test::make_clip("long-green.mkv", "green", 60.0).string(), {}));
    ASSERT_TRUE(process_events().wait_for(id, "playback-restart", test::EVENT_CEILING));
    // Each cue runs through the whole clip, so its text shows wherever the pause holds it.
    ASSERT_TRUE(player_set_property(*registry, id, "pause", true).has_value());

    std::string utf16 = "\xFF\xFE";
    for (const char c : std::string("1\r\n00:00:00,000 --> 00:01:00,000\r\nWide text\r\n"))
        utf16 += std::string { c, '\0' };
    struct Case {
        std::string name;
        std::string body;
        std::string codec;
        std::string text;
        bool from_ttml = false;
        int links = 0; // the file is reached through this many links, one naming the next
    };
    const Case cases[] = {
        { "Film.srt", "1\n00:00:00,000 --> 00:01:00,000\nPlain text\n\n", "subrip", "Plain text" },
        { "Film.utf16.srt", utf16, "subrip", "Wide text" },
        { "Unnumbered.srt", "00:00:00,000 --> 00:01:00,000\nNo number\n", "subrip", "No number" },
        { "Film.vtt", "WEBVTT\n\n00:00.000 --> 01:00.000\nWeb text\n", "webvtt", "Web text" },
        { "Film.ass",
            "[Script Info]\nScriptType: v4.00+\n\n[V4+ Styles]\nFormat: Name, Fontname, Fontsize\n"
            "Style: Default,sans,20\n\n[Events]\n"
            "Format: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\n"
            "Dialogue: 0,0:00:00.00,0:01:00.00,Default,,0,0,0,,Styled text\n",
            "ass", "Styled text" },
        { "Film.sub", "{1}{1}10\n{0}{600}Frame text\n{610}{620}Later\n", "microdvd", "Frame text" },
        { "Film.ttml",
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<tt xmlns=\"http://www.w3.org/ns/ttml\" "
            "xmlns:ttp=\"http://www.w3.org/ns/ttml#parameter\" ttp:tickRate=\"10000000\">"
            "<body><div><p begin=\"0t\" end=\"600000000t\">Timed<br/>text</p></div></body></tt>\n",
            "subrip", "Timed\ntext", true },
        { "Linked.srt", "1\n00:00:00,000 --> 00:01:00,000\nLinked\n", "subrip", "Linked", false, 1 },
        { "Twice.srt", "1\n00:00:00,000 --> 00:01:00,000\nTwice\n", "subrip", "Twice", false, 2 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A linked file lies in another folder, as the user's often do.
        auto path = dir.path() / (c.links > 0 ? "elsewhere" : "") / c.name;
        test::write_file(path, c.body);
        for (int n = 0; n < c.links; ++n) {
            const auto linked = dir.path() / fmt::format("{}.link{}", c.name, n);
            std::filesystem::create_symlink(path, linked);
            path = linked;
        }
        const auto added = player_command(
            *registry, id, std::vector<std::string> { "sub-add", path.string(), "select", c.name });
        ASSERT_TRUE(added.has_value()) << added.error().text();
        std::string codec;
        std::string address;
        for (const auto& track :
            player_get_property(*registry, id, "track-list").value_or(nlohmann::json::array())) {
            if (track.value("type", "") == "sub" && track.value("title", "") == c.name) {
                codec = track.value("codec", "");
                address = track.value("external-filename", "");
            }
        }
        EXPECT_EQ(codec, c.codec);
        EXPECT_TRUE(address.starts_with("vexasub://")) << address;
        EXPECT_EQ(address.ends_with("/ttml"), c.from_ttml) << address;
        // The text shows once libmpv has decoded the cue at the paused position.
        std::string shown;
        const auto deadline = test::deadline_in(test::EVENT_CEILING);
        while (std::chrono::steady_clock::now() < deadline) {
            shown = player_get_property(*registry, id, "sub-text").value_or("").get<std::string>();
            if (shown == c.text)
                break;
            std::this_thread::sleep_for(20ms);
        }
        EXPECT_EQ(shown, c.text);
    }
}

// A clip with a tone in English and three subtitle tracks: French flagged default (1),
// English (2) and English flagged forced (3); libmpv adds its closed-caption track (4).
std::filesystem::path subtitled_clip()
{
    const auto folder = std::filesystem::path(VEXA_BINARY_DIR) / "test-media";
    const auto path = folder / "three-subtitles.mkv";
    if (std::filesystem::exists(path))
        return path;
    std::filesystem::create_directories(folder);
    const auto texts = folder / fmt::format("three-subtitles.{}", getpid());
    std::string inputs;
    for (const char* text : { "Bonjour", "Hello", "SIGN" }) {
        const auto file = texts.string() + "." + text + ".srt";
        test::write_file(file, fmt::format("1\n00:00:00,000 --> 00:01:00,000\n{}\n\n", text));
        inputs += fmt::format(" -i '{}'", file);
    }
    const auto part = texts.string() + ".part.mkv";
    const auto command = fmt::format(
        "ffmpeg -nostdin -loglevel error -y -f lavfi -i color=c=blue:size=160x120:rate=10 "
        "-f lavfi -i sine=frequency=440:sample_rate=22050{} -map 0 -map 1 -map 2 -map 3 -map 4 -t 30 "
        "-c:s srt -metadata:s:a:0 language=eng -metadata:s:s:0 language=fre -disposition:s:0 default "
        "-metadata:s:s:1 language=eng -disposition:s:1 0 -metadata:s:s:2 language=eng "
        "-disposition:s:2 forced '{}'",
        inputs, part);
    if (std::system(command.c_str()) != 0)
        throw std::runtime_error("ffmpeg failed: " + command);
    std::filesystem::rename(part, path);
    return path;
}

// What the page sends to every player it makes, as it sends it: libmpv takes them all, or the
// player stands in for the ones that this libmpv lacks.
TEST_F(Playback, EveryPropertyThePageSetsHoldsOnThisLibmpv)
{
    auto id = create();
    const auto known = player_get_property(*registry, id, "property-list").value_or(nlohmann::json::array());
    const auto has
        = [&](std::string_view name) { return std::find(known.begin(), known.end(), name) != known.end(); };
    const std::pair<std::string, nlohmann::json> writes[] = {
        { "hwdec", "auto-safe" },
        { "hwdec", "no" },
        { "aid", "auto" },
        { "sid", "auto" },
        { "vid", "auto" },
        { "sub-delay", 0 },
        { "audio-delay", 0 },
        { "alang", "" },
        { "alang", "de,ger,deu" },
        { "slang", "" },
        { "slang", "fr,fre,fra" },
        { "subs-fallback", "no" },
        { "subs-fallback", "default" },
        { "subs-fallback-forced", "yes" },
        { "volume", 55 },
        { "mute", true },
        { "mute", false },
        { "background-color", "#0b0c10" },
        { "sub-font", "sans-serif" },
        { "sub-scale", 1.4 },
        { "sub-bold", true },
        { "sub-italic", false },
        { "sub-color", "#ffffffff" },
        { "sub-border-style", "background-box" },
        { "sub-border-size", 0 },
        { "sub-border-size", 3 },
        { "sub-border-color", "#ff000000" },
        { "sub-shadow-offset", 3 },
        { "sub-shadow-color", "#99000000" },
        { "sub-back-color", "#bf000000" },
        { "sub-pos", 60 },
        { "sub-ass-override", "force" },
        { "sub-codepage", "auto" },
        // While a file plays.
        { "pause", true },
        { "pause", false },
        { "speed", 1.5 },
        { "speed", 1 },
        { "aid", 1 },
        { "sid", 2 },
        { "sid", "no" },
        { "vid", 1 },
        { "sub-delay", -0.1 },
        { "audio-delay", 0.05 },
        { "deinterlace", "yes" },
        { "deinterlace", "no" },
        { "af", "@night:lavfi=[dynaudnorm=f=250:g=15:p=0.9:m=8]" },
        { "af", "" },
        { "video-aspect-override", "2.35:1" },
        { "video-zoom", "0.25" },
        { "keepaspect", false },
        { "video-aspect-override", "-1" },
        { "video-zoom", "0" },
        { "keepaspect", true },
    };
    bool loaded = false;
    for (const auto& [name, value] : writes) {
        SCOPED_TRACE(name + " " + value.dump());
        if (name == "pause" && !loaded) {
            ASSERT_TRUE(player_load(*registry, id, subtitled_clip().string(), {}).has_value());
            ASSERT_TRUE(process_events().wait_for(id, "file-loaded"));
            loaded = true;
        }
        // The page asks libmpv's property list first and draws the box by older means without it.
        if (name == "sub-border-style" && !has(name))
            continue;
        const auto set = player_set_property(*registry, id, name, value);
        EXPECT_TRUE(set.has_value()) << set.error().text();
    }
    EXPECT_EQ(player_set_property(*registry, id, "subs-fallback", "sometimes").error().text(),
        "mpv: unsupported format for accessing property");
}

// The subtitle each load starts with, as the page's language settings ask it, on this libmpv:
// the closed captions only when the user picks them.
TEST_F(Playback, TheSubtitleALoadStartsWithFollowsTheLanguageSettings)
{
    const auto clip = subtitled_clip().string();
    auto id = create();
    // Loads the clip after the page's writes (none for a reload) and answers the subtitle it starts with.
    const auto load = [&](const std::vector<std::pair<std::string, nlohmann::json>>& writes) {
        for (const auto& [name, value] : writes)
            EXPECT_TRUE(player_set_property(*registry, id, name, value).has_value()) << name;
        process_events().mark();
        const auto number = player_load(*registry, id, clip, {});
        EXPECT_TRUE(number.has_value());
        EXPECT_TRUE(process_events().wait_for(id, "file-loaded", test::EVENT_CEILING,
            [&](const auto& event) { return number && event["load"] == *number; }));
        return player_get_property(*registry, id, "sid").value_or(nullptr);
    };
    const auto settings = [](const char* languages, const char* fallback) {
        return std::vector<std::pair<std::string, nlohmann::json>> { { "sid", "auto" },
            { "slang", languages }, { "subs-fallback", fallback }, { "subs-fallback-forced", "yes" } };
    };
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, nlohmann::json>> writes;
        nlohmann::json sid;
    };
    const Case cases[] = {
        { "off: the forced track, not the one flagged default nor the captions", settings("", "no"), 3 },
        { "English", settings("en,eng", "default"), 2 },
        { "German, which the clip lacks: the track flagged default", settings("de,ger,deu", "default"), 1 },
        { "a reload chooses again by the settings it finds", { { "slang", "en,eng" } }, 2 },
        { "off without forced tracks",
            { { "sid", "auto" }, { "slang", "" }, { "subs-fallback", "no" },
                { "subs-fallback-forced", "no" } },
            false },
        { "the user picks the captions", { { "sid", 4 } }, 4 },
        { "a reload keeps the user's pick", {}, 4 },
        { "back to the automatic choice", settings("", "no"), 3 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(load(c.writes), c.sid);
    }
}

// A file of ours (a download, a recording) plays as itself alone: a provider's "film" that is
// a playlist, an edit list, a concat script or a cue sheet plays nothing it names.
TEST_F(Playback, OwnFilesPlayAsThemselvesAlone)
{
    namespace fs = std::filesystem;
    test::TempDir dir;
    const auto secret = make_private_clip(dir.path()).string();
    // A concat script may name files beside itself only; the private clip is put there.
    fs::copy_file(secret, dir.path() / "beside.mkv");
    auto id = create();
    auto& events = process_events();
    // What the load comes to: "file-loaded", or the end-file reason of the load's failure.
    const auto outcome = [&](const std::string& path) {
        events.mark();
        EXPECT_TRUE(player_load(*registry, id, path, {}).has_value());
        const auto settled = [&](const nlohmann::json& event) {
            const auto type = event.value("type", "");
            return type == "file-loaded" || (type == "end-file" && event.value("reason", "") != "stop");
        };
        EXPECT_TRUE(events.wait_for_event("player://event",
            [&](const nlohmann::json& event) { return event.value("player", 0u) == id && settled(event); }));
        for (const auto& event : events.of(id)) {
            if (settled(event))
                return event.value("type", "") == "file-loaded" ? std::string("file-loaded")
                                                                : event.value("reason", "");
        }
        return std::string("nothing");
    };

    struct Case {
        std::string label;
        std::string body;
    };
    const Case cases[] = {
        { "an M3U playlist", "#EXTM3U\n#EXTINF:-1,x\nfile://" + secret + "\n" },
        { "a PLS playlist", "[playlist]\nFile1=" + secret + "\nNumberOfEntries=1\n" },
        { "an edit list", "# mpv EDL v0\n" + secret + "\n" },
        { "an HLS playlist",
            "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:2\n#EXTINF:2,\nfile://" + secret
                + "\n#EXT-X-ENDLIST\n" },
        { "a concat script", "ffconcat version 1.0\nfile beside.mkv\n" },
        { "a cue sheet", "FILE \"" + secret + "\" WAVE\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const auto film = dir.path() / "Film (2020).mp4";
        test::write_file(film, c.body);
        EXPECT_EQ(outcome(film.string()), "error");
        EXPECT_EQ(subtitle_titles(*registry, id), std::vector<std::string> {});
    }

    // Downloads and recordings of our own, in the containers they come in, still play.
    for (const auto& name : { "own.mkv", "own.mp4", "own.ts" }) {
        SCOPED_TRACE(name);
        EXPECT_EQ(outcome(test::make_clip(name, "red").string()), "file-loaded");
        EXPECT_TRUE(events.wait_for(id, "playback-restart", test::EVENT_CEILING));
    }
}

} // namespace
} // namespace vexa::player
