// The folders of src/ and tools/ form layers: a folder includes only itself and the folders
// listed before it. A new need that crosses this moves the shared piece down instead.
#include <algorithm>
#include <filesystem>
#include <fstream>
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
// "{folder}: not in the layering" for a folder nobody placed yet.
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
            for (const auto& file : fs::recursive_directory_iterator(folder.path())) {
                const auto ext = file.path().extension();
                if (!file.is_regular_file() || (ext != ".h" && ext != ".cpp"))
                    continue;
                std::ifstream in(file.path());
                std::string line;
                for (int number = 1; std::getline(in, line); ++number) {
                    const std::string other = included_folder(line);
                    if (other.empty() || other == name)
                        continue;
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

} // namespace
} // namespace vexa::test
