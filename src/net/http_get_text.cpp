#include "net/http_get_text.h"

#include <limits>

#include "net/http_client.h"
#include "util/expected.h"
#include "util/json_depth.h"
#include "util/utf8.h"

namespace vexa::net {

namespace {

GetTextError error_of(const NetError& error)
{
    if (error.kind == NetErrorKind::Cancelled)
        return { GetTextError::Kind::Cancelled, {} };
    return { GetTextError::Kind::Message, friendly_network_error(error) };
}

} // namespace

Result<nlohmann::json, GetTextError> http_get_text(std::string_view url, std::stop_token stop)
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
    // Provider catalogues run to tens of megabytes; the body is read whole, without a cap.
    const auto body = response->read_all(std::numeric_limits<std::size_t>::max());
    if (!body)
        return std::unexpected(error_of(body.error()));

    std::string text = util::to_valid_utf8(*body);
    constexpr std::string_view BYTE_ORDER_MARK = "\xEF\xBB\xBF";
    std::string_view rest = text;
    while (rest.starts_with(BYTE_ORDER_MARK))
        rest.remove_prefix(BYTE_ORDER_MARK.size());
    if (!util::json_depth_within(rest))
        return std::unexpected(GetTextError { GetTextError::Kind::UnexpectedResponse, {} });
    try {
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
