// What the page reports to the desktop and the window changes it asks for, behind one
// interface that the desktop layer implements and registers as shared state. Without it
// (vexa-dev, tests of the core) the commands that need it answer null and change nothing.
// The methods may be called from any thread: each hands its work to the GTK main thread
// and returns without waiting for it.
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "util/expected.h"

namespace vexa::app {

// What plays in the main player, as the page reports it.
struct MediaState {
    bool active = false; // an item is loaded
    bool playing = false; // loaded, not paused, not idle
    std::string title;
    std::string subtitle; // "Live TV", a series name, or empty
    double duration = 0; // seconds; 0 when unknown
    double position = 0; // seconds
    bool live = false; // a live channel, not a catch-up programme
    bool video = false; // the picture is on screen and the page is visible
};

// Reads the page's state: an object with the keys above in camelCase (others ignored), or
// an array of the values in that order (three to eight of them). active, playing and title
// are required; a present key holding null or the wrong type fails. The text says why.
[[nodiscard]] Result<MediaState, std::string> read_media_state(const nlohmann::json& value);

class DesktopShell {
public:
    virtual ~DesktopShell() = default;

    // Mirrors the state into the desktop's media controls and the idle inhibit; updates
    // apply in call order.
    virtual void update_media_session(MediaState state) = 0;

    // Locks the content of the caller's window to the ratio (width / height), or frees it
    // when the ratio is absent, not finite or at most 0.1. Fails with "window handle: {}"
    // when the caller has no window.
    [[nodiscard]] virtual Result<void, std::string> set_window_aspect(
        const std::string& window_label, std::optional<double> ratio)
        = 0;

    // The title-bar and window-button requests of the page's own chrome. With the desktop's
    // own decorations they change nothing visible.
    [[nodiscard]] virtual Result<void, std::string> overlay_title_bar(const std::string& window_label) = 0;
    [[nodiscard]] virtual Result<void, std::string> set_window_buttons_visible(
        const std::string& window_label, bool visible)
        = 0;
};

} // namespace vexa::app
