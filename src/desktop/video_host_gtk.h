// Video hosts in the GTK window: one GtkGLArea per player, an overlay child under the page's
// webview. libmpv draws through its render API on a thread of each view's own, with a GL
// context that shares its textures with the area's, so that libmpv's output never waits for
// GTK's paint; the area's paint copies the newest finished frame. Where no such context can be
// made, libmpv draws on the main loop instead: its update callback then schedules one
// main-loop render, and no render blocks the loop.
// The platform may be called from any thread: view work hops to the main thread.
#pragma once

#include <functional>
#include <memory>
#include <string_view>

#include <gtk/gtk.h>

#include "player/video_host.h"

namespace vexa::desktop {

// Where a window's video views go: its overlay, and the page's widget that stays above them.
struct VideoParent {
    GtkOverlay* overlay = nullptr;
    GtkWidget* page = nullptr;
};

// Finds the parent of a window by label, on the main thread; an empty parent when there is none.
using VideoParentLookup = std::function<VideoParent(std::string_view window_label)>;

std::shared_ptr<player::VideoPlatform> make_gtk_video_platform(
    VideoParentLookup lookup, player::OutputOptions output);

// The desktop's audio outputs, in order of preference.
player::OutputOptions desktop_output_options();

} // namespace vexa::desktop
