// The local folders whose files the page may load through its asset addresses
// (asset://localhost/<percent-encoded path>, and vexa-dev serve's /asset/<path>). Folders are
// only ever added, for the life of the process. A request is answered only when its path,
// with every symbolic link and ".." resolved, lies inside one of the folders, so neither
// "../" nor a link inside a folder can reach a file elsewhere. Any thread may call these.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/guarded.h"

namespace vexa::util {

class AssetScope {
public:
    // Allows the folder and everything below it. The folder need not exist yet: its resolved
    // form is worked out again at each request, so a folder that is itself a symbolic link
    // serves the files of its target.
    void allow_folder(const std::filesystem::path& folder);

    // The resolved path of an existing regular file inside an allowed folder, or nothing.
    std::optional<std::filesystem::path> resolve(const std::filesystem::path& path) const;

    std::vector<std::filesystem::path> folders() const;

private:
    Guarded<std::vector<std::filesystem::path>> m_folders;
};

// A folder too broad to expose to the page: fewer than two folder names (the root, or one
// folder just below it), or the home folder itself (compared name by name; only when `home`
// is given).
bool is_too_broad_folder(
    const std::filesystem::path& folder, const std::optional<std::filesystem::path>& home);

// The local path in the rest of an asset address (after "asset://localhost/" or "/asset/"):
// percent-decoded, query and fragment dropped; nothing unless it is an absolute path.
std::optional<std::filesystem::path> asset_request_path(std::string_view encoded);

// The address through which the page loads a local file: "asset://localhost/" followed by
// the percent-encoded path.
std::string asset_address(const std::filesystem::path& path);

// The media type of a file served to the page, by extension.
std::string_view asset_mime_type(const std::filesystem::path& path);

} // namespace vexa::util
