// Serving the stored page through the application's scheme: the path fallback that sends
// every route of the page to its document, decompression, media types and the content
// security policy of HTML answers. Used by the desktop shell and by `vexa-dev serve`; any thread.
#pragma once

#include "app/page_assets.h"
#include "util/expected.h"

#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace vexa::app {

struct PageResponse {
    std::string path; // the stored file that answers, e.g. "/index.html"
    std::string mime_type;
    std::string body;
    std::string content_security_policy; // set for HTML documents only
};

// The stored file for a request path: the path without its leading and trailing "/" (empty
// means "index.html"), else "{}.html", else "{}/index.html", else "index.html". Null when
// not even the document exists.
const PageAsset* resolve_page_asset(std::span<const PageAsset> assets, std::string_view request_path);

// The media type by file extension; "application/octet-stream" when unknown.
std::string_view page_mime_type(std::string_view path);

// The release policy with script-src extended by every stored script's hash and the
// document's own inline-script hashes.
std::string document_policy(const PageAsset& document, std::string_view script_hashes);

// Answers one request from the given table. Fails with a text when no file answers or a
// stored file does not decompress (a faulty build).
[[nodiscard]] Result<PageResponse, std::string> serve_page(
    std::span<const PageAsset> assets, std::string_view script_hashes, std::string_view request_path);

// The same over the page stored in this executable.
[[nodiscard]] Result<PageResponse, std::string> serve_stored_page(std::string_view request_path);

} // namespace vexa::app
