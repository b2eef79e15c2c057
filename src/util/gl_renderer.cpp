#include "util/gl_renderer.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <fstream>
#include <string>
#include <system_error>

#include "util/folders.h"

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

namespace {

// One line each: the display's name, then the renderer's (neither holds a line break).
std::string one_line(std::string_view text)
{
    std::string line(text);
    std::replace(line.begin(), line.end(), '\n', ' ');
    std::replace(line.begin(), line.end(), '\r', ' ');
    return line;
}

} // namespace

std::string remembered_gl_renderer(const std::filesystem::path& file, std::string_view display)
{
    std::ifstream in(file);
    std::string kept_display, renderer;
    if (!std::getline(in, kept_display) || !std::getline(in, renderer) || kept_display != one_line(display))
        return {};
    return renderer;
}

bool remember_gl_renderer(const std::filesystem::path& file, std::string_view display, std::string_view renderer)
{
    const std::string line = one_line(renderer);
    if (line.empty() || remembered_gl_renderer(file, display) == line)
        return true;
    if (!create_private_dir(file.parent_path()))
        return false;
    // Written beside and moved into place: a start reading it meanwhile sees the old or the new.
    const std::filesystem::path part = file.string() + ".part";
    {
        std::ofstream out(part, std::ios::trunc);
        out << one_line(display) << '\n' << line << '\n';
        if (!out.flush())
            return false;
    }
    std::error_code error;
    std::filesystem::rename(part, file, error);
    return !error;
}

} // namespace vexa::util
