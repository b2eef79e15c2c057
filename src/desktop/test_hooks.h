// Hooks that let the GUI tests drive the running application, in two variants: the installed
// vexa-player links test_hooks_none.cpp, where every hook is inert and no variable is read;
// only vexa-player-test, built for the window tests and never installed, links
// test_hooks.cpp. There VEXA_TEST_CA_FILE names a PEM file of a test CA that the HTTPS
// clients trust in place of the system's roots, and the hooks exist while VEXA_TEST_SCRIPT
// names a script file, which is then evaluated in the page after every completed load (with
// VEXA_TEST_SCRIPT_AFTER naming a command, only once the page's own first call of it has
// reached the bridge, so that a test can make the page's start run ahead of its script), and
// the bridge accepts eight extra commands:
//   __test_log {message}       logs "test: {message}" (target …::desktop)
//   __test_sleep {ms}          sleeps on the calling thread (the bridge thread), then null
//   __test_emit {name, payload} emits an event to the page
//   __test_wait_file {path, ms} answers once the file exists or ms pass (other calls go on),
//                               with whether it exists (the test's signal to go on)
//   __test_wait_call {cmd, ms}  answers once a call of that name has reached the bridge since
//                               the start (the page may have made it before the script ran)
//                               or ms pass, with whether it came
//   __test_size_hints           the main window's size hints as the X server holds them,
//                               {minWidth, minHeight, aspect: min aspect or null, maxAspect}
//   __test_dialog_answer {path} the next file dialog answers this path (null: cancelled)
//                               without showing itself; answers queue up in call order
//   __test_dialogs              the file dialogs so answered, in order, as they were made:
//                               {title, acceptLabel, cancelLabel, filters: [names]}
#pragma once

#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "commands/call.h"

namespace vexa::desktop {

// Applies the environment's test settings (the test CA); call before any request is made.
void apply_test_environment();

// The test script's text when VEXA_TEST_SCRIPT is set and readable.
std::optional<std::string> test_script_from_environment();

// Runs evaluate (which evaluates the test script in the page) now, or, when
// VEXA_TEST_SCRIPT_AFTER names a command, once a call of that name has reached the bridge.
// Main thread.
void when_test_script_due(std::function<void()> evaluate);

// Notes the call's name, then runs it when it is a test command and returns true; false for
// every other name.
bool handle_test_call(commands::Call& call);

// The path queued by __test_dialog_answer for the next file dialog, taken off the queue;
// nothing when the test queued none (always so outside the GUI tests). Any thread.
std::optional<nlohmann::json> take_dialog_answer_for_testing();

// Keeps what a dialog answered by __test_dialog_answer was made with, for __test_dialogs.
// Main thread.
void note_dialog_for_testing(nlohmann::json record);

} // namespace vexa::desktop
