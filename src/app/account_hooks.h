// What the device account needs of the areas above it, installed into its state at start-up:
// after the device record changed a playlist's guide address, the playlist's guide sources
// follow its addresses and its guide is imported again. Any thread.
#pragma once

#include <cstdint>
#include <memory>

#include "account/account_state.h"

namespace vexa::data {
class Writer;
}

namespace vexa::guide {
class GuideImporter;
}

namespace vexa::app {

// Reads the playlist under the writer's lock (a missing, unreadable or demo playlist is left
// alone), brings its "auto_" and "custom_" sources in line with its provider and own guide
// addresses, and starts its guide import when the playlist was loaded before. Never fails.
void follow_changed_guide_address(
    data::Writer& writer, guide::GuideImporter* importer, std::int64_t playlist_id);

// The hook for AccountState::guide_address_changed; it holds the writer and the importer only
// weakly, so it never keeps them alive.
account::GuideAddressChanged guide_address_hook(
    std::weak_ptr<data::Writer> writer, std::weak_ptr<guide::GuideImporter> importer);

} // namespace vexa::app
