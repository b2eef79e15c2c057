// The command bridge between the page and the core. The page posts {id, cmd, args} to the
// script message handler "ipc"; the core answers with window.__vexa_ipc_answer(id, ok,
// value) and pushes events with window.__vexa_event(name, payload). Messages are accepted
// only from the application's own origin. Calls leave the main thread at once: the
// application's commands go to the "bridge" thread in call order (asynchronous ones move
// on to the async pool from there); built-in shell commands are checked against the
// permission table and, being window work, run on the main thread. Answers and events hop
// back to the main thread. Construct, attach and destroy on the main thread.
#pragma once

#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>
#include <webkit2/webkit2.h>

#include "commands/call.h"
#include "util/channel.h"

namespace vexa::desktop {

class MainWindow;

class PageBridge {
public:
    // Hands an application call to its command (on the bridge thread); it owns the call.
    using Dispatch = std::function<void(commands::Call call)>;
    // Runs a built-in shell command ("plugin:…") on the main thread; it owns the call.
    using ShellHandler = std::function<void(commands::Call call)>;
    // Takes an application call on the bridge thread before the table does; returns false
    // to leave it to the table. Used for test hooks only.
    using Interceptor = std::function<bool(commands::Call& call)>;

    // The bridge can be attached, and the page start loading, before the core exists: the
    // core's context comes later through set_context.
    PageBridge(Dispatch dispatch, ShellHandler shell, Interceptor interceptor = {});
    // Closes the call channel and joins the bridge thread; queued calls are answered with a
    // failure by their own destructors.
    ~PageBridge();
    PageBridge(const PageBridge&) = delete;
    PageBridge& operator=(const PageBridge&) = delete;

    // Registers the "ipc" handler and the shell's page scripts on the window's webview.
    void attach(MainWindow& window);

    // The core's context for the page's calls. Calls received before it are held and sent on
    // here, in their order. Main thread.
    void set_context(commands::CallContext context);

    // Delivers an event to the page. Any thread; never blocks on the page.
    static void push_event(std::string_view name, const nlohmann::ordered_json& payload);

private:
    static void on_script_message(
        WebKitUserContentManager* manager, WebKitJavascriptResult* result, gpointer self);
    void receive(const std::string& message_json);
    void route(commands::Call call);
    void run(std::stop_token stop);

    // Set before the thread starts, read-only after.
    Dispatch m_dispatch;
    ShellHandler m_shell;
    Interceptor m_interceptor;

    // Main thread only: the core's context once set, and the calls received before it.
    std::optional<commands::CallContext> m_context;
    std::vector<commands::Call> m_held;

    util::Channel<commands::Call> m_calls { 4096 };
    std::jthread m_thread;
};

// The answer channel of one page call: the answer hops to the main thread and is evaluated
// in the page under the call's id (shell page scripts use ids "shell:…" and their own
// answer function).
std::shared_ptr<commands::Answer> page_answer(const nlohmann::json& id);

// True when the address belongs to the application's own origin.
bool is_app_address(std::string_view uri);

} // namespace vexa::desktop
