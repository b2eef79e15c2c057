#include "desktop/page_painting.h"

#include <cstdlib>
#include <string>

#include <epoxy/gl.h>
#include <gtk/gtk.h>

#include "diagnostics/log.h"
#include "util/gl_renderer.h"

namespace vexa::desktop {
namespace {

constexpr std::string_view LOG_TARGET = "vizuzidevadovizud_eri";
constexpr const char* CPU_PAINTING = "WEBKIT_SKIA_ENABLE_CPU_RENDERING";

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
    const std::string renderer = gl_renderer();
    // On a CPU rasterizer, Skia's painting through GL in the web process runs on the same
    // rasterizer threads as the window's own paints under playing video, and every video frame
    // repaints the whole window: each waits on the other. Painted on the CPU, the page takes
    // a fraction of that. A GPU gains from GL painting, so there WebKit keeps its choice.
    if (util::classify_gl_renderer(renderer) == util::GlRasterizer::Software) {
        g_setenv(CPU_PAINTING, "1", TRUE);
        diagnostics::log_info(
            LOG_TARGET, "page painted on the CPU: the GL renderer \"{}\" rasterizes on the CPU", renderer);
        return;
    }
    diagnostics::log_info(LOG_TARGET, "page painted as WebKit chooses: the GL renderer is \"{}\"", renderer);
}

} // namespace vexa::desktop
