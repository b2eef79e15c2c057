/*
 * Tests how libmpv events become the JSON sent to the page, and how the stall watchdog and the
 * audio diagnostics decide to reload the audio output. Hand-built mpv_event structs pass through
 * player_event_from_mpv and player_event_json, so the assertions look at the finished payload. The
 * two audio checks read a map of fake properties through PropertySource, and the commands they run
 * land in a list. The watchdog takes the time as an argument and keeps its state in a StallWatch,
 * so tests simulate seconds without sleeping but must pass the same watch along in time order.
 */
#include <cstring>
#include <map>

#include <gtest/gtest.h>

#include "player/player_events.h"

namespace vexa::player {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;

TEST(PlayerEvents, PayloadsCarryThePlayerTypeAndFields)
{
    struct Case {
        PlayerEvent::Variant event;
        nlohmann::ordered_json json; // in the order the page receives the keys
    };
    // An end without an error still carries the "error" key, as null, and so does the value of an
    // unavailable property, so the page can tell null from false.
    const Case cases[] = {
        { PlayerEvent::FileLoaded {}, { { "player", 1 }, { "type", "file-loaded" } } },
        { PlayerEvent::EndFile { "eof", std::nullopt },
            { { "player", 1 }, { "type", "end-file" }, { "reason", "eof" }, { "error", nullptr } } },
        { PlayerEvent::EndFile { "error", "loading failed" },
            { { "player", 1 }, { "type", "end-file" }, { "reason", "error" },
                { "error", "loading failed" } } },
        { PlayerEvent::PropertyChange { "pause", false },
            { { "player", 1 }, { "type", "property-change" }, { "name", "pause" }, { "value", false } } },
        { PlayerEvent::PropertyChange { "duration", nullptr },
            { { "player", 1 }, { "type", "property-change" }, { "name", "duration" },
                { "value", nullptr } } },
        { PlayerEvent::Log { "cplayer", "info", "hello" },
            { { "player", 1 }, { "type", "log" }, { "prefix", "cplayer" }, { "level", "info" },
                { "text", "hello" } } },
        { PlayerEvent::StartFile {}, { { "player", 1 }, { "type", "start-file" } } },
        { PlayerEvent::Seek {}, { { "player", 1 }, { "type", "seek" } } },
        { PlayerEvent::PlaybackRestart {}, { { "player", 1 }, { "type", "playback-restart" } } },
        { PlayerEvent::VideoReconfig {}, { { "player", 1 }, { "type", "video-reconfig" } } },
        { PlayerEvent::AudioReconfig {}, { { "player", 1 }, { "type", "audio-reconfig" } } },
        { PlayerEvent::Idle {}, { { "player", 1 }, { "type", "idle" } } },
        { PlayerEvent::Shutdown {}, { { "player", 1 }, { "type", "shutdown" } } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json.dump());
        // Every event names the load it belongs to, last.
        auto expected = c.json;
        // ordered_json keeps the order of insertion, so a key added here comes after the event's
        // own fields.
        expected["load"] = 4;
        EXPECT_EQ(player_event_json(PlayerEvent { 1, c.event, 4 }), expected);
    }
}

TEST(PlayerEvents, ReadsLibmpvEvents)
{
    // The conversion takes the loaded library as an argument, so without libmpv nothing below can
    // run and the test stops here.
    auto library = load_libmpv();
    ASSERT_TRUE(library.has_value());
    const Libmpv& mpv = **library;

    // Indexed by the numeric reason. Code 1 is a gap in libmpv's enum, hence "unknown", and the
    // extra entry at 6 also serves 42. Code 4, "error", is left out of the loop because it comes
    // with an error code, and is checked after it.
    const std::string reasons[] = { "eof", "unknown", "stop", "quit", "error", "redirect", "unknown" };
    for (int code : { 0, 1, 2, 3, 5, 6, 42 }) {
        // Written as bytes: a reason this header does not list (42) must not be loaded as the enum.
        mpv_event_end_file end {};
        std::memcpy(&end.reason, &code, sizeof(code));
        // The fields are event id, error, reply_userdata and data. The data pointer only borrows
        // the local struct, which has to live until the event has been converted.
        mpv_event event { MPV_EVENT_END_FILE, 0, 0, &end };
        auto read = player_event_from_mpv(mpv, 3, event);
        ASSERT_TRUE(read.has_value());
        auto json = player_event_json(*read);
        // The error field is zero here, which has to reach the page as null and not as a text for
        // "success".
        EXPECT_EQ(json["error"], nullptr) << code;
        EXPECT_EQ(json["reason"], reasons[code == 42 ? 6 : code]);
    }
    mpv_event_end_file failed {};
    failed.reason = MPV_END_FILE_REASON_ERROR;
    failed.error = MPV_ERROR_LOADING_FAILED;
    mpv_event failed_event { MPV_EVENT_END_FILE, 0, 0, &failed };
    // The expected text is what libmpv's own mpv_error_string gives for this code.
    EXPECT_EQ(player_event_json(*player_event_from_mpv(mpv, 3, failed_event))["error"], "loading failed");

    // The tail mixes a line end, a space and the em space U+2003, so trimming that knew only ASCII
    // white space would leave bytes behind.
    mpv_event_log_message log { "ffmpeg", "warn", "line with an end\r\n \u2003", MPV_LOG_LEVEL_WARN };
    mpv_event log_event { MPV_EVENT_LOG_MESSAGE, 0, 0, &log };
    EXPECT_EQ(player_event_json(*player_event_from_mpv(mpv, 3, log_event))["text"], "line with an end");
    // libmpv quotes the stream address in its messages: the page gets it as the log does.
    mpv_event_log_message opening { "cplayer", "info",
        "Playing: http://panel.example:8080/live/alice/s3cret/42.ts?token=abc\n", MPV_LOG_LEVEL_INFO };
    mpv_event opening_event { MPV_EVENT_LOG_MESSAGE, 0, 0, &opening };
    // The two path segments after /live/ and the token's value are masked, while host, port and
    // file name stay readable for diagnosis.
    EXPECT_EQ(player_event_json(*player_event_from_mpv(mpv, 3, opening_event))["text"],
        "Playing: http://panel.example:8080/live/***/***/42.ts?token=***");

    // MPV_FORMAT_NONE with null data is how libmpv reports a property that has no value at the
    // moment: the name must still arrive, with a null value.
    mpv_event_property unavailable { "time-pos", MPV_FORMAT_NONE, nullptr };
    mpv_event property_event { MPV_EVENT_PROPERTY_CHANGE, 0, 2, &unavailable };
    auto property = player_event_json(*player_event_from_mpv(mpv, 3, property_event));
    EXPECT_EQ(property["name"], "time-pos");
    EXPECT_EQ(property["value"], nullptr);

    // Titles and tags of a stream repeat its address: they reach the page redacted, while the
    // track list goes as it is.
    {
        // Has no scheme or host, so the masking has to work from the query's parameter names
        // alone.
        char title_text[] = "x.m3u8?username=alice&password=s3cret";
        // Has no /live/ in front of the credentials, and ends in a full stop that belongs to the
        // sentence and must survive.
        char panel_text[] = "http://panel.example:8080/alice/s3cret/2.ts.";
        char title_key[] = "title", comment_key[] = "comment";
        // A text beside a number: redaction goes into the map, changes the string and passes the 7
        // through as a number.
        mpv_node tags[2] {};
        tags[0].format = MPV_FORMAT_STRING;
        tags[0].u.string = panel_text;
        tags[1].format = MPV_FORMAT_INT64;
        tags[1].u.int64 = 7;
        // keys[i] names tags[i], so both arrays need the same order and the length given to the
        // list. libmpv declares the keys as char*, which is why they are arrays and not literals.
        char* keys[] = { title_key, comment_key };
        mpv_node_list tag_list { 2, tags, keys };
        struct Case {
            const char* name;
            mpv_node node;
            Json value;
        };
        mpv_node title {};
        title.format = MPV_FORMAT_STRING;
        title.u.string = title_text;
        mpv_node map {};
        map.format = MPV_FORMAT_NODE_MAP;
        // Nodes hold bare pointers into these locals, and copying a node copies just the pointer,
        // so the lists and texts must stay in scope until the loop below has finished.
        map.u.list = &tag_list;
        // A chapter list: one chapter whose title is a tag quoting the address.
        char chapter_title[] = "Now <http://panel.example:8080/alice/s3cret/12345>";
        char time_key[] = "time";
        mpv_node chapter_fields[2] {};
        chapter_fields[0].format = MPV_FORMAT_STRING;
        chapter_fields[0].u.string = chapter_title;
        chapter_fields[1].format = MPV_FORMAT_DOUBLE;
        chapter_fields[1].u.double_ = 1.5;
        char* chapter_keys[] = { title_key, time_key };
        mpv_node_list chapter_map { 2, chapter_fields, chapter_keys };
        mpv_node chapter {};
        chapter.format = MPV_FORMAT_NODE_MAP;
        chapter.u.list = &chapter_map;
        // An array node has no keys, hence the null. The chapter's map sits one level further
        // down, so redaction has to recurse through array and map to reach the title.
        mpv_node_list chapter_array { 1, &chapter, nullptr };
        mpv_node chapters {};
        chapters.format = MPV_FORMAT_NODE_ARRAY;
        chapters.u.list = &chapter_array;
        // The names libmpv gives a stream without tags: its address's last part.
        char named_text[] = "u x:s3cret@127.0.0.1:9";
        mpv_node named {};
        named.format = MPV_FORMAT_STRING;
        named.u.string = named_text;
        const Case cases[] = {
            { "media-title", title, "x.m3u8?username=***&password=***" },
            { "media-title", named, "***@127.0.0.1:9" },
            { "filename", named, "***@127.0.0.1:9" },
            { "filename", title, "x.m3u8?username=***&password=***" },
            { "filename/no-ext", named, "***@127.0.0.1:9" },
            { "path", named, "u x:s3cret@127.0.0.1:9" },
            { "metadata", map, { { "title", "http://panel.example:8080/***/***/2.ts." }, { "comment", 7 } } },
            { "chapter-list", chapters,
                Json::array(
                    { { { "title", "Now <http://panel.example:8080/***/***/12345>" }, { "time", 1.5 } } }) },
            // Every other text is redacted as a log line is, whatever its property.
            { "track-list", title, "x.m3u8?username=***&password=***" },
            { "stream-open-filename", title, "x.m3u8?username=***&password=***" },
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            // The event's data pointer is not const, so the const case needs a copy to point at.
            mpv_node node = c.node;
            mpv_event_property changed { c.name, MPV_FORMAT_NODE, &node };
            mpv_event event { MPV_EVENT_PROPERTY_CHANGE, 0, 2, &changed };
            EXPECT_EQ(player_event_json(*player_event_from_mpv(mpv, 3, event))["value"], c.value);
        }
        // A name that the stream's address shows to be its password.
        char password_text[] = "s3cret";
        mpv_node password {};
        password.format = MPV_FORMAT_STRING;
        password.u.string = password_text;
        char media_title[] = "media-title";
        mpv_event_property changed { media_title, MPV_FORMAT_NODE, &password };
        mpv_event event { MPV_EVENT_PROPERTY_CHANGE, 0, 2, &changed };
        // Nothing in the word "s3cret" marks it as a password. It is masked because it equals the
        // last segment of the address given as the extra argument.
        EXPECT_EQ(
            player_event_json(*player_event_from_mpv(mpv, 3, event, "http://h/live/alice/s3cret"))["value"],
            "***");
        // With another password in the address the same text is an ordinary title and stays, which
        // shows that the comparison decides and not the word.
        EXPECT_EQ(
            player_event_json(*player_event_from_mpv(mpv, 3, event, "http://h/live/alice/other"))["value"],
            "s3cret");
    }

    for (auto skipped :
        { MPV_EVENT_NONE, MPV_EVENT_GET_PROPERTY_REPLY, MPV_EVENT_COMMAND_REPLY, MPV_EVENT_HOOK }) {
        // The data is null, so these kinds have to be turned away by their id before anything is
        // read through the pointer.
        mpv_event event { skipped, 0, 0, nullptr };
        EXPECT_FALSE(player_event_from_mpv(mpv, 3, event).has_value()) << skipped;
    }
}

// Properties as the watchdogs would read them; the commands they run are recorded.
class FakeProperties : public PropertySource {
public:
    // The transparent comparator lets find take the string_view directly, without building a
    // string for each read.
    std::map<std::string, Json, std::less<>> values;
    std::vector<std::string> commands;

