// A screensaver service on the session bus (org.freedesktop.ScreenSaver, Inhibit and
// UnInhibit), for the GUI tests that run under their own dbus-run-session. It records the
// calls it gets; its own thread runs the bus work. Waits use deadlines.
#pragma once

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gio/gio.h>

#include "util/guarded.h"

namespace vexa::test {

class FakeScreenSaver {
public:
    // Owns the name on the session bus before it returns; owned() says whether it did.
    FakeScreenSaver();
    // Stops its thread, which gives up the name.
    ~FakeScreenSaver();
    FakeScreenSaver(const FakeScreenSaver&) = delete;
    FakeScreenSaver& operator=(const FakeScreenSaver&) = delete;

    bool owned() const;
    // Calls in order: "inhibit {cookie}", "uninhibit {cookie}".
    std::vector<std::string> calls() const;
    // Cookies held now.
    std::size_t held() const;
    // True once `count` calls arrived; false at the deadline.
    bool wait_for_calls(std::size_t count, std::chrono::seconds timeout = std::chrono::seconds(30)) const;
    // True once `count` calls arrived and no cookie is held; false at the deadline.
    bool wait_until_released(std::size_t count, std::chrono::seconds timeout = std::chrono::seconds(30)) const;

private:
    struct State {
        std::vector<std::string> calls;
        std::vector<unsigned> held;
        unsigned next_cookie = 1;
        int owned = 0; // 0 unknown, 1 owned, -1 lost
    };
    struct Bus;
    friend struct Bus;

    // The thread's body: owns the name and serves calls until stopped.
    void serve(std::stop_token stop, GMainContext* context);

    util::Guarded<State> m_state;
    std::jthread m_thread;
};

} // namespace vexa::test
