#include "util/asset_scope.h"

#include <algorithm>
#include <system_error>

#include "util/percent_decode.h"
#include "util/percent_encode.h"

namespace vexa::util {
namespace {

bool lies_within(const std::filesystem::path& path, const std::filesystem::path& folder)
{
    auto relative = path.lexically_relative(folder);
    if (relative.empty() || relative == ".")
        return false;
    return *relative.begin() != "..";
}

std::string lower_ascii(std::string text)
{
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c + 32);
    return text;
}

} // namespace

void AssetScope::allow_folder(const std::filesystem::path& folder)
{
    if (!folder.is_absolute())
        return;
    auto normal = folder.lexically_normal();
    m_folders.with_lock([&](auto& folders) {
        if (std::find(folders.begin(), folders.end(), normal) == folders.end())
            folders.push_back(normal);
    });
}

std::optional<std::filesystem::path> AssetScope::resolve(const std::filesystem::path& path) const
{
    if (!path.is_absolute())
        return std::nullopt;
    std::error_code error;
    auto resolved = std::filesystem::canonical(path, error);
    if (error || !std::filesystem::is_regular_file(resolved, error))
        return std::nullopt;
    for (const auto& folder : folders()) {
        // The folder as it resolves now: a media folder that is a link serves its target.
        auto root = std::filesystem::weakly_canonical(folder, error);
        if (!error && lies_within(resolved, root))
            return resolved;
    }
    return std::nullopt;
}

std::vector<std::filesystem::path> AssetScope::folders() const
{
    return m_folders.with_lock([](const auto& folders) { return folders; });
}

bool is_too_broad_folder(
    const std::filesystem::path& folder, const std::optional<std::filesystem::path>& home)
{
    auto names = [](const std::filesystem::path& path) {
        std::vector<std::string> out;
        for (const auto& part : path) {
            auto text = part.string();
            if (text.empty() || text == "/" || text == "." || text == "..")
                continue;
            out.push_back(text);
        }
        return out;
    };
    auto own = names(folder);
    if (own.size() < 2)
        return true;
    return home && !home->empty() && own == names(*home);
}

std::optional<std::filesystem::path> asset_request_path(std::string_view encoded)
{
    encoded = encoded.substr(0, encoded.find_first_of("?#"));
    auto decoded = percent_decode(encoded);
    if (decoded.empty() || decoded.front() != '/' || decoded.find('\0') != std::string::npos)
        return std::nullopt;
    return std::filesystem::path(decoded);
}

std::string asset_address(const std::filesystem::path& path)
{
    return "asset://localhost/" + percent_encode(path.string());
}

std::string_view asset_mime_type(const std::filesystem::path& path)
{
    static constexpr std::pair<std::string_view, std::string_view> TYPES[] = {
        { ".jpg", "image/jpeg" },
        { ".jpeg", "image/jpeg" },
        { ".png", "image/png" },
        { ".webp", "image/webp" },
        { ".gif", "image/gif" },
        { ".svg", "image/svg+xml" },
        { ".json", "application/json" },
        { ".nfo", "text/xml; charset=utf-8" },
        { ".srt", "text/plain; charset=utf-8" },
        { ".vtt", "text/vtt; charset=utf-8" },
        { ".mp4", "video/mp4" },
        { ".m4v", "video/mp4" },
        { ".mkv", "video/x-matroska" },
        { ".webm", "video/webm" },
        { ".ts", "video/mp2t" },
    };
    const auto extension = lower_ascii(path.extension().string());
    for (const auto& [ending, type] : TYPES)
        if (extension == ending)
            return type;
    return "application/octet-stream";
}

} // namespace vexa::util