    std::optional<Json> read(std::string_view name) override
    {
        auto it = values.find(name);
        // A name missing from the map reads as nothing, which is how the tests model a property
        // that cannot be read.
        if (it == values.end())
            return std::nullopt;
        return it->second;
    }
    // Keeps the command's first word and drops its arguments. The command must not be empty, since
    // front() on an empty span is undefined.
    void run(std::span<const std::string> command) override { commands.push_back(command.front()); }
};

// A state in which the watchdog counts the player as playing. Tests change one value at a time, so
// a different outcome can be put down to that value.
FakeProperties playing_with_audio()
{
    FakeProperties source;
    source.values = { { "pause", false }, { "paused-for-cache", false }, { "seeking", false },
        { "idle-active", false }, { "eof-reached", false }, { "aid", 1 }, { "current-ao", "pulse" },
        { "demuxer-cache-duration", 8.0 }, { "time-pos", 10.0 } };
    return source;
}

TEST(StallWatchdog, ReopensTheAudioOutputWhenThePositionStopsMoving)
{
    auto source = playing_with_audio();
    StallWatch watch;
    auto start = std::chrono::steady_clock::now();
    // Seconds as a double need the explicit cast, because a floating-point duration does not
    // convert implicitly to the clock's integer ticks.
    auto at = [&](double seconds) {
        return start
            + std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(seconds));
    };

