// The image scheme in the real application: a picture address built by the page's own
// imageUrl shows in the window, and later views come from the disk cache.
#include <array>
#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>
#include <vips/vips.h>

#include "app_runner.h"
#include "fakes/fake_http_server.h"
#include "test_support.h"
#include "thumbs/image_address.h"
#include "util/folders.h"

namespace vexa::test {
namespace {

// A 64 × 64 PNG of one colour, made here.
std::string make_logo()
{
    VIPS_INIT("vexa-tests");
    VipsImage* black = nullptr;
    VipsImage* image = nullptr;
    vips_black(&black, 64, 64, "bands", 3, nullptr);
    double add[3] = { 30, 200, 90 };
    double times[3] = { 1, 1, 1 };
    vips_linear(black, &image, times, add, 3, "uchar", TRUE, nullptr);
    g_object_unref(black);
    image->Type = VIPS_INTERPRETATION_sRGB;
    void* buffer = nullptr;
    std::size_t size = 0;
    vips_pngsave_buffer(image, &buffer, &size, nullptr);
    g_object_unref(image);
    std::string bytes(static_cast<const char*>(buffer), size);
    g_free(buffer);
    return bytes;
}

// Shows the logo at the window's top left corner, built by the page's imageUrl at 64 layout
// units (60 the second time), both in the smallest width class, and reports what it loaded.
std::string show_logo_script(const std::string& logo_url)
{
    return R"js(
        await until(() => window.__vexa_page);
        const style = document.createElement('style');
        style.textContent = 'html, body { background: transparent !important; }'
            + ' body > :not(.probe) { display: none !important; }';
        document.head.appendChild(style);
        const show = async (size, top) => {
            const img = document.createElement('img');
            img.className = 'probe';
            img.style.cssText = `position:fixed;left:0;top:${top}px;width:64px;height:64px`;
            img.src = window.__vexa_page.imageUrl(')js"
        + logo_url + R"js(', size);
            document.body.appendChild(img);
            try { await img.decode(); } catch (error) { await log('no picture ' + img.src); return; }
            await log('shown ' + img.naturalWidth + 'x' + img.naturalHeight + ' ' + img.src);
        };
        await show(64, 0);
        await show(60, 100);
        await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
        await log('painted');
    )js";
}

std::array<int, 3> pixel_at(const std::string& rgb, int x, int y)
{
    const size_t offset = (static_cast<size_t>(y) * 1600 + x) * 3;
    return { static_cast<unsigned char>(rgb[offset]), static_cast<unsigned char>(rgb[offset + 1]),
        static_cast<unsigned char>(rgb[offset + 2]) };
}

TEST(DesktopImageScheme, ShowsACachedPictureAndServesItAgainFromDisk)
{
    ScopedXdg xdg;
    TempDir work;
    FakeHttpServer server;
    FakeReply logo;
    logo.body = make_logo();
    logo.content_type = "image/png";
    server.route("/logo.png", logo);
    const std::string url = server.url("/logo.png");

    {
        AppRun app(work, show_logo_script(url));
        ASSERT_TRUE(app.wait_for("test: painted")) << app.log();
        // The window (1280 × 760) is centred on the screen, at (160, 120). The page says it
        // painted before the X server's copy shows it on a loaded machine, so the screen is read
        // again until both pictures are there (within a generous ceiling).
        const std::array<int, 3> green { 30, 200, 90 };
        const auto shot = work.path() / "first.rgb";
        const std::string command = "/usr/bin/import -window root -depth 8 rgb:" + shot.string();
        std::string screen;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        do {
            ASSERT_EQ(std::system(command.c_str()), 0);
            screen = read_file(shot);
            ASSERT_EQ(screen.size(), size_t(1600) * 1000 * 3);
            if (pixel_at(screen, 160 + 32, 120 + 32) == green && pixel_at(screen, 160 + 32, 120 + 132) == green)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(250));
        } while (std::chrono::steady_clock::now() < deadline);
        app.terminate();
        ASSERT_TRUE(app.wait_exit().has_value());

        const auto shown = app.lines_with("test: shown 64x64 devodor://localhost/t?w=");
        ASSERT_EQ(shown.size(), 2u) << app.log();
        // The widths follow the page's interface scale; both fall in the 96 class.
        for (const auto& line : shown) {
            const auto width = std::stoi(line.substr(line.find("t?w=") + 4));
            EXPECT_TRUE(width > 0 && width <= 96) << line;
            EXPECT_NE(line.find("&u=http%3A%2F%2F127.0.0.1%3A"), std::string::npos) << line;
        }
        EXPECT_NE(shown[0], shown[1]);
        EXPECT_EQ(pixel_at(screen, 160 + 32, 120 + 32), green);
        EXPECT_EQ(pixel_at(screen, 160 + 32, 120 + 132), green);
    }
    // One download for both sizes of the one width class, stored under the cache folder.
    EXPECT_EQ(server.requests_for("/logo.png").size(), 1u);
    const auto entry = thumbs::cache_entry_path(util::app_cache_dir() / "thumbs", url, 96);
    EXPECT_EQ(read_file(entry), logo.body);

    // A new start without the webview's own cache: the picture comes from the disk cache.
    std::filesystem::remove_all(util::app_cache_dir() / "webview");
    {
        AppRun app(work, show_logo_script(url));
        ASSERT_TRUE(app.wait_for("test: painted")) << app.log();
        app.terminate();
        ASSERT_TRUE(app.wait_exit().has_value());
        EXPECT_EQ(app.lines_with("test: shown 64x64 ").size(), 2u) << app.log();
    }
    EXPECT_EQ(server.requests_for("/logo.png").size(), 1u);
}

} // namespace
} // namespace vexa::test
