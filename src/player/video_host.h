// The surface a player's video is drawn into, and the platform that makes such surfaces.
// The desktop shell serves it with one GtkGLArea per player under the transparent page; the
// headless platform (vexa-dev, tests) draws into memory. Host operations may be called from any
// thread: the GTK host queues view work on the main loop and returns, except where noted.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "player/mpv_handle.h"
#include "player/player_error.h"
#include "util/expected.h"

namespace vexa::player {

// A rectangle in physical pixels of the window's content area, origin at its top left.
struct PixelRect {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;

    bool operator==(const PixelRect&) const = default;
};

class VideoHost {
public:
    virtual ~VideoHost() = default;

    // Output options, set once before libmpv is initialised (vo, hwdec, ao, ...).
    virtual Result<void, PlayerHostError> set_output_options(const MpvHandle& mpv) = 0;
    // Creates libmpv's render context once libmpv is initialised; returns when it exists.
    virtual Result<void, PlayerHostError> create_render_context(const MpvHandle& mpv) = 0;
    // Frees the render context; it must be gone before libmpv's core is destroyed, so this
    // returns only when it is. Safe to call again or before any render context exists.
    virtual void free_render_context() = 0;
    virtual void set_video_frame(PixelRect rect) = 0;
    virtual void set_video_visible(bool visible) = 0;
    // Puts the view back directly under the page (and above the views added before it).
    virtual void restack_video_view() = 0;
    // Radius in page points; not finite or not positive turns clipping off.
    virtual void set_video_corner_radius(double radius) = 0;
    // Asks for one redraw; updates from libmpv already request their own.
    virtual void request_render() = 0;
    // While cleared the view shows the background colour instead of libmpv's frames, which it
    // still takes so that playback goes on: another stream's first moments must not show the
    // last picture of the one before under the new one's name.
    virtual void set_video_cleared(bool cleared) = 0;
    // Removes the view for good (frees the render context first). Once per host.
    virtual void destroy_video_host() = 0;
};

// What the commands need to know about the calling window.
struct WindowMetrics {
    double scale = 1.0;
    std::int32_t content_width = 0; // physical pixels
    std::int32_t content_height = 0; // physical pixels
};

class VideoPlatform {
public:
    virtual ~VideoPlatform() = default;

    // The window's scale factor and content size, or the shell's error text.
    virtual Result<WindowMetrics, std::string> window_metrics(std::string_view window_label) = 0;
    // Places a new view in the window at the rectangle and returns its host.
    virtual Result<std::shared_ptr<VideoHost>, PlayerHostError> build_video_host(
        std::string_view window_label, PixelRect rect)
        = 0;
    // Runs the task on the thread that owns the views (later, in order). False, with the
    // reason, when the task cannot be handed over.
    virtual Result<void, std::string> run_on_view_thread(std::function<void()> task) = 0;
    // True on the thread that owns the views.
    virtual bool on_view_thread() const = 0;
};

// The output options every host shares; hwdec and the audio outputs differ per platform.
struct OutputOptions {
    std::string hwdec = "auto-safe";
    std::string audio_output; // first choice, e.g. "pipewire,pulse,alsa"
    std::string audio_output_fallback; // tried when the first is refused; empty: none
};

// vo=libmpv, force-window=no, hwdec, ao (with fallback), input-media-keys=no. A refusal fails
// with "{option}: {refusal}".
Result<void, PlayerHostError> set_libmpv_output_options(const MpvHandle& mpv, const OutputOptions& options);

} // namespace vexa::player
