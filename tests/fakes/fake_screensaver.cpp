/*
 * Serves the session bus's screensaver inhibit calls from a thread with its own GLib main context
 * and keeps a log of them. The bus thread and the tests meet only in the guarded m_state:
 * callbacks write to it, and the constructor and the wait methods poll it. A stop request wakes
 * the blocked main loop, after which the thread gives back the name, the object and the connection
 * itself.
 */
#include "fakes/fake_screensaver.h"

#include <gio/gio.h>

#include "diagnostics/crash_report.h"

namespace vexa::test {

namespace {

// GDBus checks incoming calls against this description, so on_call sees only these two methods
// with arguments of these types. That is why it can treat whatever is not Inhibit as UnInhibit.
constexpr const char* INTERFACE_XML = R"xml(<node>
  <interface name="org.freedesktop.ScreenSaver">
    <method name="Inhibit">
      <arg direction="in" name="application_name" type="s"/>
      <arg direction="in" name="reason_for_inhibit" type="s"/>
      <arg direction="out" name="cookie" type="u"/>
    </method>
    <method name="UnInhibit"><arg direction="in" name="cookie" type="u"/></method>
  </interface>
</node>)xml";

} // namespace

// Nested so that the C-style callback can reach the private State.
struct FakeScreenSaver::Bus {
    static void on_call(GDBusConnection*, const char*, const char*, const char*, const char* method,
        GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data)
    {
        auto* self = static_cast<FakeScreenSaver*>(data);
        if (std::string_view(method) == "Inhibit") {
            // The cookie is numbered, held and logged under one lock, so readers never see it in
            // one list but not the other.
            const unsigned cookie = self->m_state.with_lock([](State& state) {
                const unsigned cookie = state.next_cookie++;
                state.held.push_back(cookie);
                state.calls.push_back("inhibit " + std::to_string(cookie));
                return cookie;
            });
            // Sent after the logging, so a caller that has its cookie already appears in calls().
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", cookie));
            return;
        }
        guint32 cookie = 0;
        g_variant_get(parameters, "(u)", &cookie);
        self->m_state.with_lock([&](State& state) {
            // An unknown cookie removes nothing, but its release is still logged.
            std::erase(state.held, cookie);
            state.calls.push_back("uninhibit " + std::to_string(cookie));
        });
        g_dbus_method_invocation_return_value(invocation, nullptr);
    }
};

FakeScreenSaver::FakeScreenSaver()
{
    // Made here and handed to the thread, which drops the reference at the end of serve.
    GMainContext* context = g_main_context_new();
    m_thread = std::jthread([this, context](std::stop_token stop) {
        diagnostics::run_guarded("fake-saver", [&] { serve(stop, context); });
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // Ends when the name is won or lost, or after 30 seconds; the constructor returns normally in
    // each case, so a test must ask owned().
    while (m_state.with_lock([](const State& s) { return s.owned; }) == 0
        && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

void FakeScreenSaver::serve(std::stop_token stop, GMainContext* context)
{
    // GDBus delivers callbacks to the context that is the thread's default at registration, so
    // this must come first, or they would go to a loop this thread does not run.
    g_main_context_push_thread_default(context);
    GDBusConnection* connection = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(INTERFACE_XML, nullptr);
    unsigned object = 0, name = 0;
    if (connection != nullptr && node != nullptr) {
        static const GDBusInterfaceVTable vtable = { &Bus::on_call, nullptr, nullptr, { nullptr } };
        // The object is registered before the name is requested, so whoever sees the name finds
        // the object behind it.
        object = g_dbus_connection_register_object(
            connection, "/org/freedesktop/ScreenSaver", node->interfaces[0], &vtable, this, nullptr, nullptr);
        name = g_bus_own_name_on_connection(
            connection, "org.freedesktop.ScreenSaver", G_BUS_NAME_OWNER_FLAGS_NONE,
            [](GDBusConnection*, const char*, gpointer data) {
                static_cast<FakeScreenSaver*>(data)->m_state.with_lock([](State& s) { s.owned = 1; });
            },
            [](GDBusConnection*, const char*, gpointer data) {
                static_cast<FakeScreenSaver*>(data)->m_state.with_lock([](State& s) { s.owned = -1; });
            },
            this, nullptr);
    } else {
        // Reports the failure at once; otherwise the constructor would wait out its full deadline.
        m_state.with_lock([](State& s) { s.owned = -1; });
    }
    // The iteration below blocks until something happens on the bus, and a stop request alone
    // would not end it.
    std::stop_callback wake(stop, [context] { g_main_context_wakeup(context); });
    while (!stop.stop_requested())
        g_main_context_iteration(context, TRUE);
    if (name != 0)
        g_bus_unown_name(name);
    if (object != 0)
        g_dbus_connection_unregister_object(connection, object);
    if (node != nullptr)
        g_dbus_node_info_unref(node);
    if (connection != nullptr)
        g_object_unref(connection);
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
}

FakeScreenSaver::~FakeScreenSaver()
{
    // The join follows when m_thread is destroyed. It is declared after m_state and so goes first,
    // while the callbacks can still use the state.
    m_thread.request_stop();
}

bool FakeScreenSaver::owned() const
{
    return m_state.with_lock([](const State& s) { return s.owned == 1; });
}

std::vector<std::string> FakeScreenSaver::calls() const
{
    return m_state.with_lock([](const State& s) { return s.calls; });
}

std::size_t FakeScreenSaver::held() const
{
    return m_state.with_lock([](const State& s) { return s.held.size(); });
}

bool FakeScreenSaver::wait_for_calls(std::size_t count, std::chrono::seconds timeout) const
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        if (calls().size() >= count)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // One last look catches a call that arrived during the final sleep, and makes a zero timeout a
    // plain check.
    return calls().size() >= count;
}

bool FakeScreenSaver::wait_until_released(std::size_t count, std::chrono::seconds timeout) const
{
    // The count matters because no cookie is held before the first Inhibit either: held() == 0
    // alone would be true too early.
    const auto released = [&] { return calls().size() >= count && held() == 0; };
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        if (released())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return released();
}

} // namespace vexa::test
