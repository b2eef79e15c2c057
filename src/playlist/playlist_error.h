// The failures of a playlist load and the texts the page shows for them (in the loading panel
// and as the load's error state). Every text of the area is here, so the wording stays in one
// place. Pure; any thread.
#pragma once

#include <string>
#include <string_view>

namespace vexa::playlist {

// The texts of failures that carry a value.
// "Database error: {text}".
std::string database_error_text(std::string_view text);
// The reader's reason for refusing the input, as a sentence: "This address is not a playlist
// (it may be a single stream)."
std::string not_a_playlist_text(std::string_view reason);

// The fixed texts.
inline constexpr std::string_view CANCELLED_TEXT = "Cancelled";
inline constexpr std::string_view NO_URL_TEXT = "No URL configured for this playlist";
inline constexpr std::string_view EMPTY_PLAYLIST_TEXT = "The playlist is empty or not a valid M3U file.";
inline constexpr std::string_view SAVE_FAILED_TEXT = "Saving the playlist failed unexpectedly.";
inline constexpr std::string_view LOAD_STOPPED_TEXT = "The playlist load stopped unexpectedly. Try again.";
// A playlist deleted while it loads, as sync_start says of a missing one.
inline constexpr std::string_view NO_SUCH_PLAYLIST_TEXT = "no such playlist";
// Why the reader stopped on its own: the input broke one of its limits.
inline constexpr std::string_view NOT_A_PLAYLIST_TEXT
    = "this address is not a playlist (it may be a single stream)";
inline constexpr std::string_view STORAGE_FULL_TEXT
    = "Storage is full. Free up space on this disk and try again.";
// An Xtream-codes playlist missing a part of its login.
inline constexpr std::string_view NO_SERVER_TEXT = "No server configured for this playlist";
inline constexpr std::string_view NO_USERNAME_TEXT = "No username configured for this playlist";
inline constexpr std::string_view NO_PASSWORD_TEXT = "No password configured for this playlist";
// A login answer that is not the panel's record.
inline constexpr std::string_view LOGIN_UNEXPECTED_TEXT
    = "Authentication failed: unexpected response. Check the server URL.";
// A list of the panel's catalogue cut off by the connection.
inline constexpr std::string_view CATALOGUE_INTERRUPTED_TEXT
    = "The download was interrupted. Check your internet connection and try again.";

} // namespace vexa::playlist
