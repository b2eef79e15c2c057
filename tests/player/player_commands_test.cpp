#include <atomic>
#include <thread>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "commands/dispatcher.h"
#include "commands/state_registry.h"
#include "fakes/call_recorder.h"
#include "fakes/fake_http_server.h"
#include "player/load_gate.h"
#include "player/player_commands.h"
#include "player_fixtures.h"
#include "test_support.h"

namespace vexa::player {
namespace {

using Json = nlohmann::json;

const commands::CommandTable& table()
{
    static const commands::CommandTable s_table(player_commands());
    return s_table;
}

// A headless registry and the process's event sink, as the window's calls find them.
struct PlayerCalls {
    std::shared_ptr<commands::StateRegistry> states = std::make_shared<commands::StateRegistry>();
    std::shared_ptr<player::PlayerRegistry> registry = test::headless_registry();
    commands::CallContext context;

    PlayerCalls()
    {
        states->manage(registry);
        states->manage(test::process_events().sink());
        context.states = states.get();
        context.window_label = "main";
    }
};

TEST(PlayerCommands, ReadArgumentsAndRejectWithThePlayerErrorText)
{
    PlayerCalls calls;
    auto& registry = calls.registry;
    auto& context = calls.context;

    auto created
        = test::invoke_and_wait(table(), "player_create", { { "bounds", { 0, 0, 320, 180 } } }, context);
    ASSERT_TRUE(created.ok) << created.text();
    auto id = created.value().get<std::uint32_t>();
    auto kept = *registry->get_player(id);

    struct Case {
        std::string name;
        Json args;
        bool ok;
        std::string text; // the answer's JSON when ok, else the rejection's text
    };
    // Nothing listens there: the load is taken and fails later, in libmpv.
    const std::string missing = "http://127.0.0.1:9/clip.mkv";
    const Case cases[] = {
        { "player_create", { { "bounds", { { "x", 10.5 }, { "y", 0 }, { "width", 1 }, { "height", 1 } } } },
            false,
            "invalid args `bounds` for command `player_create`: invalid type: floating point 10.5, expected "
            "a "
            "32-bit signed integer" },
        { "player_create", Json::object(), false,
            "invalid args `bounds` for command `player_create`: command player_create missing required key "
            "bounds" },
        { "player_load", { { "id", id }, { "url", missing }, { "options", { { "live", nullptr } } } }, false,
            "invalid args `options` for command `player_load`: invalid type: null, expected a boolean" },
        { "player_load", { { "id", 999u }, { "url", missing } }, false, "no player with id 999" },
        { "player_load", { { "id", id }, { "url", "av://lavfi:sine" } }, false,
            std::string(NOT_PLAYABLE_TEXT) },
        { "player_load", { { "id", id }, { "url", "/nonexistent/clip.mkv" } }, false,
            std::string(NOT_PLAYABLE_TEXT) },
        // Each load taken answers its number; the refused ones above took none.
        { "player_load", { { "id", id }, { "url", missing }, { "options", nullptr } }, true,
            R"({"load":1})" },
        { "player_load", { { "id", id }, { "url", missing }, { "options", { { "bufferSecs", 90 } } } }, true,
            R"({"load":2})" },
        { "player_command", { { "id", 999u }, { "args", { "quit" } } }, false,
            "player command not allowed: quit" },
        { "player_command", { { "id", id }, { "args", Json::array() } }, false,
            "player command not allowed: " },
        { "player_command", { { "id", id }, { "args", { "seek", 1 } } }, false,
            "invalid args `args` for command `player_command`: invalid type: integer 1, expected a string" },
        { "player_set_property", { { "id", 999u }, { "name", "sub-files" }, { "value", 1 } }, false,
            "player property not allowed: sub-files" },
        { "player_set_property", { { "id", 999u }, { "name", "sub-ass-styles" }, { "value", "/tmp/x" } },
            false, "player property not allowed: sub-ass-styles" },
        // A value refused is refused before the player is looked up, as a name is.
        { "player_set_property",
            { { "id", 999u }, { "name", "af" }, { "value", "lavfi=[ametadata=mode=print:file=/tmp/x]" } },
            false, "player property value not allowed: af" },
        { "player_set_property", { { "id", 999u }, { "name", "af" }, { "value", "" } }, false,
            "no player with id 999" },
        { "player_set_property",
            { { "id", id }, { "name", "af" }, { "value", "@night:lavfi=[dynaudnorm=f=250:g=15:p=0.9:m=8]" } },
            true, "null" },
        { "player_get_property", { { "id", id }, { "name", "af" } }, true,
            R"([{"enabled":true,"label":"night","name":"lavfi","params":{"graph":"dynaudnorm=f=250:g=15:p=0.9:m=8"}}])" },
        { "player_set_property", { { "id", id }, { "name", "af" }, { "value", "" } }, true, "null" },
        { "player_get_property", { { "id", id }, { "name", "af" } }, true, "[]" },
        { "player_set_property", { { "id", id }, { "name", "sub-delay" }, { "value", 0.5 } }, true, "null" },
        { "player_get_property", { { "id", id }, { "name", "sub-delay" } }, true, "0.5" },
        { "player_get_property", { { "id", id }, { "name", "no-such-property" } }, false,
            "mpv: property not found" },
        { "player_set_bounds", { { "id", id }, { "bounds", { 0, 0, 640, 360 } }, { "exact", nullptr } }, true,
            "null" },
        { "player_set_bounds",
            { { "id", id }, { "bounds", { 0, 0, 640, 360 } }, { "exact", true }, { "radius", 8 } }, true,
            "null" },
        { "player_set_visible", { { "id", id }, { "visible", "yes" } }, false,
            "invalid args `visible` for command `player_set_visible`: invalid type: string \"yes\", expected "
            "a "
            "boolean" },
        { "player_set_visible", { { "id", id }, { "visible", false } }, true, "null" },
        { "player_destroy", { { "id", -1 } }, false,
            "invalid args `id` for command `player_destroy`: invalid value: integer -1, expected an unsigned "
            "32-bit "
            "integer" },
        { "player_destroy", { { "id", id } }, true, "null" },
        { "player_destroy", { { "id", id } }, false, "no player with id " + std::to_string(id) },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name + " " + c.args.dump());
        auto answer = test::invoke_and_wait(table(), c.name, c.args, context);
        EXPECT_EQ(answer.ok, c.ok);
        EXPECT_EQ(c.ok ? answer.json_text : answer.text(), c.text);
    }
    auto host = test::headless_host(*kept);
    EXPECT_EQ(host->frame(), (PixelRect { 0, 0, 640, 360 }));
    EXPECT_EQ(host->corner_radius(), 8.0);
    EXPECT_FALSE(host->visible());
    EXPECT_TRUE(test::wait_until_stopped(*kept));

