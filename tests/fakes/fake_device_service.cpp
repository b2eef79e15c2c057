/*
 * Plays the device panel's HTTP service from memory: devices, playlists, categories, update offers
 * and sync groups. The server hands requests to dispatch, which picks a route, a test's override
 * before a built-in one, and runs its handler. Handlers take m_mutex, check the device's key and
 * then read or change the shared maps. Tests fill the same maps through the public setters or
 * through /_fake/ requests, which control passes on to them. Private helpers that touch the maps
 * do not lock, so their callers must already hold m_mutex.
 */
#include "fakes/fake_device_service.h"

#include <algorithm>
#include <chrono>

#include "util/percent_decode.h"

namespace vexa::test {
namespace {

using Json = nlohmann::json;

FakeReply json_reply(const Json& value, int status = 200)
{
    return FakeReply::json(value.dump(), status);
}

FakeReply refusal(int status, std::string_view code, std::string_view message)
{
    return json_reply(Json { { "error", code }, { "message", message } }, status);
}

// The path of the raw target, split at "/" before decoding, so an encoded "/" stays inside
// its segment.
std::vector<std::string> path_segments(const std::string& target)
{
    const std::string path = target.substr(0, target.find('?'));
    std::vector<std::string> segments;
    std::size_t start = 1;
    // With <= a trailing slash yields an empty last segment, so "/api/update/" does not match
    // "/api/update". The target "/api/device/a%2Fb?key=k" gives api, device and a/b.
    while (start <= path.size()) {
        const auto slash = path.find('/', start);
        const auto end = slash == std::string::npos ? path.size() : slash;
        segments.push_back(util::percent_decode(std::string_view(path).substr(start, end - start)));
        start = end + 1;
    }
    return segments;
}

// Both sides must have the same number of segments. A "{}" accepts any one segment, even an empty
// one, and captures come out in pattern order: "/api/device/{}/playlist/{}" against api, device,
// AA, playlist, pl-1 gives AA and pl-1.
std::optional<FakeDeviceService::Captures> match(
    const std::string& pattern, const std::vector<std::string>& segments)
{
    std::vector<std::string> wanted;
    std::size_t start = 1;
    while (start <= pattern.size()) {
        const auto slash = pattern.find('/', start);
        const auto end = slash == std::string::npos ? pattern.size() : slash;
        wanted.push_back(pattern.substr(start, end - start));
        start = end + 1;
    }
    if (wanted.size() != segments.size())
        return std::nullopt;
    FakeDeviceService::Captures captures;
    for (std::size_t i = 0; i < wanted.size(); ++i) {
        if (wanted[i] == "{}")
            captures.push_back(segments[i]);
        else if (wanted[i] != segments[i])
            return std::nullopt;
    }
    return captures;
}

std::optional<Json> json_body(const FakeRequest& request)
{
    // The last argument turns exceptions off, so broken text comes back as a discarded value.
    // Arrays and scalars are turned away as well, which lets handlers look up members without
    // checking the type again.
    Json body = Json::parse(request.body, nullptr, false);
    if (body.is_discarded() || !body.is_object())
        return std::nullopt;
    return body;
}

// A member of another type counts as missing, so a number sent as a name is treated like no name.
std::optional<std::string> text_member(const Json& object, const char* name)
{
    auto found = object.find(name);
    if (found == object.end() || !found->is_string())
        return std::nullopt;
    return found->get<std::string>();
}

// The panel keeps what the body names for the playlist's type, as the web panel does.
void apply_body(PanelPlaylist& playlist, const Json& body)
{
    // Name and type keep their old values when the body leaves them out.
    playlist.name = text_member(body, "name").value_or(playlist.name);
    std::string type = text_member(body, "type").value_or(playlist.type);
    // "m3u" is stored as "M3U". The unsigned char matters because toupper is undefined for
    // negative values.
    std::transform(type.begin(), type.end(), type.begin(), [](unsigned char c) { return std::toupper(c); });
    playlist.type = type;
    // Unlike the name, these five are overwritten even when absent, so a change that leaves out
    // epg_url clears the stored one.
    playlist.m3u_url = text_member(body, "m3u_url");
    playlist.xtream_server = text_member(body, "xtream_server");
    playlist.xtream_username = text_member(body, "xtream_username");
    playlist.xtream_password = text_member(body, "xtream_password");
    playlist.epg_url = text_member(body, "epg_url");
    if (auto live = body.find("live_only"); live != body.end() && live->is_boolean())
        playlist.live_only = live->get<bool>();
    // An empty string removes the PIN, while a body without a pin leaves it alone.
    if (auto pin = text_member(body, "pin"))
        playlist.pin = *pin;
}

Json added_json(const PanelPlaylist& playlist)
{
    return { { "id", playlist.id }, { "name", playlist.name }, { "type", playlist.type } };
}

// Accepts 4 to 64 letters and digits: "ab12" passes, "abc" is too short and "ab-12" has a
// character outside the set.
bool usable_key(const std::string& key)
{
    return key.size() >= 4 && key.size() <= 64
        && std::all_of(key.begin(), key.end(), [](unsigned char c) { return std::isalnum(c) != 0; });
}

} // namespace

Json panel_playlist_json(const PanelPlaylist& playlist)
{
    Json data = Json::object();
    // Points at the optionals so that one loop can leave unset members out of data entirely,
    // rather than writing them as null.
    const std::pair<const char*, const std::optional<std::string>*> members[] = {
        { "m3u_url", &playlist.m3u_url },
        { "epg_url", &playlist.epg_url },
        { "xtream_server", &playlist.xtream_server },
        { "xtream_username", &playlist.xtream_username },
        { "xtream_password", &playlist.xtream_password },
    };
    for (const auto& [name, value] : members) {
        if (*value)
            data[name] = **value;
    }
    // The PIN itself is not sent, just whether there is one; a client checks a PIN through the
    // verify action of playlist_pin.
    return { { "id", playlist.id }, { "name", playlist.name }, { "type", playlist.type },
        { "has_pin", !playlist.pin.empty() }, { "live_only", playlist.live_only }, { "data", data } };
}

FakeDeviceService::FakeDeviceService()
{
    // Turns a member function into an endpoint that holds this pointer. A copied or moved service
    // would carry endpoints still aimed at the first object.
    const auto bind = [this](FakeReply (FakeDeviceService::*member)(const FakeRequest&, const Captures&)) {
        return [this, member](const FakeRequest& request, const Captures& captures) {
            return (this->*member)(request, captures);
        };
    };
    add_endpoint(m_endpoints, "GET", "/api/device/{}", bind(&FakeDeviceService::device_record));
    add_endpoint(m_endpoints, "POST", "/api/device/{}/playlist", bind(&FakeDeviceService::playlist_added));
    // The HTTP method keeps this apart from the "/playlist/{}" routes below: a PUT to
    // ".../playlist/pin" would reach playlist_changed with the id "pin".
    add_endpoint(m_endpoints, "POST", "/api/device/{}/playlist/pin", bind(&FakeDeviceService::playlist_pin));
    add_endpoint(
        m_endpoints, "PUT", "/api/device/{}/playlist/{}", bind(&FakeDeviceService::playlist_changed));
    add_endpoint(
        m_endpoints, "DELETE", "/api/device/{}/playlist/{}", bind(&FakeDeviceService::playlist_removed));
    add_endpoint(m_endpoints, "PUT", "/api/device/{}/key", bind(&FakeDeviceService::key_changed));
    add_endpoint(
        m_endpoints, "GET", "/api/playlist/{}/categories", bind(&FakeDeviceService::categories_read));
    add_endpoint(
        m_endpoints, "POST", "/api/playlist/{}/categories", bind(&FakeDeviceService::categories_stored));
    add_endpoint(m_endpoints, "GET", "/api/update", bind(&FakeDeviceService::update_offer));
    // The /_fake/ routes share one handler, which tells them apart by path. A new one needs its
    // own branch in control, or it falls through to the last case and adds a playlist.
    add_endpoint(m_endpoints, "PUT", "/_fake/update/{}", bind(&FakeDeviceService::control));
    add_endpoint(m_endpoints, "PUT", "/_fake/categories/{}", bind(&FakeDeviceService::control));
    add_endpoint(m_endpoints, "POST", "/_fake/device/{}/playlist", bind(&FakeDeviceService::control));
    add_endpoint(m_endpoints, "PUT", "/_fake/device/{}/sync", bind(&FakeDeviceService::control));
    add_endpoint(m_endpoints, "PUT", "/_fake/device/{}/hold", bind(&FakeDeviceService::control));
    add_endpoint(m_endpoints, "PUT", "/_fake/sync/code/{}", bind(&FakeDeviceService::control));
    add_endpoint(m_endpoints, "POST", "/api/sync/code", bind(&FakeDeviceService::sync_code));
    add_endpoint(m_endpoints, "POST", "/api/sync/join", bind(&FakeDeviceService::sync_join));
    add_endpoint(m_endpoints, "GET", "/api/sync/status", bind(&FakeDeviceService::sync_status));
    add_endpoint(m_endpoints, "DELETE", "/api/sync/member", bind(&FakeDeviceService::sync_member_removed));
    add_endpoint(m_endpoints, "POST", "/api/sync/push", bind(&FakeDeviceService::sync_push));
    add_endpoint(m_endpoints, "GET", "/api/sync/changes", bind(&FakeDeviceService::sync_changes_read));
    m_http.fallback([this](const FakeRequest& request) { return dispatch(request); });
}

Json FakeDeviceService::settings() const
{
    return { { "device_service_origin", origin() } };
}

void FakeDeviceService::add_endpoint(
    std::vector<Route>& table, std::string method, std::string pattern, Endpoint endpoint)
{
    // dispatch takes the first match in a table, so an older route with the same method and
    // pattern must go, or it would hide the new one. Patterns are compared as plain text here.
    std::erase_if(
        table, [&](const Route& route) { return route.method == method && route.pattern == pattern; });
    table.push_back({ std::move(method), std::move(pattern), std::move(endpoint) });
}

FakeReply FakeDeviceService::dispatch(const FakeRequest& request)
{
    const auto segments = path_segments(request.target);
    // The endpoint is copied out and called after the lock is released, because handlers lock
    // m_mutex themselves. It also lets a test replace or clear overrides while a request is still
    // running.
    Endpoint endpoint;
    Captures captures;
    {
        std::lock_guard lock(m_mutex);
        // Overrides win whatever their shape: one for POST "/api/device/{}/playlist/{}" also takes
        // over the built-in pin route, although that route is more specific.
        for (const auto* table : { &m_overrides, &m_endpoints }) {
            for (const auto& route : *table) {
                if (route.method != request.method)
                    continue;
                if (auto found = match(route.pattern, segments)) {
                    endpoint = route.endpoint;
                    captures = std::move(*found);
                    break;
                }
            }
            // The break above leaves just the inner loop; without this check a built-in route
            // could replace the override that was found.
            if (endpoint)
                break;
        }
    }
    if (!endpoint)
        return refusal(404, "NOT_FOUND", "Not found");
    return endpoint(request, captures);
}

void FakeDeviceService::set_auto_register(bool on)
{
    std::lock_guard lock(m_mutex);
    m_auto_register = on;
}

void FakeDeviceService::add_device(const std::string& mac, const std::string& key)
{
    std::lock_guard lock(m_mutex);
    // For a known mac this changes the key and keeps its playlists and other state.
    m_devices[mac].key = key;
}

std::optional<std::string> FakeDeviceService::device_key(const std::string& mac) const
{
    std::lock_guard lock(m_mutex);
    auto found = m_devices.find(mac);
    if (found == m_devices.end())
        return std::nullopt;
    return found->second.key;
}

void FakeDeviceService::set_canonical(const std::string& mac, std::optional<std::string> canonical_mac,
    std::optional<std::string> canonical_key)
{
    std::lock_guard lock(m_mutex);
    // Indexing creates the device when the mac is new, as in the other setters. It then counts as
    // known, so authorised no longer registers it with the first key it sends.
    m_devices[mac].canonical_mac = std::move(canonical_mac);
    m_devices[mac].canonical_key = std::move(canonical_key);
}

void FakeDeviceService::set_sync(const std::string& mac, Json sync)
{
    std::lock_guard lock(m_mutex);
    // A null value hands the answer back to the sync groups: device_record then derives the role
    // from membership.
    m_devices[mac].sync = std::move(sync);
}

void FakeDeviceService::set_lists_playlists(const std::string& mac, bool listed)
{
    std::lock_guard lock(m_mutex);
    m_devices[mac].lists_playlists = listed;
}

void FakeDeviceService::hold_device_record(const std::string& mac, bool held)
{
    std::lock_guard lock(m_mutex);
    if (held)
        m_held.insert(mac);
    else
        m_held.erase(mac);
    // Requests for different macs wait on the same condition, so all are woken and each checks its
    // own mac again.
    m_hold_changed.notify_all();
}

std::string FakeDeviceService::next_playlist_id()
{
    // The counter has no guard of its own, so the caller must hold m_mutex. Removing a playlist
    // does not free its id for reuse.
    return "pl-" + std::to_string(m_next_id++);
}

std::string FakeDeviceService::add_playlist(const std::string& mac, PanelPlaylist playlist)
{
    std::lock_guard lock(m_mutex);
    // An id chosen by the test is kept without a check for duplicates.
    if (playlist.id.empty())
        playlist.id = next_playlist_id();
    m_devices[mac].playlists.push_back(playlist);
    return playlist.id;
}

void FakeDeviceService::remove_playlist(const std::string& mac, const std::string& id)
{
    std::lock_guard lock(m_mutex);
    std::erase_if(m_devices[mac].playlists, [&](const PanelPlaylist& p) { return p.id == id; });
}

void FakeDeviceService::replace_playlist(const std::string& mac, const PanelPlaylist& playlist)
{
    std::lock_guard lock(m_mutex);
    // Matches by id and replaces the whole record, PIN included. An unknown id changes nothing.
    for (auto& stored : m_devices[mac].playlists) {
        if (stored.id == playlist.id)
            stored = playlist;
    }
}

std::vector<PanelPlaylist> FakeDeviceService::playlists(const std::string& mac) const
{
    std::lock_guard lock(m_mutex);
    auto found = m_devices.find(mac);
    return found == m_devices.end() ? std::vector<PanelPlaylist>() : found->second.playlists;
}

void FakeDeviceService::set_categories(const std::string& playlist_id, Json payload)
{
    std::lock_guard lock(m_mutex);
    m_categories[playlist_id] = std::move(payload);
}

Json FakeDeviceService::categories(const std::string& playlist_id) const
{
    std::lock_guard lock(m_mutex);
    auto found = m_categories.find(playlist_id);
    // Null means that nothing was stored for the playlist, which a test can tell from a stored
    // empty payload. The HTTP side answers an empty list in both cases.
    return found == m_categories.end() ? Json(nullptr) : found->second;
}

void FakeDeviceService::set_update_offer(const std::string& platform, Json answer)
{
    std::lock_guard lock(m_mutex);
    m_update_offers[platform] = std::move(answer);
}

void FakeDeviceService::answer(const std::string& method, const std::string& pattern, Endpoint endpoint)
{
    std::lock_guard lock(m_mutex);
    // The endpoint later runs without m_mutex held, so it may call this object's own methods.
    add_endpoint(m_overrides, method, pattern, std::move(endpoint));
}

void FakeDeviceService::answer(const std::string& method, const std::string& pattern, FakeReply reply)
{
    // Takes no lock here because the other overload does.
    answer(method, pattern, [reply](const FakeRequest&, const Captures&) { return reply; });
}

void FakeDeviceService::clear_answers()
{
    std::lock_guard lock(m_mutex);
    m_overrides.clear();
}

std::vector<FakeRequest> FakeDeviceService::requests_for(
    const std::string& method, const std::string& pattern) const
{
    std::vector<FakeRequest> found;
    for (auto& request : m_http.requests()) {
        // Applies the same matching as dispatch, so the query string plays no part and it does not
        // matter whether an override or a built-in route answered.
        if (request.method == method && match(pattern, path_segments(request.target)))
            found.push_back(std::move(request));
    }
    return found;
}

// Fills refused exactly when it returns null. The pointer leads into m_devices, so it may be used
// just while the caller holds m_mutex. The order of the checks decides the status: a missing key
// is 400 even for an unknown device, then come 404 and 401.
FakeDeviceService::Device* FakeDeviceService::authorised(
    const std::string& mac, const std::optional<std::string>& key, FakeReply& refused)
{
    if (!key || key->empty()) {
        refused = refusal(400, "MISSING_KEY", "A device key is required");
        return nullptr;
    }
    auto found = m_devices.find(mac);
    if (found == m_devices.end()) {
        if (!m_auto_register) {
            refused = refusal(404, "DEVICE_NOT_FOUND", "Device not found");
            return nullptr;
        }
        // The first key seen becomes the device's key: after a request with k1, one with k2 for
        // the same mac gets 401.
        found = m_devices.emplace(mac, Device { .key = *key }).first;
    }
    if (found->second.key != *key) {
        refused = refusal(401, "INVALID_KEY", "The device key does not match");
        return nullptr;
    }
    return &found->second;
}

FakeDeviceService::Device* FakeDeviceService::device_of_playlist(
    const std::string& id, const FakeRequest& request, FakeReply& refused)
{
    // The path of these routes names just the playlist, so the mac comes from the query. An absent
    // mac becomes an empty string and goes through the usual checks.
    Device* device = authorised(request.param("mac").value_or(""), request.param("key"), refused);
    if (device == nullptr)
        return nullptr;
    // Looks at the device's own list, not at the group's: a child asking for its parent's playlist
    // gets 404.
    const bool owns = std::any_of(device->playlists.begin(), device->playlists.end(),
        [&](const PanelPlaylist& playlist) { return playlist.id == id; });
    if (!owns) {
        refused = refusal(404, "PLAYLIST_NOT_FOUND", "Playlist not found");
        return nullptr;
    }
    return device;
}

FakeReply FakeDeviceService::device_record(const FakeRequest& request, const Captures& captures)
{
    std::unique_lock lock(m_mutex);
    // Waiting releases m_mutex, so other requests go on and hold_device_record can end the hold.
    // After two minutes the record is answered anyway. The key is checked after the wait, since
    // the device may have changed meanwhile.
    m_hold_changed.wait_for(lock, std::chrono::minutes(2), [&] { return !m_held.contains(captures[0]); });
    FakeReply refused;
    Device* device = authorised(captures[0], request.param("key"), refused);
    if (device == nullptr)
        return refused;
    Json record = Json::object();
    // A child of a sync group sees the group's playlists: its parent's.
    const std::vector<PanelPlaylist>* listed = &device->playlists;
    // A value from set_sync takes precedence over the role worked out from the groups below. The
    // listed playlists still follow the real membership.
    Json sync = device->sync;
    if (auto group_of = m_group_of.find(captures[0]); group_of != m_group_of.end()) {
        const SyncGroup& group = m_groups.at(group_of->second);
        const bool parent = group.parent == captures[0];
        if (!parent)
            listed = &m_devices[group.parent].playlists;
        if (sync.is_null())
            sync = Json { { "role", parent ? "PARENT" : "CHILD" }, { "in_group", true },
                { "group_id", group_of->second } };
    }
    // When switched off, the member is left out altogether, which a client can tell from an empty
    // list.
    if (device->lists_playlists) {
        record["playlists"] = Json::array();
        for (const auto& playlist : *listed)
            record["playlists"].push_back(panel_playlist_json(playlist));
    }
    if (!sync.is_null())
        record["sync"] = sync;
    if (device->canonical_mac)
        record["canonical_mac"] = *device->canonical_mac;
    if (device->canonical_key)
        record["canonical_key"] = *device->canonical_key;
    return json_reply(record);
}

FakeReply FakeDeviceService::playlist_added(const FakeRequest& request, const Captures& captures)
{
    std::lock_guard lock(m_mutex);
    FakeReply refused;
    Device* device = authorised(captures[0], request.param("key"), refused);
    if (device == nullptr)
        return refused;
    const auto body = json_body(request);
    if (!body)
        return refusal(400, "INVALID_BODY", "The playlist could not be read");
    // This failure comes with status 200 and success false, unlike the refusals around it, so a
    // client has to read the body to notice it.
    if (text_member(*body, "name").value_or("").empty())
        return json_reply(Json { { "success", false }, { "error", "A playlist needs a name" } });
    PanelPlaylist playlist;
    playlist.id = next_playlist_id();
    apply_body(playlist, *body);
    device->playlists.push_back(playlist);
    return json_reply(Json { { "success", true }, { "playlist", added_json(playlist) } });
}

FakeReply FakeDeviceService::playlist_changed(const FakeRequest& request, const Captures& captures)
{
    std::lock_guard lock(m_mutex);
    FakeReply refused;
    Device* device = authorised(captures[0], request.param("key"), refused);
    if (device == nullptr)
        return refused;
    const auto body = json_body(request);
    if (!body)
        return refusal(400, "INVALID_BODY", "The playlist could not be read");
    for (auto& playlist : device->playlists) {
        // Captures follow the pattern's order: the mac is 0 and the playlist id is 1.
        if (playlist.id == captures[1]) {
            apply_body(playlist, *body);
            return json_reply(Json { { "success", true }, { "playlist", added_json(playlist) } });
        }
    }
    return refusal(404, "PLAYLIST_NOT_FOUND", "Playlist not found");
}

FakeReply FakeDeviceService::playlist_removed(const FakeRequest& request, const Captures& captures)
{
    std::lock_guard lock(m_mutex);
    FakeReply refused;
    Device* device = authorised(captures[0], request.param("key"), refused);
    if (device == nullptr)
        return refused;
    const auto removed = std::erase_if(
        device->playlists, [&](const PanelPlaylist& playlist) { return playlist.id == captures[1]; });
    if (removed == 0)
        return refusal(404, "PLAYLIST_NOT_FOUND", "Playlist not found");
    // The categories go with the playlist, so a later playlist given the same id starts without
    // them. The test-side remove_playlist leaves them in place.
    m_categories.erase(captures[1]);
    return FakeReply::text("", 204);
}

FakeReply FakeDeviceService::key_changed(const FakeRequest& request, const Captures& captures)
{
    std::lock_guard lock(m_mutex);
    // Read before the key check, unlike in the playlist handlers, because the old key travels in
    // the body and not in the query.
    const auto body = json_body(request);
    if (!body)
        return refusal(400, "INVALID_BODY", "The keys could not be read");
    FakeReply refused;
    Device* device = authorised(captures[0], text_member(*body, "old_key"), refused);
    if (device == nullptr)
        return refused;
    const auto new_key = text_member(*body, "new_key");
    // INVALID_KEY also comes from authorised when the old key is wrong; the status tells them
    // apart, 401 there and 400 here.
    if (!new_key || !usable_key(*new_key))
        return refusal(400, "INVALID_KEY", "The new key is not valid");
    device->key = *new_key;
    return json_reply(Json { { "success", true } });
}

FakeReply FakeDeviceService::playlist_pin(const FakeRequest& request, const Captures& captures)
{
    std::lock_guard lock(m_mutex);
    FakeReply refused;
    Device* device = authorised(captures[0], request.param("key"), refused);
    if (device == nullptr)
        return refused;
    const auto body = json_body(request);
    if (!body)
        return refusal(400, "INVALID_BODY", "The request could not be read");
    const auto id = text_member(*body, "playlist_id").value_or("");
    const auto pin = text_member(*body, "pin").value_or("");
    const auto action = text_member(*body, "action").value_or("");
    auto playlist = std::find_if(device->playlists.begin(), device->playlists.end(),
        [&](const PanelPlaylist& candidate) { return candidate.id == id; });
    if (playlist == device->playlists.end())
        return refusal(404, "PLAYLIST_NOT_FOUND", "Playlist not found");
    // Without the check for an empty stored PIN, a playlist that has none would accept an empty
    // pin as valid.
    if (action == "verify")
        return json_reply(Json { { "valid", !playlist->pin.empty() && playlist->pin == pin } });
    if (action != "set")
        return refusal(400, "INVALID_ACTION", "Unknown action");
    // An absent current_pin compares unequal to any stored PIN, so leaving it out is refused too.
    // A playlist without a PIN needs no current one.
    if (!playlist->pin.empty() && text_member(*body, "current_pin") != playlist->pin)
        return json_reply(Json { { "success", false }, { "error", "The current PIN is not correct" } });
    // An empty or missing pin takes the PIN off, and has_pin turns false in the device record.
    playlist->pin = pin;
    return json_reply(Json { { "success", true } });
}

FakeReply FakeDeviceService::categories_read(const FakeRequest& request, const Captures& captures)
{
    std::lock_guard lock(m_mutex);
    FakeReply refused;
    if (device_of_playlist(captures[0], request, refused) == nullptr)
        return refused;
    auto found = m_categories.find(captures[0]);
    Json payload = found == m_categories.end() ? Json::object() : found->second;
    // A payload set by a test may lack the list, so it is added to the copy being answered and the
    // stored payload stays as it was.
    if (!payload.contains("categories"))
        payload["categories"] = Json::array();
    return json_reply(payload);
}

FakeReply FakeDeviceService::categories_stored(const FakeRequest& request, const Captures& captures)
{
    std::lock_guard lock(m_mutex);
    FakeReply refused;
    if (device_of_playlist(captures[0], request, refused) == nullptr)
        return refused;
    const auto body = json_body(request);
    // The body is const, and indexing a const JSON object by a missing key is undefined, so
    // contains has to come first.
    if (!body || !body->contains("categories") || !(*body)["categories"].is_array())
        return refusal(400, "INVALID_BODY", "The categories could not be read");
    const bool customization = body->value("isCustomization", false);
    // Replaces the whole earlier payload. One flag is stored under both names, and other members
    // of the body are dropped.
    m_categories[captures[0]] = Json {
        { "categories", (*body)["categories"] },
        { "isCustomization", customization },
        { "customized", customization },
    };
    return json_reply(Json { { "success", true } });
}

FakeReply FakeDeviceService::update_offer(const FakeRequest& request, const Captures&)
{
    std::lock_guard lock(m_mutex);
    const auto platform = request.param("platform");
    if (!platform || platform->empty())
        return refusal(400, "MISSING_PLATFORM", "A platform is required");
    auto found = m_update_offers.find(*platform);
    // A platform without an offer gets status 200 and an empty object, not a 404.
    return json_reply(found == m_update_offers.end() ? Json::object() : found->second);
}

FakeReply FakeDeviceService::control(const FakeRequest& request, const Captures& captures)
{
    // No lock is taken at this point because the setters called below lock m_mutex themselves.
    const bool device_control = request.path.starts_with("/_fake/device/");
    if (device_control && request.path.ends_with("/sync")) {
        // Handled before json_body, which would turn away null, and null is the value that clears
        // the device's sync setting.
        Json sync = Json::parse(request.body, nullptr, false);
        if (sync.is_discarded() || !(sync.is_object() || sync.is_null()))
            return refusal(400, "INVALID_BODY", "A JSON object or null is required");
        set_sync(captures[0], std::move(sync));
        return FakeReply::text("", 204);
    }
    const auto body = json_body(request);
    if (!body)
        return refusal(400, "INVALID_BODY", "A JSON object is required");
    if (device_control && request.path.ends_with("/hold")) {
        hold_device_record(captures[0], body->value("held", false));
        return FakeReply::text("", 204);
    }
    if (request.path.starts_with("/_fake/update/")) {
        set_update_offer(captures[0], *body);
        return FakeReply::text("", 204);
    }
    if (request.path.starts_with("/_fake/categories/")) {
        set_categories(captures[0], *body);
        return FakeReply::text("", 204);
    }
    if (request.path.starts_with("/_fake/sync/code/")) {
        // A pairing code for any group id, one that no longer exists included.
        std::lock_guard lock(m_mutex);
        // The last path segment is the code itself, and an existing entry with that code is
        // replaced.
        m_codes[captures[0]] = PairingCode { text_member(*body, "group_id").value_or(""), false };
        return FakeReply::text("", 204);
    }
    PanelPlaylist playlist;
    playlist.id = text_member(*body, "id").value_or("");
    // What remains is the request that adds a playlist. The type is set first so that a body
    // without one gives M3U; add_playlist makes up an id when the body has none.
    playlist.type = "M3U";
    apply_body(playlist, *body);
    return json_reply(Json { { "id", add_playlist(captures[0], std::move(playlist)) } });
}

std::optional<std::string> FakeDeviceService::sync_group(const std::string& mac) const
{
    std::lock_guard lock(m_mutex);
    auto found = m_group_of.find(mac);
    return found == m_group_of.end() ? std::nullopt : std::optional(found->second);
}

std::vector<Json> FakeDeviceService::sync_changes(const std::string& group_id) const
{
    std::lock_guard lock(m_mutex);
    std::vector<Json> out;
    auto group = m_groups.find(group_id);
    if (group == m_groups.end())
        return out;
    // These are the records as stored, without the seq and origin_self that sync_changes_read adds
    // for each reader.
    for (const auto& change : group->second.changes)
        out.push_back(change.record);
    return out;
}

void FakeDeviceService::expire_pairing_codes()
{
    std::lock_guard lock(m_mutex);
    // Codes are marked, not removed, and sync_join gives an expired code the same refusal as an
    // unknown one. Codes handed out later are not affected.
    for (auto& [code, pairing] : m_codes)
        pairing.expired = true;
}

FakeDeviceService::SyncGroup* FakeDeviceService::member_group(
    const FakeRequest& request, std::string& mac, FakeReply& refused)
{
    // The caller gets the mac through the out parameter even when the request is refused.
    mac = request.param("mac").value_or("");
    if (authorised(mac, request.param("key"), refused) == nullptr)
        return nullptr;
    auto group_of = m_group_of.find(mac);
    if (group_of == m_group_of.end()) {
        refused = refusal(410, "NOT_IN_GROUP", "This device is not in a sync group");
        return nullptr;
    }
    // at relies on each entry of m_group_of naming an existing group. leave_group keeps this true
    // by removing the members' entries along with the group.
    return &m_groups.at(group_of->second);
}

// The caller must hold m_mutex. The mac must not refer into the group's own member list, since
// that list is changed while mac is still being read.
void FakeDeviceService::leave_group(const std::string& mac)
{
    auto group_of = m_group_of.find(mac);
    if (group_of == m_group_of.end())
        return;
    // Looked up before the next line erases the entry that holds the group's id.
    auto group = m_groups.find(group_of->second);
    m_group_of.erase(group_of);
    if (group == m_groups.end())
        return;
    std::erase(group->second.members, mac);
    // The parent leaving ends the group for everyone.
    if (group->second.parent == mac) {
        // The parent is already off the list and out of m_group_of, so this covers the children:
        // when A leaves a group with B and C, all three end up without one.
        for (const auto& member : group->second.members)
            m_group_of.erase(member);
        // The codes are matched by the id stored in the group's own map entry, so the group itself
        // is erased last.
        std::erase_if(m_codes, [&](const auto& entry) { return entry.second.group_id == group->first; });
        m_groups.erase(group);
    }
}

FakeReply FakeDeviceService::sync_code(const FakeRequest& request, const Captures&)
{
    std::lock_guard lock(m_mutex);
    const std::string mac = request.param("mac").value_or("");
    FakeReply refused;
    if (authorised(mac, request.param("key"), refused) == nullptr)
        return refused;
    std::string group_id;
    // A parent asking again gets a further code for the same group, and its earlier codes keep
    // working. A child is refused, since codes are handed out by the group's parent.
    if (auto group_of = m_group_of.find(mac); group_of != m_group_of.end()) {
        if (m_groups.at(group_of->second).parent != mac)
            return refusal(409, "ALREADY_SYNCED", "This device already follows a sync group");
        group_id = group_of->second;
    } else {
        group_id = "grp-" + std::to_string(m_next_group++);
        // The parent is also the first member, so a size of 1 means it is alone, which sync_join
        // relies on.
        m_groups[group_id] = SyncGroup { mac, { mac }, {} };
        m_group_of[mac] = group_id;
    }
    // Six characters without look-alikes, different for every code of this fake.
    constexpr std::string_view ALPHABET = "ABCDEFGHJKMNPQRSTUVWXYZ23456789";
    std::string code;
    // Takes base-31 digits from the lowest up, one for each letter of the alphabet, and a number
    // that runs out pads with A. With no codes stored, n starts at 112648 and the remainders 25,
    // 6, 24, 3, 0, 0 give 4G3DAA.
    for (unsigned n = 7919u * static_cast<unsigned>(m_codes.size() + 1) + 104729u; code.size() < 6; n /= 31)
        code.push_back(ALPHABET[n % ALPHABET.size()]);
    m_codes[code] = PairingCode { group_id, false };
    // The expiry time is fixed text; a code really expires through expire_pairing_codes.
    return json_reply(Json { { "code", code }, { "expires_at", "2099-01-01T00:10:00Z" }, { "role", "PARENT" },
        { "group_id", group_id } });
}

FakeReply FakeDeviceService::sync_join(const FakeRequest& request, const Captures&)
{
    std::lock_guard lock(m_mutex);
    const std::string mac = request.param("mac").value_or("");
    FakeReply refused;
    if (authorised(mac, request.param("key"), refused) == nullptr)
        return refused;
    const auto body = json_body(request);
    // A body that cannot be read becomes an empty code and gets the same refusal as a wrong one.
    const std::string code = body ? text_member(*body, "code").value_or("") : "";
    auto pairing = m_codes.find(code);
    if (pairing == m_codes.end() || pairing->second.expired)
        return refusal(400, "CODE_INVALID", "The code is wrong or has expired");
    auto group = m_groups.find(pairing->second.group_id);
    // leave_group removes a group's codes with it, so a code whose group is gone is one planted
    // through /_fake/sync/code/.
    if (group == m_groups.end())
        return refusal(410, "GROUP_GONE", "The sync group no longer exists");
    // Has to come before leave_group below: that call erases the codes of the device's own group,
    // and pairing must not be one of them because it is used again afterwards.
    if (group->second.parent == mac)
        return refusal(400, "SELF_PAIR", "A device cannot pair with itself");
    if (auto group_of = m_group_of.find(mac); group_of != m_group_of.end()) {
        const SyncGroup& own = m_groups.at(group_of->second);
        // A child is refused even when the code belongs to the group it already follows.
        if (own.parent != mac)
            return refusal(409, "ALREADY_SYNCED", "This device already follows a sync group");
        if (own.members.size() > 1)
            return refusal(409, "IS_PARENT", "This device leads a sync group of its own");
        leave_group(mac); // a group of its own with nobody else in it
    }
    // Looked up again because leave_group may have erased another group from the same map.
    group = m_groups.find(pairing->second.group_id);
    group->second.members.push_back(mac);
    m_group_of[mac] = group->first;
    return json_reply(Json { { "group_id", group->first }, { "role", "CHILD" } });
}

FakeReply FakeDeviceService::sync_status(const FakeRequest& request, const Captures&)
{
    std::lock_guard lock(m_mutex);
    std::string mac;
    FakeReply refused;
    SyncGroup* group = member_group(request, mac, refused);
    if (group == nullptr)
        return refused;
    Json members = Json::array();
    for (const auto& member : group->members) {
        // System name, version and time are built from fixed text; is_self depends on who asks.
        // Members come in the order they joined, with the parent first.
        members.push_back(Json { { "member_id", member }, { "system_info", "Linux (" + member + ")" },
            { "app_version", "1.0.4" }, { "last_seen_at", "2026-01-01T00:00:00Z" }, { "is_self", member == mac } });
    }
    return json_reply(Json { { "group_id", m_group_of.at(mac) }, { "members", members },
        { "parent", Json { { "system_info", "Linux (" + group->parent + ")" } } } });
}

FakeReply FakeDeviceService::sync_member_removed(const FakeRequest& request, const Captures&)
{
    std::lock_guard lock(m_mutex);
    std::string mac;
    FakeReply refused;
    SyncGroup* group = member_group(request, mac, refused);
    if (group == nullptr)
        return refused;
    if (auto member = request.param("member_id")) {
        // A child may name itself, which is the same as sending no member_id. A parent that names
        // itself ends the group.
        if (group->parent != mac && *member != mac)
            return refusal(403, "NOT_PARENT", "Only the group's parent removes other devices");
        // leave_group takes a device out of whichever group it is in, so without this check a
        // parent could remove a member of another group.
        if (std::find(group->members.begin(), group->members.end(), *member) == group->members.end())
            return refusal(404, "MEMBER_NOT_FOUND", "No such device in the group");
        leave_group(*member);
    } else {
        leave_group(mac);
    }
    return json_reply(Json { { "success", true } });
}

FakeReply FakeDeviceService::sync_push(const FakeRequest& request, const Captures&)
{
    std::lock_guard lock(m_mutex);
    std::string mac;
    FakeReply refused;
    SyncGroup* group = member_group(request, mac, refused);
    if (group == nullptr)
        return refused;
    const auto body = json_body(request);
    if (!body || !body->contains("records") || !(*body)["records"].is_array())
        return refusal(400, "INVALID_BODY", "The records could not be read");
    static const std::vector<std::string> KINDS = { "FAVORITE", "HIDDEN", "ORDER", "WATCH", "SETTINGS" };
    // The whole batch is checked first: one bad record refuses it, naming that record's key.
    for (const auto& record : (*body)["records"]) {
        const std::string key = record.is_object() ? text_member(record, "key").value_or("") : "";
        const std::string kind = record.is_object() ? text_member(record, "kind").value_or("") : "";
        // The order of these tests matters: a record that is not an object has an empty key, so
        // the first test stops the chain before contains, indexing or value touch it. A missing
        // payload counts as null and passes the size limit.
        if (key.empty() || key.size() > 256 || std::find(KINDS.begin(), KINDS.end(), kind) == KINDS.end()
            || !record.contains("client_updated_at") || !record["client_updated_at"].is_number_integer()
            || record.value("payload", Json()).dump().size() > 8192) {
            Json answer = { { "error", "INVALID_RECORD" }, { "message", "The record is not valid" } };
            if (!key.empty())
                answer["key"] = key;
            return json_reply(answer, 400);
        }
    }
    std::int64_t accepted = 0;
    std::int64_t stale = 0;
    for (const auto& record : (*body)["records"]) {
        const auto key = record["key"].get<std::string>();
        const auto kind = record["kind"].get<std::string>();
        const auto when = record["client_updated_at"].get<std::int64_t>();
        // A change older than the stored one of the same item loses.
        const bool older = std::any_of(group->changes.begin(), group->changes.end(), [&](const SyncChange& c) {
            // Key and kind together name an item, so the same key under FAVORITE and HIDDEN does
            // not compete. With 100 stored, 90 is stale while 100 and 110 are accepted. Records
            // accepted earlier in this batch count as stored.
            return c.record["key"] == key && c.record["kind"] == kind && c.record["client_updated_at"] > when;
        });
        if (older) {
            ++stale;
            continue;
        }
        // Numbers start at 1 and grow by one within a group. Older changes of the item stay in the
        // list, so it remains sorted by seq, which the paging in sync_changes_read depends on.
        const std::int64_t seq = group->changes.empty() ? 1 : group->changes.back().seq + 1;
        group->changes.push_back(SyncChange { seq, mac,
            Json { { "key", key }, { "kind", kind }, { "payload", record.value("payload", Json()) },
                { "deleted", record.value("deleted", false) }, { "client_updated_at", when } } });
        ++accepted;
    }
    // The group's newest number, whoever pushed it, so it can be above zero even when this batch
    // was entirely stale.
    const std::int64_t latest = group->changes.empty() ? 0 : group->changes.back().seq;
    return json_reply(Json { { "accepted", accepted }, { "stale", stale }, { "latest_seq", latest } });
}

FakeReply FakeDeviceService::sync_changes_read(const FakeRequest& request, const Captures&)
{
    std::lock_guard lock(m_mutex);
    std::string mac;
    FakeReply refused;
    SyncGroup* group = member_group(request, mac, refused);
    if (group == nullptr)
        return refused;
    std::int64_t since = 0;
    std::size_t limit = 500;
    try {
        since = std::stoll(request.param("since").value_or("0"));
        // A limit of 0 becomes 1 and 9000 becomes 500; a page thus has room for at least one
        // record. Text that is no number, or one out of range, throws and ends in the refusal
        // below.
        limit = std::clamp<std::size_t>(std::stoul(request.param("limit").value_or("500")), 1, 500);
    } catch (...) {
        return refusal(400, "INVALID_QUERY", "since and limit must be numbers");
    }
    Json records = Json::array();
    // With changes 1 to 5, since 2 and limit 2, the answer holds 3 and 4, next_cursor 4 and
    // has_more true; asking again from 4 gives 5 and false. When nothing is newer, the cursor
    // comes back as since.
    std::int64_t cursor = since;
    bool more = false;
    for (const auto& change : group->changes) {
        if (change.seq <= since)
            continue;
        // Checked before adding, so has_more is true just when another change is waiting, not when
        // the page is exactly full.
        if (records.size() == limit) {
            more = true;
            break;
        }
        // Works on a copy because origin_self differs from reader to reader. A device gets its own
        // changes back too, marked by that flag.
        Json record = change.record;
        record["seq"] = change.seq;
        record["origin_self"] = change.origin == mac;
        records.push_back(std::move(record));
        cursor = change.seq;
    }
    return json_reply(Json { { "records", records }, { "next_cursor", cursor }, { "has_more", more } });
}

} // namespace vexa::test
