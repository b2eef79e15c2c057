// Runs the built vexa-dev tool as a separate process with the test's environment (its XDG
// folders), for tests that drive the core the way a developer does from a shell.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "test_support.h"

namespace vexa::test {

struct ToolRun {
    int exit_code = -1; // -1 when the tool could not be started or did not exit normally
    int signal = 0; // the signal that ended the tool, 0 when it exited
    bool timed_out = false; // the tool outlived its ceiling and was killed
    std::int64_t peak_resident_bytes = 0; // the tool's largest resident memory, as last seen running
    std::string out;
    std::string err;
};

// Standard output and error are collected through files in `scratch`. A tool still running
// after `ceiling` is killed (timed_out).
ToolRun run_vexa_dev(const TempDir& scratch, std::vector<std::string> args,
    std::chrono::seconds ceiling = std::chrono::seconds(600));

// `vexa-dev invoke NAME ARGS`: the answer's JSON on success; otherwise the test fails with the
// tool's error output and a null value comes back.
nlohmann::json invoke_ok(const TempDir& scratch, const std::string& name, const nlohmann::json& args);

} // namespace vexa::test
