// The folders of src/ and tools/ form layers: a folder includes only itself and the folders
// listed before it. A folder split into rooms layers its rooms the same way. A new need that
// crosses this moves the shared piece down instead.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "test_support.h"

namespace vexa::test {
namespace {

namespace fs = std::filesystem;

// Bottom to top, one step a line. A folder includes its own step's files and the steps below;
// folders on one step never include each other. Account and device sync are ordered steps (sync
// identifies the device), and the demo catalogue sits below the playlist import, whose load of
// the demo playlist renews the demo guide. Subtitles, recordings and alternative sources sit
// above the player, the guide and the metadata, which they all read.
const std::vector<std::vector<std::string_view>> STEPS = {
    { "util" },
    { "diagnostics" },
    { "data", "net" },
    { "commands", "xtream" },
    { "account" },
    { "sync" },
    { "library" },
    { "player", "guide", "meta", "thumbs" },
    { "subtitles", "recording", "backup" },
    { "demo" },
    { "playlist" },
    { "app" },
    { "desktop", "vexa-dev" },
};

// Folders split into rooms, bottom to top. The files directly in such a folder are what its
// rooms share and sit below them all; its command file ("{folder}_commands") registers the
// commands of every room and sits above them all. The metadata's title rules need nothing of
// the services, and the services nothing of what the library keeps.
const std::map<std::string_view, std::vector<std::string_view>> ROOMS = {
    { "meta", { "titles", "sources", "library" } },
};

std::ptrdiff_t layer_of(std::string_view folder)
{
    for (std::size_t step = 0; step < STEPS.size(); ++step)
        if (std::find(STEPS[step].begin(), STEPS[step].end(), folder) != STEPS[step].end())
            return static_cast<std::ptrdiff_t>(step);
    return -1;
}

std::string place(const fs::path& root, const fs::path& file, int line)
{
    return fs::relative(file, root).generic_string() + ":" + std::to_string(line);
}

// A file's place inside a folder split into rooms, from its path below the folder
// ("titles/clean_title.h"): its step (0 for the shared files, 1… for the rooms, one past the
// rooms for the command file, -1 for a room nobody placed) and its name in a report
// ("meta", "meta/titles", "meta/meta_commands").
struct RoomPlace {
    std::ptrdiff_t step;
    std::string name;
};

RoomPlace room_place(
    std::string_view folder, const std::vector<std::string_view>& rooms, std::string_view inside)
{
    const std::string base(folder);
    const auto slash = inside.find('/');
    if (slash == std::string_view::npos) {
        const auto stem = inside.substr(0, inside.rfind('.'));
        if (stem == base + "_commands")
            return { std::ssize(rooms) + 1, base + "/" + std::string(stem) };
        return { 0, base };
    }
    const auto room = inside.substr(0, slash);
    const auto found = std::find(rooms.begin(), rooms.end(), room);
    return { found == rooms.end() ? -1 : found - rooms.begin() + 1, base + "/" + std::string(room) };
}

// The path of a quoted include ("data/writer.h"); empty for a line that is none.
std::string_view included_path(std::string_view line)
{
    constexpr std::string_view PREFIX = "#include \"";
    if (!line.starts_with(PREFIX))
        return {};
    line.remove_prefix(PREFIX.size());
    const auto quote = line.find('"');
    return quote == std::string_view::npos ? std::string_view() : line.substr(0, quote);
}

// The first folder of a quoted include ("data/writer.h" → "data"); empty for a file beside it.
std::string included_folder(std::string_view line)
{
    constexpr std::string_view PREFIX = "#include \"";
    if (!line.starts_with(PREFIX))
        return {};
    line.remove_prefix(PREFIX.size());
    const auto slash = line.find('/');
    const auto quote = line.find('"');
    if (slash == std::string_view::npos || quote == std::string_view::npos || slash > quote)
        return {};
    return std::string(line.substr(0, slash));
}

// "file:line: {folder} includes {other}" for every include that reaches up or sideways, and
// "{folder}: not in the layering" for a folder nobody placed yet; inside a folder split into
// rooms, "file:line: {folder}/{room} includes {folder}/{other}" and "{folder}/{room}: not in
// the layering" likewise.
std::vector<std::string> layering_violations(const fs::path& root)
{
    std::vector<std::string> found;
    for (const fs::path& base : { root / "src", root / "tools" }) {
        if (!fs::is_directory(base))
            continue;
        for (const auto& folder : fs::directory_iterator(base)) {
            if (!folder.is_directory())
                continue;
            const std::string name = folder.path().filename().string();
            const auto own = layer_of(name);
            if (own < 0) {
                found.push_back(name + ": not in the layering");
                continue;
            }
            const auto rooms = ROOMS.find(name);
            if (rooms != ROOMS.end())
                for (const auto& room : fs::directory_iterator(folder.path()))
                    if (room.is_directory()
                        && room_place(name, rooms->second, room.path().filename().string() + "/").step < 0)
                        found.push_back(
                            name + "/" + room.path().filename().string() + ": not in the layering");
            for (const auto& file : fs::recursive_directory_iterator(folder.path())) {
                const auto ext = file.path().extension();
                if (!file.is_regular_file() || (ext != ".h" && ext != ".cpp"))
                    continue;
                std::ifstream in(file.path());
                std::string line;
                for (int number = 1; std::getline(in, line); ++number) {
                    const std::string other = included_folder(line);
                    if (other.empty())
                        continue;
                    if (other == name) {
                        if (rooms == ROOMS.end())
                            continue;
                        const auto mine = room_place(
                            name, rooms->second, fs::relative(file.path(), folder.path()).generic_string());
                        const auto theirs
                            = room_place(name, rooms->second, included_path(line).substr(name.size() + 1));
                        if (mine.step >= 0 && (theirs.step < 0 || theirs.step > mine.step))
                            found.push_back(place(root, file.path(), number) + ": " + mine.name + " includes "
                                + theirs.name);
                        continue;
                    }
                    const auto theirs = layer_of(other);
                    if (theirs < 0 || theirs >= own)
                        found.push_back(
                            place(root, file.path(), number) + ": " + name + " includes " + other);
                }
            }
        }
    }
    std::sort(found.begin(), found.end());
    return found;
}

TEST(IncludeLayering, NoFolderIncludesOneAboveIt)
{
    const fs::path root = fs::path(VEXA_TEST_SOURCE_DIR).parent_path();
    const auto violations = layering_violations(root);
    std::string listed;
    for (const auto& violation : violations)
        listed += violation + "\n";
    EXPECT_TRUE(violations.empty()) << listed;
}

TEST(IncludeLayering, AnIncludeThatReachesUpIsReported)
{
    TempDir tree;
    write_file(tree.path() / "src/util/low.h", "#include <string>\n#include \"util/other.h\"\n");
    write_file(tree.path() / "src/data/store.cpp", "#include \"util/low.h\"\n#include \"library/up.h\"\n");
    write_file(tree.path() / "src/library/up.h", "#include \"data/store.h\"\n#include \"up_local.h\"\n");
    write_file(tree.path() / "src/net/client.h", "#include \"data/store.h\"\n");
    write_file(tree.path() / "src/newarea/x.h", "");
    write_file(tree.path() / "tools/vexa-dev/main.cpp", "#include \"desktop/window.h\"\n");

    const std::vector<std::string> expected = {
        "newarea: not in the layering",
        "src/data/store.cpp:2: data includes library",
        "src/net/client.h:1: net includes data",
        "tools/vexa-dev/main.cpp:1: vexa-dev includes desktop",
    };
    EXPECT_EQ(layering_violations(tree.path()), expected);
}

TEST(IncludeLayering, AnIncludeThatReachesUpBetweenRoomsIsReported)
{
    TempDir tree;
    write_file(tree.path() / "src/meta/meta_frame.h", "#include \"data/app_error.h\"\n");
    write_file(tree.path() / "src/meta/answer_reading.h", "#include \"meta/titles/clean_title.h\"\n");
    write_file(tree.path() / "src/meta/titles/clean_title.h",
        "#include \"meta/meta_frame.h\"\n#include \"meta/library/item_meta.h\"\n");
    write_file(tree.path() / "src/meta/sources/http.cpp",
        "#include \"meta/sources/http.h\"\n#include \"meta/titles/clean_title.h\"\n"
        "#include \"meta/meta_commands.h\"\n");
    write_file(tree.path() / "src/meta/library/item_meta.cpp",
        "#include \"meta/sources/http.h\"\n#include \"meta/titles/clean_title.h\"\n"
        "#include \"meta/elsewhere/x.h\"\n");
    write_file(tree.path() / "src/meta/elsewhere/x.h", "");
    write_file(tree.path() / "src/meta/meta_commands.cpp",
        "#include \"meta/meta_commands.h\"\n#include \"meta/library/item_meta.h\"\n"
        "#include \"meta/sources/http.h\"\n#include \"meta/meta_frame.h\"\n");

    const std::vector<std::string> expected = {
        "meta/elsewhere: not in the layering",
        "src/meta/answer_reading.h:1: meta includes meta/titles",
        "src/meta/library/item_meta.cpp:3: meta/library includes meta/elsewhere",
        "src/meta/sources/http.cpp:3: meta/sources includes meta/meta_commands",
        "src/meta/titles/clean_title.h:2: meta/titles includes meta/library",
    };
    EXPECT_EQ(layering_violations(tree.path()), expected);
}

} // namespace
} // namespace vexa::test
