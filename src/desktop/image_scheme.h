// The image scheme ("devodor"), through which the page loads every remote picture from the
// picture cache. Registered once on the main thread before any page loads; requests are
// handed to the cache at once and answered later, back on the main thread.
#pragma once

#include <functional>
#include <memory>

#include <webkit2/webkit2.h>

namespace vexa::thumbs {
class ThumbCache;
}

namespace vexa::desktop {

// The cache, or nullptr before setup made it (such requests answer 404). Main thread.
using ThumbCacheLookup = std::function<std::shared_ptr<thumbs::ThumbCache>()>;

// Registers the scheme on the context, secure and CORS-enabled like the page's own, so
// that the page (a secure context) may draw its pictures.
void register_image_scheme(WebKitWebContext* context, ThumbCacheLookup lookup);

} // namespace vexa::desktop
