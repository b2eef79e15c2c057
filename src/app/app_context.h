// The application context: what start-up hands to the desktop shell when it builds the
// application (configuration, stored page, permission table). Built once, read-only after;
// any thread may read it.
#pragma once

#include "app/page_assets.h"
#include "app/permissions.h"

#include <span>

namespace vexa::app {

struct AppContext {
    std::span<const PageAsset> page;
    const PermissionTable* permissions = nullptr;
};

// Assembles the context from the stored page and the permission table.
AppContext generate_context();

} // namespace vexa::app
