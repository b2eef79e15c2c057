/*
 * Gathers what a load needs from the shared state at the moment of the call; anything registered
 * later is not picked up by the returned services.
 */
#include "playlist/sync_services.h"

#include "account/panel_categories.h"
#include "commands/background_work.h"
#include "commands/event_sink.h"
#include "commands/state_registry.h"
#include "guide/guide_import.h"
#include "sync/sync_handle.h"

namespace vexa::playlist {

SyncServices sync_services_from(const commands::StateRegistry& states)
{
    SyncServices services;
    services.events = states.get<commands::EventSink>();
    services.background = states.get<commands::BackgroundWork>();
    // The callback is set only when a handle exists, since run_playlist_sync tests it for
    // emptiness before calling. It captures its own copy of the handle, because it is called after
    // this function has returned.
    if (auto handle = states.get<sync::SyncHandle>())
        services.playlist_imported
            = [handle](std::int64_t playlist_id) { handle->playlist_imported(playlist_id); };
    if (auto importer = states.get<guide::GuideImporter>())
        services.import_guide
            = [importer](std::int64_t playlist_id, std::stop_token stop) { importer->run(playlist_id, stop); };
    services.panel_categories = states.get<account::PanelCategories>();
    return services;
}

} // namespace vexa::playlist
