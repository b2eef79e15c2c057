#include "desktop/video_host_gtk.h"

#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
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
#include "desktop/page_painting.h"
#include "diagnostics/log.h"
#include "util/expected.h"
#include "util/thread_name.h"

namespace vexa::desktop {

namespace {

using player::PixelRect;
using player::PlayerHostError;

constexpr std::string_view LOG_TARGET = "vizuzidevadovizud_eri::player::gtk";
constexpr int FULL_COVER_TOLERANCE = 2;
// A main loop that is running answers, however slowly a loaded machine runs it (a frame of
// the page can take seconds there): the wait ends early only once the loop has ended, as at
// shutdown, when the main thread no longer runs queued work. The ceiling is for a loop that
// is stuck, so that the caller's thread is not lost with it.
constexpr auto VIEW_WAIT = std::chrono::minutes(2);
constexpr auto LOOP_END_CHECK = std::chrono::milliseconds(50);

// Runs fn on the main thread and waits for its result (at once when already there). None
// when the main loop ended, or was stuck, before it ran fn.
template <typename Fn> auto on_main_and_wait(Fn fn) -> std::optional<decltype(fn())>
{
    using Outcome = decltype(fn());
    if (util::is_main_thread())
        return fn();
    auto promise = std::make_shared<std::promise<Outcome>>();
    auto future = promise->get_future();
    run_on_main([promise, fn = std::move(fn)]() mutable { promise->set_value(fn()); });
    const auto deadline = std::chrono::steady_clock::now() + VIEW_WAIT;
    while (future.wait_for(LOOP_END_CHECK) != std::future_status::ready) {
        if (main_loop_ended() || std::chrono::steady_clock::now() >= deadline)
            return std::nullopt;
    }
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

constexpr std::array<GLfloat, 4> BACKGROUND { 11 / 255.0f, 12 / 255.0f, 16 / 255.0f, 1.0f };

// libmpv's render context for a player, made with the GL context current on this thread;
// the error text when libmpv refuses it.
Result<mpv_render_context*, std::string> make_render_context(const player::MpvHandle& mpv)
{
    mpv_opengl_init_params init { get_proc_address, nullptr };
    char api_type[] = MPV_RENDER_API_TYPE_OPENGL;
    int advanced = 1;
    mpv_render_param params[]
        = { { MPV_RENDER_PARAM_API_TYPE, api_type }, { MPV_RENDER_PARAM_OPENGL_INIT_PARAMS, &init },
              { MPV_RENDER_PARAM_ADVANCED_CONTROL, &advanced }, { MPV_RENDER_PARAM_INVALID, nullptr } };
    mpv_render_context* context = nullptr;
    int code = mpv.library->render->mpv_render_context_create(&context, mpv.handle, params);
    if (code < 0 || !context)
        return std::unexpected(
            "mpv_render_context_create: " + player::mpv_error_text(mpv.library->mpv_error_string, code));
    return context;
}

// A hidden view still takes its frames, without drawing them, so playback goes on.
void take_frame_unseen(const player::RenderApi& api, mpv_render_context* context)
{
    mpv_opengl_fbo target { 0, 16, 16, 0 };
    int skip = 1;
    int block = 0;
    mpv_render_param params[]
        = { { MPV_RENDER_PARAM_OPENGL_FBO, &target }, { MPV_RENDER_PARAM_SKIP_RENDERING, &skip },
              { MPV_RENDER_PARAM_BLOCK_FOR_TARGET_TIME, &block }, { MPV_RENDER_PARAM_INVALID, nullptr } };
    api.mpv_render_context_render(context, params);
    api.mpv_render_context_report_swap(context);
}

// One frame drawn into `target`, upside down as GL reads a framebuffer, never waiting for the
// frame's time.
void draw_frame_into(const player::RenderApi& api, mpv_render_context* context, mpv_opengl_fbo target)
{
    int flip = 1;
    int block = 0;
    mpv_render_param params[]
        = { { MPV_RENDER_PARAM_OPENGL_FBO, &target }, { MPV_RENDER_PARAM_FLIP_Y, &flip },
              { MPV_RENDER_PARAM_BLOCK_FOR_TARGET_TIME, &block }, { MPV_RENDER_PARAM_INVALID, nullptr } };
    api.mpv_render_context_render(context, params);
    api.mpv_render_context_report_swap(context);
}

// libmpv's video output waits (in its flip, and for a new stream's set-up) until the render
// context's thread has taken the frame. On the main loop that wait would include GTK's paint
// of the whole window, so each view draws its frames on a thread of its own, into textures
// shared with the GL area's context; the area's paint only copies the newest finished one.
// Three textures: the main thread reads one, the newest waits, the thread writes the third.
class FrameThread {
public:
    // Called on the thread each time a new frame is ready to be shown.
    using FrameReady = std::function<void()>;

    struct StartError {
        bool no_context = false; // the thread could not use gl: the main loop may draw instead
        std::string text;
    };

    // Makes the render context on a new thread with gl current there; an error (and no thread
    // left running) when it cannot.
    static Result<std::unique_ptr<FrameThread>, StartError> start(
        GdkGLContext* gl, const player::MpvHandle& mpv, int width, int height, bool visible, FrameReady ready)
    {
        auto frames = std::unique_ptr<FrameThread>(
            new FrameThread(gl, mpv, width, height, visible, std::move(ready)));
        std::promise<StartError> created;
        auto outcome = created.get_future();
        frames->m_thread = std::thread(
            [self = frames.get(), created = std::move(created)]() mutable { self->run(created); });
        StartError error = outcome.get();
        if (error.no_context || !error.text.empty()) {
            frames->m_thread.join();
            return std::unexpected(std::move(error));
        }
        return frames;
    }

    ~FrameThread()
    {
        stop();
        g_object_unref(m_gl);
    }

    FrameThread(const FrameThread&) = delete;
    FrameThread& operator=(const FrameThread&) = delete;

    // Frees the render context on its thread and ends the thread. Idempotent.
    void stop()
    {
        {
            std::lock_guard lock(m_mutex);
            m_stop = true;
        }
        m_wake.notify_one();
        if (m_thread.joinable())
            m_thread.join();
    }

    // The size in device pixels that frames are drawn at; a change redraws the current frame.
    void set_size(int width, int height)
    {
        {
            std::lock_guard lock(m_mutex);
            if (m_width == width && m_height == height)
                return;
            m_width = width;
            m_height = height;
            m_redraw = true;
        }
        m_wake.notify_one();
    }

    // A hidden view takes its frames without drawing them, so playback goes on.
    void set_visible(bool visible)
    {
        {
            std::lock_guard lock(m_mutex);
            m_visible = visible;
            m_redraw = m_redraw || visible;
        }
        m_wake.notify_one();
    }

    void redraw()
    {
        {
            std::lock_guard lock(m_mutex);
            m_redraw = true;
        }
        m_wake.notify_one();
    }

    // Cleared, the view shows the background; uncovered, the current frame is drawn again.
    void set_cleared(bool cleared)
    {
        {
            std::lock_guard lock(m_mutex);
            if (m_cleared == cleared)
                return;
            m_cleared = cleared;
            m_redraw = true;
        }
        m_wake.notify_one();
    }

    // Main thread, in the GL area's paint with its context current: copies the newest finished
    // frame into the area's framebuffer; false when there is none yet.
    bool draw(GLuint& read_fbo, int width, int height)
    {
        Slot slot;
        int index = -1;
        {
            std::lock_guard lock(m_mutex);
            if (m_ready < 0)
                return false;
            index = m_reading = m_ready;
            slot = m_slots[index];
        }
        GLint target = 0;
        glGetIntegerv(GL_FRAMEBUFFER_BINDING, &target);
        if (slot.written)
            glWaitSync(slot.written, 0, GL_TIMEOUT_IGNORED);
        if (!read_fbo)
            glGenFramebuffers(1, &read_fbo);
        glBindFramebuffer(GL_READ_FRAMEBUFFER, read_fbo);
        glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, slot.texture, 0);
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, static_cast<GLuint>(target));
        glBlitFramebuffer(0, 0, slot.width, slot.height, 0, 0, width, height, GL_COLOR_BUFFER_BIT,
            slot.width == width && slot.height == height ? GL_NEAREST : GL_LINEAR);
        glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, 0, 0);
        glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(target));
        // The thread waits for this copy before it writes into the texture again.
        GLsync read = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
        glFlush();
        std::lock_guard lock(m_mutex);
        std::swap(m_slots[index].read, read);
        if (read)
            glDeleteSync(read);
        return true;
    }

