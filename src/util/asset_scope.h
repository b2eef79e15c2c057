// The local folder whose files the page may load through its asset addresses
// (asset://localhost/<percent-encoded path>, and vexa-dev serve's /asset/<path>): one folder,
// replaced when the media folder changes. A request is answered only when its path, with
// every symbolic link and ".." resolved, lies inside the folder as it resolves at that moment,
// no name below the folder starts with "." (hidden folders and files stay private), and the
// folder so resolved is still one the page may read, so neither "../" nor a link can reach a
// file elsewhere. Any thread may call these.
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
    // Makes the folder and everything below it the page's, in place of the folder set before;
    // nothing (or a relative path) leaves the page no folder. The folder need not exist yet:
    // its resolved form is worked out again at each request, so a folder that is itself a
    // symbolic link serves the files of its target.
    void set_folder(const std::optional<std::filesystem::path>& folder);

    // The resolved path of an existing regular file inside the folder and not hidden below it
    // (as asked or as resolved), or nothing.
    std::optional<std::filesystem::path> resolve(const std::filesystem::path& path) const;

    std::optional<std::filesystem::path> folder() const;

private:
    Guarded<std::optional<std::filesystem::path>> m_folder;
};

// What the page must never read: the home folder as a whole and the application's own
// folders (data, config, cache and state), each as given and as it resolves.
struct PrivateFolders {
    std::vector<std::filesystem::path> homes;
    std::vector<std::filesystem::path> own;
};

// The folders above for this process (HOME and the XDG variables).
PrivateFolders private_folders();

// Why the page may not read a folder.
enum class FolderRefusal {
    TooBroad, // the root, a folder just below it, or the home folder
    OwnFolder, // is, holds or lies inside one of the application's own folders
    Hidden, // a folder name that starts with "." (~/.ssh, ~/.config, ...)
    System, // /etc, /usr, /var, /proc, /sys, /dev, /boot, /root, /srv, /opt, /bin, /sbin,
            // /lib*, or /run other than a drive below /run/media, and what lies below them
};

// The reason the folder must stay out of the page's reach, or nothing when the page may
// read it. The folder is judged as given and as it resolves now (links followed), so a link
// to /etc is refused. A folder inside the home folder is the user's, not the system's, even
// where the system keeps the homes below /var. A relative folder is not judged.
std::optional<FolderRefusal> page_folder_refusal(
    const std::filesystem::path& folder, const PrivateFolders& private_folders);

// The refusal in the words of a log line: "is too broad", "holds the application's own files", ...
std::string_view folder_refusal_text(FolderRefusal refusal);

// The local path in the rest of an asset address (after "asset://localhost/" or "/asset/"):
// percent-decoded, query and fragment dropped; nothing unless it is an absolute path.
std::optional<std::filesystem::path> asset_request_path(std::string_view encoded);

// The address through which the page loads a local file: "asset://localhost/" followed by
// the percent-encoded path.
std::string asset_address(const std::filesystem::path& path);

// The media type of a file served to the page, by extension.
std::string_view asset_mime_type(const std::filesystem::path& path);

} // namespace vexa::util