    // The first pass has nothing to compare with, so it just records position 10.0 at 0 s as the
    // reference.
    EXPECT_EQ(stall_watchdog_pass(watch, source, 1, at(0)), StallOutcome::Watching);
    source.values["time-pos"] = 10.4; // creeps by less than 0.5 s
    // 10.4 is 0.4 s from the reference, too little to count as movement, so the stall still runs
    // from 0 s and not from this pass.
    EXPECT_EQ(stall_watchdog_pass(watch, source, 1, at(4.9)), StallOutcome::Watching);
    // The limit is inclusive: exactly 5 s without movement is a stall.
    EXPECT_EQ(stall_watchdog_pass(watch, source, 1, at(5)), StallOutcome::Reloaded);
    EXPECT_EQ(source.commands, std::vector<std::string> { "ao-reload" });

    // The reference starts afresh; a second reload waits 10 s after the first.
    EXPECT_EQ(stall_watchdog_pass(watch, source, 1, at(6)), StallOutcome::Watching);
    // The position has again stood still for 5 s since the pass at 6, but only 6 s have gone by
    // since the reload at 5, so the gap between reloads holds this one back.
    EXPECT_EQ(stall_watchdog_pass(watch, source, 1, at(11)), StallOutcome::Watching);
    EXPECT_EQ(stall_watchdog_pass(watch, source, 1, at(14.9)), StallOutcome::Watching);
    // 15 - 5 = 10 s since the first reload: this limit is inclusive too.
    EXPECT_EQ(stall_watchdog_pass(watch, source, 1, at(15)), StallOutcome::Reloaded);
    EXPECT_EQ(source.commands.size(), 2u);

