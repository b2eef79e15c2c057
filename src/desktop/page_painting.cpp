#include "desktop/page_painting.h"

#include <cstdlib>
#include <string>

#include <epoxy/gl.h>
#include <gtk/gtk.h>

#include "diagnostics/log.h"
#include "util/folders.h"
#include "util/gl_renderer.h"

namespace vexa::desktop {
namespace {

constexpr std::string_view LOG_TARGET = "vizuzidevadovizud_eri";
constexpr const char* CPU_PAINTING = "WEBKIT_SKIA_ENABLE_CPU_RENDERING";
constexpr const char* RENDERER_FILE = "gl-renderer";

std::filesystem::path renderer_file() { return util::app_cache_dir() / RENDERER_FILE; }

std::string display_name()
{
    GdkDisplay* display = gdk_display_get_default();
    const char* name = display != nullptr ? gdk_display_get_name(display) : nullptr;
    return name != nullptr ? name : "";
}

// The renderer string of a GL context of the default display, as the video views get; empty
// when none can be made. The context is made for a window of its own that is never shown, so
// that the main window keeps painting without GL until video plays.
std::string gl_renderer()
{
    GdkWindowAttr attributes {};
    attributes.window_type = GDK_WINDOW_TOPLEVEL;
    attributes.wclass = GDK_INPUT_OUTPUT;
    attributes.width = 1;
    attributes.height = 1;
    GdkWindow* window = gdk_window_new(nullptr, &attributes, 0);
    if (window == nullptr)
        return {};
    std::string renderer;
    GError* error = nullptr;
    GdkGLContext* context = gdk_window_create_gl_context(window, &error);
    if (context != nullptr && gdk_gl_context_realize(context, &error)) {
        gdk_gl_context_make_current(context);
        if (const auto* name = reinterpret_cast<const char*>(glGetString(GL_RENDERER)))
            renderer = name;
        gdk_gl_context_clear_current();
    }
    if (error != nullptr) {
        diagnostics::log_info(LOG_TARGET, "no GL context to tell the renderer: {}", error->message);
        g_error_free(error);
    }
    g_clear_object(&context);
    gdk_window_destroy(window);
    return renderer;
}

} // namespace

void choose_page_painting()
{
    // A choice made outside (the variable already set either way) stands.
    if (std::getenv(CPU_PAINTING) != nullptr)
        return;
    // The renderer the video views met on this display at an earlier start: a context made
    // only to ask costs the start 10 to 50 ms (the driver is loaded for it). Asked at the first
    // start, and kept up to date by the video views.
    const std::string display = display_name();
    std::string renderer = util::remembered_gl_renderer(renderer_file(), display);
    const bool remembered = !renderer.empty();
    if (!remembered) {
        renderer = gl_renderer();
        if (!renderer.empty() && !util::remember_gl_renderer(renderer_file(), display, renderer))
            diagnostics::log_warn(LOG_TARGET, "the GL renderer could not be kept in {}", renderer_file().string());
    }
    const char* source = remembered ? " (as met at an earlier start)" : "";
    // On a CPU rasterizer, Skia's painting through GL in the web process runs on the same
    // rasterizer threads as the window's own paints under playing video, and every video frame
    // repaints the whole window: each waits on the other. Painted on the CPU, the page takes
    // a fraction of that. A GPU gains from GL painting, so there WebKit keeps its choice.
    if (util::classify_gl_renderer(renderer) == util::GlRasterizer::Software) {
        g_setenv(CPU_PAINTING, "1", TRUE);
        diagnostics::log_info(LOG_TARGET, "page painted on the CPU: the GL renderer \"{}\"{} rasterizes on the CPU",
            renderer, source);
        return;
    }
    diagnostics::log_info(LOG_TARGET, "page painted as WebKit chooses: the GL renderer is \"{}\"{}", renderer, source);
}

void remember_page_renderer(std::string_view renderer)
{
    static bool kept = false;
    if (kept || renderer.empty())
        return;
    kept = true;
    if (!util::remember_gl_renderer(renderer_file(), display_name(), renderer))
        diagnostics::log_warn(LOG_TARGET, "the GL renderer could not be kept in {}", renderer_file().string());
}

} // namespace vexa::desktop
