// Which kind of rasterizer an OpenGL context draws with, told from its renderer string
// (glGetString(GL_RENDERER)). The desktop shell asks it once at start to choose how the
// page is painted. Pure; any thread.
#pragma once

#include <string_view>

namespace vexa::util {

enum class GlRasterizer {
    Hardware, // a GPU, or a renderer not known to run on the CPU
    Software, // Mesa's CPU rasterizers: llvmpipe, softpipe, swrast
};

GlRasterizer classify_gl_renderer(std::string_view renderer);

} // namespace vexa::util