    // A position that moves 0.5 s or more is playback.
    for (double t = 16, position = 11; t < 30; t += 1, position += 0.5) {
        // Steps of exactly 0.5 have an exact binary form, so rounding cannot push them under the
        // threshold. The loop runs to 29 s, past the end of the 10 s gap at 25 s, so it is the
        // movement that keeps the watchdog quiet by then.
        source.values["time-pos"] = position;
        EXPECT_EQ(stall_watchdog_pass(watch, source, 1, at(t)), StallOutcome::Watching);
    }
    EXPECT_EQ(source.commands.size(), 2u);
}

TEST(StallWatchdog, StaysQuietWhenNotPlayingWithAudio)
{
    struct Case {
        std::string what;
        std::string name;
        std::optional<Json> value; // none: unreadable
        StallOutcome outcome;
    };
    // An unreadable property does not have one fixed meaning: without an output or a position
    // there is nothing to watch, while an unreadable pause or cache leaves the watch running. The
    // cache limit lets exactly 1.0 s through and stops 0.9 s.
    const Case cases[] = {
        { "paused", "pause", true, StallOutcome::NotPlaying },
        { "buffering", "paused-for-cache", true, StallOutcome::NotPlaying },
        { "seeking", "seeking", true, StallOutcome::NotPlaying },
        { "idle", "idle-active", true, StallOutcome::NotPlaying },
        { "at the end", "eof-reached", true, StallOutcome::NotPlaying },
        { "no audio track", "aid", false, StallOutcome::NotPlaying },
        { "no audio output", "current-ao", "", StallOutcome::NotPlaying },
        { "audio output unreadable", "current-ao", std::nullopt, StallOutcome::NotPlaying },
        { "little buffered", "demuxer-cache-duration", 0.9, StallOutcome::NotPlaying },
        { "position unreadable", "time-pos", std::nullopt, StallOutcome::NotPlaying },
        { "pause unreadable counts as playing", "pause", std::nullopt, StallOutcome::Reloaded },
        { "cache unreadable still watches", "demuxer-cache-duration", std::nullopt, StallOutcome::Reloaded },
        { "exactly 1 s buffered", "demuxer-cache-duration", 1.0, StallOutcome::Reloaded },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto source = playing_with_audio();
        if (c.value)
            source.values[c.name] = *c.value;
        else
            source.values.erase(c.name);
        StallWatch watch;
        auto now = std::chrono::steady_clock::now();
        // Plays, then stands still for 6 s in this state: a stall only when it counts as playing.
        stall_watchdog_pass(watch, source, 1, now);
        EXPECT_EQ(stall_watchdog_pass(watch, source, 1, now + 6s), c.outcome);
        EXPECT_EQ(source.commands.empty(), c.outcome != StallOutcome::Reloaded);
    }
}

