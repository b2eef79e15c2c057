/*
 * Brings a playlist's guide sources in line after its guide address changed. The account calls the
 * function made by guide_address_hook with a playlist id; it passes the work to
 * follow_changed_guide_address, which finds the provider's address and the playlist's own, updates
 * the sources from both and may then start an import.
 */
#include "app/account_hooks.h"

#include <fmt/format.h>

#include "account/device_record.h"
#include "data/playlist_store.h"
#include "data/writer.h"
#include "diagnostics/log.h"
#include "guide/epg_source_store.h"
#include "guide/guide_import.h"
#include "xtream/xtream_client.h"

namespace vexa::app {

void follow_changed_guide_address(
    data::Writer& writer, guide::GuideImporter* importer, std::int64_t playlist_id)
{
    // The lock covers this read only; the guide calls further down get the writer itself and run
    // outside it.
    auto read = writer.with_lock([&](data::Connection& db) { return data::get_playlist(db, playlist_id); });
    if (!read || !*read || (*read)->url == account::DEMO_PLAYLIST_URL)
        return;
    const data::Playlist& playlist = **read;

    std::optional<std::string> provider;
    if (playlist.kind == data::PlaylistKind::Xtream) {
        // If any of the three is missing, the provider stays empty and the update still goes
        // ahead.
        if (playlist.xtream_server && playlist.xtream_username && playlist.xtream_password)
            provider = xtream::xtream_guide_url(xtream::XtreamCreds {
                *playlist.xtream_server, *playlist.xtream_username, *playlist.xtream_password });
    } else {
        // An M3U playlist names its provider's guide only in its file: keep the one its last
        // load found.
        auto source = writer.with_lock([&](data::Connection& db) {
            // Playlist 7 has its provider's source under "auto_7".
            return guide::get_epg_source(db, fmt::format("auto_{}", playlist_id));
        });
        if (source && *source)
            provider = (*source)->url;
    }
    const std::optional<std::string> own = guide::custom_epg_url(writer, playlist, provider);
    diagnostics::log_info(guide::GUIDE_LOG_TARGET,
        "epg {}: the playlist's guide address changed; sources updated", playlist_id);
    const auto chosen = guide::sync_playlist_epg_sources(writer, playlist_id, playlist.name, provider, own);
    if (chosen && playlist.last_synced && importer != nullptr)
        importer->spawn(playlist_id);
}

account::GuideAddressChanged guide_address_hook(
    std::weak_ptr<data::Writer> writer, std::weak_ptr<guide::GuideImporter> importer)
{
    return [writer = std::move(writer), importer = std::move(importer)](std::int64_t playlist_id) {
        auto held = writer.lock();
        if (!held)
            return;
        // Both locked pointers last until the call returns. Without the writer nothing happens;
        // without the importer the sources are still updated, but no import starts.
        auto running = importer.lock();
        follow_changed_guide_address(*held, running.get(), playlist_id);
    };
}

} // namespace vexa::app
