// vexa-dev invoke: runs one command as the page would call it, prints the answer as JSON on
// standard output (exit 0) or the rejection on standard error (exit 1), then waits for the
// background work the command started. Events go to standard error as "event NAME JSON".
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <mutex>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "app/core_setup.h"
#include "commands/runtime.h"
#include "diagnostics/crash_report.h"
#include "diagnostics/log.h"
#include "util/json_depth.h"
#include "subcommands.h"

namespace vexa::dev {
namespace {

using commands::Json;

struct Options {
    bool wait_for_background = true;
    std::string name;
    std::string args_json = "{}";
};

std::mutex s_stderr_mutex;

void print_line(std::FILE* stream, const std::string& line)
{
    std::lock_guard lock(s_stderr_mutex);
    std::fwrite(line.data(), 1, line.size(), stream);
    std::fputc('\n', stream);
    std::fflush(stream);
}

template <typename AnyJson> std::string compact(const AnyJson& value)
{
    return value.dump(-1, ' ', false, AnyJson::error_handler_t::replace);
}

bool parse_options(std::span<const std::string_view> args, Options& options)
{
    std::vector<std::string_view> positional;
    for (auto arg : args) {
        if (arg == "--no-wait")
            options.wait_for_background = false;
        else if (arg.starts_with("--"))
            return false;
        else
            positional.push_back(arg);
    }
    if (positional.empty() || positional.size() > 2)
        return false;
    options.name = positional[0];
    if (positional.size() == 2)
        options.args_json = positional[1];
    return true;
}

// The rejection as the page would show it: a string's text, or the record's JSON.
std::string rejection_text(const std::string& json_text)
{
    try {
        auto value = Json::parse(json_text);
        if (value.is_string())
            return value.get<std::string>();
    } catch (const std::exception&) {
    }
    return json_text;
}

void wait_for_background(commands::BackgroundWork& background)
{
    // Long imports are waited for as long as they take; the message says what is awaited.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    if (background.wait_idle_until(deadline))
        return;
    std::string names;
    for (const auto& name : background.running())
        names += (names.empty() ? "" : ", ") + name;
    print_line(stderr, "waiting for background work: " + names);
    while (!background.wait_idle_until(std::chrono::steady_clock::now() + std::chrono::seconds(60))) { }
}

} // namespace

int run_invoke(std::span<const std::string_view> args)
{
    Options options;
    if (!parse_options(args, options)) {
        print_line(stderr, "usage: vexa-dev invoke [--no-wait] NAME [JSON]");
        return 2;
    }
    auto parsed = util::parse_outside_json(options.args_json);
    if (!parsed) {
        print_line(stderr, "vexa-dev: the arguments are not JSON: " + parsed.error());
        return 2;
    }
    Json call_args = std::move(*parsed);

    diagnostics::init_logging();
    diagnostics::install_crash_handlers();
    auto core = app::Core::start({ .periodic_workers = app::PeriodicWorkers::Off,
        .sync_engine = app::SyncEngineRun::Off,
        .device_record_at_start = app::DeviceRecordAtStart::Off,
        .recorder_workers = app::RecorderWorkers::Off });
    if (!core) {
        print_line(stderr, core.error());
        return 1;
    }
    (*core)->events().add_listener([](std::string_view name, const commands::OrderedJson& payload) {
        print_line(stderr, "event " + std::string(name) + " " + compact(payload));
    });

    std::promise<std::pair<bool, std::string>> answered;
    auto answer = answered.get_future();
    commands::Call call;
    call.name = options.name;
    call.args = std::move(call_args);
    call.context = (*core)->call_context();
    call.answer = std::make_shared<commands::Answer>([&answered](bool ok, std::string text) {
        answered.set_value({ ok, std::move(text) });
    });
    (*core)->invoke(std::move(call));

    // Asynchronous commands answer from their task; this waits for it.
    auto [ok, text] = answer.get();
    if (ok)
        print_line(stdout, text);
    else
        print_line(stderr, rejection_text(text));
    int code = ok ? 0 : 1;

    if (options.wait_for_background) {
        wait_for_background((*core)->background());
    } else if (!(*core)->background().running().empty()) {
        // Tearing down would wait for the work after all; leave it unfinished instead, as a
        // killed application would.
        std::fflush(nullptr);
        std::_Exit(code);
    }
    commands::shutdown_runtime();
    core->reset();
    return code;
}

} // namespace vexa::dev
