/*
 * Carries category layouts, meaning order and hidden names, between the local playlist preferences
 * and the panel. A pull fetches the panel's layout on the caller's thread and stores it per kind;
 * a push uploads the provider's lists from a worker; a customise worker waits out a delay, fetches
 * the panel's list, lays the local preferences over it and posts the result. Workers, generations
 * and the skip flag share one mutex, and one condition variable signals both a finished worker and
 * a skipped delay. Playlists that are not Xtream or have no remote id are left alone.
 */
#include "account/panel_categories.h"

#include <algorithm>
#include <set>
#include <unordered_map>

#include "account/account_state.h"
#include "account/panel_client.h"
#include "commands/event_sink.h"
#include "data/playlist_store.h"
#include "data/prefs_store.h"
#include "data/read_connection.h"
#include "diagnostics/crash_report.h"
#include "diagnostics/log.h"
#include "util/json_read.h"
#include "util/string_list_json.h"

namespace vexa::account {
namespace {

using Json = nlohmann::json;

constexpr std::string_view LOG_TARGET = "vizuzidevadovizud_eri::account::categories";
// The pull blocks its caller for the length of the request, while the customise fetch runs on a
// worker and is given the longer limit.
constexpr auto PULL_TIME_LIMIT = std::chrono::seconds(5);
constexpr auto CUSTOMISE_TIME_LIMIT = std::chrono::seconds(30);

Result<CategoryDto, std::string> read_category(const Json& value)
{
    VEXA_TRY_VOID(util::expect_object(value, "CategoryDto"));
    CategoryDto out;
    out.id = VEXA_TRY(util::read_field<std::string>(value, "id"));
    out.name = VEXA_TRY(util::read_field<std::string>(value, "name"));
    out.type = VEXA_TRY(util::read_field<std::string>(value, "type"));
    // An entry may leave out order and enabled; it then sorts as 0 and counts as shown. The three
    // fields above have no such default.
    out.order = VEXA_TRY(util::read_field_or<std::int64_t>(value, "order", 0));
    out.enabled = VEXA_TRY(util::read_field_or<bool>(value, "enabled", true));
    return out;
}

PanelRequest categories_request(
    std::string method, const DeviceIdentity& identity, std::string_view remote_id)
{
    PanelRequest request
        = panel_request(std::move(method), "/api/playlist/" + panel_path_segment(remote_id) + "/categories");
    with_query_pairs(request, { "mac", identity.mac }, { "key", identity.key });
    return request;
}

// Each name once, at its first occurrence.
void add_once(std::vector<std::string>& names, std::set<std::string>& seen, const std::string& name)
{
    if (seen.insert(name).second)
        names.push_back(name);
}

// One kind's preferences as the panel's layout gives them.
struct KindLayout {
    std::string_view kind;
    std::vector<std::string> hidden;
    std::vector<std::string> order;
};

// Splits the panel's flat list into one layout per kind. A kind with no categories in the list
// yields no layout, so the pull leaves that kind's stored preferences as they are.
std::vector<KindLayout> panel_layouts(const std::vector<CategoryDto>& categories)
{
    std::vector<KindLayout> layouts;
    for (const CategoryKind& row : CATEGORY_KINDS) {
        std::vector<const CategoryDto*> selected;
        for (const CategoryDto& category : categories) {
            if (category.type == row.panel_type)
                selected.push_back(&category);
        }
        if (selected.empty())
            continue;
        // Stable, so categories with equal order, such as several that left it out and got 0, keep
        // the sequence in which the panel sent them.
        std::stable_sort(selected.begin(), selected.end(),
            [](const CategoryDto* a, const CategoryDto* b) { return a->order < b->order; });
        KindLayout layout { row.kind, {}, {} };
        std::set<std::string> ordered;
        std::set<std::string> hidden;
        // Preferences go by name, not id, so entries sharing a name merge. With News at order 0
        // enabled and News at order 5 disabled, order holds News once, at its first place, and
        // hidden holds it too: one disabled entry is enough to hide the name.
        for (const CategoryDto* category : selected) {
            add_once(layout.order, ordered, category->name);
            if (!category->enabled)
                add_once(layout.hidden, hidden, category->name);
        }
        layouts.push_back(std::move(layout));
    }
    return layouts;
}

// The key shapes made here and in order_key are the ones is_category_pref_key recognises; a change
// to one side needs the same change to the other.
std::string hidden_key(std::string_view kind)
{
    return "hidden_" + std::string(kind) + "_categories";
}

std::string order_key(std::string_view kind)
{
    return std::string(kind) + "_category_order";
}

// The position in the provider's list becomes the order, counted from 0 anew for each kind, and
// every category starts enabled.
std::vector<CategoryDto> provider_layout(
    std::string_view panel_type, const std::vector<ProviderCategory>& list)
{
    std::vector<CategoryDto> out;
    for (std::size_t i = 0; i < list.size(); ++i)
        out.push_back(
            { list[i].id, list[i].name, std::string(panel_type), static_cast<std::int64_t>(i), true });
    return out;
}

} // namespace

// The categories array is required, though it may be empty, and one unreadable entry fails the
// whole payload, so callers never see a partial list. The two flags default to false.
Result<CategoryPayload, std::string> read_category_payload(const Json& value)
{
    VEXA_TRY_VOID(util::expect_object(value, "CategoryPayload"));
    auto list = value.find("categories");
    if (list == value.end())
        return std::unexpected(std::string("missing field `categories`"));
    if (!list->is_array())
        return std::unexpected(util::invalid_type(*list, "an array"));
    CategoryPayload out;
    for (const Json& entry : *list)
        out.categories.push_back(VEXA_TRY(read_category(entry)));
    out.is_customization = VEXA_TRY(util::read_field_or<bool>(value, "isCustomization", false));
    out.customized = VEXA_TRY(util::read_field_or<bool>(value, "customized", false));
    return out;
}

// The body of both kinds of upload. The customized flag is only read from answers and is not
// written here; the ordered JSON type keeps the members in the order they are added.
nlohmann::ordered_json category_payload_json(const CategoryPayload& payload)
{
    nlohmann::ordered_json categories = nlohmann::ordered_json::array();
    for (const CategoryDto& category : payload.categories) {
        nlohmann::ordered_json entry = nlohmann::ordered_json::object();
        entry["id"] = category.id;
        entry["name"] = category.name;
        entry["type"] = category.type;
        entry["enabled"] = category.enabled;
        entry["order"] = category.order;
        categories.push_back(std::move(entry));
    }
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["categories"] = std::move(categories);
    out["isCustomization"] = payload.is_customization;
    return out;
}

Result<CategoryPayload, PanelError> fetch_panel_categories(const AccountState& state,
    const DeviceIdentity& identity, std::string_view remote_id, std::chrono::milliseconds time_limit,
    std::stop_token stop)
{
    PanelRequest request = categories_request("GET", identity, remote_id);
    request.time_limit = time_limit;
    request.stop = std::move(stop);
    auto answer = panel_send(state, request);
    if (!answer)
        return std::unexpected(std::move(answer.error()));
    auto payload = read_category_payload(*answer);
    // The reader's text about what was wrong is dropped; the caller gets the general unexpected
    // error, as distinct from a failed request, whose own error is passed on.
    if (!payload)
        return std::unexpected(PanelError::unexpected());
    return std::move(*payload);
}

// Only the success of the request counts, and the content of the answer is ignored. No time limit
// is set here, so the request keeps the one it was built with.
Result<void, PanelError> post_categories_layout(const AccountState& state, const DeviceIdentity& identity,
    std::string_view remote_id, const CategoryPayload& payload, std::stop_token stop)
{
    PanelRequest request = categories_request("POST", identity, remote_id);
    request.stop = std::move(stop);
    with_json_body(request, category_payload_json(payload));
    auto answer = panel_send(state, request);
    if (!answer)
        return std::unexpected(std::move(answer.error()));
    return {};
}

// A failed read, an absent preference and text that is not a string list all give an empty list,
// so callers cannot tell them apart.
std::vector<std::string> read_pref_list(data::Connection& db, std::int64_t playlist_id, std::string_view key)
{
    auto stored = data::playlist_pref_get(db, playlist_id, key);
    if (!stored || !*stored)
        return {};
    auto names = util::parse_string_list_json(**stored);
    return names ? std::move(*names) : std::vector<std::string>();
}

// Starts from the panel's own list, so ids, names and types go back as they came and local names
// the panel does not have are not sent. Only enabled and order are rewritten, from the preferences
// of the matching kind; a category whose type matches no kind passes through unchanged.
CategoryPayload build_categories_layout(
    data::Connection& db, std::int64_t playlist_id, const std::vector<CategoryDto>& panel_categories)
{
    CategoryPayload out { panel_categories, true, false };
    for (const CategoryKind& row : CATEGORY_KINDS) {
        const auto hidden_list = read_pref_list(db, playlist_id, hidden_key(row.kind));
        const std::set<std::string> hidden(hidden_list.begin(), hidden_list.end());
        std::unordered_map<std::string, std::int64_t> positions;
        const auto order = read_pref_list(db, playlist_id, order_key(row.kind));
        // A name listed twice takes its later place.
        for (std::size_t i = 0; i < order.size(); ++i)
            positions[order[i]] = static_cast<std::int64_t>(i);
        for (CategoryDto& category : out.categories) {
            if (category.type != row.panel_type)
                continue;
            category.enabled = !hidden.contains(category.name);
            // With the stored order News, Sport, News the positions are News 2 and Sport 1. A name
            // missing from the stored order keeps the panel's number, which may equal one of these
            // positions.
            if (auto found = positions.find(category.name); found != positions.end())
                category.order = found->second;
        }
    }
    return out;
}

bool is_category_pref_key(std::string_view key)
{
    return (key.starts_with("hidden_") && key.ends_with("_categories")) || key.ends_with("_category_order");
}

// Callers rely on this check before they dereference remote_id, so it has to reject both an absent
// and an empty id.
bool is_panel_xtream(const data::Playlist& playlist)
{
    return playlist.kind == data::PlaylistKind::Xtream && playlist.remote_id && !playlist.remote_id->empty();
}

PanelCategories::PanelCategories(PanelCategoriesSetup setup)
    : m_setup(std::move(setup))
{
}

PanelCategories::~PanelCategories()
{
    // The list is moved out under the lock but joined without it, because each worker takes the
    // same mutex as it finishes and a join under the lock would never return.
    std::list<Worker> workers;
    {
        std::lock_guard lock(m_mutex);
        workers.swap(m_workers);
    }
    // All stops are requested before the first join, so the workers wind down together and not one
    // after another.
    for (Worker& worker : workers)
        worker.thread.request_stop();
    // The jthreads join as the list goes.
}

// An empty result also covers a missing account, so callers that got an identity may dereference
// m_setup.account.
std::optional<DeviceIdentity> PanelCategories::identity() const
{
    if (!m_setup.account)
        return std::nullopt;
    return device_identity(*m_setup.account);
}

// Runs the body on a new thread kept in m_workers, whose destruction joins it. Each start also
// clears out the workers that have finished, so the list does not grow with every change.
void PanelCategories::start_thread(std::string_view name, std::function<void(std::stop_token)> body)
{
    // Shared by the list entry and the thread: the thread sets it as its last act under the lock,
    // and from then on the entry may be removed and joined.
    auto done = std::make_shared<std::atomic<bool>>(false);
    std::lock_guard lock(m_mutex);
    // Finished threads are joined here; their bodies no longer need the lock.
    m_workers.remove_if([](const Worker& worker) { return worker.done->load(); });
    m_workers.push_back(
        { std::jthread([this, done, name = std::string(name), body = std::move(body)](std::stop_token stop) {
             diagnostics::run_guarded(name, [&] { body(stop); });
             {
                 // Set under the mutex so that a waiter cannot test the flag, miss the
                 // notification and then sleep on.
                 std::lock_guard finished(m_mutex);
                 done->store(true);
             }
             m_wake.notify_all();
         }),
            done });
}

// Blocks its caller for the request, then replaces the stored hidden and order lists of each kind
// the panel listed. Failures are logged and leave the preferences untouched.
void PanelCategories::pull(const data::Playlist& playlist)
{
    if (!is_panel_xtream(playlist))
        return;
    const auto identity = this->identity();
    if (!identity)
        return;
    auto reply = fetch_panel_categories(*m_setup.account, *identity, *playlist.remote_id, PULL_TIME_LIMIT);
    if (!reply) {
        diagnostics::log_warn(LOG_TARGET, "panel categories: pull for playlist {} failed: {}", playlist.id,
            fmt_panel_error(reply.error()));
        return;
    }
    // An empty answer is taken as nothing to apply, not as an instruction to clear the local
    // layout.
    if (reply->categories.empty())
        return;
    const auto layouts = panel_layouts(reply->categories);
    // Straight to the preferences: the panel's layout is not a change of this device to sync.
    const std::size_t stored = m_setup.account->writer->with_lock([&](data::Connection& db) {
        // Counts kinds, not writes: a kind counts once if either of its two preferences was
        // stored. A failed write does not stop the remaining ones.
        std::size_t rows = 0;
        for (const KindLayout& layout : layouts) {
            const bool hidden = data::playlist_pref_set(
                db, playlist.id, hidden_key(layout.kind), util::string_list_json(layout.hidden))
                                    .has_value();
            const bool order = data::playlist_pref_set(
                db, playlist.id, order_key(layout.kind), util::string_list_json(layout.order))
                                   .has_value();
            rows += hidden || order ? 1 : 0;
        }
        return rows;
    });
    if (stored == 0)
        return;
    diagnostics::log_info(LOG_TARGET,
        "panel categories: applied the website layout to playlist {} ({} kinds, customized={})", playlist.id,
        stored, reply->customized);
    // Sent after the writer's lock is released and only when something was stored, so a listener
    // that reads the preferences again finds the new rows.
    if (m_setup.events)
        m_setup.events->emit(PREFS_EVENT, nlohmann::ordered_json(playlist.id));
}

// Checks and builds the upload on the caller's thread and leaves only the request to a worker.
// Nothing is started when all three lists are empty.
void PanelCategories::start_push(const data::Playlist& playlist, std::vector<ProviderCategory> live,
    std::vector<ProviderCategory> vod, std::vector<ProviderCategory> series)
{
    if (!is_panel_xtream(playlist) || !identity())
        return;
    std::vector<CategoryDto> categories;
    // Matched to CATEGORY_KINDS by index, so that table must keep the sequence live, vod, series
    // and have no more than these three rows.
    const std::vector<ProviderCategory>* lists[] = { &live, &vod, &series };
    for (std::size_t k = 0; k < std::size(CATEGORY_KINDS); ++k) {
        auto layout = provider_layout(CATEGORY_KINDS[k].panel_type, *lists[k]);
        categories.insert(categories.end(), layout.begin(), layout.end());
    }
    if (categories.empty())
        return;
    // The playlist is captured by copy, since the caller's object may be gone by the time the
    // worker runs.
    start_thread(
        "push-categories", [this, playlist, categories = std::move(categories)](std::stop_token stop) {
            push(playlist, categories, std::move(stop));
        });
}

void PanelCategories::push(
    const data::Playlist& playlist, const std::vector<CategoryDto>& categories, std::stop_token stop)
{
    // Read anew on the worker, so the request carries the identity as it stands when it is sent.
    const auto identity = this->identity();
    if (!identity)
        return;
    auto sent = post_categories_layout(
        *m_setup.account, *identity, *playlist.remote_id, { categories, false, false }, std::move(stop));
    if (!sent) {
        diagnostics::log_warn(LOG_TARGET, "panel categories: push for playlist {} failed: {}", playlist.id,
            fmt_panel_error(sent.error()));
        return;
    }
    diagnostics::log_info(
        LOG_TARGET, "panel categories: pushed {} categories of playlist {}", categories.size(), playlist.id);
}

// Collapses a burst of changes into one upload. Each call raises the playlist's generation and
// starts a worker holding that number; after three quick calls the workers hold 1, 2 and 3, and
// once their delays end only the one with 3 goes on.
void PanelCategories::schedule_customise(std::int64_t playlist_id)
{
    const std::uint64_t generation = [&] {
        std::lock_guard lock(m_mutex);
        return ++m_generations[playlist_id];
    }();
    start_thread("cat-customise", [this, playlist_id, generation](std::stop_token stop) {
        customise(playlist_id, generation, std::move(stop));
    });
}

// Uploads the local layout of one playlist after the delay. The steps are wait, look up the
// playlist, fetch the panel's list, overlay the preferences, post; any step that fails ends the
// work without a retry here.
void PanelCategories::customise(std::int64_t playlist_id, std::uint64_t generation, std::stop_token stop)
{
    {
        std::unique_lock lock(m_mutex);
        // Returns at the end of the delay, on a stop request or when the skip flag is set. The
        // mutex is released while waiting, so further changes can be scheduled and other workers
        // can finish.
        m_wake.wait_for(lock, stop, m_setup.customise_delay, [this] { return m_skip_delay; });
        // A stop during the delay drops the pending upload; the preferences themselves stay
        // stored.
        if (stop.stop_requested())
            return;
        // A later change has its own worker, which uploads the layout as it then stands.
        auto found = m_generations.find(playlist_id);
        // Generations are kept per playlist, so a change to one playlist does not cancel the
        // pending upload of another.
        if (found == m_generations.end() || found->second != generation)
            return;
    }
    if (!m_setup.account)
        return;
    const AccountState& account = *m_setup.account;
    // Optional so that the connection can be closed before the request while the playlist read
    // through it stays in use.
    std::optional<data::ReadConnection> read;
    if (auto opened = data::open_read_connection(account.db_path, *account.writer))
        read.emplace(std::move(*opened));
    else
        return;
    // Looked up after the delay, because the playlist may have been removed or altered since the
    // change was scheduled.
    auto playlist = data::get_playlist(*read, playlist_id);
    if (!playlist || !*playlist)
        return;
    if (!is_panel_xtream(**playlist))
        return;
    const auto identity = this->identity();
    if (!identity)
        return;
    // No database handle is held across a request.
    read.reset();
    const std::string& remote_id = *(*playlist)->remote_id;
    auto reply = fetch_panel_categories(account, *identity, remote_id, CUSTOMISE_TIME_LIMIT, stop);
    if (!reply) {
        diagnostics::log_warn(LOG_TARGET, "panel categories: customise playlist {}: {}", playlist_id,
            fmt_panel_error(reply.error()));
        return;
    }
    // The layout is built on the panel's entries, so without any there is nothing to lay the
    // preferences over and nothing is posted.
    if (reply->categories.empty())
        return;
    CategoryPayload layout;
    {
        // A second connection, opened after the fetch, so that preferences changed while the
        // request ran are included. Its scope closes it before the post.
        auto again = data::open_read_connection(account.db_path, *account.writer);
        if (!again)
            return;
        layout = build_categories_layout(*again, playlist_id, reply->categories);
    }
    auto sent = post_categories_layout(account, *identity, remote_id, layout, stop);
    if (!sent) {
        diagnostics::log_warn(LOG_TARGET, "panel categories: customise playlist {}: {}", playlist_id,
            fmt_panel_error(sent.error()));
        return;
    }
    diagnostics::log_info(LOG_TARGET, "panel categories: sent the layout of playlist {}", playlist_id);
}

// The flag stays set, so this ends the delays of waiting workers and also of those started later.
// It is set under the mutex so that a worker about to wait cannot miss it.
void PanelCategories::skip_delay_for_testing()
{
    {
        std::lock_guard lock(m_mutex);
        m_skip_delay = true;
    }
    m_wake.notify_all();
}

// True once every listed worker has finished, at once if there are none; false if the deadline
// passes first. Finished workers may still be in the list, which is why the flags are tested and
// not the list's size.
bool PanelCategories::wait_idle_for_testing(std::chrono::steady_clock::time_point deadline)
{
    std::unique_lock lock(m_mutex);
    return m_wake.wait_until(lock, deadline, [this] {
        return std::all_of(
            m_workers.begin(), m_workers.end(), [](const Worker& worker) { return worker.done->load(); });
    });
}

} // namespace vexa::account
