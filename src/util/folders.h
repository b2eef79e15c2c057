// Where the application keeps its files on Linux (XDG base folders). Computed only:
// callers create a folder when they first write into it. Any thread may call these.
#pragma once

#include <filesystem>
#include <system_error>

#include "util/expected.h"

namespace vexa::util {

inline constexpr const char* BUNDLE_ID = "vuv.irurudodov.irireva";

// $XDG_DATA_HOME/vuv.irurudodov.irireva (default ~/.local/share/...): vexa.db, window state.
std::filesystem::path app_data_dir();

// $XDG_CACHE_HOME/vuv.irurudodov.irireva (default ~/.cache/...): thumbnails.
std::filesystem::path app_cache_dir();

// $XDG_CONFIG_HOME/vuv.irurudodov.irireva (default ~/.config/...): the application's by the
// XDG rules, kept away from the page like the others.
std::filesystem::path app_config_dir();

// $XDG_STATE_HOME/vexa-player/logs (default ~/.local/state/...): logs and crash reports.
// Without HOME and XDG_STATE_HOME: the temporary folder's vuv.irurudodov.irireva/logs.
std::filesystem::path log_dir();

// Creates the folder and any missing parents, then makes the folder itself private (0700):
// the data, cache and log folders hold the library, logs and crash reports, which may carry
// a provider's credentials. An existing folder is made private too.
[[nodiscard]] Result<void, std::error_code> create_private_dir(const std::filesystem::path& folder);

// The user's videos folder joined with "Vexa Player": recordings and downloads.
std::filesystem::path default_media_dir();

// The user's pictures folder (XDG_PICTURES_DIR, else ~/Pictures).
std::filesystem::path pictures_dir();

} // namespace vexa::util
