#include "desktop/video_host_gtk.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include <epoxy/gl.h>
#include <fmt/format.h>
#include <gdk/gdk.h>
#include <mpv/render_gl.h>
#ifdef GDK_WINDOWING_X11
#include <epoxy/glx.h>
#include <gdk/gdkx.h>
#endif
#ifdef GDK_WINDOWING_WAYLAND
#include <epoxy/egl.h>
#include <gdk/gdkwayland.h>
#endif

#include "desktop/main_thread.h"
#include "diagnostics/log.h"
#include "util/expected.h"
#include "util/thread_name.h"

namespace vexa::desktop {

namespace {

using player::PixelRect;
using player::PlayerHostError;

constexpr std::string_view LOG_TARGET = "vizuzidevadovizud_eri::player::gtk";
constexpr int FULL_COVER_TOLERANCE = 2;
constexpr auto VIEW_WAIT = std::chrono::seconds(5);

// Runs fn on the main thread and waits for its result (at once when already there). None
// when the main loop did not run it in time.
template <typename Fn> auto on_main_and_wait(Fn fn) -> std::optional<decltype(fn())>
{
    using Outcome = decltype(fn());
    if (util::is_main_thread())
        return fn();
    auto promise = std::make_shared<std::promise<Outcome>>();
    auto future = promise->get_future();
    run_on_main([promise, fn = std::move(fn)]() mutable { promise->set_value(fn()); });
    if (future.wait_for(VIEW_WAIT) != std::future_status::ready)
        return std::nullopt;
    return future.get();
}

void* get_proc_address(void*, const char* name)
{
    GdkDisplay* display = gdk_display_get_default();
#ifdef GDK_WINDOWING_WAYLAND
    if (GDK_IS_WAYLAND_DISPLAY(display))
        return reinterpret_cast<void*>(eglGetProcAddress(name));
#endif
#ifdef GDK_WINDOWING_X11
    if (GDK_IS_X11_DISPLAY(display))
        return reinterpret_cast<void*>(glXGetProcAddressARB(reinterpret_cast<const GLubyte*>(name)));
#endif
    return nullptr;
}

// Everything of one view; main thread only, except the pending flag.
struct ViewState {
    VideoParent parent;
    GtkWidget* area = nullptr; // null once destroyed
    PixelRect rect;
    double radius = 0;
    std::shared_ptr<const player::Libmpv> library;
    std::optional<player::MpvHandle> mpv; // set when a render context is wanted
    mpv_render_context* context = nullptr;
    std::string context_error;
    std::atomic<bool> pending = false; // a main-loop render is scheduled and has not run
    gulong position_handler = 0;
};

using StateCell = std::shared_ptr<ViewState>;

void free_context(ViewState& state)
{
    if (!state.context)
        return;
    if (state.area && gtk_widget_get_realized(state.area))
        gtk_gl_area_make_current(GTK_GL_AREA(state.area));
    const auto& api = *state.library->render;
    api.mpv_render_context_set_update_callback(state.context, nullptr, nullptr);
    api.mpv_render_context_free(state.context);
    state.context = nullptr;
}

// The scheduled render, on the main loop.
gboolean render_update(gpointer data)
{
    ViewState& state = **static_cast<StateCell*>(data);
    state.pending = false;
    if (!state.context || !state.area)
        return G_SOURCE_REMOVE;
    // libmpv's video output hands work to this thread (a new stream's set-up, a decoder's
    // interop) and waits for it: the update runs it now rather than at the next paint, and
    // the window, whose every paint is costly, is redrawn only when a new frame is waiting.
    gtk_gl_area_make_current(GTK_GL_AREA(state.area));
    if (gtk_gl_area_get_error(GTK_GL_AREA(state.area)))
        return G_SOURCE_REMOVE;
    const auto& api = *state.library->render;
    const std::uint64_t flags = api.mpv_render_context_update(state.context);
    if (gtk_widget_get_mapped(state.area)) {
        if (flags & MPV_RENDER_UPDATE_FRAME)
            gtk_gl_area_queue_render(GTK_GL_AREA(state.area));
        return G_SOURCE_REMOVE;
    }
    // A hidden view still takes its frames, without drawing them, so playback goes on.
    mpv_opengl_fbo target { 0, 16, 16, 0 };
    int skip = 1;
    int block = 0;
    mpv_render_param params[]
        = { { MPV_RENDER_PARAM_OPENGL_FBO, &target }, { MPV_RENDER_PARAM_SKIP_RENDERING, &skip },
              { MPV_RENDER_PARAM_BLOCK_FOR_TARGET_TIME, &block }, { MPV_RENDER_PARAM_INVALID, nullptr } };
    api.mpv_render_context_render(state.context, params);
    api.mpv_render_context_report_swap(state.context);
    return G_SOURCE_REMOVE;
}

// libmpv's threads: one main-loop render at a time, nothing else. Always queued (never run
// in place), since libmpv may call this from inside a render call on the main thread.
void on_mpv_update(void* data)
{
    const StateCell& state = *static_cast<StateCell*>(data);
    if (state->pending.exchange(true))
        return;
    g_idle_add_full(G_PRIORITY_DEFAULT, render_update, new StateCell(state),
        [](gpointer cell) { delete static_cast<StateCell*>(cell); });
}

// The update callback's context: a cell owning one reference to the state, freed with the view.
struct UpdateCell {
    StateCell state;
};

void create_context(ViewState& state, UpdateCell& cell)
{
    if (state.context || !state.mpv || !state.area || !gtk_widget_get_realized(state.area))
        return;
    GtkGLArea* area = GTK_GL_AREA(state.area);
    gtk_gl_area_make_current(area);
    if (GError* error = gtk_gl_area_get_error(area)) {
        state.context_error = fmt::format("no OpenGL context: {}", error->message);
        return;
    }
    mpv_opengl_init_params gl { get_proc_address, nullptr };
    char api_type[] = MPV_RENDER_API_TYPE_OPENGL;
    int advanced = 1;
    mpv_render_param params[]
        = { { MPV_RENDER_PARAM_API_TYPE, api_type }, { MPV_RENDER_PARAM_OPENGL_INIT_PARAMS, &gl },
              { MPV_RENDER_PARAM_ADVANCED_CONTROL, &advanced }, { MPV_RENDER_PARAM_INVALID, nullptr } };
    const auto& api = *state.library->render;
    mpv_render_context* context = nullptr;
    int code = api.mpv_render_context_create(&context, state.mpv->handle, params);
    if (code < 0 || !context) {
        state.context_error
            = "mpv_render_context_create: " + player::mpv_error_text(state.library->mpv_error_string, code);
        return;
    }
    state.context = context;
    state.context_error.clear();
    api.mpv_render_context_set_update_callback(context, on_mpv_update, &cell.state);
}

gboolean on_render(GtkGLArea* area, GdkGLContext*, gpointer data)
{
    ViewState& state = **static_cast<StateCell*>(data);
    if (!state.context) {
        glClearColor(11 / 255.0f, 12 / 255.0f, 16 / 255.0f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
        return TRUE;
    }
    GLint framebuffer = 0;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &framebuffer);
    int scale = gtk_widget_get_scale_factor(GTK_WIDGET(area));
    mpv_opengl_fbo target { framebuffer, gtk_widget_get_allocated_width(GTK_WIDGET(area)) * scale,
        gtk_widget_get_allocated_height(GTK_WIDGET(area)) * scale, 0 };
    int flip = 1;
    int block = 0;
    mpv_render_param params[]
        = { { MPV_RENDER_PARAM_OPENGL_FBO, &target }, { MPV_RENDER_PARAM_FLIP_Y, &flip },
              { MPV_RENDER_PARAM_BLOCK_FOR_TARGET_TIME, &block }, { MPV_RENDER_PARAM_INVALID, nullptr } };
    const auto& api = *state.library->render;
    api.mpv_render_context_update(state.context);
    api.mpv_render_context_render(state.context, params);
    api.mpv_render_context_report_swap(state.context);
    return TRUE;
}

// The overlay asks where each child goes; this view answers for its own area only. A view at
// (0, 0) within two pixels of the content size covers the content and follows it.
gboolean on_child_position(GtkOverlay* overlay, GtkWidget* child, GdkRectangle* allocation, gpointer data)
{
    ViewState& state = **static_cast<StateCell*>(data);
    if (child != state.area)
        return FALSE;
    int scale = std::max(1, gtk_widget_get_scale_factor(GTK_WIDGET(overlay)));
    int width = gtk_widget_get_allocated_width(GTK_WIDGET(overlay));
    int height = gtk_widget_get_allocated_height(GTK_WIDGET(overlay));
    const PixelRect& r = state.rect;
    bool covers = r.x == 0 && r.y == 0 && std::abs(r.width - width * scale) <= FULL_COVER_TOLERANCE
        && std::abs(r.height - height * scale) <= FULL_COVER_TOLERANCE;
    if (covers) {
        *allocation = { 0, 0, width, height };
        return TRUE;
    }
    *allocation = { r.x / scale, r.y / scale, std::max(r.width, 1) / scale, std::max(r.height, 1) / scale };
    allocation->width = std::max(allocation->width, 1);
    allocation->height = std::max(allocation->height, 1);
    return TRUE;
}

void delete_cell(gpointer data, GClosure*)
{
    delete static_cast<StateCell*>(data);
}

StateCell* new_cell(const StateCell& state)
{
    return new StateCell(state);
}

class GtkVideoHost : public player::VideoHost {
public:
    GtkVideoHost(StateCell state, player::OutputOptions output)
        : m_state(std::move(state))
        , m_cell(std::make_unique<UpdateCell>(UpdateCell { m_state }))
        , m_output(std::move(output))
    {
    }

