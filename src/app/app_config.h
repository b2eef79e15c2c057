// The application's fixed configuration: identity, the main window's options, where the page
// comes from and the content security policy it runs under. All constant; any thread.
#pragma once

#include <string_view>

namespace vexa::app {

inline constexpr std::string_view PRODUCT_NAME = "Vexa Player";
inline constexpr std::string_view APP_VERSION = VEXA_VERSION;
inline constexpr std::string_view APP_IDENTIFIER = "vuv.irurudodov.irireva";
inline constexpr std::string_view APP_AUTHORS = "Vexa Player";
inline constexpr std::string_view APP_DESCRIPTION = "Vexa Player desktop";

// The stored page is served through this scheme; its origin is what the bridge and the
// navigation policy accept as "the application's own".
inline constexpr std::string_view APP_SCHEME = "vexa";
inline constexpr std::string_view APP_ORIGIN = "vexa://localhost";
// The page starts at its root, which the path fallback answers with "index.html": the
// page's router knows "/" but not "/index.html".
inline constexpr std::string_view APP_START_URL = "vexa://localhost/";

// The main window as it is created. Size and position are then restored from the window-state
// file when one exists.
struct WindowConfig {
    std::string_view label = "main";
    std::string_view title = "Vexa Player";
    int width = 1280;
    int height = 760;
    int min_width = 960;
    int min_height = 540;
    bool center = true;
    bool focus = false; // does not take the keyboard focus when it is mapped
    // Opaque near-black shown wherever neither video nor page paints (#0b0c10).
    unsigned char background_red = 11, background_green = 12, background_blue = 16;
};

inline constexpr WindowConfig MAIN_WINDOW {};

// The release policy, sent with every HTML document of the stored page. Each custom scheme
// is named in both forms in which WebKit may present it ("devodor:" and its http origin).
inline constexpr std::string_view RELEASE_CONTENT_SECURITY_POLICY
    = "default-src 'self'; style-src 'self' 'unsafe-inline'; "
      "img-src 'self' asset: http://asset.localhost devodor: http://devodor.localhost https: http: data: "
      "blob:; "
      "font-src 'self' data:; media-src 'self' asset: http://asset.localhost blob:; object-src 'none'; "
      "frame-src 'none'; base-uri 'self'; form-action 'none'; script-src 'self'; "
      "connect-src 'self' ipc: http://ipc.localhost";

} // namespace vexa::app
