/*
 * Writes a favourite flag, then calls the sync hook that belongs to the same table.
 */
#include "library/synced_write.h"

#include "sync/sync_hooks.h"

namespace vexa::library {

Result<void, data::AppError> set_synced_favorite(
    data::Connection& writer, data::CatalogueTable table, std::int64_t id, bool favorite)
{
    // Comes before the hook: a failed write returns here, so no change is queued that the library
    // does not hold.
    VEXA_TRY(data::set_favorite(writer, table, id, favorite));
    switch (table) {
    case data::CatalogueTable::Channels:
        sync::hook_channel_favorite(writer, id, favorite);
        break;
    case data::CatalogueTable::Vod:
        sync::hook_vod_favorite(writer, id, favorite);
        break;
    case data::CatalogueTable::Series:
        sync::hook_series_favorite(writer, id, favorite);
        break;
    }
    return {};
}

} // namespace vexa::library