    // Releasing the host without destroying it still takes the view away.
    ~GtkVideoHost() override
    {
        run_on_main([state = m_state, cell = std::shared_ptr<UpdateCell>(std::move(m_cell))] {
            destroy_view(*state);
        });
    }

    Result<void, PlayerHostError> set_output_options(const player::MpvHandle& mpv) override
    {
        return player::set_libmpv_output_options(mpv, m_output);
    }

    Result<void, PlayerHostError> create_render_context(const player::MpvHandle& mpv) override
    {
        if (!mpv.library->render)
            return std::unexpected(
                PlayerHostError { PlayerHostError::Kind::Unsupported, "this libmpv has no render API" });
        {
            std::lock_guard lock(m_mpv_mutex);
            m_mpv = mpv;
        }
        // Should the wait below run out, the context may still be made later on the main loop:
        // the hold keeps the core alive until then (and the free queued after it runs).
        auto hold = std::make_shared<player::HandleHold>(mpv);
        auto error = on_main_and_wait([state = m_state, cell = m_cell.get(), mpv, hold]() -> std::string {
            state->library = mpv.library;
            state->mpv = mpv;
            if (!state->area)
                return "the view is gone";
            if (!gtk_widget_get_realized(state->area))
                gtk_widget_realize(state->area);
            create_context(*state, *cell);
            if (state->context)
                return {};
            return state->context_error.empty() ? "the window is not shown" : state->context_error;
        });
        if (!error)
            return std::unexpected(player::host_platform_error("the main loop did not answer"));
        if (!error->empty())
            return std::unexpected(player::host_platform_error(*error));
        // A core call: made here, off the main thread.
        (void)player::mpv_set_property_string_checked(mpv, "force-window", "yes");
        return {};
    }

