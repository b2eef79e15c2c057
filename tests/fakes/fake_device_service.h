// A loopback device service over HTTPS (the test CA), speaking the requests and answers that
// the device account uses: the device record, the panel's playlists of a device, the device
// key, playlist PINs, panel categories, the update offer and device sync (pairing codes, joining,
// group status, members, push and changes over a small in-memory group store, shared by every
// device of one fake). Devices are known by MAC and
// checked by key; an unknown MAC is registered with the key of its first request (as a new
// device is), unless registration is turned off. Programs that cannot call the methods below
// (browser tests through vexa_fake_device) set the service up through "/_fake/…" requests:
// PUT /_fake/update/{platform} and PUT /_fake/categories/{playlist id} with the answer as the
// body, POST /_fake/device/{mac}/playlist with a panel playlist, answered {"id": …}, PUT
// /_fake/device/{mac}/sync with the record's "sync" object (null: as the group store has it)
// and PUT /_fake/device/{mac}/hold with {"held": true or false}. Endpoints are a table of method and path
// pattern, so further ones (device sync) are added the same way. Tests set the service up
// through the methods below and may replace any endpoint's answer. Any thread.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "fakes/fake_http_server.h"

namespace vexa::test {

// One playlist of a device on the panel.
struct PanelPlaylist {
    std::string id; // given by the service when empty
    std::string name;
    std::string type = "M3U"; // "M3U" or "XTREAM" as the panel keeps them
    bool live_only = false;
    std::optional<std::string> m3u_url;
    std::optional<std::string> epg_url;
    std::optional<std::string> xtream_server;
    std::optional<std::string> xtream_username;
    std::optional<std::string> xtream_password;
    std::string pin; // empty: no PIN

    bool operator==(const PanelPlaylist&) const = default;
};

// The form the device record lists a playlist in.
nlohmann::json panel_playlist_json(const PanelPlaylist& playlist);

class FakeDeviceService {
public:
    // The path values of a request ("{}" segments of its pattern), decoded, in order.
    using Captures = std::vector<std::string>;
    using Endpoint = std::function<FakeReply(const FakeRequest& request, const Captures& captures)>;

    FakeDeviceService();

    // "https://127.0.0.1:PORT".
    std::string origin() const { return m_http.origin(); }
    FakeHttpServer& http() { return m_http; }
    // {"device_service_origin": origin}: each key goes to `settings_set` with its value.
    nlohmann::json settings() const;

    // When false, a request for an unknown MAC is answered 404 like the service does.
    void set_auto_register(bool on);
    void add_device(const std::string& mac, const std::string& key);
    // The key the service holds for the device; nothing for an unknown one.
    std::optional<std::string> device_key(const std::string& mac) const;
    // Members sent with the device record: "canonical_mac", "canonical_key" (absent when none).
    void set_canonical(const std::string& mac, std::optional<std::string> canonical_mac,
        std::optional<std::string> canonical_key);
    // The record's "sync" object as it stands (null leaves the member out).
    void set_sync(const std::string& mac, nlohmann::json sync);
    // When false, the record has no "playlists" member at all.
    void set_lists_playlists(const std::string& mac, bool listed);
    // While held, requests for the device's record wait (at most two minutes) before they are
    // answered: a test can act before a core's own refresh lands.
    void hold_device_record(const std::string& mac, bool held);

    // Adds a playlist to the device's panel; answers its id.
    std::string add_playlist(const std::string& mac, PanelPlaylist playlist);
    void remove_playlist(const std::string& mac, const std::string& id);
    void replace_playlist(const std::string& mac, const PanelPlaylist& playlist);
    std::vector<PanelPlaylist> playlists(const std::string& mac) const;

    // A playlist's category layout as a reply gives it ({"categories": […], "customized": …}).
    void set_categories(const std::string& playlist_id, nlohmann::json payload);
    // The last layout stored for the playlist (by a POST or set_categories); null when none.
    nlohmann::json categories(const std::string& playlist_id) const;

    // The answer to GET /api/update for a platform; {} (no release) until set.
    void set_update_offer(const std::string& platform, nlohmann::json answer);

    // Device sync. The group a device belongs to (nothing when none); a child's device record
    // lists its group parent's playlists and every member's record has the "sync" object.
    std::optional<std::string> sync_group(const std::string& mac) const;
    // The changes stored for a group, in order, as the changes endpoint gives them to a device
    // of another group (origin_self false).
    std::vector<nlohmann::json> sync_changes(const std::string& group_id) const;
    // Makes every pairing code issued so far expired.
    void expire_pairing_codes();

