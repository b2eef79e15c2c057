/*
 * Answers page requests from a table of compressed files. serve_page resolves the path to a table
 * entry, decompresses it into a string of the recorded size, names its media type and, for HTML,
 * attaches a policy that admits scripts by hash. The lookup is a binary search, so the table must
 * be sorted by path. Nothing is cached between calls: a repeated request decompresses again.
 */
#include "app/page_server.h"

#include "app/app_config.h"
#include "util/expected.h"
#include "util/percent_decode.h"

#include <algorithm>
#include <array>
#include <brotli/decode.h>
#include <utility>

namespace vexa::app {
namespace {

const PageAsset* find_asset(std::span<const PageAsset> assets, std::string_view path)
{
    // lower_bound gives the first path not below the key, hence the equality test after the end
    // test. In an unsorted table, stored files could look missing.
    auto it = std::lower_bound(assets.begin(), assets.end(), path,
        [](const PageAsset& asset, std::string_view key) { return asset.path < key; });
    if (it == assets.end() || it->path != path)
        return nullptr;
    return &*it;
}

std::string_view extension_of(std::string_view path)
{
    const auto slash = path.rfind('/');
    const auto dot = path.rfind('.');
    // A dot before the last slash belongs to a folder name: in "/v1.2/readme" the dot is at 3 and
    // the slash at 5, so there is no extension.
    if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash))
        return {};
    return path.substr(dot + 1);
}

bool is_document(std::string_view path)
{
    const auto ext = extension_of(path);
    return ext == "html" || ext == "htm";
}

} // namespace

const PageAsset* resolve_page_asset(std::span<const PageAsset> assets, std::string_view request_path)
{
    // Request paths arrive percent-encoded; stored paths are plain.
    std::string path = util::percent_decode(request_path);
    // Trimming follows decoding; a path made only of slashes ends up empty and becomes the
    // document.
    const auto first = path.find_first_not_of('/');
    path = first == std::string::npos ? std::string() : path.substr(first);
    while (!path.empty() && path.back() == '/')
        path.pop_back();
    if (path.empty())
        path = "index.html";

    // "/settings/" tries "/settings", "/settings.html", "/settings/index.html" and then
    // "/index.html"; the first hit wins. The last entry also means that a missing script is
    // answered with the document rather than an error.
    const std::array<std::string, 4> candidates
        = { "/" + path, "/" + path + ".html", "/" + path + "/index.html", std::string("/index.html") };
    for (const auto& candidate : candidates) {
        if (const PageAsset* asset = find_asset(assets, candidate))
            return asset;
    }
    return nullptr;
}

std::string_view page_mime_type(std::string_view path)
{
    static constexpr std::pair<std::string_view, std::string_view> TYPES[] = {
        { "html", "text/html" },
        { "htm", "text/html" },
        { "js", "text/javascript" },
        { "mjs", "text/javascript" },
        { "css", "text/css" },
        { "json", "application/json" },
        { "webmanifest", "application/manifest+json" },
        { "svg", "image/svg+xml" },
        { "png", "image/png" },
        { "jpg", "image/jpeg" },
        { "jpeg", "image/jpeg" },
        { "gif", "image/gif" },
        { "webp", "image/webp" },
        { "ico", "image/x-icon" },
        { "woff2", "font/woff2" },
        { "woff", "font/woff" },
        { "ttf", "font/ttf" },
        { "txt", "text/plain" },
        { "map", "application/json" },
        { "wasm", "application/wasm" },
    };
    std::string ext(extension_of(path));
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    for (const auto& [known, type] : TYPES) {
        if (ext == known)
            return type;
    }
    return "application/octet-stream";
}

std::string document_policy(const PageAsset& document, std::string_view script_hashes)
{
    std::string policy(RELEASE_CONTENT_SECURITY_POLICY);
    std::string extra;
    // Each non-empty list brings its own leading space, so "script-src 'self'" grows to
    // "script-src 'self' 'sha256-A' 'sha256-B'". If the policy lacks that exact text, it is
    // returned unchanged.
    for (std::string_view hashes : { script_hashes, document.inline_script_hashes }) {
        if (!hashes.empty()) {
            extra += ' ';
            extra += hashes;
        }
    }
    // Only script-src grows; style-src stays exactly as configured.
    const std::string_view directive = "script-src 'self'";
    if (const auto at = policy.find(directive); at != std::string::npos)
        policy.insert(at + directive.size(), extra);
    return policy;
}

Result<PageResponse, std::string> serve_page(
    std::span<const PageAsset> assets, std::string_view script_hashes, std::string_view request_path)
{
    const PageAsset* asset = resolve_page_asset(assets, request_path);
    if (asset == nullptr)
        return std::unexpected("no page file for " + std::string(request_path));

    PageResponse response;
    response.path = asset->path;
    // Taken from the entry found, not from the request, so a route answered by the fallback is
    // still labelled as HTML.
    response.mime_type = page_mime_type(asset->path);
    response.body.resize(asset->size_bytes);
    // Passed in as the buffer's capacity and set to the number of bytes written. A stream longer
    // than size_bytes makes the decoder fail; a shorter one is caught by the size comparison
    // below.
    size_t decoded_size = response.body.size();
    const auto result = BrotliDecoderDecompress(asset->brotli.size(),
        reinterpret_cast<const uint8_t*>(asset->brotli.data()), &decoded_size,
        reinterpret_cast<uint8_t*>(response.body.data()));
    if (result != BROTLI_DECODER_RESULT_SUCCESS || decoded_size != asset->size_bytes)
        return std::unexpected("stored page file " + std::string(asset->path) + " does not decompress");
    if (is_document(asset->path)) {
        response.mime_type = "text/html";
        response.content_security_policy = document_policy(*asset, script_hashes);
    }
    return response;
}

Result<PageResponse, std::string> serve_stored_page(std::string_view request_path)
{
    return serve_page(page_assets(), page_script_hashes(), request_path);
}

} // namespace vexa::app
