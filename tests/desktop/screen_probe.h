// What the GUI tests read of the screen: test clips of one colour made with ffmpeg, the
// Xvfb screen (1600 x 1000, the 1280 x 760 window centred on it) read as RGB, and a colour
// comparison with a tolerance for the scaler and the decoder.
#pragma once

#include <array>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "test_support.h"
#include "util/folders.h"

namespace vexa::test {

constexpr int WINDOW_X = 160;
constexpr int WINDOW_Y = 120;
constexpr int SCREEN_WIDTH = 1600;

using Pixel = std::array<int, 3>;

// The Movies folder of the application's media folder in the test's XDG folders, made when
// missing. The player opens no local file but the application's own media, so the clips a
// test plays lie where its downloads do.
inline std::filesystem::path own_media_folder()
{
    auto folder = util::default_media_dir() / "Movies";
    std::filesystem::create_directories(folder);
    return folder;
}

inline std::filesystem::path make_clip(const std::filesystem::path& folder, const std::string& name,
    const std::string& colour, int seconds = 5, int rate = 10)
{
    auto path = folder / name;
    auto command
        = fmt::format("ffmpeg -nostdin -loglevel error -y -f lavfi -i color=c={}:size=320x180:rate={} "
                      "-t {} -c:v mpeg2video '{}'",
            colour, rate, seconds, path.string());
    EXPECT_EQ(std::system(command.c_str()), 0);
    return path;
}

struct Screen {
    std::string rgb;
    // A pixel at (x, y) of the window in its normal place; (-1, -1, -1), which matches no
    // colour, off the screen or when no screen was read (a phase that never came).
    Pixel at(int x, int y) const
    {
        if (WINDOW_X + x < 0 || WINDOW_Y + y < 0 || WINDOW_X + x >= SCREEN_WIDTH)
            return { -1, -1, -1 };
        auto offset = (static_cast<std::size_t>(WINDOW_Y + y) * SCREEN_WIDTH + WINDOW_X + x) * 3;
        if (offset + 2 >= rgb.size())
            return { -1, -1, -1 };
        return { static_cast<unsigned char>(rgb[offset]), static_cast<unsigned char>(rgb[offset + 1]),
            static_cast<unsigned char>(rgb[offset + 2]) };
    }
};

// The whole screen; with VEXA_TEST_SHOTS naming a folder, also kept there as NAME.png.
inline Screen screenshot(const TempDir& work, const std::string& name)
{
    auto shot = work.path() / (name + ".rgb");
    auto command = "/usr/bin/import -window root -depth 8 rgb:" + shot.string();
    EXPECT_EQ(std::system(command.c_str()), 0);
    if (const char* keep = std::getenv("VEXA_TEST_SHOTS")) {
        auto png = fmt::format("/usr/bin/convert -size 1600x1000 -depth 8 rgb:{} {}/{}.png", shot.string(), keep, name);
        (void)std::system(png.c_str());
    }
    return { read_file(shot) };
}

inline bool near(Pixel pixel, Pixel wanted, int tolerance = 40)
{
    for (int i = 0; i < 3; ++i) {
        if (std::abs(pixel[i] - wanted[i]) > tolerance)
            return false;
    }
    return true;
}

} // namespace vexa::test
