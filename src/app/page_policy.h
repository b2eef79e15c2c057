// The content security policy under which the page runs, sent with every HTML document of
// the stored page (by the application's scheme handler and by vexa-dev serve). Each custom
// scheme is named in both forms in which a webview may present it: the scheme itself and
// the http origin of its name under "localhost".
#pragma once

#include <string_view>

namespace vexa::app {

inline constexpr std::string_view PAGE_CONTENT_SECURITY_POLICY
    = "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' asset: http://asset.localhost "
      "devodor: http://devodor.localhost https: http: data: blob:; font-src 'self' data:; media-src 'self' "
      "asset: http://asset.localhost blob:; object-src 'none'; frame-src 'none'; base-uri 'self'; "
      "form-action 'none'; script-src 'self'; connect-src 'self' ipc: http://ipc.localhost";

} // namespace vexa::app
