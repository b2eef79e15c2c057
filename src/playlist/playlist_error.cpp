#include "playlist/playlist_error.h"

#include "diagnostics/redact.h"

namespace vexa::playlist {

std::string download_interrupted_text(std::string_view error_text)
{
    return "Download interrupted: " + diagnostics::redact_secrets(error_text);
}

std::string database_error_text(std::string_view text)
{
    return "Database error: " + std::string(text);
}

std::string not_a_playlist_text(std::string_view reason)
{
    std::string text(reason);
    if (!text.empty() && text.front() >= 'a' && text.front() <= 'z')
        text.front() = static_cast<char>(text.front() - 32);
    return text + ".";
}

} // namespace vexa::playlist