    void free_render_context() override
    {
        // libmpv's core must outlive its render context: when the main loop is slow to answer,
        // the owner's close leaves the core's destruction to this free.
        std::shared_ptr<player::HandleHold> hold;
        {
            std::lock_guard lock(m_mpv_mutex);
            if (m_mpv)
                hold = std::make_shared<player::HandleHold>(*std::exchange(m_mpv, std::nullopt));
        }
        auto freed = on_main_and_wait([state = m_state, hold] {
            free_context(*state);
            state->mpv.reset();
            return true;
        });
        if (!freed)
            diagnostics::log_error(LOG_TARGET, "the main loop did not free a render context in time");
    }

    void set_video_frame(PixelRect rect) override
    {
        run_on_main([state = m_state, rect] {
            state->rect = rect;
            if (state->area)
                gtk_widget_queue_resize(state->area);
        });
    }

    void set_video_visible(bool visible) override
    {
        run_on_main([state = m_state, visible] {
            if (state->area)
                gtk_widget_set_visible(state->area, visible);
        });
    }

    void restack_video_view() override
    {
        run_on_main([state = m_state] {
            if (!state->area)
                return;
            gtk_overlay_reorder_overlay(state->parent.overlay, state->area, -1);
            if (state->parent.page)
                gtk_overlay_reorder_overlay(state->parent.overlay, state->parent.page, -1);
        });
    }

    // GtkGLArea cannot clip its drawing to rounded corners; the radius is kept, not drawn.
    void set_video_corner_radius(double radius) override
    {
        run_on_main(
            [state = m_state, radius] { state->radius = std::isfinite(radius) && radius > 0 ? radius : 0; });
    }

