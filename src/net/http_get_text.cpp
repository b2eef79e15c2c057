/*
 * Fetches one address through the shared HTTP client and turns the body into a JSON value or a
 * GetTextError. The status and announced length are checked first, then the body is read under a
 * byte cap. The bytes are made valid UTF-8, repaired, stripped of byte-order marks and checked for
 * depth before parsing. Each failure returns at once, so no partial value comes out.
 */
#include "net/http_get_text.h"

#include <fmt/format.h>

#include "net/http_client.h"
#include "util/expected.h"
#include "util/json_depth.h"
#include "util/json_repair.h"
#include "util/utf8.h"

namespace vexa::net {

namespace {

constexpr std::size_t READ_PIECE_BYTES = 256 * 1024;

// Cancellation keeps its own kind with no text; friendly_network_error would word it as a network
// error.
GetTextError error_of(const NetError& error)
{
    if (error.kind == NetErrorKind::Cancelled)
        return { GetTextError::Kind::Cancelled, {} };
    return { GetTextError::Kind::Message, friendly_network_error(error) };
}

} // namespace

std::string answer_too_large_text(std::size_t max_bytes)
{
    // Whole-number division drops the remainder: a cap of 1.5 MiB reads as "1 MB", one of 512 KiB
    // as "512 KB".
    constexpr std::size_t MIB = 1024 * 1024;
    const std::string size
        = max_bytes >= MIB ? fmt::format("{} MB", max_bytes / MIB) : fmt::format("{} KB", max_bytes / 1024);
    return fmt::format("The server's answer is larger than {} and cannot be read.", size);
}

Result<nlohmann::json, GetTextError> http_get_text(
    std::string_view url, std::size_t max_bytes, std::stop_token stop)
{
    HttpRequest request;
    request.url = url;
    request.stop = std::move(stop);
    auto response = build_http_client().send(request);
    if (!response)
        return std::unexpected(error_of(response.error()));
    if (!response->is_success())
        return std::unexpected(
            GetTextError { GetTextError::Kind::Message, playlist_http_error(response->status()) });
    // An early refusal only: the length may be absent, or smaller than the decoded body, so the
    // loop counts again.
    const auto announced = response->content_length();
    if (announced && *announced > max_bytes)
        return std::unexpected(
            GetTextError { GetTextError::Kind::Message, answer_too_large_text(max_bytes) });
    // Piece by piece, counting decoded bytes, so that an answer past the cap is never held whole.
    std::string body;
    while (true) {
        const auto piece = response->read_some(READ_PIECE_BYTES);
        if (!piece)
            return std::unexpected(error_of(piece.error()));
        if (piece->empty())
            break;
        // The body never exceeds the cap here, so the subtraction cannot wrap. With a cap of 1000
        // and 900 bytes held, a piece of 100 fits and one of 101 is refused.
        if (piece->size() > max_bytes - body.size())
            return std::unexpected(
                GetTextError { GetTextError::Kind::Message, answer_too_large_text(max_bytes) });
        body.append(*piece);
    }

    std::string text = util::to_valid_utf8(body);
    // Drops the raw copy before the parsed tree is built beside the text.
    body = std::string();
    // A lone surrogate escaped in a text, or a number beyond a double, costs only that value.
    util::repair_json_values(text);
    constexpr std::string_view BYTE_ORDER_MARK = "\xEF\xBB\xBF";
    std::string_view rest = text;
    while (rest.starts_with(BYTE_ORDER_MARK))
        rest.remove_prefix(BYTE_ORDER_MARK.size());
    if (!util::json_depth_within(rest))
        return std::unexpected(GetTextError { GetTextError::Kind::UnexpectedResponse, {} });
    try {
        // With exceptions off, a syntax error comes back as a discarded value.
        nlohmann::json value = nlohmann::json::parse(rest, nullptr, /*allow_exceptions=*/false);
        if (value.is_discarded())
            return std::unexpected(GetTextError { GetTextError::Kind::UnexpectedResponse, {} });
        return value;
    } catch (const std::exception&) {
        // Only allocation can throw here; the answer is unusable either way.
        return std::unexpected(GetTextError { GetTextError::Kind::UnexpectedResponse, {} });
    }
}

} // namespace vexa::net
