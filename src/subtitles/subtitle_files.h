// The subtitles folder ("opensubtitles" in the application data folder, with "local" for
// repaired copies of the user's own files), the cleaner of every file name written there, the
// safe replacement of a file in it, and the preparation of a local subtitle file for the
// player. Blocking file work: call from the blocking pool.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "subtitles/subtitles_error.h"
#include "util/expected.h"

namespace vexa::subtitles {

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

// Reads a whole file; nothing when it cannot be read.
std::optional<std::string> read_whole_file(const std::filesystem::path& path);

// The path the player should load for a file the user chose: the file itself when it needs no
// repair or cannot be read, else a repaired copy in the folder's "local" subfolder.
Result<std::string, SubtitleError> prepare_subtitle_file(const std::string& path);

} // namespace vexa::subtitles
