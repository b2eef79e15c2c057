// Runs the desktop application's test build as a child process for the GUI tests: fresh XDG
// folders (the caller's ScopedXdg), the log on standard error captured into a file, and a page
// script given through VEXA_TEST_SCRIPT that reports with __test_log. Waits use deadlines.
#pragma once

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <nlohmann/json.hpp>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "test_support.h"

extern char** environ;

namespace vexa::test {

// The application built with its test hooks (the installed vexa-player has none);
// VEXA_PLAYER_EXECUTABLE names another such build (a benchmark's run of an earlier version
// beside this one).
inline std::filesystem::path player_executable()
{
    if (const char* other = std::getenv("VEXA_PLAYER_EXECUTABLE"); other != nullptr && *other != '\0')
        return other;
    return std::filesystem::path(VEXA_BINARY_DIR) / "vexa-player-test";
}

// The helpers every test script starts with: invoke(cmd, args), log(message), sleep(ms),
// until(check, ms), phase(name), animationsEnded(element), WORK (the work folder) and
// pageReady, which settles once the page's bridge has installed
// its answer and event functions (or after two minutes without them, a ceiling for a loaded
// machine: a script that went on without them would leave the page's own calls unanswered).
// The page installs them only when none exist, so the test's own answer function is put in
// front of the page's after that. A script that watches events sets its own event function
// after pageReady and passes events on to the page's: set earlier, the page's bridge would
// replace it when it starts.
inline constexpr std::string_view SCRIPT_PRELUDE = R"js(
const pageReady = (async () => {
  for (let i = 0; i < 2400 && !window.__vexa_ipc_answer; ++i) await new Promise((resolve) => setTimeout(resolve, 50));
})();
// The page's own calls keep their handler; the test's ids start far above the page's.
const __waiting = new Map();
let __next = 1000000000;
let __answering = false;
const __answer_first = () => {
  if (__answering) return;
  __answering = true;
  const page_answer = window.__vexa_ipc_answer;
  window.__vexa_ipc_answer = (id, ok, value) => {
    const resolve = __waiting.get(id);
    if (resolve) { __waiting.delete(id); resolve({ ok, value }); }
    else if (page_answer) page_answer(id, ok, value);
  };
};
const invoke = async (cmd, args = {}) => {
  await pageReady;
  __answer_first();
  return new Promise((resolve) => {
    const id = __next++;
    __waiting.set(id, resolve);
    window.webkit.messageHandlers.ipc.postMessage({ id, cmd, args });
  });
};
const log = (message) => invoke('__test_log', { message: String(message) });
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
// Answers true once check() (awaited) answers something true, false when the ceiling passed.
// The ceiling is read off the clock: a loaded machine runs a 50 ms timer far later, and
// counting the turns would stretch it past the test's own waits, with no trace of the step
// that never came. One that runs out is logged with its check.
const until = async (check, ms = 60000) => {
  const deadline = Date.now() + ms;
  for (;;) {
    if (await check()) return true;
    if (Date.now() > deadline) {
      await log('gave up waiting for ' + String(check));
      return false;
    }
    await sleep(50);
  }
};
// Announces the phase, at which the test reads the screen, and waits until the test lets the
// script go on by making NAME.done in the work folder (see shoot_phase). The ceiling is longer
// than the test's own, for a screen that never comes right.
const phase = async (name) => {
  await log('phase ' + name);
  await invoke('__test_wait_file', { path: WORK + '/' + name + '.done', ms: 300000 });
};
// Settles once the element's finite animations and transitions (its subtree's included) have
// ended, those that start meanwhile too, and a frame has been drawn after them: what a screen
// or a box is read from is then still. Endless ones (a spinner) are not waited for; a
// two-minute ceiling keeps a page that never settles from holding the script.
const animationsEnded = async (element) => {
  // A state just set reaches the document, and starts its transitions, by the next frame.
  await new Promise((resolve) => requestAnimationFrame(resolve));
  const deadline = Date.now() + 120000;
  for (;;) {
    const running = element.getAnimations({ subtree: true }).filter((animation) =>
      (animation.playState === 'running' || animation.pending)
      && animation.effect?.getComputedTiming().endTime !== Infinity);
    if (running.length === 0 || Date.now() > deadline) break;
    // Looked at again every second, for one paused on its way.
    await Promise.race([Promise.allSettled(running.map((animation) => animation.finished)),
      new Promise((resolve) => setTimeout(resolve, 1000))]);
  }
  await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
};
)js";

