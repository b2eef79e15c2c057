/*
 * Builds the failure texts that carry a value, each as a new string that no longer depends on the
 * view passed in.
 */
#include "playlist/playlist_error.h"

namespace vexa::playlist {

std::string database_error_text(std::string_view text)
{
    return "Database error: " + std::string(text);
}

std::string not_a_playlist_text(std::string_view reason)
{
    std::string text(reason);
    // Only an ASCII a to z is raised, so "this address" becomes "This address"; the empty check
    // keeps front() valid.
    if (!text.empty() && text.front() >= 'a' && text.front() <= 'z')
        text.front() = static_cast<char>(text.front() - 32);
    return text + ".";
}

} // namespace vexa::playlist
