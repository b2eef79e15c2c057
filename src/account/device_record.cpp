#include "account/device_record.h"

#include <algorithm>

#include <fmt/format.h>

#include "account/account_state.h"
#include "account/device_key.h"
#include "account/panel_client.h"
#include "account/panel_playlists.h"
#include "account/playlist_pin.h"
#include "account/sync_membership.h"
#include "commands/event_sink.h"
#include "data/connection.h"
#include "data/local_playlist_copy.h"
#include "data/playlist.h"
#include "data/playlist_store.h"
#include "data/prefs_store.h"
#include "data/settings_store.h"
#include "data/statement.h"
#include "data/transaction.h"
#include "diagnostics/log.h"
#include "util/address_host.h"
#include "util/json_read.h"
#include "util/white_space.h"

namespace vexa::account {
namespace {

using Json = nlohmann::json;
using Text = std::optional<std::string>;

constexpr std::string_view LOG_TARGET = "vizuzidevadovizud_eri::account";

std::function<void()>& reconcile_step_hook()
{
    static std::function<void()> hook;
    return hook;
}

void reconcile_step()
{
    if (auto& hook = reconcile_step_hook())
        hook();
}

// ---- Reading the record -------------------------------------------------------------------

// An optional member that must be an object when present and not null.
const Json* optional_object(const Json& object, std::string_view name)
{
    auto found = object.find(name);
    if (found == object.end() || found->is_null())
        return nullptr;
    return &*found;
}

// An address the panel sent, without the white space a form around it may have kept: it is
// checked and stored as a load will use it.
Text trimmed_address(Text address)
{
    if (address)
        address = std::string(util::trim_white_space(*address));
    return address;
}

Result<RemotePlaylistData, std::string> read_playlist_data(const Json& value)
{
    VEXA_TRY_VOID(util::expect_object(value, "RemotePlaylistData"));
    RemotePlaylistData out;
    out.m3u_url = trimmed_address(VEXA_TRY(util::read_field<Text>(value, "m3u_url")));
    out.epg_url = trimmed_address(VEXA_TRY(util::read_field<Text>(value, "epg_url")));
    out.xtream_server = trimmed_address(VEXA_TRY(util::read_field<Text>(value, "xtream_server")));
    out.xtream_username = VEXA_TRY(util::read_field<Text>(value, "xtream_username"));
    out.xtream_password = VEXA_TRY(util::read_field<Text>(value, "xtream_password"));
    return out;
}

Result<RemotePlaylist, std::string> read_remote_playlist(const Json& value)
{
    VEXA_TRY_VOID(util::expect_object(value, "RemotePlaylist"));
    RemotePlaylist out;
    out.id = VEXA_TRY(util::read_field<std::string>(value, "id"));
    out.name = VEXA_TRY(util::read_field<std::string>(value, "name"));
    out.type = VEXA_TRY(util::read_field<std::string>(value, "type"));
    out.has_pin = VEXA_TRY(util::read_field_or<bool>(value, "has_pin", false));
    out.live_only = VEXA_TRY(util::read_field_or<bool>(value, "live_only", false));
    if (const Json* data = optional_object(value, "data"))
        out.data = VEXA_TRY(read_playlist_data(*data));
    return out;
}

Result<SyncInfo, std::string> read_sync_info(const Json& value)
{
    VEXA_TRY_VOID(util::expect_object(value, "SyncInfo"));
    SyncInfo out;
    out.role = VEXA_TRY(util::read_field<Text>(value, "role"));
    out.in_group = VEXA_TRY(util::read_field_or<bool>(value, "in_group", false));
    out.group_id = VEXA_TRY(util::read_field<Text>(value, "group_id"));
    return out;
}

// ---- Applying it --------------------------------------------------------------------------

bool is_demo(const data::Playlist& playlist)
{
    return playlist.url == DEMO_PLAYLIST_URL;
}

// A canonical MAC is taken as the service sends it, except one that would change the address
// of every later request once it is a path segment, or make it unusable.
bool usable_as_path_segment(std::string_view mac)
{
    if (mac.empty() || mac.size() > 64)
        return false;
    return std::none_of(mac.begin(), mac.end(), [](char ch) {
        const auto c = static_cast<unsigned char>(ch);
        return c < 0x20 || c == 0x7F || ch == '/' || ch == '?' || ch == '#' || ch == '%';
    });
}

bool usable_key(std::string_view key)
{
    return key.size() >= 4 && key.size() <= 64 && std::all_of(key.begin(), key.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    });
}

void adopt_canonical_mac(AccountState& state, const DeviceIdentity& identity, const DeviceRecord& record)
{
    if (!record.canonical_mac || record.canonical_mac->empty() || *record.canonical_mac == identity.mac)
        return;
    const std::string& mac = *record.canonical_mac;
    if (!usable_as_path_segment(mac)) {
        diagnostics::log_warn(
            LOG_TARGET, "account: the service's canonical mac is not usable; keeping {}", identity.mac);
        return;
    }
    diagnostics::log_info(LOG_TARGET, "account: adopting canonical mac {}", mac);
    state.writer->with_lock(
        [&](data::Connection& db) { (void)data::store_setting(db, "device_mac", json_quote_string(mac)); });
    state.identity.with_lock([&](DeviceIdentity& current) { current.mac = mac; });
}

void adopt_canonical_key(AccountState& state, const DeviceIdentity& identity, const DeviceRecord& record)
{
    if (!record.canonical_key)
        return;
    const std::string key(util::trim_white_space(*record.canonical_key));
    if (!usable_key(key) || key == identity.key)
        return;
    diagnostics::log_info(LOG_TARGET, "account: adopting the device's key");
    auto stored = state.writer->with_lock([&](data::Connection& db) { return store_device_key(db, key); });
    if (!stored)
        return;
    state.identity.with_lock([&](DeviceIdentity& current) { current.key = key; });
}

void follow_sync_membership(AccountState& state, const DeviceRecord& record)
{
    if (!record.sync || !record.sync->in_group) {
        (void)leave_sync_group(*state.writer, LeaveWhen::InGroup);
        return;
    }
    // Changed under one lock: a pull storing its cursor meanwhile is kept, not written back.
    (void)update_sync_membership(*state.writer, [&](SyncMembership& membership) {
        if (membership.in_group && membership.group_id == record.sync->group_id)
            membership.role = record.sync->role;
        else
            membership = SyncMembership { true, record.sync->role, record.sync->group_id, 0, false };
        return true;
    });
}

bool is_m3u_type(const RemotePlaylist& remote)
{
    std::string type = remote.type;
    std::transform(type.begin(), type.end(), type.begin(),
        [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    return type == "m3u";
}

// The library's record of a panel playlist.
data::NewPlaylist playlist_from_panel(const RemotePlaylist& remote)
{
    data::NewPlaylist out;
    out.name = remote.name;
    out.has_pin = remote.has_pin;
    out.live_only = remote.live_only;
    out.remote_id = remote.id;
    const RemotePlaylistData data = remote.data.value_or(RemotePlaylistData {});
    if (is_m3u_type(remote)) {
        // Panels list an Xtream account's playlist address as an M3U playlist; the account
        // itself loads faster and with more detail.
        if (auto access = data.m3u_url ? parse_xtream_url(*data.m3u_url) : std::nullopt) {
            out.kind = data::PlaylistKind::Xtream;
            out.xtream_server = data::ensure_http_scheme(access->server);
            out.xtream_username = std::move(access->username);
            out.xtream_password = std::move(access->password);
        } else {
            out.kind = data::PlaylistKind::M3U;
            out.url = data.m3u_url;
        }
    } else {
        out.kind = data::PlaylistKind::Xtream;
        if (data.xtream_server)
            out.xtream_server = data::ensure_http_scheme(*data.xtream_server);
        out.xtream_username = data.xtream_username;
        out.xtream_password = data.xtream_password;
    }
    if (data.epg_url && !data.epg_url->empty())
        out.epg_url = data.epg_url;
    return out;
}

data::NewPlaylist editable_part(const data::Playlist& row)
{
    return { row.name, row.kind, row.url, row.xtream_server, row.xtream_username, row.xtream_password,
        row.epg_url, row.has_pin, row.remote_id, row.live_only };
}

std::optional<std::string> guide_address(const std::optional<std::string>& address)
{
    if (!address)
        return std::nullopt;
    const auto trimmed = util::trim_white_space(*address);
    if (trimmed.empty())
        return std::nullopt;
    return std::string(trimmed);
}

// Anyone who knows the device's id can fill in its panel, so a panel playlist may name a path
// or a file:// address of this device, which a load would read as a playlist or guide. Only
// web addresses come from the panel. A server without a scheme is taken as http, as typed.
bool panel_addresses_are_web(const RemotePlaylist& remote, const data::NewPlaylist& wanted)
{
    const auto web_or_empty = [](const std::optional<std::string>& address) {
        if (!address)
            return true;
        const auto trimmed = util::trim_white_space(*address);
        return trimmed.empty() || util::is_web_address(trimmed);
    };
    if (!web_or_empty(wanted.url) || !web_or_empty(wanted.epg_url))
        return false;
    // The server as the panel sent it (or as read from its playlist address), before a
    // missing scheme is filled in.
    std::optional<std::string> server;
    if (remote.data && wanted.kind == data::PlaylistKind::Xtream) {
        if (!is_m3u_type(remote))
            server = remote.data->xtream_server;
        else if (auto access = parse_xtream_url(remote.data->m3u_url.value_or("")))
            server = std::move(access->server);
    }
    if (!server)
        return true;
    const auto trimmed = util::trim_white_space(*server);
    if (trimmed.empty())
        return true; // no server, as when none is given
    if (trimmed.find("://") == std::string_view::npos)
        return util::is_web_address(data::ensure_http_scheme(trimmed));
    return util::is_web_address(trimmed);
}

// The unmatched local playlist that stands for a panel playlist: the one with its panel id,
// else one with the same access. A panel playlist whose addresses are not all web addresses
// matches by its panel id only.
std::vector<data::Playlist>::iterator find_match(std::vector<data::Playlist>& candidates,
    const RemotePlaylist& remote, const data::NewPlaylist& wanted, bool by_access)
{
    auto found = std::find_if(candidates.begin(), candidates.end(),
        [&](const data::Playlist& local) { return local.remote_id == remote.id; });
    if (found != candidates.end() || !by_access)
        return found;
    if (wanted.kind == data::PlaylistKind::Xtream) {
        // Only an Xtream playlist can hold the same account: an M3U playlist has no Xtream
        // fields, and an access record without them would otherwise take it over.
        return std::find_if(candidates.begin(), candidates.end(), [&](const data::Playlist& local) {
            return local.kind == data::PlaylistKind::Xtream && local.xtream_server == wanted.xtream_server
                && local.xtream_username == wanted.xtream_username
                && local.xtream_password == wanted.xtream_password;
        });
    }
    if (!wanted.url)
        return candidates.end();
    return std::find_if(candidates.begin(), candidates.end(),
        [&](const data::Playlist& local) { return local.url == wanted.url; });
}

// The PIN flag a matched row takes. A PIN set on this device before its playlist was uploaded
// (which sends no PIN) is unknown to the panel: the row stays locked by its local copy until
// the panel holds a PIN of its own for it.
Result<bool, data::AppError> reconciled_pin_flag(
    data::Connection& db, const data::Playlist& local, const RemotePlaylist& remote)
{
    const auto kept_here = VEXA_TRY(data::playlist_pref_get(db, local.id, LOCAL_PIN_PREF_KEY));
    if (!kept_here)
        return remote.has_pin;
    if (remote.has_pin || !local.has_pin) {
        VEXA_TRY_VOID(data::playlist_pref_delete(db, local.id, LOCAL_PIN_PREF_KEY));
        return remote.has_pin;
    }
    return true;
}

struct Reconciled {
    std::vector<std::int64_t> guide_changed;
    std::vector<std::optional<std::string>> removed_addresses;
};

// The playlists as the panel lists them, in one transaction.
Result<Reconciled, data::AppError> reconcile_playlists_in(
    data::Connection& db, const std::vector<RemotePlaylist>& panel)
{
    auto transaction = VEXA_TRY(data::Transaction::begin(db));
    std::vector<data::Playlist> candidates = VEXA_TRY(data::list_playlists(transaction));
    std::erase_if(candidates, is_demo);
    Reconciled out;
    for (const auto& remote : panel) {
        data::NewPlaylist wanted = playlist_from_panel(remote);
        const bool web = panel_addresses_are_web(remote, wanted);
        auto match = find_match(candidates, remote, wanted, web);
        if (match == candidates.end()) {
            if (!web) {
                diagnostics::log_warn(LOG_TARGET,
                    "account: skipping panel playlist {}: its addresses are not all web addresses",
                    remote.name);
                continue;
            }
            (void)VEXA_TRY(data::insert_playlist(transaction, wanted));
        } else {
            const data::Playlist local = std::move(*match);
            candidates.erase(match);
            if (!web) {
                // Its addresses stay as this device has them (a playlist of a file on this
                // device comes back listed with its local copy's path); the rest follows.
                data::NewPlaylist kept = editable_part(local);
                kept.name = wanted.name;
                kept.live_only = wanted.live_only;
                kept.remote_id = wanted.remote_id;
                wanted = std::move(kept);
            } else if (guide_address(local.epg_url) != guide_address(wanted.epg_url)) {
                out.guide_changed.push_back(local.id);
            }
            wanted.has_pin = VEXA_TRY(reconciled_pin_flag(transaction, local, remote));
            VEXA_TRY_VOID(data::update_playlist(transaction, local.id, wanted));
        }
        reconcile_step();
    }
    for (const auto& gone : candidates) {
        if (!gone.remote_id)
            continue; // a playlist of this device alone
        diagnostics::log_info(
            LOG_TARGET, "account: removing playlist {} (no longer on the panel)", gone.name);
        VEXA_TRY_VOID(data::delete_playlist(transaction, gone.id));
        out.removed_addresses.push_back(gone.url);
        reconcile_step();
    }
    VEXA_TRY_VOID(transaction.commit());
    return out;
}

// Answers the ids whose guide address changed. The local copies of removed playlists go once
// the removal is committed, as a deletion on the Playlists screen removes them: they often
// hold the provider's credentials.
Result<std::vector<std::int64_t>, data::AppError> reconcile_playlists(
    data::Writer& writer, const std::vector<RemotePlaylist>& panel)
{
    auto held = writer.lock();
    auto reconciled = VEXA_TRY(reconcile_playlists_in(held, panel));
    for (const auto& address : reconciled.removed_addresses)
        data::remove_local_playlist_copy(held, address);
    return std::move(reconciled.guide_changed);
}

std::string debug_text(const std::optional<std::string>& text)
{
    if (!text)
        return "None";
    return fmt::format("Some({})", Json(*text).dump(-1, ' ', false, Json::error_handler_t::replace));
}

void upload_local_playlists(AccountState& state, const DeviceIdentity& identity, const std::stop_token& stop)
{
    auto playlists = state.writer->with_lock([](data::Connection& db) { return data::list_playlists(db); });
    if (!playlists)
        return;
    for (const auto& playlist : *playlists) {
        if (stop.stop_requested())
            return;
        if (playlist.remote_id || is_demo(playlist))
            continue;
        auto answer = panel_add_playlist(
            state, identity, playlist_panel_body(editable_part(playlist), std::nullopt), stop);
        if (!answer) {
            diagnostics::log_warn(LOG_TARGET, "account: uploading playlist {} failed: {}", playlist.name,
                fmt_panel_error(answer.error()));
            continue;
        }
        if (!answer->playlist) {
            diagnostics::log_warn(LOG_TARGET, "account: panel did not take playlist {}: {}", playlist.name,
                debug_text(answer->error));
            continue;
        }
        diagnostics::log_info(LOG_TARGET, "account: uploaded local playlist {} to the panel", playlist.name);
        state.writer->with_lock([&](data::Connection& db) {
            auto statement = data::Statement::prepare(db, "UPDATE playlists SET remote_id=?2 WHERE id=?1");
            if (!statement || !statement->bind_all(playlist.id, answer->playlist->id)
                || !statement->execute())
                return;
            // The upload carried no PIN: this device's copy keeps deciding (see
            // reconciled_pin_flag).
            if (playlist.has_pin)
                (void)data::playlist_pref_set(db, playlist.id, LOCAL_PIN_PREF_KEY, "true");
        });
    }
}

} // namespace

Result<DeviceRecord, std::string> read_device_record(const Json& value)
{
    VEXA_TRY_VOID(util::expect_object(value, "DeviceRecord"));
    DeviceRecord out;
    if (auto playlists = value.find("playlists"); playlists != value.end() && !playlists->is_null()) {
        if (!playlists->is_array())
            return std::unexpected(util::invalid_type(*playlists, "an array"));
        std::vector<RemotePlaylist> list;
        for (const auto& element : *playlists)
            list.push_back(VEXA_TRY(read_remote_playlist(element)));
        out.playlists = std::move(list);
    }
    if (const Json* sync = optional_object(value, "sync"))
        out.sync = VEXA_TRY(read_sync_info(*sync));
    out.canonical_mac = VEXA_TRY(util::read_field<Text>(value, "canonical_mac"));
    out.canonical_key = VEXA_TRY(util::read_field<Text>(value, "canonical_key"));
    return out;
}

void apply_device_record(
    AccountState& state, const DeviceIdentity& identity, const DeviceRecord& record, std::stop_token stop)
{
    adopt_canonical_mac(state, identity, record);
    adopt_canonical_key(state, identity, record);
    follow_sync_membership(state, record);

    if (record.playlists) {
        auto changed = reconcile_playlists(*state.writer, *record.playlists);
        if (!changed) {
            diagnostics::log_error(
                LOG_TARGET, "account: playlist reconcile failed: {}", data::app_error_text(changed.error()));
        } else if (state.guide_address_changed) {
            for (const std::int64_t id : *changed)
                state.guide_address_changed(id);
        }
    }

    // The identity of the fetch: a MAC or key adopted above is used from the next refresh on.
    upload_local_playlists(state, identity, stop);
}

Result<void, PanelError> refresh_device_record(AccountState& state, std::stop_token stop)
{
    std::lock_guard serial(state.refresh_mutex);
    const DeviceIdentity identity = device_identity(state);
    PanelRequest request = panel_request("GET", "/api/device/" + panel_path_segment(identity.mac));
    with_query_pair(request, "key", identity.key);
    request.stop = stop;
    auto answer = panel_send(state, request);
    if (!answer)
        return std::unexpected(std::move(answer.error()));
    auto record = read_device_record(*answer);
    if (!record)
        return std::unexpected(PanelError::unexpected());
    apply_device_record(state, identity, *record, std::move(stop));
    // The page shows the library's playlists, which the record may have changed, whoever asked.
    if (state.events)
        state.events->emit(DEVICE_RECORD_APPLIED_EVENT, nullptr);
    return {};
}

void refresh_device_record_at_start(AccountState& state, std::stop_token stop)
{
    if (panel_base_url(state).empty()) {
        diagnostics::log_info(
            LOG_TARGET, "account: no device service is set up; the device record is not fetched");
        return;
    }
    if (auto refreshed = refresh_device_record(state, std::move(stop)); !refreshed)
        diagnostics::log_info(LOG_TARGET, "account: the device record was not refreshed: {}",
            fmt_panel_error(refreshed.error()));
}

void set_reconcile_step_hook_for_testing(std::function<void()> hook)
{
    reconcile_step_hook() = std::move(hook);
}

} // namespace vexa::account
