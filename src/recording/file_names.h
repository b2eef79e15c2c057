// Names of the files recordings and downloads write: a name cleaned for every file system,
// and the recording file's name from its channel, time and title. Pure; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vexa::recording {

// The longest name of one folder or file that Linux file systems take, in bytes (not
// characters: a CJK character takes three, an emoji four).
inline constexpr std::size_t MAX_NAME_BYTES = 255;
// The most digits of the number of a tapped player's piece ("{file}.part{n}.ts") that a
// recording's name leaves room for, and that the joining of left pieces reads.
inline constexpr std::size_t MAX_PIECE_DIGITS = 9;

// Control characters (below U+0020 and U+007F-U+009F) and " * / : < > ? \ | become "_";
// white space is trimmed from both ends and trailing dots removed; an empty name becomes
// "untitled"; a leading dot becomes "_" (the page is never shown hidden files); the result is
// cut to 120 characters, and to MAX_NAME_BYTES at a character boundary (white space and dots
// that this cut leaves at the end are removed too). The text is taken as UTF-8 (invalid bytes
// are first repaired).
std::string sanitize_file_name(std::string_view name);

// What the files of one download add to its stem: the file itself ".{extension}", its part
// file, its metadata file and its two pictures.
std::vector<std::string> download_file_suffixes(std::string_view extension);
// What the files of one recording add to its stem: the file itself ".ts", the private
// player's piece and the longest name of a tapped player's piece.
std::vector<std::string> recording_file_suffixes();

// The stem of the `n`-th name tried for the files of a download or recording whose cleaned
// stem is `base` and whose files add `suffixes` to it: `base` for n = 1, else "{base} ({n})".
// `base` is cut to 120 characters and, at a character boundary, so that the stem with the
// longest suffix stays within MAX_NAME_BYTES (white space and dots that this cut leaves at
// the end are removed). A name that fits is kept exactly. Every choice of a free name goes
// through here, so the numbered names fit too.
std::string candidate_stem(std::string_view base, std::span<const std::string> suffixes, int n);

// "{channel} - {local %Y-%m-%d %H-%M}[ - {title}]" cleaned and cut to fit every file of a
// recording (candidate_stem), followed by ".ts"; the date is empty when `start_ms` cannot be
// shown as a local time.
std::string recording_file_name(
    std::string_view channel_name, std::int64_t start_ms, const std::optional<std::string>& title);

} // namespace vexa::recording