    auto info = test::invoke_and_wait(table(), "player_info", Json::object(), context);
    EXPECT_EQ(info.value()["players"], Json::array());
    auto without_state = test::invoke_and_wait(table(), "player_info");
    EXPECT_FALSE(without_state.ok);
    EXPECT_TRUE(
        without_state.text().starts_with("state not managed for field `reg` on command `player_info`"));
}

// The page sends a player's property writes, its load and its reads back to back without
// waiting for answers: each must take effect in the order it was sent.
TEST(PlayerCommands, APlayersCallsTakeEffectInTheOrderTheyWereSent)
{
    PlayerCalls calls;
    auto& registry = calls.registry;
    auto& context = calls.context;
    // English first, German second: only a language preference picks the second track.
    const auto clip = test::make_clip("two-languages.mkv", "green", 2.0,
        "-f lavfi -i sine=frequency=880:sample_rate=22050 -map 0:v -map 1:a -map 2:a "
        "-metadata:s:a:0 language=eng -metadata:s:a:1 language=ger -t 2");

    auto created
        = test::invoke_and_wait(table(), "player_create", { { "bounds", { 0, 0, 320, 180 } } }, context);
    ASSERT_TRUE(created.ok) << created.text();
    const auto id = created.value().get<std::uint32_t>();

    test::CallRecorder recorder;
    std::vector<std::string> sent;
    auto send = [&](const std::string& name, Json args) {
        args["id"] = id;
        sent.push_back(fmt::format("{} {}", sent.size(), name));
        commands::invoke_command(table(), recorder.make_call(name, std::move(args), context, sent.back()));
    };
    send("player_set_property", { { "name", "alang" }, { "value", "ger" } });
    send("player_load", { { "url", clip.string() } });
    // The load unpauses; a pause sent after it must stay.
    send("player_set_property", { { "name", "pause" }, { "value", true } });
    for (int volume = 1; volume <= 40; ++volume)
        send("player_set_property", { { "name", "volume" }, { "value", volume } });
    send("player_get_property", { { "name", "volume" } });
    send("player_get_property", { { "name", "pause" } });

    ASSERT_TRUE(recorder.wait_for(sent.size()));
    EXPECT_EQ(recorder.order(), sent);
    EXPECT_EQ(recorder.wait_answer(sent[sent.size() - 2])->json_text, "40.0");
    EXPECT_EQ(recorder.wait_answer(sent.back())->json_text, "true");
    ASSERT_TRUE(test::process_events().wait_for(id, "file-loaded", test::EVENT_CEILING));
    auto aid
        = test::invoke_and_wait(table(), "player_get_property", { { "id", id }, { "name", "aid" } }, context);
    EXPECT_EQ(aid.json_text, "2");

    auto kept = *registry->get_player(id);
    EXPECT_TRUE(test::invoke_and_wait(table(), "player_destroy", { { "id", id } }, context).ok);
    EXPECT_TRUE(test::wait_until_stopped(*kept));
}

// A subtitle file that turns into a FIFO between its check and libmpv's open would hold the
// player's lane until someone wrote to the FIFO, and every later call of that player with it.
// The file and a FIFO trade places at the path as fast as they can while the page adds it.
TEST(PlayerCommands, ASubtitleSwappedForAFifoNeverHoldsThePlayer)
{
    namespace fs = std::filesystem;
    PlayerCalls calls;
    auto& context = calls.context;
    const auto clip = test::make_clip("long-green.mkv", "green", 60.0);
    auto created
        = test::invoke_and_wait(table(), "player_create", { { "bounds", { 0, 0, 320, 180 } } }, context);
    ASSERT_TRUE(created.ok) << created.text();
    const auto id = created.value().get<std::uint32_t>();
    auto kept = *calls.registry->get_player(id);
    // libmpv adds subtitles only to a loaded file.
    ASSERT_TRUE(
        test::invoke_and_wait(table(), "player_load", { { "id", id }, { "url", clip.string() } }, context)
            .ok);
    ASSERT_TRUE(test::process_events().wait_for(id, "file-loaded"));
    ASSERT_TRUE(test::invoke_and_wait(
        table(), "player_set_property", { { "id", id }, { "name", "pause" }, { "value", true } }, context)
                    .ok);

    test::TempDir dir;
    const auto regular = dir.path() / "regular.srt";
    test::write_file(regular, "1\n00:00:00,000 --> 00:00:05,000\nHello\n");
    const auto fifo = dir.path() / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Links are followed, so links to either take their turns at the path as well.
    const auto fifo_link = dir.path() / "fifo-link";
    const auto regular_link = dir.path() / "regular-link";
    fs::create_symlink(fifo, fifo_link);
    fs::create_symlink(regular, regular_link);
    const auto path = dir.path() / "swapped.srt";
    const auto staged = dir.path() / "staged";
    ASSERT_EQ(::link(regular.c_str(), path.c_str()), 0);
    std::atomic<bool> swapping = true;
    std::jthread swapper([&] {
        // Each turn puts the next file at the path in one step, so the path always names one.
        const fs::path turns[] = { fifo, regular, fifo_link, regular, regular_link, fifo_link };
        for (std::size_t turn = 0; swapping; turn = (turn + 1) % std::size(turns)) {
            ::unlink(staged.c_str());
            if (::link(turns[turn].c_str(), staged.c_str()) == 0)
                ::rename(staged.c_str(), path.c_str());
        }
    });

    test::CallRecorder recorder;
    std::vector<std::string> sent;
    for (int n = 0; n < 100; ++n) {
        sent.push_back(fmt::format("sub-add {}", n));
        commands::invoke_command(table(),
            recorder.make_call("player_command",
                { { "id", id }, { "args", { "sub-add", path.string(), "auto" } } }, context, sent.back()));
    }
    sent.push_back("pause");
    commands::invoke_command(table(),
        recorder.make_call(
            "player_get_property", { { "id", id }, { "name", "pause" } }, context, sent.back()));

    const bool answered = recorder.wait_for(sent.size());
    swapping = false;
    swapper.join();
    EXPECT_TRUE(answered) << "a call of the player never answered";
    if (!answered) {
        // Whatever waits on the FIFO is let go, so the player can be destroyed.
        while (!recorder.wait_for(sent.size(), std::chrono::milliseconds(100))) {
            const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
            if (writer >= 0)
                ::close(writer);
        }
    }
    for (const auto& tag : sent) {
        SCOPED_TRACE(tag);
        const auto answer = recorder.wait_answer(tag);
        ASSERT_TRUE(answer.has_value());
        if (tag == "pause") {
            EXPECT_EQ(answer->json_text, "true");
        } else if (!answer->ok) {
            EXPECT_EQ(answer->text(), "subtitle refused: not a regular file");
        }
    }

    EXPECT_TRUE(test::invoke_and_wait(table(), "player_destroy", { { "id", id } }, context).ok);
    EXPECT_TRUE(test::wait_until_stopped(*kept));
}

// A load replaces the stream before it at once: that stream's end, and whatever else it still
// reports, comes after the new load was asked for. Each event carries the load it belongs to,
// so that neither the page nor the core takes the old stream's end for the new one's.
TEST(PlayerCommands, LateEventsOfTheStreamBeforeCarryItsLoadAndTheNextPlaysOn)
{
    using namespace std::chrono_literals;
    PlayerCalls calls;
    auto& context = calls.context;
    const auto movie = [](const std::filesystem::path& clip, std::chrono::milliseconds delay = 0ms) {
        return test::FakeReply {
            .body = test::read_file(clip), .content_type = "video/x-matroska", .head_delay = delay
        };
    };
    test::FakeHttpServer server;
    server.route("/a.mkv", movie(test::make_clip("long-green.mkv", "green", 60.0)));
    // Still opening when the next load comes.
    server.route("/slow-a.mkv", movie(test::make_clip("long-green.mkv", "green", 60.0), 1500ms));
    server.route("/b.mkv", movie(test::make_clip("long-blue.mkv", "blue", 60.0)));

    auto& events = test::process_events();
    std::uint32_t id = 0;
    auto load = [&](const std::string& path) -> std::uint64_t {
        auto answer = test::invoke_and_wait(
            table(), "player_load", { { "id", id }, { "url", server.url(path) } }, context);
        EXPECT_TRUE(answer.ok) << answer.text();
        const auto value = answer.ok ? answer.value() : Json();
        return value.is_object() ? value.value("load", std::uint64_t { 0 }) : 0;
    };
    auto of_load = [](std::uint64_t load) {
        return [load](const Json& event) { return event.value("load", std::uint64_t { 0 }) == load; };
    };

    struct Case {
        std::string_view name;
        std::string path_a;
        std::string_view reached; // how far A got when B was asked for
    };
    const Case cases[] = {
        { "while A opens", "/slow-a.mkv", "start-file" },
        { "once A has loaded", "/a.mkv", "file-loaded" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        events.mark();
        auto created
            = test::invoke_and_wait(table(), "player_create", { { "bounds", { 0, 0, 320, 180 } } }, context);
        ASSERT_TRUE(created.ok) << created.text();
        id = created.value().get<std::uint32_t>();
        auto kept = *calls.registry->get_player(id);
        const auto a = load(c.path_a);
        ASSERT_GT(a, 0u);
        ASSERT_TRUE(events.wait_for(id, c.reached, test::EVENT_CEILING, of_load(a)));
        const auto before_b = events.of(id).size();
        const auto b = load("/b.mkv");
        ASSERT_GT(b, a);

        // B plays: its file loads and its position moves on.
        ASSERT_TRUE(events.wait_for(id, "file-loaded", test::EVENT_CEILING, of_load(b)));
        ASSERT_TRUE(events.wait_for(id, "property-change", test::EVENT_CEILING, [&](const Json& event) {
            return of_load(b)(event) && event["name"] == "time-pos" && event["value"].is_number()
                && event["value"].get<double>() > 0.5;
        }));
        auto path = test::invoke_and_wait(
            table(), "player_get_property", { { "id", id }, { "name", "path" } }, context);
        EXPECT_EQ(path.value(), server.url("/b.mkv"));

        // A's end came after B was asked for and carries A's load; once B started, every event
        // is B's, and B never ended.
        const auto seen = events.of(id);
        bool a_ended = false;
        bool b_started = false;
        for (std::size_t at = 0; at < seen.size(); ++at) {
            const auto& event = seen[at];
            SCOPED_TRACE(event.dump());
            const auto tag = event.value("load", std::uint64_t { 0 });
            const auto type = event.value("type", "");
            if (type == "end-file") {
                EXPECT_EQ(tag, a);
                a_ended = a_ended || at >= before_b;
            }
            if (type == "start-file" && tag == b) {
                b_started = true;
            } else if (b_started) {
                EXPECT_EQ(tag, b);
            } else {
                EXPECT_LE(tag, a);
            }
        }
        EXPECT_TRUE(a_ended);
        EXPECT_TRUE(b_started);

        EXPECT_TRUE(test::invoke_and_wait(table(), "player_destroy", { { "id", id } }, context).ok);
        EXPECT_TRUE(test::wait_until_stopped(*kept));
    }
}

} // namespace
} // namespace vexa::player
