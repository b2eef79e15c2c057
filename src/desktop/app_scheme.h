// The application's own scheme ("vexa"), which serves the stored page to the webview.
// Registered once on the main thread before any page loads.
#pragma once

#include <webkit2/webkit2.h>

namespace vexa::desktop {

// Registers the scheme on the context and marks it secure and CORS-enabled, so that the
// page is a secure context and may load its own modules.
void register_app_scheme(WebKitWebContext* context);

} // namespace vexa::desktop
