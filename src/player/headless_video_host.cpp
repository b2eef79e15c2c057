/*
 * Draws libmpv's video into a memory buffer on a thread of its own and records what a real view
 * would have been told. Callbacks and render requests only set a flag; the render thread wakes on
 * it, asks libmpv whether a frame is due, draws it and counts it. Context, buffer and frame count
 * share one mutex, so a context is never freed in the middle of a draw and a probe never sees half
 * a frame. Frames appear only between create_render_context and free_render_context.
 */
#include "player/headless_video_host.h"

#include <algorithm>
#include <cmath>

#include "diagnostics/crash_report.h"
#include "util/expected.h"

namespace vexa::player {

namespace {

// The players' background colour, #0b0c10.
constexpr std::array<std::uint8_t, 3> BACKGROUND { 11, 12, 16 };

} // namespace

// Each of the three mutexes guards its own group of fields. create_render_context takes wake_mutex
// while holding render_mutex, so nothing may take them the other way round; the render loop lets
// go of wake_mutex before it locks render_mutex.
struct HeadlessVideoHost::State {
    HeadlessOptions options;
    std::shared_ptr<const Libmpv> library; // set with the render context

    mutable std::mutex view_mutex;
    PixelRect frame;
    bool visible = true;
    double corner_radius = 0;
    int restacks = 0;
    bool destroyed = false;

    // Woken by libmpv's update callback and by the render thread's stop request; guards
    // the flag only.
    std::mutex wake_mutex;
    // The _any variant is needed for the wait that takes a stop token.
    std::condition_variable_any wake;
    // A flag, not a count: several wake-ups before the loop runs merge into one pass.
    bool pending = false;

    // Guards the render context and the surface.
    mutable std::mutex render_mutex;
    mutable std::condition_variable drawn;
    mpv_render_context* context = nullptr;
    std::vector<std::uint8_t> surface;
    std::array<int, 2> surface_size { 0, 0 };
    std::uint64_t frames = 0;
    // The view shows the background rather than the surface, which libmpv goes on drawing:
    // uncovered, it shows the newest frame at once, as a window's view redraws it.
    bool cleared = false;

    void wake_up()
    {
        std::lock_guard lock(wake_mutex);
        pending = true;
        wake.notify_one();
    }

