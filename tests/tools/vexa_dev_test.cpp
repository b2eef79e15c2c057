#include "test_support.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <vector>

extern char** environ;

namespace vexa::test {
namespace {

struct ToolRun {
    int exit_code = -1;
    std::string out;
    std::string err;
};

// Runs the built vexa-dev with the test's environment (its XDG folders) and collects both streams.
ToolRun run_vexa_dev(const TempDir& dir, std::vector<std::string> args)
{
    std::string tool = std::string(VEXA_BINARY_DIR) + "/vexa-dev";
    args.insert(args.begin(), tool);
    std::vector<char*> argv;
    for (auto& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    auto out_path = (dir.path() / "out.txt").string();
    auto err_path = (dir.path() / "err.txt").string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = 0;
    int spawned = posix_spawn(&pid, tool.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ToolRun run;
    if (spawned != 0)
        return run;
    int status = 0;
    waitpid(pid, &status, 0);
    run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.out = read_file(out_path);
    run.err = read_file(err_path);
    return run;
}

TEST(VexaDevInvoke, PrintsTheAnswerOrTheRejection)
{
    ScopedXdg xdg;
    TempDir output;
    struct Case {
        std::vector<std::string> args;
        int exit_code;
        std::string out;
        std::string err;
    };
    const Case cases[] = {
        { { "invoke", "dev_quit", "{}" }, 0, "null\n", "" },
        { { "invoke", "--no-wait", "dev_script" }, 0, "null\n", "" },
        { { "invoke", "dev", "{}" }, 1, "", "Command dev not found\n" },
        { { "invoke", "dev_log", R"({"message": 5})" }, 1, "",
            "invalid args `message` for command `dev_log`: invalid type: integer 5, expected a string\n" },
        { { "invoke", "media_pictures_dir" }, 0,
            nlohmann::json((xdg.root() / "Pictures").string()).dump() + "\n", "" },
        { { "invoke", "dev_log", "{not json" }, 2, "", "" },
        { { "invoke" }, 2, "", "" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.size() > 1 ? c.args[1] : "no name");
        auto run = run_vexa_dev(output, c.args);
        EXPECT_EQ(run.exit_code, c.exit_code) << run.err;
        EXPECT_EQ(run.out, c.out);
        if (c.exit_code != 2)
            EXPECT_EQ(run.err, c.err);
        else
            EXPECT_FALSE(run.err.empty());
    }
    // Setup ran as in the application: the database was created and migrated.
    EXPECT_TRUE(std::filesystem::exists(xdg.data_dir() / "vexa.db"));
}

} // namespace
} // namespace vexa::test
