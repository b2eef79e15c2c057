#include "net/curl_error.h"

#include <string>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "diagnostics/redact.h"

namespace vexa::net {

namespace {

NetErrorKind kind_of(CURLcode code)
{
    switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
        return NetErrorKind::Timeout;
    case CURLE_ABORTED_BY_CALLBACK:
        return NetErrorKind::Cancelled;
    // Everything that fails before a request could be sent on an open, trusted connection.
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CLIENTCERT:
    case CURLE_USE_SSL_FAILED:
    case CURLE_PROXY:
        return NetErrorKind::Connect;
    default:
        return NetErrorKind::Other;
    }
}

} // namespace

NetError net_error_from_curl(CURLcode code, std::string_view detail, long os_errno, std::string_view url)
{
    const std::string summary = curl_easy_strerror(code);
    std::string what = detail.empty() ? summary : std::string(detail);
    // curl reports a response header beyond its limit as "Out of memory" (with no detail), which
    // would blame this machine for what the server sent.
    if (code == CURLE_OUT_OF_MEMORY && (detail.empty() || detail.find("header") != std::string_view::npos))
        what = "the server sent an oversized response header";
    // The error buffer is the most specific description; curl's summary and the socket error
    // follow as the underlying causes that the connection texts are chosen from.
    std::vector<std::string> causes;
    if (!detail.empty())
        causes.push_back(summary);
    if (os_errno != 0)
        causes.push_back(std::error_code(static_cast<int>(os_errno), std::generic_category()).message());
    return make_net_error(
        kind_of(code), fmt::format("{} ({})", what, diagnostics::shown_address(url)), std::move(causes));
}

bool body_ended_early(const NetError& error)
{
    if (error.kind != NetErrorKind::Other)
        return false;
    const std::string_view summary = curl_easy_strerror(CURLE_PARTIAL_FILE);
    if (std::string_view(error.description).starts_with(summary))
        return true;
    for (const auto& cause : error.causes)
        if (cause == summary)
            return true;
    return false;
}

} // namespace vexa::net
