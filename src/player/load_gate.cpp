#include "player/load_gate.h"

#include <optional>
#include <system_error>

#include "util/ascii_case.h"
#include "util/percent_decode.h"
#include "util/stream_address.h"

namespace vexa::player {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view FILE_SCHEME = "file://";

// The local path an address names: an absolute path as it is, or a "file:///" address
// decoded as libmpv decodes it. Nothing for anything else: a relative path would be read
// against whatever folder the process happens to be in.
std::optional<std::string> local_path_of(std::string_view url)
{
    if (url.starts_with('/'))
        return std::string(url);
    if (url.size() > FILE_SCHEME.size() && util::lower_ascii(url.substr(0, FILE_SCHEME.size())) == FILE_SCHEME
        && url[FILE_SCHEME.size()] == '/')
        return util::percent_decode(url.substr(FILE_SCHEME.size()));
    return std::nullopt;
}

} // namespace

Result<PlayableAddress, PlayerError> playable_address(std::string_view url, const OwnFileCheck& own_file)
{
    const auto refused = [] { return std::unexpected(other_error(std::string(NOT_PLAYABLE_TEXT))); };
    // A NUL would end the text where libmpv reads it, after the part that was checked.
    if (url.find('\0') != std::string_view::npos)
        return refused();
    if (util::is_network_stream_address(url))
        return PlayableAddress { std::string(url), AddressSource::Network };
    const auto path = local_path_of(url);
    if (!path || !own_file || path->find('\0') != std::string::npos)
        return refused();
    // The resolved path is both what is checked and what libmpv opens, so neither ".." nor a
    // link along the way can make the two differ.
    std::error_code error;
    const auto resolved = fs::canonical(*path, error);
    if (error || !fs::is_regular_file(resolved, error) || error || !own_file(resolved))
        return refused();
    return PlayableAddress { resolved.string(), AddressSource::OwnFile };
}

} // namespace vexa::player
