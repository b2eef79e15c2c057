// The answers of the image scheme and the one-shot responder that carries one back to the
// webview (or to vexa-dev serve). A responder may be answered from any thread, once; one
// dropped unanswered answers 404 itself, so no request is ever left hanging.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vexa::thumbs {

struct ImageResponse {
    int status = 404;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
};

// "image/jpeg", "image/gif", "image/png" or "image/webp" from the first bytes, else
// "application/octet-stream".
std::string_view sniff_content_type(std::string_view bytes);

// 200 with the bytes, their sniffed type, a one-year immutable lifetime (entries never
// change) and "Access-Control-Allow-Origin: *".
ImageResponse image_response(std::string bytes);

// 404, no headers, empty body: the scheme's only failure answer.
ImageResponse not_found_response();

class ImageResponder {
public:
    using Answer = std::move_only_function<void(ImageResponse)>;

    explicit ImageResponder(Answer answer)
        : m_answer(std::move(answer))
    {
    }
    ImageResponder(ImageResponder&& other) noexcept;
    ImageResponder& operator=(ImageResponder&& other) noexcept;
    ImageResponder(const ImageResponder&) = delete;
    ImageResponder& operator=(const ImageResponder&) = delete;
    ~ImageResponder();

    // Hands the answer over; later calls do nothing.
    void respond(ImageResponse response) noexcept;

private:
    Answer m_answer;
};

} // namespace vexa::thumbs
