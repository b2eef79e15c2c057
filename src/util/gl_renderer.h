// Which kind of rasterizer an OpenGL context draws with, told from its renderer string
// (glGetString(GL_RENDERER)). The desktop shell asks it once at start to choose how the
// page is painted, from the renderer its video views met on the same display at an earlier
// start, kept in a small file. Any thread.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace vexa::util {

enum class GlRasterizer {
    Hardware, // a GPU, or a renderer not known to run on the CPU
    Software, // Mesa's CPU rasterizers: llvmpipe, softpipe, swrast
};

GlRasterizer classify_gl_renderer(std::string_view renderer);

// The renderer kept in `file` for `display`; empty when the file is missing or unreadable,
// or holds another display's.
std::string remembered_gl_renderer(const std::filesystem::path& file, std::string_view display);

// Keeps `renderer` for `display` in `file` (its folder made if missing), unless the file
// holds it already. False when it could not be written.
bool remember_gl_renderer(const std::filesystem::path& file, std::string_view display, std::string_view renderer);

} // namespace vexa::util
