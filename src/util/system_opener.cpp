#include "util/system_opener.h"

#include <memory>
#include <system_error>

#include <fmt/format.h>
#include <gio/gio.h>

#include "util/utf8.h"

namespace vexa::util {
namespace {

struct GErrorFree {
    void operator()(GError* error) const { g_error_free(error); }
};
struct GFree {
    void operator()(char* text) const { g_free(text); }
};

} // namespace

Result<void, std::string> launch_default_for_uri(std::string_view uri)
{
    const std::string text(uri);
    GError* raw = nullptr;
    if (g_app_info_launch_default_for_uri(text.c_str(), nullptr, &raw))
        return {};
    std::unique_ptr<GError, GErrorFree> error(raw);
    return std::unexpected(error ? std::string(error->message) : std::string("no handler"));
}

Result<void, std::string> open_folder(const std::filesystem::path& folder)
{
    std::error_code ignored;
    std::filesystem::create_directories(folder, ignored);
    const std::string shown = to_valid_utf8(folder.string());
    // The file address is made from the path's own bytes, so a name that is not UTF-8 still
    // reaches the right folder.
    std::unique_ptr<char, GFree> uri(g_filename_to_uri(folder.c_str(), nullptr, nullptr));
    if (!uri || !launch_default_for_uri(uri.get()))
        return std::unexpected(fmt::format("could not open {}", shown));
    return {};
}

} // namespace vexa::util
