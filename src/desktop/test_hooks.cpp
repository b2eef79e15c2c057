#include "desktop/test_hooks.h"

#include <chrono>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <thread>

#include <gtk/gtk.h>

#include "commands/event_sink.h"
#include "desktop/main_thread.h"
#include "desktop/main_window.h"
#include "diagnostics/log.h"
#include "net/http_client.h"
#include "util/guarded.h"

namespace vexa::desktop {
namespace {

// Filled by the bridge thread, emptied by the main thread's file dialogs.
util::Guarded<std::deque<nlohmann::json>> s_dialog_answers;
// Filled by the main thread's file dialogs, read by the bridge thread.
util::Guarded<nlohmann::json> s_dialogs_made { nlohmann::json::array() };
// The names of the calls that reached the bridge, the page's and the script's. The page starts
// calling before its load has finished, so a script that hooked the page's calls would miss
// the early ones; it asks here instead.
util::Guarded<std::set<std::string>> s_calls_seen;

bool call_seen(const std::string& name)
{
    return s_calls_seen.with_lock([&](const auto& seen) { return seen.contains(name); });
}

// The window's WM_NORMAL_HINTS, read back from the X server (the layout of XSizeHints: flags,
// four unused, min size, max size, increments, min aspect, max aspect, base size, gravity).
commands::Json size_hints()
{
    using commands::Json;
    MainWindow* main = main_window();
    GdkWindow* window = main == nullptr ? nullptr : gtk_widget_get_window(GTK_WIDGET(main->window()));
    if (window == nullptr)
        return nullptr;
    GdkAtom type {};
    gint format = 0, length = 0;
    guchar* data = nullptr;
    if (!gdk_property_get(window, gdk_atom_intern("WM_NORMAL_HINTS", FALSE),
            gdk_atom_intern("WM_SIZE_HINTS", FALSE), 0, 18 * 4, FALSE, &type, &format, &length, &data))
        return nullptr;
    const auto* values = reinterpret_cast<const long*>(data);
    const auto count = static_cast<std::size_t>(length) / sizeof(long);
    Json hints = nullptr;
    if (format == 32 && count >= 15) {
        constexpr long ASPECT_FLAG = 1L << 7;
        const bool aspect = (values[0] & ASPECT_FLAG) != 0;
        auto ratio = [&](std::size_t at) {
            return aspect && values[at + 1] != 0 ? Json(double(values[at]) / double(values[at + 1]))
                                                 : Json(nullptr);
        };
        hints = { { "minWidth", values[5] }, { "minHeight", values[6] }, { "aspect", ratio(11) },
            { "maxAspect", ratio(13) } };
    }
    g_free(data);
    return hints;
}

// A wait polled on the main loop, so that the page's own calls go on meanwhile: done is
// asked every 20 ms until it holds or the deadline passes, then finish hears which.
struct MainLoopWait {
    std::function<bool()> done;
    std::chrono::steady_clock::time_point deadline;
    std::function<void(bool)> finish;
};

gboolean poll_wait(gpointer data)
{
    const auto& wait = *static_cast<MainLoopWait*>(data);
    const bool done = wait.done();
    if (!done && std::chrono::steady_clock::now() < wait.deadline)
        return G_SOURCE_CONTINUE;
    wait.finish(done);
    return G_SOURCE_REMOVE;
}

// Any thread: the default main context takes sources from every thread.
void wait_on_main_loop(
    std::function<bool()> done, std::chrono::milliseconds limit, std::function<void(bool)> finish)
{
    auto wait = std::make_unique<MainLoopWait>(
        MainLoopWait { std::move(done), std::chrono::steady_clock::now() + limit, std::move(finish) });
    g_timeout_add_full(G_PRIORITY_DEFAULT, 20, poll_wait, wait.release(),
        [](gpointer data) { delete static_cast<MainLoopWait*>(data); });
}

} // namespace

std::optional<nlohmann::json> take_dialog_answer_for_testing()
{
    return s_dialog_answers.with_lock([](auto& answers) -> std::optional<nlohmann::json> {
        if (answers.empty())
            return std::nullopt;
        auto answer = std::move(answers.front());
        answers.pop_front();
        return answer;
    });
}

void note_dialog_for_testing(nlohmann::json record)
{
    s_dialogs_made.with_lock([&](auto& made) { made.push_back(std::move(record)); });
}

void apply_test_environment()
{
    if (const char* path = std::getenv("VEXA_TEST_CA_FILE"); path != nullptr && *path != '\0')
        net::set_trusted_ca_file_for_testing(path);
}

std::optional<std::string> test_script_from_environment()
{
    const char* path = std::getenv("VEXA_TEST_SCRIPT");
    if (path == nullptr || *path == '\0')
        return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    return std::string { std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>() };
}

void when_test_script_due(std::function<void()> evaluate)
{
    const char* after = std::getenv("VEXA_TEST_SCRIPT_AFTER");
    if (after == nullptr || *after == '\0' || call_seen(after)) {
        evaluate();
        return;
    }
    // A page that never makes the call still gets its script (whose own waits then fail) rather
    // than none.
    wait_on_main_loop([name = std::string(after)] { return call_seen(name); }, std::chrono::minutes(5),
        [evaluate = std::move(evaluate)](bool) { evaluate(); });
}

bool handle_test_call(commands::Call& call)
{
    using commands::Json;
    s_calls_seen.with_lock([&](auto& seen) { seen.insert(call.name); });
    if (call.name == "__test_log") {
        diagnostics::log_info("vizuzidevadovizud_eri::desktop", "test: {}",
            call.args.value("message", Json("")).is_string() ? call.args.value("message", std::string())
                                                             : call.args.dump());
        call.answer->ok(Json(nullptr));
    } else if (call.name == "__test_sleep") {
        std::this_thread::sleep_for(std::chrono::milliseconds(call.args.value("ms", 0)));
        call.answer->ok(Json(nullptr));
    } else if (call.name == "__test_wait_file") {
        // The script waits for the test to do its part (a screenshot) and make the file, or for
        // the deadline; answers whether the file came. Polled on the main loop, so the page's
        // own calls go on meanwhile: a placement sent after the phase must reach the window
        // the test is reading.
        const std::filesystem::path path = call.args.value("path", std::string());
        wait_on_main_loop([path] { return std::filesystem::exists(path); },
            std::chrono::milliseconds(call.args.value("ms", 0)),
            [answer = call.answer](bool found) { answer->ok(commands::Json(found)); });
    } else if (call.name == "__test_wait_call") {
        // The page's own calls made before the script was evaluated count too: they were noted
        // as they passed the bridge.
        wait_on_main_loop([name = call.args.value("cmd", std::string())] { return call_seen(name); },
            std::chrono::milliseconds(call.args.value("ms", 0)),
            [answer = call.answer](bool came) { answer->ok(commands::Json(came)); });
    } else if (call.name == "__test_emit") {
        if (call.context.events != nullptr)
            call.context.events->emit(
                call.args.value("name", std::string()), call.args.value("payload", Json()));
        call.answer->ok(Json(nullptr));
    } else if (call.name == "__test_dialog_answer") {
        const Json path = call.args.value("path", Json(nullptr));
        s_dialog_answers.with_lock([&](auto& answers) { answers.push_back(path.is_string() ? path : Json(nullptr)); });
        call.answer->ok(Json(nullptr));
    } else if (call.name == "__test_dialogs") {
        call.answer->ok(s_dialogs_made.with_lock([](const auto& made) { return made; }));
    } else if (call.name == "__test_size_hints") {
        // Answered from the main thread, after the window requests queued before it.
        run_on_main([answer = call.answer] { answer->ok(size_hints()); });
    } else {
        return false;
    }
    return true;
}

} // namespace vexa::desktop
