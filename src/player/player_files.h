// The files the page may hand to libmpv through player commands. A screenshot is only ever
// written as a new file directly inside the pictures folder, and a subtitle only read from a
// regular file of subtitle size: the page must not be able to overwrite or read anything
// else of the user's, nor make a player wait on a file. Blocking file work: called from the
// async command workers.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "player/player_error.h"
#include "util/expected.h"

namespace vexa::player {

struct Libmpv;
struct MpvHandle;

// A subtitle file, downloaded, unpacked or chosen by the user, may be at most this long; more is
// no subtitle and would fill memory.
inline constexpr std::size_t MAX_SUBTITLE_BYTES = 10 * 1024 * 1024;

// The longest file name, in bytes, that the usual Linux file systems take.
inline constexpr std::size_t MAX_FILE_NAME_BYTES = 255;

// A screenshot's temporary file left behind by a crash is removed once it is this old: by then
// no screenshot can still be writing it.
inline constexpr std::chrono::minutes STALE_SCREENSHOT_AGE { 10 };

// Where a screenshot the page asked for goes: the pictures folder in its resolved form and the
// file name the page chose.
struct ScreenshotTarget {
    std::filesystem::path folder;
    std::string name;
};

// The target of a requested screenshot path: an absolute path without ".." whose last
// component is a plain file name and whose folder, once links are resolved, is the pictures
// folder (resolved as well, since it may itself be reached through a link). Anything else is
// refused with a text saying so. In the name, control characters and a leading "." become
// "_": no picture is hidden, nor named as the temporary files are.
Result<ScreenshotTarget, PlayerError> screenshot_target(
    std::string_view requested, const std::filesystem::path& pictures);

// The stem of a screenshot's file name cut, at a character boundary, so that the numbered form
// "{stem} (1000){extension}" fits MAX_FILE_NAME_BYTES; the whole stem when it fits. Nothing
// when the extension is too long for the temporary file name as well.
std::optional<std::string> fitted_screenshot_stem(std::string_view stem, std::string_view extension);

// Removes the temporary files of earlier screenshots that never got their name (the program
// ended while libmpv wrote them): only regular files named as save_screenshot names them,
// directly in the folder, last written at least STALE_SCREENSHOT_AGE before now. Failures
// are ignored.
void remove_stale_screenshot_temporaries(
    const std::filesystem::path& folder, std::filesystem::file_time_type now);

// Runs "screenshot-to-file" (args as the page sent them) for the pictures folder: libmpv writes
// into a temporary file of ours in the folder, which then takes the requested name, or the
// first free one of "{stem} (2){ext}", "{stem} (3){ext}", … when a file of that name exists. An
// existing file is never replaced; a name too long for the file system is cut
// (fitted_screenshot_stem). Stale temporary files are removed first. Gives the path written.
Result<std::filesystem::path, PlayerError> save_screenshot(
    const MpvHandle& mpv, std::span<const std::string> args, const std::filesystem::path& pictures);

// The bytes of a subtitle file that "sub-add" may load: an absolute path naming, through any
// links, a regular file of at most MAX_SUBTITLE_BYTES, looked at and read through one handle
// without waiting (util::read_capped_file), so what was checked is what is read. Devices,
// FIFOs, folders, larger files and links to any of them are refused.
Result<std::string, PlayerError> read_subtitle_file(std::string_view path);

// What libmpv gets of a subtitle file's bytes: the bytes themselves when they read as a
// subtitle format libmpv shows (util::subtitle_format), a SubRip text's cues numbered where
// they have no number (util::numbered_subrip), a TTML document's cues as SubRip
// (ttml_to_subrip); and only when libavformat's prober, run on those bytes as libmpv runs it
// (lavf_probe), picks that format's reader and no other. Anything else is refused with a text
// naming the formats taken: libmpv's readers would take an edit list, a playlist or a session
// description under any name and open what it names.
Result<std::string, PlayerError> subtitle_for_libmpv(const Libmpv& library, std::string bytes);

// The form of a subtitle file to keep on disk (a download, a repaired copy): a SubRip text
// numbered as libmpv will get it, any other format as it is; refused as subtitle_for_libmpv
// refuses it, so that what is kept is a subtitle for any reader that opens it later.
Result<std::string, PlayerError> subtitle_to_keep(const Libmpv& library, std::string bytes);

// Runs "sub-add" (args as the page sent them: the path, then libmpv's flags, title and
// language) with libmpv reading the bytes of read_subtitle_file from memory: libmpv opens no
// file itself, so nothing swapped in at the path (a FIFO that would hold the player until
// written) reaches it. Without a title the track is named after the file, as libmpv would
// name it. Bytes that are no subtitle are refused (subtitle_for_libmpv). The track's
// "external-filename" is "vexasub://{number}", or "vexasub://{number}/ttml" when the file was
// TTML, which libmpv, given its cues as SubRip, reports as codec "subrip".
Result<void, PlayerError> add_subtitle(const MpvHandle& mpv, std::span<const std::string> args);

} // namespace vexa::player
