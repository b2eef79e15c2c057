#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "util/expected.h"
#include "app/command_table.h"
#include "app/permissions.h"
#include "test_support.h"

namespace vexa::app {
namespace {

namespace fs = std::filesystem;

// The page calls the core only by the names in its command maps (web/src/lib/commands/*.ts).
// How they are read: a map is an `export interface …Commands {` block closed by a line "}".
// Inside it, each line indented by exactly four spaces starts one command (`name: {` or
// `'plugin:window|x': {`), closes a command written over several lines (`};`) or is a
// comment; deeper lines belong to the command above. Any other line fails the reading, so a
// map written another way cannot slip a name past the check.
struct MapEntry {
    std::string name;
    int line = 0;
};

bool opens_map(std::string_view line)
{
    return line.starts_with("export interface ") && line.ends_with("Commands {");
}

// The command a four-space line starts, or an empty text when the line is not one.
std::string entry_name(std::string_view rest)
{
    std::string_view name;
    if (!rest.empty() && (rest.front() == '\'' || rest.front() == '"')) {
        const auto close = rest.find(rest.front(), 1);
        if (close == std::string_view::npos)
            return {};
        name = rest.substr(1, close - 1);
        rest.remove_prefix(close + 1);
    } else {
        const auto end
            = rest.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_");
        name = rest.substr(0, end);
        rest.remove_prefix(name.size());
    }
    if (name.empty() || !rest.starts_with(": {"))
        return {};
    return std::string(name);
}

Result<std::vector<MapEntry>, std::string> read_command_maps(std::string_view text)
{
    std::vector<MapEntry> entries;
    bool in_map = false;
    int number = 0;
    while (!text.empty()) {
        const auto end = text.find('\n');
        const std::string_view line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        ++number;
        const auto unreadable = [&] {
            return std::unexpected(
                "line " + std::to_string(number) + ": cannot read `" + std::string(line) + "`");
        };
        if (!in_map) {
            in_map = opens_map(line);
            continue;
        }
        if (line == "}") {
            in_map = false;
        } else if (line.starts_with("     ") || line.empty()) {
            continue;
        } else if (!line.starts_with("    ")) {
            return unreadable();
        } else if (const std::string_view rest = line.substr(4);
                   rest.starts_with("//") || rest.starts_with("}")) {
            continue;
        } else if (std::string name = entry_name(rest); !name.empty()) {
            entries.push_back({ std::move(name), number });
        } else {
            return unreadable();
        }
    }
    if (in_map)
        return std::unexpected("a map is not closed by a line \"}\"");
    return entries;
}

TEST(PageCommands, ReaderTakesOneNamePerCommandAndRefusesOtherForms)
{
    constexpr std::string_view maps = R"(import type { Json } from './json';
export interface Monitor {
    name: string | null;
}
export interface ShellCommands {
    // The version.
    'plugin:app|version': { args: undefined; answer: string };
    'plugin:dialog|open': {
        args: { options: { multiple?: boolean } };
        answer: string | null;
    };

    settings_get: { args: { key: string }; answer: Json };
}
export interface Commands extends ShellCommands, PlayerCommands {}
export interface PlayerCommands {
    "player_info": { args: undefined; answer: Json };
}
)";
    struct Case {
        std::string_view text;
        std::vector<std::string> names;
        std::string error;
    };
    const Case cases[] = {
        { maps, { "plugin:app|version", "plugin:dialog|open", "settings_get", "player_info" }, "" },
        { "export interface PlayerCommands {\n    player_info: PlayerInfo;\n}\n", {},
            "line 2: cannot read `    player_info: PlayerInfo;`" },
        { "export interface PlayerCommands {\n  player_info: { args: undefined; answer: null };\n}\n", {},
            "line 2: cannot read `  player_info: { args: undefined; answer: null };`" },
        { "export interface PlayerCommands {\n    'player_info: { args: undefined; answer: null };\n}\n", {},
            "line 2: cannot read `    'player_info: { args: undefined; answer: null };`" },
        { "export interface PlayerCommands {\n    player_info: { args: undefined; answer: null };\n", {},
            "a map is not closed by a line \"}\"" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto entries = read_command_maps(c.text);
        if (!c.error.empty()) {
            ASSERT_FALSE(entries.has_value());
            EXPECT_EQ(entries.error(), c.error);
            continue;
        }
        ASSERT_TRUE(entries.has_value()) << entries.error();
        std::vector<std::string> names;
        for (const auto& entry : *entries)
            names.push_back(entry.name);
        EXPECT_EQ(names, c.names);
    }
}

// A name the page lists but neither the core's table nor the shell's built-ins know would
// only fail at run time, as "Command … not found" or "… not allowed by ACL".
TEST(PageCommands, EveryPageCommandIsAnsweredByTheCoreOrTheShell)
{
    const fs::path folder = fs::path(VEXA_TEST_SOURCE_DIR).parent_path() / "web" / "src" / "lib" / "commands";
    ASSERT_TRUE(fs::is_directory(folder)) << folder;
    const auto& built_ins = PermissionTable::application().allowed();
    std::size_t read = 0;
    for (const auto& file : fs::directory_iterator(folder)) {
        const std::string file_name = file.path().filename().string();
        if (file.path().extension() != ".ts" || file_name.ends_with(".test.ts"))
            continue;
        SCOPED_TRACE(file_name);
        auto entries = read_command_maps(test::read_file(file.path()));
        ASSERT_TRUE(entries.has_value()) << entries.error();
        for (const auto& entry : *entries) {
            ++read;
            const bool known = command_table().find(entry.name) != nullptr || built_ins.contains(entry.name);
            EXPECT_TRUE(known) << "line " << entry.line << ": neither the core nor the shell has "
                               << entry.name;
        }
    }
    EXPECT_GT(read, 0u) << "no command map found in " << folder;
}

} // namespace
} // namespace vexa::app
