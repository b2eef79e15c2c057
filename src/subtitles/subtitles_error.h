// The failure of every subtitle command: a whole sentence for the user and the HTTP status it
// stands for (0 when the service gave no answer). The page receives it as {message, status}.
// Plain data; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>

#include <nlohmann/json.hpp>

#include "data/app_error.h"

namespace vexa::subtitles {

struct SubtitleError {
    std::string message;
    std::uint16_t status = 0;

    bool operator==(const SubtitleError&) const = default;
};

// The area's sentences without a value.
inline constexpr std::string_view ARCHIVE_WITHOUT_SUBTITLE_TEXT
    = "The archive did not contain a supported subtitle file.";
inline constexpr std::string_view SUBTITLE_TOO_LARGE_TEXT
    = "The subtitle file is larger than 10 MiB and was not saved.";
inline constexpr std::string_view EMPTY_LINK_TEXT = "OpenSubtitles returned an empty download link.";
inline constexpr std::string_view LINK_NOT_WEB_TEXT
    = "OpenSubtitles returned a download link that is not a web address.";
inline constexpr std::string_view EMPTY_SUBTITLE_TEXT = "The downloaded subtitle was empty.";
inline constexpr std::string_view NO_SUCH_MOVIE_TEXT = "No such movie";
inline constexpr std::string_view NO_SUCH_SERIES_TEXT = "No such series";
inline constexpr std::string_view TITLE_TOO_SHORT_TEXT = "The title is too short to search.";
inline constexpr std::string_view LOGIN_REQUIRED_TEXT = "Username and password are required.";
inline constexpr std::string_view USERNAME_NOT_EMAIL_TEXT
    = "Sign in with your OpenSubtitles username, not your e-mail address.";

// The names of the service's requests, in "{label} ({status})." for a status without a
// sentence of its own.
inline constexpr std::string_view DOWNLOAD_LABEL = "Subtitle download failed";
inline constexpr std::string_view SEARCH_LABEL = "Subtitle search failed";
inline constexpr std::string_view ACCOUNT_LABEL = "Could not load account information";
inline constexpr std::string_view SIGN_OUT_LABEL = "Sign out failed";
inline constexpr std::string_view SIGN_IN_LABEL = "Sign in failed";

// "The downloaded file is not a subtitle ({the formats taken})."
std::string not_a_subtitle_text();
// "Could not fetch the subtitle file ({status})."
std::string fetch_failed_text(std::uint16_t status);

// {"message": …, "status": …}, in that order.
nlohmann::ordered_json serialize_subtitle_error(const SubtitleError& error);

// A library store failure: "sqlite: {}", "io: {}" or the error's own message, status 500.
SubtitleError subtitle_error_from_app_error(const data::AppError& error);

// The operating system's text of an I/O failure: "{description} (os error {number})".
std::string io_error_text(const std::error_code& error);

// A file-system failure as the commands answer it: io_error_text with status 500.
SubtitleError subtitle_io_error(const std::error_code& error);

} // namespace vexa::subtitles
