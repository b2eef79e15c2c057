// The body of a custom-scheme answer: a memory stream that owns its bytes, for the
// handlers of the page's and the image scheme. Main thread, like WebKit.
#pragma once

#include <string>

#include <gio/gio.h>

#include "desktop/gobject_holder.h"

namespace vexa::desktop {

// A stream over `body`, which it takes over (no copy).
GObjectHolder<GInputStream> scheme_body_stream(std::string body);

} // namespace vexa::desktop
