// The asset scheme in the real application: the page loads a picture of the media folder
// through asset://localhost/<path>, and nothing outside it.
#include <filesystem>

#include <gtest/gtest.h>
#include <vips/vips.h>

#include "app_runner.h"
#include "test_support.h"
#include "util/asset_scope.h"
#include "util/folders.h"

namespace vexa::test {
namespace {

// The test writes one small PNG at two places, one under the media folder and one beside it, and
// adds a link from the first to the second. A page script then tries four addresses in turn and
// logs each as shown or refused. The test waits for the script's last line, ends the application
// and reads the results from its log.
std::string make_png()
{
    VIPS_INIT("vexa-tests");
    VipsImage* image = nullptr;
    vips_black(&image, 8, 8, "bands", 3, nullptr);
    void* buffer = nullptr;
    std::size_t size = 0;
    vips_pngsave_buffer(image, &buffer, &size, nullptr);
    g_object_unref(image);
    // The size is passed because PNG data holds zero bytes, which would cut a plain C string
    // short.
    std::string bytes(static_cast<const char*>(buffer), size);
    g_free(buffer);
    return bytes;
}

TEST(DesktopAssetScheme, ServesTheMediaFolderOnly)
{
    ScopedXdg xdg;
    TempDir work;
    const auto png = make_png();
    const auto inside = util::default_media_dir() / "Movies" / "Dune (2021)" / "poster.png";
    const auto outside = xdg.root() / "private.png";
    const auto linked = util::default_media_dir() / "link.png";
    write_file(inside, png);
    // The same valid picture, so a refusal can't come from a missing or undecodable file.
    write_file(outside, png);
    // The link's own path lies in the media folder; only its target is outside.
    std::filesystem::create_symlink(outside, linked);

    // decode() rejects when the picture can't load, so a refusal is logged and the next probe
    // still runs.
    std::string script = "await pageReady;\nconst probe = async (name, src) => {\n"
                         "  const img = new Image(); img.src = src;\n"
                         "  try { await img.decode(); await log(name + ' shown ' + img.naturalWidth); }\n"
                         "  catch (error) { await log(name + ' refused'); }\n};\n";
    script += "await probe('inside', '" + util::asset_address(inside) + "');\n";
    script += "await probe('outside', '" + util::asset_address(outside) + "');\n";
    script += "await probe('linked', '" + util::asset_address(linked) + "');\n";
    // encodeURIComponent makes the added slash %2F, as in ...%2Fprivate.png.
    script += "await probe('escape', '" + util::asset_address(util::default_media_dir() / ".." / "..")
        + "' + encodeURIComponent('/private.png'));\n";
    script += "await log('done');\n";

    AppRun app(work, script);
    ASSERT_TRUE(app.wait_for("test: done")) << app.log();
    app.terminate();
    ASSERT_TRUE(app.wait_exit().has_value());
    // 8 is the width make_png drew.
    EXPECT_EQ(app.lines_with("test: inside shown 8").size(), 1u) << app.log();
    EXPECT_EQ(app.lines_with("test: outside refused").size(), 1u) << app.log();
    EXPECT_EQ(app.lines_with("test: linked refused").size(), 1u) << app.log();
    EXPECT_EQ(app.lines_with("test: escape refused").size(), 1u) << app.log();
}

} // namespace
} // namespace vexa::test
