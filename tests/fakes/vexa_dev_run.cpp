/*
 * Spawns the tool with its output sent to files, polls until it exits or the ceiling passes, then
 * turns the wait status and the files into a ToolRun. Peak memory is sampled in the same polling
 * loop. invoke_ok builds on this to run one command and parse what it printed.
 */
#include "fakes/vexa_dev_run.h"

#include <algorithm>
#include <fstream>
#include <string>
#include <thread>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace vexa::test {
namespace {

// VmHWM of /proc/PID/status in bytes; 0 once the process is gone.
std::int64_t high_water_bytes(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        // stoll skips the blanks and stops at the unit, so 12345 kB gives 12641280.
        if (line.starts_with("VmHWM:"))
            return std::stoll(line.substr(6)) * 1024; // "VmHWM:   12345 kB"
    }
    return 0;
}

} // namespace

ToolRun run_vexa_dev(const TempDir& scratch, std::vector<std::string> args, std::chrono::seconds ceiling)
{
    std::string tool = std::string(VEXA_BINARY_DIR) + "/vexa-dev";
    args.insert(args.begin(), tool);
    // These pointers refer into the strings of args, so args must not change until posix_spawn has
    // returned.
    std::vector<char*> argv;
    for (auto& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    auto out_path = (scratch.path() / "out.txt").string();
    auto err_path = (scratch.path() / "err.txt").string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // A file, unlike a pipe, cannot fill up and block the tool while the loop below reads nothing.
    // O_TRUNC drops the output of an earlier run in the same scratch folder.
    posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = 0;
    int spawned = posix_spawn(&pid, tool.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ToolRun run;
    if (spawned != 0)
        return run;
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + ceiling;
    pid_t ended = 0;
    // With WNOHANG, waitpid returns 0 while the tool still runs.
    while ((ended = waitpid(pid, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline) {
        // The high-water mark of the tool's own memory. Not the rusage of the child: it also
        // counts the memory of the process that started it (this test), which exec keeps.
        run.peak_resident_bytes = std::max(run.peak_resident_bytes, high_water_bytes(pid));
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (ended == 0) {
        run.timed_out = true;
        kill(pid, SIGKILL);
        // Reaps the killed child and fills status, which normally gives exit_code -1 and signal
        // SIGKILL.
        waitpid(pid, &status, 0);
    }
    run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    run.out = read_file(out_path);
    run.err = read_file(err_path);
    return run;
}

nlohmann::json invoke_ok(const TempDir& scratch, const std::string& name, const nlohmann::json& args)
{
    auto run = run_vexa_dev(scratch, { "invoke", name, args.dump() });
    EXPECT_EQ(run.exit_code, 0) << name << " " << args.dump() << ": " << run.err;
    if (run.exit_code != 0)
        return nullptr;
    // With exceptions off, output that is not JSON gives a discarded value instead of a throw.
    return nlohmann::json::parse(run.out, nullptr, false);
}

} // namespace vexa::test
