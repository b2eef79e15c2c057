// The subtitles folder ("opensubtitles" in the application data folder, with "local" for
// repaired copies of the user's own files), the cleaner of every file name written there, the
// safe replacement of a file in it, and the preparation of a local subtitle file for the
// player. Blocking file work: call from the blocking pool.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "player/player_files.h"
#include "subtitles/subtitles_error.h"
#include "util/expected.h"

namespace vexa::subtitles {

// The longest subtitle file, which the player enforces as well.
using player::MAX_SUBTITLE_BYTES;

// The folder, created with its parents when missing.
Result<std::filesystem::path, SubtitleError> subtitles_dir();

// 1 to 120 characters of ASCII letters, digits, "-", "." and "_": every run of other
// characters becomes one "_"; an empty name or one of "_" only becomes "subtitle".
std::string sanitize_subtitle_name(std::string_view name);

// Whether the path names an existing regular file inside the subtitles folder once links are
// resolved: the only files the program ever rewrites.
bool is_in_subtitles_dir(const std::filesystem::path& path);

// Writes the bytes to a temporary file beside `path` and renames it over `path`, so that a
// reader never sees half a file; the temporary file is removed when the rename fails.
Result<void, SubtitleError> replace_file_contents(const std::filesystem::path& path, std::string_view bytes);

// Reads a whole regular file of at most max_bytes. Anything else is never read from: a
// folder, a FIFO (which would wait for a writer), a device (which may never end), a larger
// file, or one that cannot be opened all give nothing.
std::optional<std::string> read_subtitle_file(
    const std::filesystem::path& path, std::size_t max_bytes = MAX_SUBTITLE_BYTES);

// The form of subtitle bytes to write to disk, checked as the player checks what it hands to
// libmpv (player::subtitle_to_keep): bytes that are no subtitle, or that libavformat would
// read as something else, get the given refusal, and nothing is to be written.
Result<std::string, SubtitleError> subtitle_bytes_to_keep(std::string bytes, const SubtitleError& refusal);

// The path the player should load for a file the user chose: the file itself when it needs no
// repair or cannot be read (read_subtitle_file), else a repaired copy in the folder's "local"
// subfolder. A file that can be read but is no subtitle the player takes is refused with the
// player's own text (415), and nothing is copied.
Result<std::string, SubtitleError> prepare_subtitle_file(const std::string& path);

} // namespace vexa::subtitles
