#include "desktop/desktop_app.h"

#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <source_location>
#include <string>

#include <fcntl.h>
#include <fmt/format.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <pthread.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include "app/app_config.h"
#include "app/app_context.h"
#include "app/window_state.h"
#include "desktop/app_scheme.h"
#include "desktop/asset_scheme.h"
#include "desktop/desktop_setup.h"
#include "desktop/gobject_holder.h"
#include "desktop/image_scheme.h"
#include "desktop/main_thread.h"
#include "desktop/main_window.h"
#include "desktop/page_bridge.h"
#include "desktop/page_painting.h"
#include "desktop/shell_commands.h"
#include "desktop/single_instance.h"
#include "desktop/test_hooks.h"
#include "desktop/video_host_gtk.h"
#include "diagnostics/crash_report.h"
#include "diagnostics/log.h"
#include "net/http_client.h"
#include "player/player_registry.h"
#include "player/player_view.h"
#include "recording/recorder.h"
#include "thumbs/thumb_cache.h"
#include "util/asset_scope.h"
#include "util/folders.h"

namespace vexa::desktop {
namespace {

constexpr std::string_view LOG_TARGET = "vizuzidevadovizud_eri";
constexpr int PANIC_EXIT_STATUS = 101;

// Everything the running application keeps. Main thread, except where a member says.
struct Shell {
    app::AppContext context;
    // Made before the application is assembled (libmpv is loaded once, on first need); the
    // core registers it as shared state in setup.
    std::shared_ptr<player::PlayerRegistry> players;
    std::unique_ptr<app::Core> core; // from setup on; its states and events serve any thread
    std::unique_ptr<ShellCommands> shell_commands;
    std::unique_ptr<PageBridge> bridge;
    std::unique_ptr<SingleInstance> instance;
    GObjectHolder<WebKitWebContext> web_context;
    std::optional<std::string> test_script;
    bool activated = false;
};

Shell* s_shell = nullptr;

// The runtime's part before run: a closed standard descriptor would be reused by the first
// file we open, and a write to a closed pipe must not kill the process.
void prepare_process()
{
    std::signal(SIGPIPE, SIG_IGN);
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) == -1)
            open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    }
}

[[noreturn]] void panic_exit(
    const std::string& text, std::source_location where = std::source_location::current())
{
    diagnostics::report_panic(text, where);
    std::fflush(nullptr);
    _exit(PANIC_EXIT_STATUS);
}

// The context is assembled on a thread of its own with an 8 MiB stack, which start-up
// waits for.
app::AppContext make_context_on_own_thread()
{
    struct Job {
        std::optional<app::AppContext> context;
    } job;
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, 8 * 1024 * 1024);
    pthread_t thread {};
    const int error = pthread_create(
        &thread, &attributes,
        [](void* data) -> void* {
            auto* job = static_cast<Job*>(data);
            diagnostics::run_guarded("context", [&] { job->context = app::generate_context(); });
            return nullptr;
        },
        &job);
    pthread_attr_destroy(&attributes);
    if (error != 0)
        panic_exit(fmt::format("unable to create thread with 8MiB stack: {}", std::strerror(error)));
    pthread_join(thread, nullptr);
    if (!job.context) {
        std::fputs("the generated application context panicked during creation\n", stderr);
        std::fflush(nullptr);
        _exit(PANIC_EXIT_STATUS);
    }
    return std::move(*job.context);
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer)
{
    if (event != WEBKIT_LOAD_FINISHED || s_shell == nullptr || !s_shell->test_script)
        return;
    when_test_script_due([] {
        if (MainWindow* window = main_window())
            window->evaluate_script(*s_shell->test_script);
    });
}

