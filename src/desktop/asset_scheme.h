// The asset scheme ("asset"), through which the page loads local files of the media folder
// (download posters and stills): asset://localhost/<percent-encoded path>. Only files inside
// the folders of the core's AssetScope are answered; everything else is a 404. Registered
// once on the main thread before any page loads; requests are answered on the main thread.
#pragma once

#include <functional>
#include <memory>

#include <webkit2/webkit2.h>

namespace vexa::util {
class AssetScope;
}

namespace vexa::desktop {

// The scope, or nullptr before setup made it (such requests answer 404). Main thread.
using AssetScopeLookup = std::function<std::shared_ptr<util::AssetScope>()>;

void register_asset_scheme(WebKitWebContext* context, AssetScopeLookup lookup);

} // namespace vexa::desktop
