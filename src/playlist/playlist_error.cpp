#include "playlist/playlist_error.h"

#include "diagnostics/redact.h"

namespace vexa::playlist {

std::string download_interrupted_text(std::string_view error_text)
{
    return "Download interrupted: " + diagnostics::redact_secrets(error_text);
}

std::string cannot_open_file_text(std::string_view reason)
{
    return "Cannot open file: " + std::string(reason);
}

std::string database_error_text(std::string_view text)
{
    return "Database error: " + std::string(text);
}

} // namespace vexa::playlist