class AppRun {
public:
    // Starts the application with the script (wrapped in an async function after the
    // prelude). extra_env entries are NAME=value.
    AppRun(const TempDir& work, const std::string& script, std::vector<std::string> extra_env = {})
    {
        static int counter = 0;
        const int index = ++counter;
        m_log = work.path() / ("app-" + std::to_string(index) + ".log");
        const auto script_file = work.path() / ("script-" + std::to_string(index) + ".js");
        write_file(script_file,
            "const WORK = " + nlohmann::json(work.path().string()).dump() + ";\n"
                + std::string(SCRIPT_PRELUDE) + "(async () => {\ntry {\n" + script
                + "\n} catch (error) { await log('script failed: ' + error); }\n})();\n");

        extra_env.push_back("VEXA_TEST_SCRIPT=" + script_file.string());
        extra_env.push_back("VEXA_LOG_STDERR=1");
        extra_env.push_back("NO_AT_BRIDGE=1");
        extra_env.push_back("GDK_BACKEND=x11");
        // The given entries replace inherited ones of the same name.
        std::vector<std::string> env;
        for (char** entry = environ; *entry != nullptr; ++entry) {
            const std::string_view text(*entry);
            const auto name = text.substr(0, text.find('=') + 1);
            bool replaced = false;
            for (const auto& extra : extra_env)
                replaced = replaced || extra.starts_with(name);
            if (!replaced)
                env.emplace_back(text);
        }
        for (auto& entry : extra_env)
            env.push_back(std::move(entry));
        std::vector<char*> envp;
        for (auto& entry : env)
            envp.push_back(entry.data());
        envp.push_back(nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, m_log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        const std::string program = player_executable().string();
        char* argv[] = { const_cast<char*>(program.c_str()), nullptr };
        if (posix_spawn(&m_pid, program.c_str(), &actions, nullptr, argv, envp.data()) != 0)
            m_pid = -1;
        posix_spawn_file_actions_destroy(&actions);
    }

    ~AppRun()
    {
        if (m_pid > 0 && !m_status) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
    }

    AppRun(const AppRun&) = delete;
    AppRun& operator=(const AppRun&) = delete;

    bool started() const { return m_pid > 0; }
    std::string log() const { return read_file(m_log); }

    // True once a log line holds the text; false when the process ended, the script failed
    // (nothing more will come) or the deadline passed. The deadline is only a ceiling: a window
    // starting on a loaded machine under Xvfb can take well over a minute to show its page.
    bool wait_for(std::string_view text, std::chrono::seconds timeout = std::chrono::seconds(180))
    {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < deadline) {
            const std::string now = log();
            if (now.find(text) != std::string::npos)
                return true;
            if (now.find("test: script failed: ") != std::string::npos)
                return false;
            if (exited())
                return log().find(text) != std::string::npos;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

    // The exit status (or 128 + signal), or nothing when the deadline passed.
    std::optional<int> wait_exit(std::chrono::seconds timeout = std::chrono::seconds(90))
    {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (!exited() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return m_status;
    }

    void terminate() const
    {
        if (m_pid > 0)
            kill(m_pid, SIGTERM);
    }

    // Lines of the log that carry the text, in order.
    std::vector<std::string> lines_with(std::string_view text) const
    {
        std::vector<std::string> out;
        std::istringstream in(log());
        for (std::string line; std::getline(in, line);) {
            if (line.find(text) != std::string::npos)
                out.push_back(line);
        }
        return out;
    }

private:
    bool exited()
    {
        if (m_status)
            return true;
        if (m_pid <= 0) {
            m_status = -1;
            return true;
        }
        int status = 0;
        if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
            m_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            return true;
        }
        return false;
    }

    std::filesystem::path m_log;
    pid_t m_pid = -1;
    std::optional<int> m_status;
};

} // namespace vexa::test
