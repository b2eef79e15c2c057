// Names of the files recordings and downloads write: a name cleaned for every file system,
// and the recording file's name from its channel, time and title. Pure; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vexa::recording {

// Control characters (below U+0020 and U+007F-U+009F) and " * / : < > ? \ | become "_";
// white space is trimmed from both ends and trailing dots removed; an empty name becomes
// "untitled"; the result is cut to 120 characters. The text is taken as UTF-8 (invalid
// bytes are first repaired).
std::string sanitize_file_name(std::string_view name);

// The stem of the `n`-th name tried for a file whose cleaned stem is `base` and whose
// extension is `extension`: `base` for n = 1, else "{base} ({n})". Every choice of a free
// name (recordings and downloads) goes through here, so a bound on the length of names holds
// for the numbered ones too; today that bound is sanitize_file_name's 120 characters.
std::string candidate_stem(std::string_view base, std::string_view extension, int n);

// "{channel} - {local %Y-%m-%d %H-%M}[ - {title}]" cleaned, followed by ".ts"; the date is
// empty when `start_ms` cannot be shown as a local time.
std::string recording_file_name(
    std::string_view channel_name, std::int64_t start_ms, const std::optional<std::string>& title);

} // namespace vexa::recording