    // Scales the frame to fit max_surface_side, keeping its shape and never enlarging. With a
    // limit of 256, 1024x512 shrinks by 0.25 to 256x128. Both sides stay at least 1, so an empty
    // frame or a very thin one still gives a usable buffer.
    std::array<int, 2> target_size() const
    {
        std::lock_guard lock(view_mutex);
        double width = std::max(frame.width, 1);
        double height = std::max(frame.height, 1);
        double shrink = std::min(1.0, options.max_surface_side / std::max(width, height));
        return { std::max(1, static_cast<int>(width * shrink)),
            std::max(1, static_cast<int>(height * shrink)) };
    }
};

HeadlessVideoHost::HeadlessVideoHost(const HeadlessOptions& options, PixelRect rect)
    : m_state(std::make_shared<State>())
{
    m_state->options = options;
    m_state->frame = rect;
    // Started last, since the loop reads the options and the frame without waiting for the
    // constructor.
    m_thread = std::jthread(
        [this](std::stop_token stop) { diagnostics::run_guarded("mpv-render", [&] { render_loop(stop); }); });
}

HeadlessVideoHost::~HeadlessVideoHost()
{
    // The context goes first; a pass still running finishes before this gets the lock, and later
    // ones find no context. The join then ensures that the loop no longer uses this object when
    // its members are destroyed.
    free_render_context();
    if (m_thread.joinable()) {
        m_thread.request_stop();
        m_thread.join();
    }
}

void HeadlessVideoHost::render_loop(std::stop_token stop)
{
    State& state = *m_state;
    for (;;) {
        {
            std::unique_lock lock(state.wake_mutex);
            // Returns the flag's value once a stop is requested, so a wake-up already pending gets
            // one last pass before the loop ends.
            if (!state.wake.wait(lock, stop, [&] { return state.pending; }))
                return;
            state.pending = false;
        }
        // Taken before render_mutex, so the view and render locks are never held together.
        auto size = state.target_size();
        std::lock_guard lock(state.render_mutex);
        // Normal before a context is created and after it is freed, as requests can still wake the
        // loop then.
        if (!state.context)
            continue;
        const RenderApi& api = *state.library->render;
        // A wake-up does not promise a frame: without the frame flag nothing is drawn and the last
        // picture stays.
        std::uint64_t flags = api.mpv_render_context_update(state.context);
        if (!(flags & MPV_RENDER_UPDATE_FRAME))
            continue;
        // Four bytes a pixel with no row padding, the layout probe relies on: at 256x128 a row is
        // 1024 bytes and the buffer 131072.
        std::size_t stride = static_cast<std::size_t>(size[0]) * 4;
        state.surface.resize(stride * static_cast<std::size_t>(size[1]));
        state.surface_size = size;
        char format[] = "rgb0";
        mpv_render_param params[] = {
            { MPV_RENDER_PARAM_SW_SIZE, size.data() },
            { MPV_RENDER_PARAM_SW_FORMAT, format },
            { MPV_RENDER_PARAM_SW_STRIDE, &stride },
            { MPV_RENDER_PARAM_SW_POINTER, state.surface.data() },
            { MPV_RENDER_PARAM_INVALID, nullptr },
        };
        // Only successful draws count, so wait_for_frames is not satisfied by a failed one.
        if (api.mpv_render_context_render(state.context, params) >= 0) {
            ++state.frames;
            state.drawn.notify_all();
        }
    }
}

Result<void, PlayerHostError> HeadlessVideoHost::set_output_options(const MpvHandle& mpv)
{
    return set_libmpv_output_options(mpv, m_state->options.output);
}

Result<void, PlayerHostError> HeadlessVideoHost::create_render_context(const MpvHandle& mpv)
{
    if (!mpv.library->render)
        return std::unexpected(
            PlayerHostError { PlayerHostError::Kind::Unsupported, "this libmpv has no render API" });
    // Taken before render_mutex and held until the method returns; on failure the host is left
    // unchanged.
    auto guard = lock_player_handle(mpv);
    if (!guard)
        return std::unexpected(host_platform_error(guard.error().text()));
    std::lock_guard lock(m_state->render_mutex);
    char api_type[] = MPV_RENDER_API_TYPE_SW;
    mpv_render_param params[] = {
        { MPV_RENDER_PARAM_API_TYPE, api_type },
        { MPV_RENDER_PARAM_INVALID, nullptr },
    };
    const RenderApi& api = *mpv.library->render;
    mpv_render_context* context = nullptr;
    int code = api.mpv_render_context_create(&context, mpv.handle, params);
    if (code < 0 || !context)
        return std::unexpected(host_platform_error(
            "mpv_render_context_create: " + mpv_error_text(mpv.library->mpv_error_string, code)));
    // Keeps a share of the library, because the render loop and free_render_context call its
    // functions after this method has returned.
    m_state->library = mpv.library;
    m_state->context = context;
    // libmpv must not be called from inside its update callback, so this only sets the flag and
    // leaves the work to the render thread.
    auto on_update = [](void* state) { static_cast<State*>(state)->wake_up(); };
    api.mpv_render_context_set_update_callback(context, on_update, m_state.get());
    (void)mpv_set_property_string_checked(mpv, "force-window", "yes");
    // Gives the loop a first pass over the new context, whether or not libmpv has signalled yet.
    m_state->wake_up();
    return {};
}

// Can be called repeatedly: without a context it does nothing. The surface and frame count stay,
// so probe still answers from the last frame.
void HeadlessVideoHost::free_render_context()
{
    std::lock_guard lock(m_state->render_mutex);
    if (!m_state->context)
        return;
    const RenderApi& api = *m_state->library->render;
    // Removed before the context is freed, as the callback holds a plain pointer to the state.
    api.mpv_render_context_set_update_callback(m_state->context, nullptr, nullptr);
    api.mpv_render_context_free(m_state->context);
    m_state->context = nullptr;
}

void HeadlessVideoHost::set_video_frame(PixelRect rect)
{
    {
        std::lock_guard lock(m_state->view_mutex);
        m_state->frame = rect;
    }
    // The new size is used from the next frame that libmpv reports; the wake-up alone does not
    // force a redraw.
    request_render();
}

void HeadlessVideoHost::set_video_visible(bool visible)
{
    std::lock_guard lock(m_state->view_mutex);
    m_state->visible = visible;
}

void HeadlessVideoHost::restack_video_view()
{
    std::lock_guard lock(m_state->view_mutex);
    ++m_state->restacks;
}

void HeadlessVideoHost::set_video_corner_radius(double radius)
{
    std::lock_guard lock(m_state->view_mutex);
    // Negative, infinite and NaN radii all become 0, meaning square corners.
    m_state->corner_radius = std::isfinite(radius) && radius > 0 ? radius : 0;
}

void HeadlessVideoHost::request_render()
{
    m_state->wake_up();
}

void HeadlessVideoHost::set_video_cleared(bool cleared)
{
    // Uses render_mutex because probe reads this flag together with the surface.
    std::lock_guard lock(m_state->render_mutex);
    m_state->cleared = cleared;
}

void HeadlessVideoHost::destroy_video_host()
{
    free_render_context();
    std::lock_guard lock(m_state->view_mutex);
    m_state->destroyed = true;
}

PixelRect HeadlessVideoHost::frame() const
{
    std::lock_guard lock(m_state->view_mutex);
    return m_state->frame;
}

bool HeadlessVideoHost::visible() const
{
    std::lock_guard lock(m_state->view_mutex);
    return m_state->visible;
}

double HeadlessVideoHost::corner_radius() const
{
    std::lock_guard lock(m_state->view_mutex);
    return m_state->corner_radius;
}

int HeadlessVideoHost::restack_count() const
{
    std::lock_guard lock(m_state->view_mutex);
    return m_state->restacks;
}

bool HeadlessVideoHost::destroyed() const
{
    std::lock_guard lock(m_state->view_mutex);
    return m_state->destroyed;
}

bool HeadlessVideoHost::has_render_context() const
{
    std::lock_guard lock(m_state->render_mutex);
    return m_state->context != nullptr;
}

bool HeadlessVideoHost::video_cleared() const
{
    std::lock_guard lock(m_state->render_mutex);
    return m_state->cleared;
}

std::uint64_t HeadlessVideoHost::frames_drawn() const
{
    std::lock_guard lock(m_state->render_mutex);
    return m_state->frames;
}

// The count is a total since the host was built, not a number of further frames; to wait for one
// more, pass frames_drawn() + 1. Waiting releases render_mutex, so the render thread can go on
// drawing.
bool HeadlessVideoHost::wait_for_frames(
    std::uint64_t count, std::chrono::steady_clock::time_point deadline) const
{
    std::unique_lock lock(m_state->render_mutex);
    return m_state->drawn.wait_until(lock, deadline, [&] { return m_state->frames >= count; });
}

std::optional<std::array<std::uint8_t, 3>> HeadlessVideoHost::probe(double fx, double fy) const
{
    std::lock_guard lock(m_state->render_mutex);
    auto [width, height] = m_state->surface_size;
    // No colour before the first drawn frame, even when the view is cleared.
    if (m_state->frames == 0 || width <= 0 || height <= 0)
        return std::nullopt;
    if (m_state->cleared)
        return BACKGROUND;
    // At a width of 256, 0.5 gives column 128, and 1.0 gives 256, which is clamped to the last
    // column, 255.
    int x = std::clamp(static_cast<int>(fx * width), 0, width - 1);
    int y = std::clamp(static_cast<int>(fy * height), 0, height - 1);
    const std::uint8_t* pixel = m_state->surface.data() + (static_cast<std::size_t>(y) * width + x) * 4;
    return std::array<std::uint8_t, 3> { pixel[0], pixel[1], pixel[2] };
}

Result<WindowMetrics, std::string> HeadlessVideoPlatform::window_metrics(std::string_view)
{
    return m_options.window;
}

Result<std::shared_ptr<VideoHost>, PlayerHostError> HeadlessVideoPlatform::build_video_host(
    std::string_view, PixelRect rect)
{
    return std::make_shared<HeadlessVideoHost>(m_options, rect);
}

Result<void, std::string> HeadlessVideoPlatform::run_on_view_thread(std::function<void()> task)
{
    // Runs on the caller's thread and has finished on return, so a lock the caller holds is still
    // held inside the task.
    task();
    return {};
}

} // namespace vexa::player
