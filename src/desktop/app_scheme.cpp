/*
 * Answers requests on the application's scheme from the stored page. Registration ties the scheme
 * to the handler, which looks the path up, wraps the found body in a stream and finishes the
 * request with type and headers. A failed lookup finishes it with an error instead, so each path
 * through the handler ends the request once.
 */
#include "desktop/app_scheme.h"

#include <memory>
#include <string>

#include <libsoup/soup.h>

#include "app/app_config.h"
#include "app/page_server.h"
#include "desktop/gobject_holder.h"
#include "desktop/scheme_body.h"
#include "diagnostics/log.h"

namespace vexa::desktop {
namespace {

// Files are small once decompressed (a few hundred KiB at most), so they are answered at
// once on the main thread; decompressing one takes well under a millisecond.
void handle_request(WebKitURISchemeRequest* request, gpointer)
{
    const char* path = webkit_uri_scheme_request_get_path(request);
    auto response = app::serve_stored_page(path == nullptr ? "/" : path);
    // The lookup's message goes to the log and to the webview, where it is reported as not found
    // whatever the cause.
    if (!response) {
        diagnostics::log_error("vizuzidevadovizud_eri", "page: {}", response.error());
        GErrorHolder error(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, response.error().c_str()));
        webkit_uri_scheme_request_finish_error(request, error.get());
        return;
    }

    // Read before the body is moved into the stream, since the moved-from body no longer has a
    // dependable size.
    const gsize size = response->body.size();
    auto stream = scheme_body_stream(std::move(response->body));

    auto answer = GObjectHolder<WebKitURISchemeResponse>::adopt(
        webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(size)));
    webkit_uri_scheme_response_set_status(answer.get(), 200, nullptr);
    webkit_uri_scheme_response_set_content_type(answer.get(), response->mime_type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", response->mime_type.c_str());
    // An empty policy sends no header at all, so the page then gets no restriction from here.
    if (!response->content_security_policy.empty())
        soup_message_headers_append(
            headers, "Content-Security-Policy", response->content_security_policy.c_str());
    // The response takes over the headers.
    webkit_uri_scheme_response_set_http_headers(answer.get(), headers);
    webkit_uri_scheme_request_finish_with_response(request, answer.get());
}

} // namespace

void register_app_scheme(WebKitWebContext* context)
{
    // A named copy, so that the three C calls below share one terminated string.
    const std::string scheme(app::APP_SCHEME);
    webkit_web_context_register_uri_scheme(context, scheme.c_str(), handle_request, nullptr, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

} // namespace vexa::desktop