TEST(StallWatchdog, AStateThatIsNotPlayingForgetsTheReference)
{
    auto source = playing_with_audio();
    StallWatch watch;
    auto now = std::chrono::steady_clock::now();
    // Sets the reference at 0 s. Were it kept through the pause, the pass at 6 s would see more
    // than 5 s without movement and reload.
    stall_watchdog_pass(watch, source, 1, now);
    source.values["pause"] = true;
    stall_watchdog_pass(watch, source, 1, now + 3s);
    source.values["pause"] = false;
    // The 5 s count starts again when playback resumes.
    EXPECT_EQ(stall_watchdog_pass(watch, source, 1, now + 6s), StallOutcome::Watching);
    // 10 s after the first pass, but only 4 s after the reference taken on resuming at 6 s.
    EXPECT_EQ(stall_watchdog_pass(watch, source, 1, now + 10s), StallOutcome::Watching);
    EXPECT_EQ(stall_watchdog_pass(watch, source, 1, now + 11s), StallOutcome::Reloaded);
}

TEST(AudioDiagnostics, ReloadsOnlyWhenATrackHasNoOutput)
{
    struct Case {
        std::string what;
        // An empty optional leaves the property out of the fake, so it reads as unreadable; false
        // and "" are readable values that mean none.
        std::optional<Json> aid, ao;
        bool reloads;
    };
    const Case cases[] = {
        { "track and output", 1, "pulse", false },
        { "no track", false, "", false },
        { "track, empty output", 1, "", true },
        { "track, output unreadable", 1, std::nullopt, true },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FakeProperties source;
        if (c.aid)
            source.values["aid"] = *c.aid;
        if (c.ao)
            source.values["current-ao"] = *c.ao;
        // With both waits at zero the whole check runs through at once, before the call returns.
        audio_diagnostics(source, 1, { 0ms, 0ms });
        // The fake's output stays missing after the reload, so a count of one also shows that the
        // check does not reload again when its second look finds no improvement.
        EXPECT_EQ(source.commands.size(), c.reloads ? 1u : 0u);
    }
}

TEST(AudioDiagnostics, AStopRequestEndsEitherWait)
{
    // Waits of an hour: a wait that ignored the stop would run into the suite's time limit.
    class StopAtReload : public FakeProperties {
    public:
        std::stop_source stop;
        int reads = 0;
        // -1 can never equal the read count, so the last comparison cannot pass by accident when
        // no reload ran.
        int reads_at_stop = -1;
        std::optional<Json> read(std::string_view name) override
        {
            ++reads;
            return FakeProperties::read(name);
        }
        void run(std::span<const std::string> command) override
        {
            FakeProperties::run(command);
            // The count is taken before the stop is requested. Both happen inside the command, so
            // the stop is already set when the second wait begins.
            reads_at_stop = reads;
            stop.request_stop();
        }
    };

    StopAtReload stopped_first;
    stopped_first.stop.request_stop();
    audio_diagnostics(stopped_first, 1, { 1h, 1h }, stopped_first.stop.get_token());
    // Zero reads shows that the check gave up in its first wait, instead of cutting it short and
    // carrying on.
    EXPECT_EQ(stopped_first.reads, 0);

    // A track without an output: the check reloads it, and would read again after its second wait.
    StopAtReload stopped_at_reload;
    stopped_at_reload.values = { { "aid", 1 }, { "current-ao", "" } };
    audio_diagnostics(stopped_at_reload, 1, { 0ms, 1h }, stopped_at_reload.stop.get_token());
    EXPECT_EQ(stopped_at_reload.commands, std::vector<std::string> { "ao-reload" });
    // Equal counts mean that no property was read after the reload, so the stop ended the check
    // and not just the wait.
    EXPECT_EQ(stopped_at_reload.reads, stopped_at_reload.reads_at_stop);
}

} // namespace
} // namespace vexa::player