private:
    struct Slot {
        GLuint texture = 0;
        GLuint fbo = 0;
        int width = 0;
        int height = 0;
        GLsync written = nullptr; // the thread's drawing into it
        GLsync read = nullptr; // the main thread's last copy out of it
    };

    FrameThread(
        GdkGLContext* gl, const player::MpvHandle& mpv, int width, int height, bool visible, FrameReady ready)
        : m_gl(GDK_GL_CONTEXT(g_object_ref(gl)))
        , m_mpv(mpv)
        , m_hold(mpv)
        , m_ready_hop(std::move(ready))
        , m_width(width)
        , m_height(height)
        , m_visible(visible)
    {
    }

    static void on_update(void* data)
    {
        auto* self = static_cast<FrameThread*>(data);
        {
            std::lock_guard lock(self->m_mutex);
            self->m_update = true;
        }
        self->m_wake.notify_one();
    }

    void run(std::promise<StartError>& created)
    {
        util::set_current_thread_name("vexa-video");
        gdk_gl_context_make_current(m_gl);
        if (gdk_gl_context_get_current() != m_gl) {
            created.set_value({ true, "the view's context cannot be made current on its thread" });
            return;
        }
        const auto& api = *m_mpv.library->render;
        auto context = make_render_context(m_mpv);
        if (!context) {
            gdk_gl_context_clear_current();
            created.set_value({ false, std::move(context.error()) });
            return;
        }
        m_context = *context;
        api.mpv_render_context_set_update_callback(m_context, on_update, this);
        created.set_value({});
        loop();
        api.mpv_render_context_set_update_callback(m_context, nullptr, nullptr);
        api.mpv_render_context_free(m_context);
        m_context = nullptr;
        {
            std::lock_guard lock(m_mutex);
            m_ready = -1;
            m_reading = -1;
        }
        for (Slot& slot : m_slots) {
            if (slot.written)
                glDeleteSync(slot.written);
            if (slot.read)
                glDeleteSync(slot.read);
            glDeleteFramebuffers(1, &slot.fbo);
            glDeleteTextures(1, &slot.texture);
            slot = {};
        }
        glFinish();
        gdk_gl_context_clear_current();
    }

    void loop()
    {
        const auto& api = *m_mpv.library->render;
        for (;;) {
            bool redraw = false;
            bool visible = true;
            bool cleared = false;
            int width = 0;
            int height = 0;
            {
                std::unique_lock lock(m_mutex);
                m_wake.wait(lock, [&] { return m_stop || m_update || m_redraw; });
                if (m_stop)
                    return;
                m_update = false;
                redraw = std::exchange(m_redraw, false);
                visible = m_visible;
                cleared = m_cleared;
                width = std::max(m_width, 1);
                height = std::max(m_height, 1);
            }
            const std::uint64_t flags = api.mpv_render_context_update(m_context);
            if (!(flags & MPV_RENDER_UPDATE_FRAME) && !(redraw && visible))
                continue;
            if (!visible) {
                take_frame_unseen(api, m_context);
                continue;
            }
            if (cleared) {
                if (flags & MPV_RENDER_UPDATE_FRAME)
                    take_frame_unseen(api, m_context);
                if (redraw)
                    draw_frame(width, height, Picture::Background);
                continue;
            }
            draw_frame(width, height, Picture::Frame);
        }
    }

    enum class Picture { Frame, Background };

    void draw_frame(int width, int height, Picture picture)
    {
        int index = 0;
        {
            std::lock_guard lock(m_mutex);
            while (index == m_ready || index == m_reading)
                ++index;
        }
        Slot& slot = m_slots[index];
        if (slot.read) {
            glWaitSync(slot.read, 0, GL_TIMEOUT_IGNORED);
            glDeleteSync(std::exchange(slot.read, nullptr));
        }
        if (slot.written)
            glDeleteSync(std::exchange(slot.written, nullptr));
        if (!slot.texture) {
            glGenTextures(1, &slot.texture);
            glGenFramebuffers(1, &slot.fbo);
        }
        if (slot.width != width || slot.height != height) {
            glBindTexture(GL_TEXTURE_2D, slot.texture);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
            glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
            glBindTexture(GL_TEXTURE_2D, 0);
            glBindFramebuffer(GL_FRAMEBUFFER, slot.fbo);
            glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, slot.texture, 0);
            glBindFramebuffer(GL_FRAMEBUFFER, 0);
            slot.width = width;
            slot.height = height;
        }
        if (picture == Picture::Background) {
            glBindFramebuffer(GL_FRAMEBUFFER, slot.fbo);
            glClearColor(BACKGROUND[0], BACKGROUND[1], BACKGROUND[2], BACKGROUND[3]);
            glClear(GL_COLOR_BUFFER_BIT);
            glBindFramebuffer(GL_FRAMEBUFFER, 0);
        } else {
            // Drawn upside down, as into the area's own framebuffer, so the copy is a plain one.
            draw_frame_into(*m_mpv.library->render, m_context,
                mpv_opengl_fbo { static_cast<int>(slot.fbo), width, height, GL_RGBA8 });
        }
        slot.written = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
        glFlush();
        {
            std::lock_guard lock(m_mutex);
            m_ready = index;
        }
        m_ready_hop();
    }

    GdkGLContext* m_gl;
    player::MpvHandle m_mpv;
    player::HandleHold m_hold; // the core outlives the render context
    FrameReady m_ready_hop;
    mpv_render_context* m_context = nullptr;
    std::thread m_thread;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stop = false;
    bool m_update = false;
    bool m_redraw = false;
    bool m_cleared = false;
    int m_width;
    int m_height;
    bool m_visible;
    std::array<Slot, 3> m_slots {};
    int m_ready = -1; // the newest finished frame
    int m_reading = -1; // the one the main thread copies from
};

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
    bool cleared = false; // the background is shown instead of frames
    std::unique_ptr<FrameThread> frames; // set when frames are drawn on their own thread
    GLuint read_fbo = 0; // the area context's framebuffer for copying them
    gulong position_handler = 0;
};

