#include "util/asset_scope.h"

#include <algorithm>
#include <cstdlib>
#include <system_error>

#include "util/ascii_case.h"
#include "util/folders.h"
#include "util/percent_decode.h"
#include "util/percent_encode.h"

namespace vexa::util {
namespace {

namespace fs = std::filesystem;

// The lexically normal form without a trailing separator, so that "/a/b/" and "/a/b" compare
// equal and nest alike.
fs::path tidy(const fs::path& path)
{
    auto normal = path.lexically_normal();
    if (!normal.has_filename() && normal.has_relative_path())
        normal = normal.parent_path();
    return normal;
}

bool lies_within(const fs::path& path, const fs::path& folder)
{
    auto relative = path.lexically_relative(folder);
    if (relative.empty() || relative == ".")
        return false;
    return *relative.begin() != "..";
}

bool same_or_within(const fs::path& path, const fs::path& folder)
{
    return path == folder || lies_within(path, folder);
}

// True when a name between the folder and the path starts with "." (.ssh, .mozilla, .git):
// such folders and files below the media folder are the user's or another program's, never
// the page's.
bool hidden_below(const fs::path& path, const fs::path& folder)
{
    if (!lies_within(path, folder))
        return false;
    for (const auto& part : path.lexically_relative(folder)) {
        const auto name = part.string();
        if (name.starts_with('.') && name != "." && name != "..")
            return true;
    }
    return false;
}

std::vector<std::string> folder_names(const fs::path& path)
{
    std::vector<std::string> out;
    for (const auto& part : path) {
        auto text = part.string();
        if (text.empty() || text == "/" || text == "." || text == "..")
            continue;
        out.push_back(std::move(text));
    }
    return out;
}

// The system's own folders: configuration, programs, libraries, devices and kernel state.
// Drives that the desktop mounts for the user appear below /run/media and stay usable.
bool is_system_folder(const std::vector<std::string>& names)
{
    static constexpr std::string_view SYSTEM[]
        = { "etc", "usr", "var", "proc", "sys", "dev", "boot", "root", "srv", "opt", "bin", "sbin" };
    if (names.empty())
        return false;
    const std::string_view top = names.front();
    if (top == "run")
        return names.size() < 3 || names[1] != "media";
    return top.starts_with("lib") || std::find(std::begin(SYSTEM), std::end(SYSTEM), top) != std::end(SYSTEM);
}

// One form of a folder (absolute and tidy) against the rules.
std::optional<FolderRefusal> judge_form(const fs::path& folder, const PrivateFolders& private_folders)
{
    const auto names = folder_names(folder);
    if (names.size() < 2)
        return FolderRefusal::TooBroad;
    for (const auto& home : private_folders.homes)
        if (names == folder_names(home))
            return FolderRefusal::TooBroad;
    for (const auto& own : private_folders.own)
        if (same_or_within(folder, own) || lies_within(own, folder))
            return FolderRefusal::OwnFolder;
    for (const auto& name : names)
        if (name.starts_with('.'))
            return FolderRefusal::Hidden;
    if (is_system_folder(names)) {
        // The user's own home is no system folder, wherever the system keeps it: some keep the
        // homes below /var (and reach them through a link at /home).
        const bool in_home = std::any_of(private_folders.homes.begin(), private_folders.homes.end(),
            [&](const fs::path& home) { return lies_within(folder, home); });
        if (!in_home)
            return FolderRefusal::System;
    }
    return std::nullopt;
}

// The path and, when it differs, its resolved form (links followed as far as it exists).
void add_with_resolved(std::vector<fs::path>& out, const fs::path& path)
{
    if (path.empty() || !path.is_absolute())
        return;
    out.push_back(tidy(path));
    std::error_code error;
    auto resolved = fs::weakly_canonical(path, error);
    if (!error && tidy(resolved) != out.back())
        out.push_back(tidy(resolved));
}

} // namespace

void AssetScope::set_folder(const std::optional<fs::path>& folder)
{
    std::optional<fs::path> kept;
    if (folder && folder->is_absolute())
        kept = tidy(*folder);
    m_folder.with_lock([&](auto& current) { current = std::move(kept); });
}

std::optional<fs::path> AssetScope::resolve(const fs::path& path) const
{
    const auto root = folder();
    if (!root || !path.is_absolute())
        return std::nullopt;
    std::error_code error;
    auto resolved = fs::canonical(path, error);
    if (error || !fs::is_regular_file(resolved, error))
        return std::nullopt;
    // The folder as it resolves now: a media folder that is a link serves its target, as long
    // as that target is still a folder the page may read.
    auto resolved_root = fs::weakly_canonical(*root, error);
    if (error || !lies_within(resolved, resolved_root))
        return std::nullopt;
    // Judged as asked and as resolved, so that neither a hidden name nor a link into a hidden
    // folder reaches it.
    const auto asked = tidy(path);
    if (hidden_below(resolved, resolved_root) || hidden_below(asked, *root)
        || hidden_below(asked, resolved_root))
        return std::nullopt;
    if (page_folder_refusal(*root, private_folders()))
        return std::nullopt;
    return resolved;
}

std::optional<fs::path> AssetScope::folder() const
{
    return m_folder.with_lock([](const auto& current) { return current; });
}

PrivateFolders private_folders()
{
    PrivateFolders out;
    if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0')
        add_with_resolved(out.homes, home);
    for (const auto& own : { app_data_dir(), app_config_dir(), app_cache_dir(), log_dir().parent_path() })
        add_with_resolved(out.own, own);
    return out;
}

std::optional<FolderRefusal> page_folder_refusal(
    const fs::path& folder, const PrivateFolders& private_folders)
{
    if (!folder.is_absolute())
        return std::nullopt;
    const auto given = tidy(folder);
    if (auto refusal = judge_form(given, private_folders))
        return refusal;
    std::error_code error;
    const auto resolved = tidy(fs::weakly_canonical(given, error));
    if (error || resolved == given)
        return std::nullopt;
    return judge_form(resolved, private_folders);
}

std::string_view folder_refusal_text(FolderRefusal refusal)
{
    switch (refusal) {
    case FolderRefusal::TooBroad:
        return "is too broad to expose to the page";
    case FolderRefusal::OwnFolder:
        return "holds the application's own files and is not exposed to the page";
    case FolderRefusal::Hidden:
        return "is hidden and is not exposed to the page";
    case FolderRefusal::System:
        return "is a system folder and is not exposed to the page";
    }
    return "is not exposed to the page";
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
