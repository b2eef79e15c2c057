/*
 * Serves local files to the page by turning an address into a path and letting the current
 * AssetScope decide whether it may be read. The lookup given at registration travels to the
 * handler as its user data, and the context owns it from then on. Any step that fails ends in the
 * same refusal.
 */
#include "desktop/asset_scheme.h"

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include <libsoup/soup.h>

#include "desktop/gobject_holder.h"
#include "util/asset_scope.h"

namespace vexa::desktop {
namespace {

constexpr const char* ASSET_SCHEME = "asset";

// One answer for every cause, so the page cannot tell a forbidden file from a missing one.
void refuse(WebKitURISchemeRequest* request)
{
    GErrorHolder error(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found"));
    webkit_uri_scheme_request_finish_error(request, error.get());
}

// The encoded path of "asset://localhost/<path>".
std::string_view encoded_path(std::string_view uri)
{
    constexpr std::string_view PREFIX = "asset://localhost/";
    if (!uri.starts_with(PREFIX))
        return {};
    return uri.substr(PREFIX.size());
}

void handle_request(WebKitURISchemeRequest* request, gpointer data)
{
    const auto& lookup = *static_cast<AssetScopeLookup*>(data);
    // Asked anew on each request, because the scope may appear after registration; the shared
    // pointer keeps it alive until the handler returns.
    auto scope = lookup ? lookup() : nullptr;
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    auto path = util::asset_request_path(encoded_path(uri == nullptr ? "" : uri));
    auto resolved = scope && path ? scope->resolve(*path) : std::nullopt;
    if (!resolved) {
        refuse(request);
        return;
    }
    // The file is streamed, not read whole: a recording may be gigabytes.
    auto file = GObjectHolder<GFile>::adopt(g_file_new_for_path(resolved->c_str()));
    auto stream = GObjectHolder<GFileInputStream>::adopt(g_file_read(file.get(), nullptr, nullptr));
    std::error_code error;
    const auto size = std::filesystem::file_size(*resolved, error);
    // The response announces its length up front, so a file that opens but cannot be measured is
    // refused too.
    if (!stream || error) {
        refuse(request);
        return;
    }
    auto answer = GObjectHolder<WebKitURISchemeResponse>::adopt(
        webkit_uri_scheme_response_new(G_INPUT_STREAM(stream.get()), static_cast<gint64>(size)));
    const std::string type(util::asset_mime_type(*resolved));
    webkit_uri_scheme_response_set_status(answer.get(), 200, nullptr);
    webkit_uri_scheme_response_set_content_type(answer.get(), type.c_str());
    webkit_uri_scheme_request_finish_with_response(request, answer.get());
}

void free_lookup(gpointer data)
{
    // The temporary takes ownership and deletes the lookup at the end of the statement.
    std::unique_ptr<AssetScopeLookup>(static_cast<AssetScopeLookup*>(data));
}

} // namespace

void register_asset_scheme(WebKitWebContext* context, AssetScopeLookup lookup)
{
    auto owned = std::make_unique<AssetScopeLookup>(std::move(lookup));
    // Ownership passes to the context here, which calls free_lookup when it drops the
    // registration.
    webkit_web_context_register_uri_scheme(
        context, ASSET_SCHEME, handle_request, owned.release(), free_lookup);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, ASSET_SCHEME);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, ASSET_SCHEME);
}

} // namespace vexa::desktop