using StateCell = std::shared_ptr<ViewState>;

void free_context(ViewState& state)
{
    if (!state.context && !state.frames && !state.read_fbo)
        return;
    const bool current = state.area && gtk_widget_get_realized(state.area);
    if (current)
        gtk_gl_area_make_current(GTK_GL_AREA(state.area));
    // Joins the thread, which frees its render context with its own context current.
    state.frames.reset();
    if (state.read_fbo && current && !gtk_gl_area_get_error(GTK_GL_AREA(state.area)))
        glDeleteFramebuffers(1, &state.read_fbo);
    state.read_fbo = 0;
    if (!state.context)
        return;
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
    take_frame_unseen(api, state.context);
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

// Asks the main loop to paint the view once a new frame is ready; one paint queued at a time.
FrameThread::FrameReady redraw_on_main(const StateCell& cell)
{
    auto queued = std::make_shared<std::atomic<bool>>(false);
    return [queued, view = std::weak_ptr<ViewState>(cell)] {
        if (queued->exchange(true))
            return;
        run_on_main([queued, view] {
            queued->store(false);
            StateCell state = view.lock();
            if (state && state->area && state->frames && gtk_widget_get_mapped(state->area))
                gtk_gl_area_queue_render(GTK_GL_AREA(state->area));
        });
    };
}

// Draws the view's frames on a thread of its own, with a context that shares its objects
// with the area's. True when done, or when it failed with an error to report; false when no
// such context can be had, and the main loop draws instead.
bool start_frame_thread(ViewState& state, const StateCell& cell)
{
    GtkGLArea* area = GTK_GL_AREA(state.area);
    GError* error = nullptr;
    GdkGLContext* gl = gdk_window_create_gl_context(gtk_widget_get_window(state.area), &error);
    if (gl && !gdk_gl_context_realize(gl, &error))
        g_clear_object(&gl);
    if (!gl) {
        diagnostics::log_warn(
            LOG_TARGET, "video drawn on the main loop: {}", error ? error->message : "no second context");
        g_clear_error(&error);
        return false;
    }
    // Every context made for the same window shares with the window's paint context.
    GdkGLContext* shared = gdk_gl_context_get_shared_context(gl);
    if (!shared || shared != gdk_gl_context_get_shared_context(gtk_gl_area_get_context(area))) {
        diagnostics::log_warn(LOG_TARGET, "video drawn on the main loop: no context shares the view's");
        g_object_unref(gl);
        return false;
    }
    // The new context is the thread's alone: it must not stay current here.
    gtk_gl_area_make_current(area);
    const int scale = gtk_widget_get_scale_factor(state.area);
    auto frames = FrameThread::start(gl, *state.mpv, gtk_widget_get_allocated_width(state.area) * scale,
        gtk_widget_get_allocated_height(state.area) * scale, gtk_widget_get_mapped(state.area),
        redraw_on_main(cell));
    g_object_unref(gl);
    if (!frames && frames.error().no_context) {
        diagnostics::log_warn(LOG_TARGET, "video drawn on the main loop: {}", frames.error().text);
        return false;
    }
    if (!frames) {
        state.context_error = std::move(frames.error().text);
        return true;
    }
    state.frames = std::move(*frames);
    state.frames->set_cleared(state.cleared);
    state.context_error.clear();
    return true;
}

void create_context(ViewState& state, UpdateCell& cell)
{
    if (state.context || state.frames || !state.mpv || !state.area || !gtk_widget_get_realized(state.area))
        return;
    GtkGLArea* area = GTK_GL_AREA(state.area);
    gtk_gl_area_make_current(area);
    if (GError* error = gtk_gl_area_get_error(area)) {
        state.context_error = fmt::format("no OpenGL context: {}", error->message);
        return;
    }
    // The next start chooses how the page is painted from it.
    if (const auto* renderer = reinterpret_cast<const char*>(glGetString(GL_RENDERER)))
        remember_page_renderer(renderer);
    if (start_frame_thread(state, cell.state))
        return;
    gtk_gl_area_make_current(area);
    auto context = make_render_context(*state.mpv);
    if (!context) {
        state.context_error = std::move(context.error());
        return;
    }
    state.context = *context;
    state.context_error.clear();
    state.library->render->mpv_render_context_set_update_callback(state.context, on_mpv_update, &cell.state);
}

gboolean on_render(GtkGLArea* area, GdkGLContext*, gpointer data)
{
    ViewState& state = **static_cast<StateCell*>(data);
    const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(area));
    const int width = gtk_widget_get_allocated_width(GTK_WIDGET(area)) * scale;
    const int height = gtk_widget_get_allocated_height(GTK_WIDGET(area)) * scale;
    if (state.frames) {
        state.frames->set_size(width, height);
        if (state.frames->draw(state.read_fbo, width, height))
            return TRUE;
    }
    if (!state.context || state.cleared) {
        if (state.context) {
            state.library->render->mpv_render_context_update(state.context);
            take_frame_unseen(*state.library->render, state.context);
        }
        glClearColor(BACKGROUND[0], BACKGROUND[1], BACKGROUND[2], BACKGROUND[3]);
        glClear(GL_COLOR_BUFFER_BIT);
        return TRUE;
    }
    GLint framebuffer = 0;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &framebuffer);
    const auto& api = *state.library->render;
    api.mpv_render_context_update(state.context);
    draw_frame_into(api, state.context, mpv_opengl_fbo { framebuffer, width, height, 0 });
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
            if (state->context || state->frames)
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
        // A thread's render context is freed here, off the main loop, once the view no longer
        // draws from it; the main loop then drops the thread's context.
        auto freed = on_main_and_wait([state = m_state, hold] {
            auto frames = std::shared_ptr<FrameThread>(std::move(state->frames));
            free_context(*state);
            state->mpv.reset();
            return frames;
        });
        if (!freed) {
            diagnostics::log_error(LOG_TARGET, "the main loop did not free a render context in time");
            return;
        }
        if (*freed) {
            (*freed)->stop();
            run_on_main([frames = std::move(*freed)] {});
        }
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
            if (state->frames)
                state->frames->redraw();
            else if (state->area)
                gtk_gl_area_queue_render(GTK_GL_AREA(state->area));
        });
    }

    void set_video_cleared(bool cleared) override
    {
        run_on_main([state = m_state, cleared] {
            state->cleared = cleared;
            if (state->frames)
                state->frames->set_cleared(cleared);
            else if (state->area)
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
            for (const char* signal : { "map", "unmap" })
                g_signal_connect_data(area, signal, G_CALLBACK(+[](GtkWidget* widget, gpointer data) {
                    ViewState& view = **static_cast<StateCell*>(data);
                    if (view.frames)
                        view.frames->set_visible(gtk_widget_get_mapped(widget));
                }),
                    new_cell(state), delete_cell, GConnectFlags {});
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
