#include "data/local_playlist_copy.h"

#include "data/playlist_store.h"
#include "diagnostics/log.h"
#include "util/digest.h"
#include "util/folders.h"
#include "util/utf8.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

namespace vexa::data {
namespace {

constexpr std::string_view LOG_TARGET = "vizuzidevadovizud_eri::commands";

// The path's components as the system sees them: empty and "." parts dropped, "/" first for an
// absolute path, ".." kept.
std::vector<std::string> components(std::string_view path)
{
    std::vector<std::string> out;
    if (path.starts_with('/'))
        out.emplace_back("/");
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string_view::npos)
            end = path.size();
        auto part = path.substr(start, end - start);
        if (!part.empty() && part != ".")
            out.emplace_back(part);
        start = end + 1;
    }
    return out;
}

// The file name's extension: nothing for a name without a dot or a name that only begins with one.
std::optional<std::string_view> extension_of(std::string_view path)
{
    while (!path.empty() && path.back() == '/')
        path.remove_suffix(1);
    auto name = path.substr(path.rfind('/') == std::string_view::npos ? 0 : path.rfind('/') + 1);
    if (name.empty() || name == "." || name == "..")
        return std::nullopt;
    auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0)
        return std::nullopt;
    return name.substr(dot + 1);
}

} // namespace

std::string local_copy_file_name(std::string_view source_path)
{
    auto extension = extension_of(source_path);
    std::string suffix = "m3u";
    if (extension && extension->size() <= 5 && util::is_valid_utf8(*extension))
        suffix = std::string(*extension);
    return util::short_digest_hex(source_path) + "." + suffix;
}

std::filesystem::path local_copies_dir()
{
    return util::app_data_dir() / "playlists";
}

std::expected<std::string, std::string> copy_playlist_file(std::string_view source_path)
{
    std::ifstream in(std::string(source_path), std::ios::binary);
    if (!in)
        return std::unexpected("Cannot read " + std::string(source_path) + ": " + std::strerror(errno));
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad())
        return std::unexpected("Cannot read " + std::string(source_path) + ": " + std::strerror(errno));

    const auto folder = local_copies_dir();
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error)
        return std::unexpected(error.message());
    const auto target = folder / local_copy_file_name(source_path);
    // Written under a temporary name, so a reader never sees half a copy.
    auto part = target;
    part += ".part";
    {
        std::ofstream out(part, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        out.close();
        if (!out) {
            std::string reason = std::strerror(errno);
            std::filesystem::remove(part, error);
            return std::unexpected(reason);
        }
    }
    std::filesystem::rename(part, target, error);
    if (error) {
        std::error_code ignored;
        std::filesystem::remove(part, ignored);
        return std::unexpected(error.message());
    }
    return target.string();
}

void remove_local_playlist_copy(Connection& writer, const std::optional<std::string>& address)
{
    if (!address)
        return;
    const auto folder = components(local_copies_dir().string());
    const auto path = components(*address);
    if (path.size() <= folder.size() || !std::equal(folder.begin(), folder.end(), path.begin()))
        return;
    for (auto it = path.begin() + static_cast<std::ptrdiff_t>(folder.size()); it != path.end(); ++it) {
        if (*it == "..")
            return;
    }
    auto remaining = list_playlists(writer);
    if (!remaining)
        return;
    for (const auto& playlist : *remaining) {
        if (playlist.url == *address)
            return;
    }
    std::error_code error;
    if (!std::filesystem::remove(*address, error) || error)
        diagnostics::log_warn(LOG_TARGET, "playlists: could not remove the local copy: {}",
            error ? error.message() : std::string(std::strerror(ENOENT)));
}

} // namespace vexa::data
