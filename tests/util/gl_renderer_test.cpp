#include <gtest/gtest.h>

#include "util/gl_renderer.h"

namespace vexa::util {
namespace {

TEST(GlRendererTest, MesaCpuRasterizersAreSoftwareAndGpusAreNot)
{
    struct Case {
        std::string_view renderer;
        GlRasterizer expected;
    };
    const Case cases[] = {
        { "llvmpipe (LLVM 15.0.6, 256 bits)", GlRasterizer::Software },
        { "LLVMPIPE", GlRasterizer::Software },
        { "softpipe", GlRasterizer::Software },
        { "Software Rasterizer", GlRasterizer::Software },
        { "Mesa swrast", GlRasterizer::Software },
        { "Mesa Intel(R) UHD Graphics 620 (KBL GT2)", GlRasterizer::Hardware },
        // Mesa's GPU drivers name LLVM too: only the rasterizer's own name counts.
        { "AMD Radeon RX 6600 (navi23, LLVM 15.0.6, DRM 3.49, 6.1.0-13-amd64)", GlRasterizer::Hardware },
        { "NVIDIA GeForce GTX 1060 6GB/PCIe/SSE2", GlRasterizer::Hardware },
        // No context, or a driver that gave no name: nothing known to be slow.
        { "", GlRasterizer::Hardware },
    };
    for (const auto& c : cases)
        EXPECT_EQ(classify_gl_renderer(c.renderer), c.expected) << c.renderer;
}

} // namespace
} // namespace vexa::util
