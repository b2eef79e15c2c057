// What the GUI tests read back from a page script running in the application: values it
// logged as "test: KEY VALUE", and the screen at each phase it announces as "test: phase NAME"
// (the script waits for NAME.done in the work folder before it goes on).
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app_runner.h"
#include "screen_probe.h"
#include "test_support.h"

namespace vexa::test {

// The JSON value last logged under the key; null, with a failure, when there is none.
inline nlohmann::json logged_value(const AppRun& app, const std::string& key)
{
    const std::string mark = "test: " + key + " ";
    auto lines = app.lines_with(mark);
    EXPECT_FALSE(lines.empty()) << key << "\n" << app.log();
    if (lines.empty())
        return nlohmann::json();
    auto text = lines.back().substr(lines.back().find(mark) + mark.size());
    return nlohmann::json::parse(text, nullptr, false);
}

// The screen once the script reached the phase. The page's state is set when the script gets
// there, and the window shows it once the web view has painted, so the screen is read again
// until `painted` says so (or two minutes pass); then the script is let go on. An empty Screen
// when the phase never came. The shot is kept as SHOT_NAME.
inline Screen shoot_phase(AppRun& app, const TempDir& work, const std::string& phase,
    const std::string& shot_name, std::chrono::seconds phase_wait,
    const std::function<bool(const Screen&)>& painted)
{
    Screen shot;
    if (!app.wait_for("test: phase " + phase, phase_wait))
        return shot;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    do {
        shot = screenshot(work, shot_name);
    } while (!painted(shot) && std::chrono::steady_clock::now() < deadline);
    write_file(work.path() / (phase + ".done"), "");
    return shot;
}

} // namespace vexa::test