// Top-level navigation stays on the application's own origin; new windows are refused.
gboolean on_decide_policy(
    WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer)
{
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE)
        return FALSE;
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    const char* uri = request == nullptr ? nullptr : webkit_uri_request_get_uri(request);
    if (uri != nullptr && is_app_address(uri))
        return FALSE;
    diagnostics::log_warn(
        "vizuzidevadovizud_eri::desktop", "navigation to {} refused", uri == nullptr ? "" : uri);
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer application)
{
    // Closing the window quits, as desktop applications do on Linux; the exit steps run
    // when the loop ends.
    g_application_quit(G_APPLICATION(application));
    return TRUE;
}

gboolean on_quit_signal(gpointer application)
{
    g_application_quit(G_APPLICATION(application));
    return G_SOURCE_CONTINUE;
}

GObjectHolder<WebKitWebContext> make_web_context()
{
    // The page's local storage and caches live with the application's own folders.
    const std::string data = (util::app_data_dir() / "webview").string();
    const std::string cache = (util::app_cache_dir() / "webview").string();
    auto manager = GObjectHolder<WebKitWebsiteDataManager>::adopt(webkit_website_data_manager_new(
        "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr));
    auto context = GObjectHolder<WebKitWebContext>::adopt(
        webkit_web_context_new_with_website_data_manager(manager.get()));
    register_app_scheme(context.get());
    register_image_scheme(context.get(), []() -> std::shared_ptr<thumbs::ThumbCache> {
        return s_shell != nullptr && s_shell->core ? s_shell->core->states().get<thumbs::ThumbCache>() : nullptr;
    });
    register_asset_scheme(context.get(), []() -> std::shared_ptr<util::AssetScope> {
        return s_shell != nullptr && s_shell->core ? s_shell->core->states().get<util::AssetScope>() : nullptr;
    });
    return context;
}

// Setup, then the window shown in its colours; the page is loading meanwhile.
gboolean finish_setup(gpointer application)
{
    Shell& shell = *s_shell;
    auto core = run_setup(shell.players, GTK_APPLICATION(application));
    if (!core)
        panic_exit(fmt::format("Failed to setup app: {}", core.error()));
    shell.core = std::move(*core);
    // Events of the core reach the page through the bridge.
    shell.core->events().add_listener([](std::string_view name, const nlohmann::ordered_json& payload) {
        PageBridge::push_event(name, payload);
    });
    shell.bridge->set_context(shell.core->call_context(std::string(app::MAIN_WINDOW.label)));
    if (MainWindow* window = main_window())
        gtk_widget_show_all(GTK_WIDGET(window->window()));
    return G_SOURCE_REMOVE;
}

void on_activate(GtkApplication* application, gpointer)
{
    Shell& shell = *s_shell;
    if (shell.activated) {
        show_main_window();
        return;
    }
    shell.activated = true;
    std::setlocale(LC_NUMERIC, "C");

    shell.web_context = make_web_context();
    MainWindow& window = MainWindow::create(application, shell.web_context.get(),
        util::app_data_dir() / std::string(app::WINDOW_STATE_FILE_NAME));
    if (shell.test_script) {
        webkit_settings_set_enable_write_console_messages_to_stdout(
            webkit_web_view_get_settings(window.webview()), TRUE);
    }
    window.set_resized_listener([](int width, int height) {
        if (s_shell->players)
            player::on_window_resized(*s_shell->players, "main", width, height);
        PageBridge::push_event(
            "window://resized", nlohmann::ordered_json { { "width", width }, { "height", height } });
    });
    g_signal_connect(window.window(), "delete-event", G_CALLBACK(on_delete), application);
    g_signal_connect(window.webview(), "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
    g_signal_connect(window.webview(), "load-changed", G_CALLBACK(on_load_changed), nullptr);

    shell.shell_commands = std::make_unique<ShellCommands>(*shell.context.permissions);
    PageBridge::Interceptor interceptor;
    if (shell.test_script)
        interceptor = [](commands::Call& call) { return handle_test_call(call); };
    // Calls reach the bridge thread only once the bridge has the core's context.
    shell.bridge
        = std::make_unique<PageBridge>([&shell](commands::Call call) { shell.core->invoke(std::move(call)); },
            [&shell](commands::Call call) { shell.shell_commands->handle(std::move(call)); }, interceptor);
    shell.bridge->attach(window);

    // The web process's start is most of the window's, and it goes on beside the core's setup
    // only once the main loop has run: setup waits for the loop's first idle moment. The
    // page's calls wait in the bridge until then.
    webkit_web_view_load_uri(window.webview(), std::string(app::APP_START_URL).c_str());
    g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, finish_setup, application, nullptr);
}

void on_shutdown(GApplication*, gpointer)
{
    // The loop has stopped: threads waiting for it to run their work give up.
    mark_main_loop_ended();
    // Work waiting on a slow server ends now rather than at its time-outs.
    net::cancel_all_requests();
    MainWindow* window = main_window();
    if (window != nullptr)
        window->save_state();
    // Recordings end first (as STOPPED, their pieces joined): they may tap a player.
    if (s_shell != nullptr && s_shell->core)
        if (auto recorder = s_shell->core->states().get<recording::Recorder>())
            recorder->shutdown();
    // Every player is told to quit (waiting at most 1.5 s) while the window and its GL
    // areas still exist.
    if (s_shell != nullptr && s_shell->players)
        player::shutdown_all_players(*s_shell->players);
    if (window != nullptr)
        gtk_widget_destroy(GTK_WIDGET(window->window()));
}

} // namespace

void run(int argc, char** argv)
{
    prepare_process();
    diagnostics::init_logging();
    diagnostics::install_crash_handlers();
    apply_test_environment();
    diagnostics::log_info(LOG_TARGET, "Vexa Player {} starting", app::APP_VERSION);

    auto shell = std::make_unique<Shell>();
    s_shell = shell.get();
    shell->context = make_context_on_own_thread();
    shell->test_script = test_script_from_environment();
    // The player registry is created before the application is assembled; its players draw
    // into the main window's overlay, under the page. libmpv is mapped when the first player
    // is made (the page makes its main player once its first screen is up): loaded beside
    // the toolkit's start, the two contend in the dynamic loader and the window comes later.
    shell->players = player::PlayerRegistry::create(make_gtk_video_platform(
        [](std::string_view label) {
            MainWindow* window = main_window();
            if (window == nullptr || label != app::MAIN_WINDOW.label)
                return VideoParent {};
            return VideoParent { window->overlay(), GTK_WIDGET(window->webview()) };
        },
        desktop_output_options()));

    // Without a display there is no application to build.
    if (!gtk_init_check(&argc, &argv))
        panic_exit("error while running the application: the display cannot be opened");

    // A later launch with the same data folder raises the running window instead.
    shell->instance = SingleInstance::claim(util::app_data_dir(), [] { show_main_window(); });
    if (shell->instance->role() == SingleInstance::Role::Secondary) {
        diagnostics::log_info(LOG_TARGET, "another instance is running; asked it to show its window");
        std::fflush(nullptr);
        _exit(0);
    }

    // Before the web process starts, and while no thread but the toolkit's reads the
    // environment.
    choose_page_painting();

    // Uniqueness is ours (per data folder), so the application never claims a bus name.
    GtkApplication* application = gtk_application_new(nullptr, G_APPLICATION_NON_UNIQUE);
    g_signal_connect(application, "activate", G_CALLBACK(on_activate), nullptr);
    g_signal_connect(application, "shutdown", G_CALLBACK(on_shutdown), nullptr);
    g_unix_signal_add(SIGTERM, on_quit_signal, application);
    g_unix_signal_add(SIGINT, on_quit_signal, application);

    const int status = g_application_run(G_APPLICATION(application), argc > 0 ? 1 : 0, argv);
    // Nothing else is torn down: background threads end with the process.
    std::fflush(nullptr);
    _exit(status);
}

} // namespace vexa::desktop
