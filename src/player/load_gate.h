// What a load may hand to libmpv. libmpv opens far more than streams: "av://lavfi:" and
// "lavfi://" run filter graphs whose filters write files, "edl://", "memory://" and "fd://"
// are sources of their own, and a path opens any local file. Addresses reach the player from
// providers (stream addresses, catch-up templates, Xtream fields, synced records), so a load
// lets through only network streams and the application's own media files. Any thread; the
// file check does blocking file work.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "player/player_error.h"
#include "util/expected.h"

namespace vexa::player {

inline constexpr std::string_view NOT_PLAYABLE_TEXT
    = "This address cannot be played: only network streams "
      "and the player's own downloads and recordings can be opened";

// Whether a local file is one of the application's own media files (a download or a
// recording), given its resolved path: absolute, links resolved, a regular file. The
// application installs one at start-up (PlayerRegistry::set_own_file_check); it may be called
// from several threads at once.
using OwnFileCheck = std::function<bool(const std::filesystem::path& resolved)>;

// Where a playable address leads. A network stream may refer to others (an HLS playlist
// names its segments); an own file must play as itself alone.
enum class AddressSource { Network, OwnFile };

struct PlayableAddress {
    std::string address; // what loadfile gets
    AddressSource source = AddressSource::Network;
};

// The address that loadfile gets for `url`: a network stream address
// (util::is_network_stream_address) unchanged; for an absolute local path, or a "file:///"
// address of one, the file's resolved path, when that is a regular file `own_file` admits.
// Anything else (another scheme, a relative path, a folder, a device, a file the check does
// not admit, a NUL anywhere) fails with NOT_PLAYABLE_TEXT. A null `own_file` admits no file.
Result<PlayableAddress, PlayerError> playable_address(std::string_view url, const OwnFileCheck& own_file);

} // namespace vexa::player
