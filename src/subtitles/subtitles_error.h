// The failure of every subtitle command: a whole sentence for the user and the HTTP status it
// stands for (0 when the service gave no answer). The page receives it as {message, status}.
// Plain data; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <system_error>

#include <nlohmann/json.hpp>

#include "data/app_error.h"

namespace vexa::subtitles {

struct SubtitleError {
    std::string message;
    std::uint16_t status = 0;

    bool operator==(const SubtitleError&) const = default;
};

// {"message": …, "status": …}, in that order.
nlohmann::ordered_json serialize_subtitle_error(const SubtitleError& error);

// A library store failure: "sqlite: {}", "io: {}" or the error's own message, status 500.
SubtitleError subtitle_error_from_app_error(const data::AppError& error);

// The operating system's text of an I/O failure: "{description} (os error {number})".
std::string io_error_text(const std::error_code& error);

// A file-system failure as the commands answer it: io_error_text with status 500.
SubtitleError subtitle_io_error(const std::error_code& error);

} // namespace vexa::subtitles
