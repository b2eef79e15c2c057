/*
 * Runs the recording commands through a command table against a real recorder on a temporary
 * database. Two recordings are added, one as an object and one as an array, then a table of bad
 * calls is rejected, and finally one recording is stopped, listed and deleted. The steps share the
 * same rows, so each later check relies on what the earlier calls left behind.
 */
#include <gtest/gtest.h>

#include "commands/dispatcher.h"
#include "commands/state_registry.h"
#include "fakes/call_recorder.h"
#include "recording/recording_commands.h"
#include "recording/recordings.h"
#include "recording_fixtures.h"

namespace vexa::recording {
namespace {

// The commands as the page calls them: their arguments, answers and rejections.
TEST(RecordingCommands, AnswerAndRejectAsThePageExpects)
{
    test::RecorderRig rig(std::make_shared<test::VirtualClock>());
    commands::StateRegistry states;
    // The commands are handed only the context, so the recorder has to be registered in the states
    // it points to.
    states.manage(rig.recorder);
    const commands::CommandTable table(recording_commands());
    commands::CallContext context;
    context.states = &states;
    auto call = [&](const std::string& name, nlohmann::json args) {
        return test::invoke_and_wait(table, name, std::move(args), context);
    };

    // The start lies far beyond the virtual clock's 1'700'000'000'000, so the recording is not yet
    // due. nlohmann::json makes an object of a braced list only if every element is a pair that
    // begins with a string.
    const nlohmann::json rec = { { "channelName", "News" }, { "streamUrl", "http://127.0.0.1:9/n.ts" },
        { "start", 4'000'000'000'000 }, { "end", nullptr } };
    auto added = call("recording_add", { { "rec", rec } });
    ASSERT_TRUE(added.ok) << added.text();
    const auto id = added.value().get<std::int64_t>();
    // The same record as an array of its seven values.
    auto as_array = call("recording_add",
        { { "rec",
            { nullptr, "News", nullptr, "http://127.0.0.1:9/n.ts", "Late", 4'000'000'060'000, nullptr } } });
    ASSERT_TRUE(as_array.ok) << as_array.text();

    struct Case {
        std::string name;
        nlohmann::json args;
        std::string rejection;
    };
    // The last case names an existing recording but omits `deleteFile`; the row must survive it
    // for the steps below.
    const Case cases[] = {
        { "recording_add", nlohmann::json::object(),
            "invalid args `rec` for command `recording_add`: command recording_add missing required key "
            "rec" },
        { "recording_add", { { "rec", { { "channelName", "x" } } } },
            "invalid args `rec` for command `recording_add`: missing field `streamUrl`" },
        { "recording_add", { { "rec", { { "channelName", "x" }, { "streamUrl", "file:///etc/passwd" } } } },
            std::string(NOT_A_STREAM_TEXT) },
        { "recording_stop", nlohmann::json::object(),
            "invalid args `id` for command `recording_stop`: command recording_stop missing required key "
            "id" },
        { "recording_delete", { { "id", id } },
            "invalid args `deleteFile` for command `recording_delete`: command recording_delete missing "
            "required "
            "key deleteFile" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name + " " + c.args.dump());
        auto answer = call(c.name, c.args);
        EXPECT_FALSE(answer.ok);
        EXPECT_EQ(answer.text(), c.rejection);
    }

    EXPECT_EQ(call("recording_stop", { { "id", id } }).json_text, "null");
    auto listed = call("recordings_list", nlohmann::json::object()).value();
    // Two rows also show that the rejected adds inserted nothing; the assertion guards the
    // indexing below.
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[1]["id"], id);
    EXPECT_EQ(listed[1]["state"], "STOPPED");
    EXPECT_EQ(listed[0]["title"], "Late");
    EXPECT_EQ(call("recording_delete", { { "id", id }, { "deleteFile", true } }).json_text, "null");
    EXPECT_EQ(call("recordings_list", nlohmann::json::object()).value().size(), 1u);
}

} // namespace
} // namespace vexa::recording
