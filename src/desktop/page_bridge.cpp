/*
 * Carries calls from the page's script to the command handlers and brings answers and events back
 * as scripts evaluated in the page. A message is checked for its origin, parsed, and turned into a
 * call that already holds its answer channel. Without a context it waits in a list; otherwise
 * route runs it as a shell command at once or queues it for the bridge thread. That thread offers
 * each call to the interceptor, then to the dispatcher. The held list and the context have no
 * lock, because only the main thread touches them.
 */
#include "desktop/page_bridge.h"

#include <chrono>
#include <utility>

#include <fmt/format.h>

#include "app/app_config.h"
#include "desktop/gobject_holder.h"
#include "desktop/main_thread.h"
#include "desktop/main_window.h"
#include "desktop/shell_scripts.h"
#include "diagnostics/crash_report.h"
#include "diagnostics/log.h"
#include "util/json_depth.h"

namespace vexa::desktop {
namespace {

constexpr std::string_view LOG_TARGET = "vizuzidevadovizud_eri::desktop";

// Either JSON type, written as it stands: an ordered payload must not pass through the
// sorted type on its way to the page.
template <typename AnyJson> std::string dump(const AnyJson& value)
{
    // The replace handler turns invalid UTF-8 into the replacement character; the default would
    // throw in the middle of an answer. An indent of -1 keeps the text on one line.
    return value.dump(-1, ' ', false, AnyJson::error_handler_t::replace);
}

void evaluate_in_page(std::string script)
{
    // The window is looked up when the task runs, not when it is queued, so a script that arrives
    // after the window has gone is dropped.
    run_on_main([script = std::move(script)] {
        if (MainWindow* window = main_window())
            window->evaluate_script(script);
    });
}

} // namespace

bool is_app_address(std::string_view uri)
{
    const std::string origin(app::APP_ORIGIN);
    // The character after the origin must end the host part, so a longer host or port that merely
    // begins with the same text is refused. Equality is tested first, so the index is within the
    // string.
    return uri == origin
        || (uri.starts_with(origin) && (uri[origin.size()] == '/' || uri[origin.size()] == '?'));
}

std::shared_ptr<commands::Answer> page_answer(const nlohmann::json& id)
{
    // An id may be any JSON type, and get would throw on one that is not a string. The id
    // "shell:7" is answered through __vexa_shell_answer, the number 7 through __vexa_ipc_answer.
    const bool shell = id.is_string() && id.get<std::string>().starts_with("shell:");
    const std::string function = shell ? "__vexa_shell_answer" : "__vexa_ipc_answer";
    // The answer's JSON is written into the script as a literal: the page gets the value.
    return std::make_shared<commands::Answer>([function, id_text = dump(id)](bool ok, std::string json_text) {
        evaluate_in_page(fmt::format(
            "window.{0} && window.{0}({1}, {2}, {3});", function, id_text, ok ? "true" : "false", json_text));
    });
}

PageBridge::PageBridge(Dispatch dispatch, ShellHandler shell, Interceptor interceptor)
    : m_dispatch(std::move(dispatch))
    , m_shell(std::move(shell))
    , m_interceptor(std::move(interceptor))
{
    // Started last, when the handlers it reads are in place.
    m_thread = std::jthread(
        [this](std::stop_token stop) { diagnostics::run_guarded("bridge", [&] { run(stop); }); });
}

PageBridge::~PageBridge()
{
    // Closing the channel lets the waiting thread see Closed and return; the stop request ends the
    // loop if it is busy with a call. The join comes before the handlers are destroyed, as the
    // thread uses them.
    m_calls.close();
    m_thread.request_stop();
    if (m_thread.joinable())
        m_thread.join();
}

void PageBridge::attach(MainWindow& window)
{
    WebKitUserContentManager* manager = webkit_web_view_get_user_content_manager(window.webview());
    // Connected before the handler is registered, so that no early message is missed. The bridge
    // is passed as a bare pointer and must live as long as messages can arrive.
    g_signal_connect(manager, "script-message-received::ipc", G_CALLBACK(on_script_message), this);
    webkit_user_content_manager_register_script_message_handler(manager, "ipc");
    for (std::string_view source : shell_page_scripts()) {
        // The copy into a std::string supplies the terminating null that a string_view does not
        // promise. Injection at document start makes these scripts run before the page's own.
        WebKitUserScript* script
            = webkit_user_script_new(std::string(source).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(manager, script);
        // The manager holds its own reference, so this one is dropped.
        webkit_user_script_unref(script);
    }
}

void PageBridge::push_event(std::string_view name, const nlohmann::ordered_json& payload)
{
    // The name is dumped as JSON too, which gives it quotes and escapes as a script literal.
    evaluate_in_page(fmt::format("window.__vexa_event && window.__vexa_event({}, {});",
        dump(nlohmann::json(std::string(name))), dump(payload)));
}

void PageBridge::on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data)
{
    auto* self = static_cast<PageBridge*>(data);
    MainWindow* window = main_window();
    // Only the application's own page may call: the view is the only one holding the
    // handler, and navigation away from the origin is refused, but a message racing a
    // navigation is still checked against the page it came from.
    const char* uri = window == nullptr ? nullptr : webkit_web_view_get_uri(window->webview());
    if (uri == nullptr || !is_app_address(uri)) {
        diagnostics::log_warn(LOG_TARGET, "bridge: message from {} refused", uri == nullptr ? "" : uri);
        return;
    }
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    // A value with no JSON form, such as undefined, gives null and is dropped.
    GCharHolder json(jsc_value_to_json(value, 0));
    if (json)
        self->receive(json.get());
}

void PageBridge::receive(const std::string& message_json)
{
    // The page's arguments are outside input: a value nested without end is refused unparsed.
    nlohmann::json message = util::json_depth_within(message_json)
        ? nlohmann::json::parse(message_json, nullptr, false)
        : nlohmann::json(nlohmann::json::value_t::discarded);
    // Without an id there is nothing to answer under, so the message is only logged. Later errors
    // can be reported to the page.
    if (message.is_discarded() || !message.is_object() || !message.contains("id")) {
        diagnostics::log_warn(LOG_TARGET, "bridge: malformed message dropped");
        return;
    }
    commands::Call call;
    call.answer = page_answer(message["id"]);
    auto cmd = message.find("cmd");
    if (cmd == message.end() || !cmd->is_string()) {
        call.answer->fail("invalid message: no command name");
        return;
    }
    call.name = cmd->get<std::string>();
    // Null arguments count as absent ones, and call.args then keeps its default.
    if (auto args = message.find("args"); args != message.end() && !args->is_null()) {
        if (!args->is_object()) {
            call.answer->fail(fmt::format("invalid args for command {}: expected an object", call.name));
            return;
        }
        call.args = std::move(*args);
    }
    if (!m_context) {
        m_held.push_back(std::move(call));
        return;
    }
    route(std::move(call));
}

void PageBridge::set_context(commands::CallContext context)
{
    // Must be set before the loop, because route dereferences it.
    m_context = std::move(context);
    // The list is moved out first, so the loop never walks a vector that receive could append to.
    auto held = std::exchange(m_held, {});
    for (auto& call : held)
        route(std::move(call));
}

void PageBridge::route(commands::Call call)
{
    call.context = *m_context;
    if (call.name.starts_with("plugin:")) {
        m_shell(std::move(call));
        return;
    }
    // try_send does not wait for room, which keeps the main thread free when the queue is full.
    if (!m_calls.try_send(std::move(call)))
        diagnostics::log_error(LOG_TARGET, "bridge: call queue full or closed; call rejected");
}

void PageBridge::run(std::stop_token stop)
{
    while (!stop.stop_requested()) {
        // The one-second limit lets an idle thread look at the stop request again; a timeout
        // simply goes round the loop.
        auto received = m_calls.receive_until(std::chrono::steady_clock::now() + std::chrono::seconds(1));
        if (received.status == util::ReceiveStatus::Closed)
            return;
        if (received.status != util::ReceiveStatus::Value)
            continue;
        commands::Call call = std::move(*received.value);
        try {
            // The interceptor gets the call by reference: true means it has dealt with it, false
            // leaves it for the dispatcher.
            if (m_interceptor && m_interceptor(call))
                continue;
            m_dispatch(std::move(call));
        } catch (...) {
            // A call is never left unanswered: whatever escaped, the page hears of it.
            if (call.answer && !call.answer->answered())
                call.answer->fail(diagnostics::panic_text(std::current_exception()));
        }
    }
}

} // namespace vexa::desktop
