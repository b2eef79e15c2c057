#include "util/gl_renderer.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string>

namespace vexa::util {

GlRasterizer classify_gl_renderer(std::string_view renderer)
{
    // Mesa names them so: "llvmpipe (LLVM 15.0.6, 256 bits)", "softpipe", "Software
    // Rasterizer" (swrast). Compared without case: drivers differ in their capitals.
    constexpr std::array<std::string_view, 4> SOFTWARE { "llvmpipe", "softpipe", "swrast",
        "software rasterizer" };
    std::string lower(renderer);
    std::transform(lower.begin(), lower.end(), lower.begin(),
        [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    for (std::string_view name : SOFTWARE) {
        if (lower.find(name) != std::string::npos)
            return GlRasterizer::Software;
    }
    return GlRasterizer::Hardware;
}

} // namespace vexa::util
