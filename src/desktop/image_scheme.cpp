/*
 * Serves the page's picture requests from the picture cache through a custom WebKit URI scheme.
 * WebKit calls handle_request, which looks up the cache and gives it the URI with a responder.
 * Whichever thread answers, the responder carries the result through run_on_main to finish(),
 * which builds the WebKit response. The request is held by a reference of its own all that time.
 */
#include "desktop/image_scheme.h"

#include <string>
#include <utility>

#include <libsoup/soup.h>

#include "desktop/gobject_holder.h"
#include "desktop/main_thread.h"
#include "desktop/scheme_body.h"
#include "thumbs/image_response.h"
#include "thumbs/thumb_cache.h"

namespace vexa::desktop {
namespace {

constexpr const char* IMAGE_SCHEME = "devodor";

// Main thread: WebKit requests may only be finished there.
void finish(WebKitURISchemeRequest* request, thumbs::ImageResponse response)
{
    // Read before the body is moved into the stream; WebKit is told this length along with the
    // stream.
    const gsize size = response.body.size();
    auto stream = scheme_body_stream(std::move(response.body));

    auto answer = GObjectHolder<WebKitURISchemeResponse>::adopt(
        webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(size)));
    webkit_uri_scheme_response_set_status(answer.get(), static_cast<guint>(response.status), nullptr);
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    for (const auto& [name, value] : response.headers) {
        // The content type is set through WebKit's own setter and also stays among the headers
        // below.
        if (name == "Content-Type")
            webkit_uri_scheme_response_set_content_type(answer.get(), value.c_str());
        soup_message_headers_append(headers, name.c_str(), value.c_str());
    }
    // The response takes over the headers.
    webkit_uri_scheme_response_set_http_headers(answer.get(), headers);
    webkit_uri_scheme_request_finish_with_response(request, answer.get());
}

void handle_request(WebKitURISchemeRequest* request, gpointer data)
{
    // The lookup is asked anew for each request, since the scheme is registered before the cache
    // exists.
    const auto& lookup = *static_cast<ThumbCacheLookup*>(data);
    // The request is kept alive until its answer comes back to the main thread.
    auto held = std::make_shared<GObjectHolder<WebKitURISchemeRequest>>(
        GObjectHolder<WebKitURISchemeRequest>::retain(request));
    thumbs::ImageResponder responder([held](thumbs::ImageResponse response) mutable {
        // `held` moves on into the task, so the reference to the request is dropped with the task
        // on the main thread and not on the thread that produced the answer. The callable
        // therefore serves for one answer only.
        run_on_main([held = std::move(held), response = std::move(response)]() mutable {
            finish(held->get(), std::move(response));
        });
    });
    auto cache = lookup ? lookup() : nullptr;
    if (!cache)
        return; // the responder answers 404 as it goes
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    cache->handle_image_request(uri == nullptr ? "" : uri, std::move(responder));
}

void free_lookup(gpointer data)
{
    // The temporary owner deletes the lookup at the end of this statement.
    std::unique_ptr<ThumbCacheLookup>(static_cast<ThumbCacheLookup*>(data));
}

} // namespace

void register_image_scheme(WebKitWebContext* context, ThumbCacheLookup lookup)
{
    auto owned = std::make_unique<ThumbCacheLookup>(std::move(lookup));
    // Ownership of the lookup passes to WebKit here, which gives it back to free_lookup once the
    // registration is dropped.
    webkit_web_context_register_uri_scheme(
        context, IMAGE_SCHEME, handle_request, owned.release(), free_lookup);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, IMAGE_SCHEME);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, IMAGE_SCHEME);
}

} // namespace vexa::desktop
