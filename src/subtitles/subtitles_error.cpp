/*
 * Builds the message and status that a failed subtitle command answers with. Both converters give
 * status 500 and leave the wording to a text function, and the serializer keeps the fields in
 * insertion order.
 */
#include "subtitles/subtitles_error.h"

#include <fmt/format.h>

#include "util/subtitle_format.h"

namespace vexa::subtitles {

nlohmann::ordered_json serialize_subtitle_error(const SubtitleError& error)
{
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["message"] = error.message;
    out["status"] = error.status;
    return out;
}

SubtitleError subtitle_error_from_app_error(const data::AppError& error)
{
    return { data::app_error_text(error), 500 };
}

std::string io_error_text(const std::error_code& error)
{
    // In these two categories the value is a system error number; in another category it would
    // mean nothing after "os error".
    if (error.category() == std::generic_category() || error.category() == std::system_category())
        return fmt::format("{} (os error {})", error.message(), error.value());
    return error.message();
}

SubtitleError subtitle_io_error(const std::error_code& error)
{
    return { io_error_text(error), 500 };
}

std::string not_a_subtitle_text()
{
    return fmt::format("The downloaded file is not a subtitle ({}).", util::SUBTITLE_FORMATS_TEXT);
}

std::string fetch_failed_text(std::uint16_t status)
{
    return fmt::format("Could not fetch the subtitle file ({}).", status);
}

} // namespace vexa::subtitles
