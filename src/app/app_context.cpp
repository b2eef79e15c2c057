/*
 * Pairs the stored page's assets with a non-owning pointer to the application-wide permission
 * table.
 */
#include "app/app_context.h"

namespace vexa::app {

AppContext generate_context()
{
    return { page_assets(), &PermissionTable::application() };
}

} // namespace vexa::app
