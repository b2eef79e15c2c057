// Thumbnails of real-size posters: 200 JPEGs of 2000 × 3000 (made here with libvips, noise
// over a gradient so that they compress like photographs) shrunk to each width class by
// the picture cache's make_thumbnail, beside `vipsthumbnail` (Debian's libvips-tools) on
// the same files in the same run, with the same output quality: the floor. Each side runs
// in a child process of its own, so that its peak RSS is its own. Prints per-image times
// and peaks per class.
//
//     vexa_thumbnail_bench [posters] [classes, e.g. 96,240,800]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vips/vips.h>

#include "test_support.h"
#include "thumbs/thumbnail_image.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

void make_posters(const fs::path& folder, int count)
{
    for (int i = 0; i < count; ++i) {
        VipsImage* noise = nullptr;
        VipsImage* ramp = nullptr;
        VipsImage* sum = nullptr;
        VipsImage* rgb = nullptr;
        VipsImage* out = nullptr;
        vips_gaussnoise(&noise, 2000, 3000, "sigma", 24.0, "mean", 0.0, "seed", i + 1, nullptr);
        vips_xyz(&ramp, 2000, 3000, nullptr);
        // A diagonal gradient per poster, different in each, plus the noise.
        VipsImage* bands[3] {};
        for (int b = 0; b < 3; ++b) {
            VipsImage* x = nullptr;
            vips_extract_band(ramp, &x, b % 2, nullptr);
            double scale = 0.04 + 0.01 * ((i + b) % 5);
            vips_linear1(x, &bands[b], scale, 40.0 * b + i % 60, nullptr);
            g_object_unref(x);
        }
        vips_bandjoin(bands, &rgb, 3, nullptr);
        for (auto* band : bands)
            g_object_unref(band);
        vips_add(rgb, noise, &sum, nullptr);
        vips_cast_uchar(sum, &out, nullptr);
        out->Type = VIPS_INTERPRETATION_sRGB;
        const auto file = folder / fmt::format("poster-{:03}.jpg", i);
        vips_jpegsave(out, file.c_str(), "Q", 85, nullptr);
        for (auto* image : { noise, ramp, sum, rgb, out })
            g_object_unref(image);
    }
}

std::string read_bytes(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return { std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>() };
}

struct Side {
    double per_image_ms = 0;
    long peak_rss_mib = 0;
    int failures = 0;
};

// Runs a program and measures its wall time and peak RSS; its exit status counts failures.
// A fresh process for each side: forking this one, whose libvips already runs threads,
// would leave the child with a thread pool it does not have.
Side run_measured(std::vector<std::string> args)
{
    std::vector<char*> argv;
    for (auto& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    const auto start = Clock::now();
    const pid_t child = fork();
    if (child == 0) {
        execvp(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    rusage usage {};
    wait4(child, &status, 0, &usage);
    Side side;
    side.per_image_ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    side.peak_rss_mib = usage.ru_maxrss / 1024;
    side.failures = WIFEXITED(status) ? WEXITSTATUS(status) : 100;
    return side;
}

// The child's side of ours: every poster in the folder at one class.
int shrink_all(std::uint32_t bucket, const fs::path& folder)
{
    if (VIPS_INIT("vexa-bench") != 0)
        return 100;
    int failures = 0;
    for (const auto& item : fs::directory_iterator(folder)) {
        if (item.path().extension() != ".jpg")
            continue;
        auto out = vexa::thumbs::make_thumbnail(read_bytes(item.path()), bucket);
        failures += out ? 0 : 1;
    }
    return std::min(failures, 100);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 4 && std::string_view(argv[1]) == "--shrink")
        return shrink_all(static_cast<std::uint32_t>(std::stoul(argv[2])), argv[3]);
    const int count = argc > 1 ? std::atoi(argv[1]) : 200;
    std::vector<std::uint32_t> classes = { 96, 160, 240, 320, 400, 480, 640, 800 };
    if (argc > 2) {
        classes.clear();
        std::istringstream list(argv[2]);
        for (std::string item; std::getline(list, item, ',');)
            classes.push_back(static_cast<std::uint32_t>(std::stoul(item)));
    }
    if (VIPS_INIT(argv[0]) != 0 || std::system("command -v vipsthumbnail >/dev/null") != 0) {
        std::fprintf(stderr, "needs libvips and vipsthumbnail (apt-get install libvips-tools)\n");
        return 1;
    }
    vexa::test::TempDir work;
    std::fprintf(stderr, "making %d posters of 2000 x 3000...\n", count);
    make_posters(work.path(), count);
    std::vector<fs::path> posters;
    for (const auto& item : fs::directory_iterator(work.path()))
        posters.push_back(item.path());
    std::ranges::sort(posters);

    std::printf("%-6s %14s %14s %8s %12s %12s\n", "class", "ours ms/img", "floor ms/img", "ratio",
        "ours peak", "floor peak");
    double ours_total = 0, floor_total = 0;
    for (const auto bucket : classes) {
        Side ours
            = run_measured({ "/proc/self/exe", "--shrink", std::to_string(bucket), work.path().string() });
        const auto out_dir = work.path() / fmt::format("floor-{}", bucket);
        fs::create_directories(out_dir);
        std::vector<std::string> args = { "vipsthumbnail", "--size", fmt::format("{}x", bucket), "-o",
            (out_dir / "%s.jpg[Q=84,subsample-mode=off,strip]").string() };
        for (const auto& poster : posters)
            args.push_back(poster.string());
        Side floor = run_measured(std::move(args));
        ours.per_image_ms /= static_cast<double>(posters.size());
        floor.per_image_ms /= static_cast<double>(posters.size());
        ours_total += ours.per_image_ms;
        floor_total += floor.per_image_ms;
        std::printf("%-6u %14.2f %14.2f %8.2f %9ld MiB %9ld MiB%s\n", bucket, ours.per_image_ms,
            floor.per_image_ms, ours.per_image_ms / floor.per_image_ms, ours.peak_rss_mib, floor.peak_rss_mib,
            ours.failures || floor.failures ? "  (failures!)" : "");
    }
    std::printf("%-6s %14.2f %14.2f %8.2f\n", "all", ours_total / classes.size(),
        floor_total / classes.size(), ours_total / floor_total);
    return 0;
}
