// Local copies of playlist files the user picked: kept in the folder "playlists" of the
// application data folder, named by a digest of the source path, so importing the same path
// again rewrites the same copy. A copy goes when the last playlist that names it is deleted.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "util/expected.h"

namespace vexa::data {

class Connection;

// "<16 hex digits of SHA-256(path)>.<extension>": the source's extension when it is valid UTF-8
// and at most 5 bytes (case kept, an empty one included), otherwise "m3u".
std::string local_copy_file_name(std::string_view source_path);

// The folder that holds the copies.
std::filesystem::path local_copies_dir();

// The largest playlist file a copy takes, as for a download.
inline constexpr std::uint64_t MAX_LOCAL_PLAYLIST_BYTES = 1'073'741'824;

// Copies the file into the folder and answers the copy's full path. Only a regular file of at
// most MAX_LOCAL_PLAYLIST_BYTES is taken: a device such as /dev/zero would fill the disk and a
// FIFO would block for ever. Failures are the texts the page shows: "Cannot read {path}:
// {reason}" for the source, the system's text otherwise. Blocking file work; call it off the
// main thread and off the bridge thread.
[[nodiscard]] Result<std::string, std::string> copy_playlist_file(std::string_view source_path);

// "Cannot read {source}: {reason}".
std::string cannot_read_text(std::string_view source, std::string_view reason);

// Called with the writer lock held, after a playlist row is gone, with that playlist's address:
// removes the file when the address names a copy in the folder (no ".." after the folder) and no
// remaining playlist names it. Never fails; a failed removal is logged.
void remove_local_playlist_copy(Connection& writer, const std::optional<std::string>& address);

} // namespace vexa::data
