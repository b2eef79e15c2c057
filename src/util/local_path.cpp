/*
 * Tells local paths from other addresses by their first characters alone, without touching the
 * disk.
 */
#include "util/local_path.h"

namespace vexa::util {

std::optional<std::string> normalize_source_url(std::string_view address)
{
    constexpr std::string_view FILE_PREFIX = "file:///";
    if (address.starts_with(FILE_PREFIX)) {
        // The prefix swallowed the root slash, so it is put back here.
        std::string path = "/";
        std::string_view rest = address.substr(FILE_PREFIX.size());
        for (std::size_t at = rest.find("%20"); at != std::string_view::npos; at = rest.find("%20")) {
            path.append(rest.substr(0, at)).push_back(' ');
            // Moves past the three characters of "%20", so text already handled is not scanned
            // again.
            rest.remove_prefix(at + 3);
        }
        path.append(rest);
        return path;
    }
    if (address.size() >= 3 && address[1] == ':' && (address[2] == '\\' || address[2] == '/'))
        return std::string(address);
    if (address.starts_with('/') && !address.starts_with("//"))
        return std::string(address);
    return std::nullopt;
}

} // namespace vexa::util
