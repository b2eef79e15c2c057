// Video hosts without a window, for vexa-dev and the tests: libmpv renders through its
// software render API into a small memory surface on a thread of the host's own
// ("mpv-render", joined when the host is destroyed), so frames are decoded and drawn as in
// the application and can be counted and probed. Audio goes to the configured output
// ("null" by default). Any thread may call these.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>
#include <vector>

#include "player/video_host.h"
#include "util/expected.h"

namespace vexa::player {

struct HeadlessOptions {
    WindowMetrics window { 1.0, 1280, 760 }; // what every window label reports
    std::int32_t max_surface_side = 256; // frames are drawn scaled down to fit this
    OutputOptions output { .hwdec = "no", .audio_output = "null" };
};

class HeadlessVideoHost : public VideoHost {
public:
    HeadlessVideoHost(const HeadlessOptions& options, PixelRect rect);
    ~HeadlessVideoHost() override;

    Result<void, PlayerHostError> set_output_options(const MpvHandle& mpv) override;
    Result<void, PlayerHostError> create_render_context(const MpvHandle& mpv) override;
    void free_render_context() override;
    void set_video_frame(PixelRect rect) override;
    void set_video_visible(bool visible) override;
    void restack_video_view() override;
    void set_video_corner_radius(double radius) override;
    void request_render() override;
    void set_video_cleared(bool cleared) override;
    void destroy_video_host() override;

    // What the view would look like, for tests.
    PixelRect frame() const;
    bool visible() const;
    double corner_radius() const;
    int restack_count() const;
    bool destroyed() const;
    bool has_render_context() const;
    bool video_cleared() const;

    std::uint64_t frames_drawn() const;
    // Waits until at least count frames were drawn; false at the deadline.
    bool wait_for_frames(std::uint64_t count, std::chrono::steady_clock::time_point deadline) const;
    // The RGB colour at a point of the last frame, given as fractions of its width and height;
    // the background while the view is cleared.
    std::optional<std::array<std::uint8_t, 3>> probe(double fx, double fy) const;

private:
    struct State;
    void render_loop(std::stop_token stop);

    std::shared_ptr<State> m_state;
    std::jthread m_thread;
};

class HeadlessVideoPlatform : public VideoPlatform {
public:
    explicit HeadlessVideoPlatform(HeadlessOptions options = {})
        : m_options(std::move(options))
    {
    }

    Result<WindowMetrics, std::string> window_metrics(std::string_view window_label) override;
    Result<std::shared_ptr<VideoHost>, PlayerHostError> build_video_host(
        std::string_view window_label, PixelRect rect) override;
    // Runs the task at once: there is no view thread.
    Result<void, std::string> run_on_view_thread(std::function<void()> task) override;
    bool on_view_thread() const override { return true; }

private:
    HeadlessOptions m_options;
};

} // namespace vexa::player