    void request_render() override
    {
        run_on_main([state = m_state] {
            if (state->area)
                gtk_gl_area_queue_render(GTK_GL_AREA(state->area));
        });
    }

    void destroy_video_host() override
    {
        on_main_and_wait([state = m_state] {
            destroy_view(*state);
            return true;
        });
    }

    static void destroy_view(ViewState& state)
    {
        free_context(state);
        state.mpv.reset();
        if (!state.area)
            return;
        if (state.position_handler)
            g_signal_handler_disconnect(state.parent.overlay, state.position_handler);
        GtkWidget* area = std::exchange(state.area, nullptr);
        gtk_widget_destroy(area);
        g_object_unref(area);
    }

private:
    StateCell m_state;
    std::unique_ptr<UpdateCell> m_cell;
    player::OutputOptions m_output;
    // The core a render context was asked for, until its free is queued.
    std::mutex m_mpv_mutex;
    std::optional<player::MpvHandle> m_mpv;
};

class GtkVideoPlatform : public player::VideoPlatform {
public:
    GtkVideoPlatform(VideoParentLookup lookup, player::OutputOptions output)
        : m_lookup(std::move(lookup))
        , m_output(std::move(output))
    {
    }

    Result<player::WindowMetrics, std::string> window_metrics(std::string_view window_label) override
    {
        auto metrics = on_main_and_wait(
            [this, label = std::string(window_label)]() -> Result<player::WindowMetrics, std::string> {
                VideoParent parent = m_lookup(label);
                if (!parent.overlay)
                    return std::unexpected(fmt::format("no window labelled {}", label));
                GtkWidget* overlay = GTK_WIDGET(parent.overlay);
                int scale = std::max(1, gtk_widget_get_scale_factor(overlay));
                return player::WindowMetrics { static_cast<double>(scale),
                    gtk_widget_get_allocated_width(overlay) * scale,
                    gtk_widget_get_allocated_height(overlay) * scale };
            });
        if (!metrics)
            return std::unexpected("the main loop did not answer");
        return *metrics;
    }

    Result<std::shared_ptr<player::VideoHost>, PlayerHostError> build_video_host(
        std::string_view window_label, PixelRect rect) override
    {
        auto state = on_main_and_wait([this, label = std::string(window_label), rect]() -> StateCell {
            VideoParent parent = m_lookup(label);
            if (!parent.overlay)
                return nullptr;
            auto state = std::make_shared<ViewState>();
            state->parent = parent;
            state->rect = rect;
            GtkWidget* area = gtk_gl_area_new();
            state->area = GTK_WIDGET(g_object_ref_sink(area));
            gtk_widget_set_can_focus(area, FALSE);
            g_signal_connect_data(
                area, "render", G_CALLBACK(on_render), new_cell(state), delete_cell, GConnectFlags {});
            g_signal_connect_data(area, "unrealize",
                G_CALLBACK(+[](GtkWidget*, gpointer data) { free_context(**static_cast<StateCell*>(data)); }),
                new_cell(state), delete_cell, GConnectFlags {});
            state->position_handler = g_signal_connect_data(parent.overlay, "get-child-position",
                G_CALLBACK(on_child_position), new_cell(state), delete_cell, GConnectFlags {});
            gtk_overlay_add_overlay(parent.overlay, area);
            gtk_overlay_set_overlay_pass_through(parent.overlay, area, TRUE);
            if (parent.page)
                gtk_overlay_reorder_overlay(parent.overlay, parent.page, -1);
            gtk_widget_show(area);
            return state;
        });
        if (!state)
            return std::unexpected(player::host_platform_error("the main loop did not answer"));
        if (!*state)
            return std::unexpected(player::host_platform_error("no window"));
        return std::make_shared<GtkVideoHost>(*state, m_output);
    }

    Result<void, std::string> run_on_view_thread(std::function<void()> task) override
    {
        run_on_main(std::move(task));
        return {};
    }

    bool on_view_thread() const override { return util::is_main_thread(); }

private:
    VideoParentLookup m_lookup;
    player::OutputOptions m_output;
};

} // namespace

std::shared_ptr<player::VideoPlatform> make_gtk_video_platform(
    VideoParentLookup lookup, player::OutputOptions output)
{
    return std::make_shared<GtkVideoPlatform>(std::move(lookup), std::move(output));
}

player::OutputOptions desktop_output_options()
{
    return { .hwdec = "auto-safe", .audio_output = "pipewire,pulse,alsa", .audio_output_fallback = "alsa" };
}

} // namespace vexa::desktop
