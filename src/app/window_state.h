// Window-state persistence: per window label, its size, position and whether it is
// maximised, kept in ".window-state.json" in the application data folder. Visibility,
// decorations and full screen are not remembered. Main thread in practice; no shared state.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace vexa::app {

inline constexpr std::string_view WINDOW_STATE_FILE_NAME = ".window-state.json";

struct WindowState {
    int width = 0; // logical pixels, of the unmaximised window
    int height = 0;
    std::optional<int> x; // unset when the position is unknown (e.g. on Wayland)
    std::optional<int> y;
    bool maximized = false;
};

// The saved state of one window; nothing when the file, the entry or its size is missing or
// unreadable (the window then opens with its configured size).
std::optional<WindowState> load_window_state(const std::filesystem::path& file, std::string_view label);

// Stores one window's state, keeping the entries of other windows. Written under a
// temporary name and renamed, so a crash never leaves half a file. False on failure.
bool save_window_state(const std::filesystem::path& file, std::string_view label, const WindowState& state);

} // namespace vexa::app
