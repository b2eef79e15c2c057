/*
 * Calls the commands of commands_commands() by name through a real command table and compares
 * their answers. The first test runs the development hooks with good and bad arguments, with and
 * without a calling window; the second changes the environment and checks which folder
 * media_pictures_dir reports.
 */
#include "commands/commands_commands.h"
#include "commands/dispatcher.h"
#include "fakes/call_recorder.h"
#include "test_support.h"

#include <gtest/gtest.h>

namespace vexa::commands {
namespace {

const CommandTable& table()
{
    static const CommandTable s_table(commands_commands());
    return s_table;
}

TEST(DevelopmentHooks, AnswerNullOrTheArgumentFailure)
{
    // Only the dev_snap rows that need a window use this context; a default context has no label
    // and counts as a call from no window.
    CallContext window;
    window.window_label = "main";
    struct Case {
        std::string name;
        Json args;
        CallContext context;
        bool ok;
        std::string text;
    };
    const Case cases[] = {
        { "dev_quit", Json::object(), {}, true, "null" },
        { "dev_script", { { "anything", { 1, 2 } }, { "code", "alert(1)" } }, {}, true, "null" },
        { "dev_script", Json("not even an object"), {}, true, "null" },
        { "dev_log", { { "message", "hello" } }, {}, true, "null" },
        { "dev_log", { { "message", 5 } }, {}, false,
            "invalid args `message` for command `dev_log`: invalid type: integer 5, expected a string" },
        { "dev_log", Json::object(), {}, false,
            "invalid args `message` for command `dev_log`: command dev_log missing required key message" },
        { "dev_snap", { { "name", "shot" } }, window, true, "null" },
        { "dev_snap", Json::object(), window, false,
            "invalid args `name` for command `dev_snap`: command dev_snap missing required key name" },
        // The window comes first: without one, the name is not even read.
        { "dev_snap", Json::object(), {}, false,
            "command dev_snap needs the window of the calling page, and this call came from no window" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name + " " + c.args.dump());
        auto answer = test::invoke_and_wait(table(), c.name, c.args, c.context);
        EXPECT_EQ(answer.ok, c.ok);
        // A success is compared by its JSON text, so null is spelled out; a failure is compared by
        // its plain text, without JSON quotes.
        EXPECT_EQ(c.ok ? answer.json_text : answer.text(), c.text);
    }
}

TEST(MediaPicturesDir, NamesTheUsersPicturesFolderAsText)
{
    // With the environment redirected to a test root and no pictures folder named, the answer
    // falls back to "Pictures" below that root.
    test::ScopedXdg xdg;
    EXPECT_EQ(
        test::invoke_and_wait(table(), "media_pictures_dir").value(), (xdg.root() / "Pictures").string());
    {
        test::ScopedEnv pictures("XDG_PICTURES_DIR", "/srv/shots");
        EXPECT_EQ(test::invoke_and_wait(table(), "media_pictures_dir").value(), "/srv/shots");
    }
    // A folder name that is not UTF-8 still answers, with the replacement character.
    test::ScopedEnv pictures("XDG_PICTURES_DIR", "/srv/caf\xe9");
    // The byte 0xE9 would open a three-byte UTF-8 sequence, but the text ends there. It becomes
    // U+FFFD, the bytes EF BF BD, and the rest of the path is kept.
    auto answer = test::invoke_and_wait(table(), "media_pictures_dir");
    ASSERT_TRUE(answer.ok);
    EXPECT_EQ(answer.value(), "/srv/caf\xef\xbf\xbd");
}

} // namespace
} // namespace vexa::commands
