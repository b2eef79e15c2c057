/*
 * Works out where the application keeps its data, cache, settings, logs and media, from the
 * environment on each call. An absolute XDG variable wins; otherwise the folder is placed below
 * HOME, or below the temporary folder when HOME is unset. The video and picture folders are also
 * looked up in user-dirs.dirs before a default name is used. The path functions create nothing;
 * create_private_dir does that.
 */
#include "util/folders.h"

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

namespace vexa::util {
namespace {

std::optional<std::filesystem::path> env_path(const char* name)
{
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0')
        return std::nullopt;
    std::filesystem::path path(value);
    // The XDG rules ignore relative values.
    if (path.is_relative())
        return std::nullopt;
    return path;
}

std::filesystem::path home_dir()
{
    if (const char* home = std::getenv("HOME"))
        return home;
    return std::filesystem::temp_directory_path();
}

std::filesystem::path xdg_base(const char* variable, const char* fallback_under_home)
{
    if (auto path = env_path(variable))
        return *path;
    return home_dir() / fallback_under_home;
}

// Reads a folder from ~/.config/user-dirs.dirs ("XDG_VIDEOS_DIR="$HOME/Videos"").
std::optional<std::filesystem::path> user_dir(const std::string& key)
{
    if (auto direct = env_path(key.c_str()))
        return direct;
    std::ifstream in(xdg_base("XDG_CONFIG_HOME", ".config") / "user-dirs.dirs");
    std::string line;
    const std::string prefix = key + "=\"";
    while (std::getline(in, line)) {
        // The length test makes sure the closing quote is not the opening one that ends the
        // prefix; it also keeps the subtraction below from wrapping around.
        if (!line.starts_with(prefix) || line.size() < prefix.size() + 1 || line.back() != '"')
            continue;
        std::string value = line.substr(prefix.size(), line.size() - prefix.size() - 1);
        // The slash after $HOME is skipped because appending an absolute path would replace the
        // home folder: "$HOME/Videos" gives "Videos", taken from position 6.
        if (value.starts_with("$HOME"))
            return home_dir() / value.substr(value.size() > 5 && value[5] == '/' ? 6 : 5);
        if (!value.empty() && value.front() == '/')
            return std::filesystem::path(value);
    }
    return std::nullopt;
}

} // namespace

std::filesystem::path app_data_dir() { return xdg_base("XDG_DATA_HOME", ".local/share") / BUNDLE_ID; }

std::filesystem::path app_cache_dir() { return xdg_base("XDG_CACHE_HOME", ".cache") / BUNDLE_ID; }

std::filesystem::path app_config_dir()
{
    return xdg_base("XDG_CONFIG_HOME", ".config") / BUNDLE_ID;
}

std::filesystem::path log_dir()
{
    if (auto state = env_path("XDG_STATE_HOME"))
        return *state / "vexa-player" / "logs";
    if (std::getenv("HOME") != nullptr)
        return std::filesystem::path(std::getenv("HOME")) / ".local/state/vexa-player/logs";
    // Without HOME the logs go right below the temporary folder, not into a .local/state there as
    // xdg_base would have it.
    return std::filesystem::temp_directory_path() / BUNDLE_ID / "logs";
}

std::filesystem::path default_media_dir()
{
    return user_dir("XDG_VIDEOS_DIR").value_or(home_dir() / "Videos") / "Vexa Player";
}

std::filesystem::path pictures_dir() { return user_dir("XDG_PICTURES_DIR").value_or(home_dir() / "Pictures"); }

Result<void, std::error_code> create_private_dir(const std::filesystem::path& folder)
{
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error)
        return std::unexpected(error);
    // create_directories also succeeds when the folder exists, so an existing one is narrowed to
    // its owner (0700) too. Parents created on the way keep their default mode.
    std::filesystem::permissions(folder, std::filesystem::perms::owner_all, error);
    if (error)
        return std::unexpected(error);
    return {};
}

} // namespace vexa::util