    // Answers `method` on `pattern` ("/api/device/{}/playlist") with `endpoint` from now on, in
    // place of the service's own behaviour; the same call adds an endpoint the service lacks.
    void answer(const std::string& method, const std::string& pattern, Endpoint endpoint);
    void answer(const std::string& method, const std::string& pattern, FakeReply reply);
    // Back to the service's own endpoints.
    void clear_answers();

    // The requests received for a method and pattern so far.
    std::vector<FakeRequest> requests_for(const std::string& method, const std::string& pattern) const;

private:
    struct Device {
        std::string key;
        std::vector<PanelPlaylist> playlists;
        nlohmann::json sync; // null: left out of the record
        std::optional<std::string> canonical_mac;
        std::optional<std::string> canonical_key;
        bool lists_playlists = true;
    };
    struct SyncChange {
        std::int64_t seq = 0;
        std::string origin; // MAC of the device that pushed it
        nlohmann::json record; // key, kind, payload, deleted, client_updated_at
    };
    struct SyncGroup {
        std::string parent; // MAC
        std::vector<std::string> members; // MACs, the parent first
        std::vector<SyncChange> changes;
    };
    struct PairingCode {
        std::string group_id;
        bool expired = false;
    };
    struct Route {
        std::string method;
        std::string pattern;
        Endpoint endpoint;
    };

    FakeReply dispatch(const FakeRequest& request);
    void add_endpoint(std::vector<Route>& table, std::string method, std::string pattern, Endpoint endpoint);

    // With m_mutex held: the device the MAC names with the right key, or the refusal.
    Device* authorised(const std::string& mac, const std::optional<std::string>& key, FakeReply& refusal);
    Device* device_of_playlist(const std::string& id, const FakeRequest& request, FakeReply& refusal);
    std::string next_playlist_id();

    FakeReply device_record(const FakeRequest& request, const Captures& captures);
    FakeReply playlist_added(const FakeRequest& request, const Captures& captures);
    FakeReply playlist_changed(const FakeRequest& request, const Captures& captures);
    FakeReply playlist_removed(const FakeRequest& request, const Captures& captures);
    FakeReply key_changed(const FakeRequest& request, const Captures& captures);
    FakeReply playlist_pin(const FakeRequest& request, const Captures& captures);
    FakeReply categories_read(const FakeRequest& request, const Captures& captures);
    FakeReply categories_stored(const FakeRequest& request, const Captures& captures);
    FakeReply update_offer(const FakeRequest& request, const Captures& captures);
    FakeReply control(const FakeRequest& request, const Captures& captures);
    FakeReply sync_code(const FakeRequest& request, const Captures& captures);
    FakeReply sync_join(const FakeRequest& request, const Captures& captures);
    FakeReply sync_status(const FakeRequest& request, const Captures& captures);
    FakeReply sync_member_removed(const FakeRequest& request, const Captures& captures);
    FakeReply sync_push(const FakeRequest& request, const Captures& captures);
    FakeReply sync_changes_read(const FakeRequest& request, const Captures& captures);
    // With m_mutex held: the caller's group, or the refusal (410 NOT_IN_GROUP).
    SyncGroup* member_group(const FakeRequest& request, std::string& mac, FakeReply& refusal);
    void leave_group(const std::string& mac);

    mutable std::mutex m_mutex; // guards everything below
    std::condition_variable m_hold_changed;
    std::set<std::string> m_held; // MACs whose record waits
    std::vector<Route> m_endpoints; // the service's own
    std::vector<Route> m_overrides; // a test's answers, looked up first
    std::map<std::string, Device> m_devices;
    std::map<std::string, nlohmann::json> m_categories;
    std::map<std::string, nlohmann::json> m_update_offers;
    std::map<std::string, SyncGroup> m_groups; // by group id
    std::map<std::string, std::string> m_group_of; // MAC → group id
    std::map<std::string, PairingCode> m_codes;
    bool m_auto_register = true;
    int m_next_id = 1;
    int m_next_group = 1;

    FakeHttpServer m_http { FakeHttpServer::Tls::Trusted }; // last: stops before the state goes
};

} // namespace vexa::test
