#include "playlist/sync_services.h"

#include "commands/background_work.h"
#include "commands/event_sink.h"
#include "commands/state_registry.h"
#include "sync/sync_handle.h"

namespace vexa::playlist {

SyncServices sync_services_from(const commands::StateRegistry& states)
{
    SyncServices services;
    services.events = states.get<commands::EventSink>();
    services.background = states.get<commands::BackgroundWork>();
    if (auto handle = states.get<sync::SyncHandle>())
        services.playlist_imported
            = [handle] { sync::sync_engine_notify(*handle, sync::SyncCommand::PlaylistImported); };
    return services;
}

} // namespace vexa::playlist
