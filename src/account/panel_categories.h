// Keeps the category layout of panel Xtream playlists (which categories are shown, in which
// order) in step with the device service's web panel: the panel's layout is pulled into the
// playlist's category preferences during each Xtream load, the provider's categories are
// pushed as the default layout after it, and the user's own changes are merged into the
// panel's list and sent back shortly after they are stored. Every flow only logs; the page
// hears of a pulled layout through "sync-devices://prefs". PanelCategories owns the push and
// customise threads; any thread may call it.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "account/account_error.h"
#include "account/device_identity.h"
#include "data/playlist.h"
#include "util/expected.h"

namespace vexa::commands {
class EventSink;
}
namespace vexa::data {
class Connection;
}

namespace vexa::account {

struct AccountState;

inline constexpr std::string_view PREFS_EVENT = "sync-devices://prefs";

// The panel's category types and the local kind word of each, in this order.
struct CategoryKind {
    std::string_view panel_type;
    std::string_view kind;
};
inline constexpr CategoryKind CATEGORY_KINDS[] = {
    { "LIVETV", "live" },
    { "MOVIES", "vod" },
    { "SERIES", "series" },
};

struct CategoryDto {
    std::string id;
    std::string name;
    std::string type;
    std::int64_t order = 0; // smaller first
    bool enabled = true; // false: hidden

    bool operator==(const CategoryDto&) const = default;
};

struct CategoryPayload {
    std::vector<CategoryDto> categories;
    bool is_customization = false;
    bool customized = false; // read from replies only; never sent

    bool operator==(const CategoryPayload&) const = default;
};

// Reads a reply: "categories" is required; each category needs string "id", "name" and
// "type", an integral "order" (0 when absent) and a boolean "enabled" (true when absent).
[[nodiscard]] Result<CategoryPayload, std::string> read_category_payload(const nlohmann::json& value);
// The upload body: {"categories": [{"id", "name", "type", "enabled", "order"}…], "isCustomization"}.
nlohmann::ordered_json category_payload_json(const CategoryPayload& payload);

// A provider category as an Xtream load reported it.
struct ProviderCategory {
    std::string id;
    std::string name;
};

// GET /api/playlist/{remote id}/categories?mac=…&key=…, within `time_limit`.
[[nodiscard]] Result<CategoryPayload, PanelError> fetch_panel_categories(const AccountState& state,
    const DeviceIdentity& identity, std::string_view remote_id, std::chrono::milliseconds time_limit,
    std::stop_token stop = {});
// POST of the payload to the same address.
[[nodiscard]] Result<void, PanelError> post_categories_layout(const AccountState& state,
    const DeviceIdentity& identity, std::string_view remote_id, const CategoryPayload& payload,
    std::stop_token stop = {});

// The names of a stored name-list preference; empty when it is missing, unreadable or not a
// list of strings.
std::vector<std::string> read_pref_list(data::Connection& db, std::int64_t playlist_id, std::string_view key);

// The panel's categories with the playlist's hidden lists and orders laid over them, as a
// customisation. Categories of unknown types pass through unchanged.
CategoryPayload build_categories_layout(
    data::Connection& db, std::int64_t playlist_id, const std::vector<CategoryDto>& panel_categories);

// True for the keys whose change is sent to the panel: "hidden_*_categories", "*_category_order".
bool is_category_pref_key(std::string_view key);

// True when the playlist takes part: an Xtream playlist with a non-empty panel id.
bool is_panel_xtream(const data::Playlist& playlist);

struct PanelCategoriesSetup {
    std::shared_ptr<AccountState> account;
    std::shared_ptr<commands::EventSink> events; // null: the pull tells nobody
    // How long a customise waits for further changes before it uploads.
    std::chrono::milliseconds customise_delay = std::chrono::milliseconds(1500);
};

class PanelCategories {
public:
    explicit PanelCategories(PanelCategoriesSetup setup);
    // Stops the push and customise threads (their requests end early) and joins them.
    ~PanelCategories();
    PanelCategories(const PanelCategories&) = delete;
    PanelCategories& operator=(const PanelCategories&) = delete;

    // The pull, on the calling thread (the Xtream load's side thread): the panel's layout
    // becomes the playlist's hidden lists and orders, stored without device-sync records.
    void pull(const data::Playlist& playlist);

    // Starts a "push-categories" thread that sends the provider's categories as the default
    // layout. Nothing starts for a playlist that does not take part.
    void start_push(const data::Playlist& playlist, std::vector<ProviderCategory> live,
        std::vector<ProviderCategory> vod, std::vector<ProviderCategory> series);

    // After a category preference was stored: counts the playlist's generation and starts a
    // customise worker for it; only the newest worker of a burst uploads.
    void schedule_customise(std::int64_t playlist_id);

    // Cuts every customise wait short, now and from now on.
    void skip_delay_for_testing();
    // Waits until no push or customise thread runs; false when the deadline passed first.
    bool wait_idle_for_testing(std::chrono::steady_clock::time_point deadline);

private:
    struct Worker {
        std::jthread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };

    void start_thread(std::string_view name, std::function<void(std::stop_token)> body);
    void push(
        const data::Playlist& playlist, const std::vector<CategoryDto>& categories, std::stop_token stop);
    void customise(std::int64_t playlist_id, std::uint64_t generation, std::stop_token stop);
    std::optional<DeviceIdentity> identity() const;

    // Set at construction, read-only after.
    const PanelCategoriesSetup m_setup;

    // Inside m_mutex: the playlists' generations, the threads, and the delay switch.
    mutable std::mutex m_mutex;
    std::condition_variable_any m_wake;
    std::map<std::int64_t, std::uint64_t> m_generations;
    std::list<Worker> m_workers;
    bool m_skip_delay = false;
};

} // namespace vexa::account
