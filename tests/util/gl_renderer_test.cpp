#include <gtest/gtest.h>

#include "test_support.h"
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

TEST(GlRendererTest, KeepsTheRendererOfOneDisplayForTheNextStart)
{
    test::TempDir work;
    // The cache folder does not exist before the first start.
    const auto file = work.path() / "cache" / "gl-renderer";
    EXPECT_EQ(remembered_gl_renderer(file, ":0"), "");

    ASSERT_TRUE(remember_gl_renderer(file, ":0", "llvmpipe (LLVM 15.0.6, 256 bits)"));
    EXPECT_EQ(remembered_gl_renderer(file, ":0"), "llvmpipe (LLVM 15.0.6, 256 bits)");
    // Another display (a remote X server, a Wayland session) asks its own.
    EXPECT_EQ(remembered_gl_renderer(file, "wayland-0"), "");

    // A renderer that changed (a new driver) replaces the kept one; nothing is left beside it.
    ASSERT_TRUE(remember_gl_renderer(file, ":0", "Mesa Intel(R) UHD Graphics 620 (KBL GT2)\n"));
    EXPECT_EQ(remembered_gl_renderer(file, ":0"), "Mesa Intel(R) UHD Graphics 620 (KBL GT2) ");
    EXPECT_FALSE(std::filesystem::exists(file.string() + ".part"));

    // A file cut short reads as none, and is then written whole again.
    test::write_file(file, ":0\n");
    EXPECT_EQ(remembered_gl_renderer(file, ":0"), "");
    ASSERT_TRUE(remember_gl_renderer(file, ":0", "softpipe"));
    EXPECT_EQ(remembered_gl_renderer(file, ":0"), "softpipe");
}

} // namespace
} // namespace vexa::util
