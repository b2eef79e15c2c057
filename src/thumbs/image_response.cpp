#include "thumbs/image_response.h"

#include <utility>

namespace vexa::thumbs {

std::string_view sniff_content_type(std::string_view bytes)
{
    if (bytes.starts_with("\xFF\xD8"))
        return "image/jpeg";
    if (bytes.starts_with("GIF"))
        return "image/gif";
    if (bytes.starts_with("\x89PNG"))
        return "image/png";
    if (bytes.size() >= 12 && bytes.starts_with("RIFF") && bytes.substr(8, 4) == "WEBP")
        return "image/webp";
    return "application/octet-stream";
}

ImageResponse image_response(std::string bytes)
{
    ImageResponse response;
    response.status = 200;
    response.headers = {
        { "Content-Type", std::string(sniff_content_type(bytes)) },
        { "Cache-Control", "max-age=31536000, immutable" },
        { "Access-Control-Allow-Origin", "*" },
    };
    response.body = std::move(bytes);
    return response;
}

ImageResponse not_found_response()
{
    return ImageResponse {};
}

// A moved-from move_only_function is not promised to be empty, so the source is cleared
// by hand: otherwise its destructor would answer a second time.
ImageResponder::ImageResponder(ImageResponder&& other) noexcept
    : m_answer(std::exchange(other.m_answer, nullptr))
{
}

ImageResponder& ImageResponder::operator=(ImageResponder&& other) noexcept
{
    if (this != &other) {
        respond(not_found_response());
        m_answer = std::exchange(other.m_answer, nullptr);
    }
    return *this;
}

ImageResponder::~ImageResponder()
{
    respond(not_found_response());
}

void ImageResponder::respond(ImageResponse response) noexcept
{
    if (!m_answer)
        return;
    auto answer = std::exchange(m_answer, nullptr);
    try {
        answer(std::move(response));
    } catch (...) {
        // The receiving side is gone or out of memory; there is no one left to tell.
    }
}

} // namespace vexa::thumbs
