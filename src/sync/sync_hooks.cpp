/*
 * Turns local changes of settings, favourites, watch progress and list preferences into rows of
 * sync_outbox, one per kind and item key, so that a later change replaces one still waiting. Item
 * hooks find the item's row, then its playlist's identity, and build a key without local row ids.
 * The payload then goes through outbox_put, which applies the thread's suppress flag and the size
 * limits. An item without a row, or whose playlist has no identity, is passed over without an
 * error. Removals need the rows they name, so they must be queued before those rows are deleted.
 */
#include "sync/sync_hooks.h"

#include "data/catalogue_store.h"
#include "data/connection.h"
#include "data/playlist_store.h"
#include "data/statement.h"
#include "diagnostics/log.h"
#include "sync/sync_records.h"
#include "util/digest.h"
#include "util/expected.h"
#include "util/unix_time.h"
#include "util/white_space.h"

#include <algorithm>
#include <fmt/format.h>

namespace vexa::sync {
namespace {

using data::Connection;
using data::Statement;
using data::Step;

constexpr std::string_view LOG_TARGET = "vizuzidevadovizud_eri::sync::hooks";
// Compared with <=, so a waiting row 59,999 ms old still holds back new progress and one 60,000 ms
// old is replaced.
constexpr std::int64_t WATCH_REPLACE_AFTER_MS = 59'999;

// Per thread: setting it on one thread leaves the hooks on other threads working, and a new thread
// starts with it off.
thread_local bool t_suppress_outbox = false;

// The playlist of an item, when it exists and has an identity on every device.
struct SyncedPlaylist {
    data::Playlist playlist;
    std::string identity;
};

std::optional<SyncedPlaylist> synced_playlist(Connection& db, std::int64_t playlist_id)
{
    auto playlist = data::get_playlist(db, playlist_id);
    // A failed read and a playlist that does not exist end the same way: the item is not synced.
    if (!playlist || !*playlist)
        return std::nullopt;
    auto identity = playlist_sync_identity(**playlist);
    if (!identity)
        return std::nullopt;
    // The playlist is moved out here, so the identity has to be worked out before this line.
    return SyncedPlaylist { std::move(**playlist), std::move(*identity) };
}

bool is_xtream(const data::Playlist& playlist)
{
    return playlist.kind == data::PlaylistKind::Xtream;
}

// What a watch record names: its key, and the name and picture it carries.
struct WatchTarget {
    std::string key;
    std::string name;
    std::optional<std::string> cover;
};

// Looks only at the id that belongs to the kind and ignores the others. Empty when that id is
// absent, its row cannot be loaded or the playlist has no identity; the callers then queue
// nothing.
std::optional<WatchTarget> watch_target(Connection& db, data::WatchKind kind,
    std::optional<std::int64_t> channel_id, std::optional<std::int64_t> vod_id,
    std::optional<std::int64_t> series_id, const std::optional<std::string>& episode_id)
{
    switch (kind) {
    case data::WatchKind::Live: {
        if (!channel_id)
            return std::nullopt;
        auto channel = data::load_channel_row(db, *channel_id);
        if (!channel || !*channel)
            return std::nullopt;
        auto owner = synced_playlist(db, (*channel)->playlist_id);
        if (!owner)
            return std::nullopt;
        auto ref = item_sync_ref(is_xtream(owner->playlist), (*channel)->stream_id, (*channel)->stream_url);
        return WatchTarget { watch_item_key(owner->identity, "live", ref, std::nullopt), (*channel)->name,
            (*channel)->logo_url };
    }
    case data::WatchKind::Vod: {
        if (!vod_id)
            return std::nullopt;
        auto vod = data::load_vod_row(db, *vod_id);
        if (!vod || !*vod)
            return std::nullopt;
        auto owner = synced_playlist(db, (*vod)->playlist_id);
        if (!owner)
            return std::nullopt;
        auto ref = item_sync_ref(is_xtream(owner->playlist), (*vod)->stream_id, (*vod)->stream_url);
        return WatchTarget { watch_item_key(owner->identity, "vod", ref, std::nullopt), (*vod)->name,
            (*vod)->cover_url };
    }
    case data::WatchKind::Series: {
        if (!series_id)
            return std::nullopt;
        auto series = data::load_series_row(db, *series_id);
        if (!series || !*series)
            return std::nullopt;
        auto owner = synced_playlist(db, (*series)->playlist_id);
        if (!owner)
            return std::nullopt;
        // Every episode key has its segment; an entry without an episode ends in ":".
        std::string episode = episode_id ? std::string(util::trim_white_space(*episode_id)) : std::string();
        // The parameter series_id only finds the local row; the key carries the row's own
        // series_id field. The episode is trimmed first, so " 12 " and "12" share one key.
        return WatchTarget { watch_item_key(owner->identity, "series", (*series)->series_id, episode),
            (*series)->name, (*series)->cover_url };
    }
    }
    return std::nullopt;
}

// Any word other than "live" and "vod" is taken as a series. With identity "abc" and a series_id
// field of "42" the key is "fav:abc:series:42".
std::optional<std::string> favorite_key(Connection& db, std::string_view word, std::int64_t id)
{
    if (word == "live") {
        auto channel = data::load_channel_row(db, id);
        if (!channel || !*channel)
            return std::nullopt;
        auto owner = synced_playlist(db, (*channel)->playlist_id);
        if (!owner)
            return std::nullopt;
        return fmt::format("fav:{}:live:{}", owner->identity,
            item_sync_ref(is_xtream(owner->playlist), (*channel)->stream_id, (*channel)->stream_url));
    }
    if (word == "vod") {
        auto vod = data::load_vod_row(db, id);
        if (!vod || !*vod)
            return std::nullopt;
        auto owner = synced_playlist(db, (*vod)->playlist_id);
        if (!owner)
            return std::nullopt;
        return fmt::format("fav:{}:vod:{}", owner->identity,
            item_sync_ref(is_xtream(owner->playlist), (*vod)->stream_id, (*vod)->stream_url));
    }
    auto series = data::load_series_row(db, id);
    if (!series || !*series)
        return std::nullopt;
    auto owner = synced_playlist(db, (*series)->playlist_id);
    if (!owner)
        return std::nullopt;
    return fmt::format("fav:{}:series:{}", owner->identity, (*series)->series_id);
}

void hook_favorite(Connection& db, std::string_view word, std::int64_t id, bool favorite)
{
    auto key = favorite_key(db, word, id);
    if (!key)
        return;
    // Taking a favourite away is sent as false, not as a removal. Both states use the same key, so
    // switching on and off again before a push leaves one row with the last state.
    outbox_put(db, KIND_FAVORITE, *key, nlohmann::json { { "isFavorite", favorite } });
}

// The stream id at the end of an Xtream live address: ".../live/{user}/{password}/{id}[.ext]".
std::optional<std::string> live_stream_id(std::string_view url)
{
    std::string_view rest = url;
    std::string_view segments[3];
    for (int i = 2; i >= 0; --i) {
        auto slash = rest.rfind('/');
        if (slash == std::string_view::npos)
            return std::nullopt;
        segments[i] = rest.substr(slash + 1);
        if (segments[i].empty())
            return std::nullopt;
        rest = rest.substr(0, slash);
    }
    if (!rest.ends_with("/live"))
        return std::nullopt;
    std::string_view last = segments[2];
    std::size_t digits = 0;
    while (digits < last.size() && last[digits] >= '0' && last[digits] <= '9')
        ++digits;
    if (digits == 0)
        return std::nullopt;
    // After the digits there may be nothing or a dot with at least one letter or digit: "123" and
    // "123.ts" both give "123", while "123." and "123.ts?x=1" are refused.
    if (digits < last.size()) {
        auto extension = last.substr(digits);
        if (extension.size() < 2 || extension[0] != '.')
            return std::nullopt;
        for (char c : extension.substr(1)) {
            const bool alnum = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
            if (!alnum)
                return std::nullopt;
        }
    }
    return std::string(last.substr(0, digits));
}

// A value that is not an array counts as an empty list, and elements other than strings are
// dropped: ["a", 3, null] gives just "a".
std::vector<std::string> string_elements(const nlohmann::json& value)
{
    std::vector<std::string> out;
    if (!value.is_array())
        return out;
    for (const auto& element : value) {
        if (element.is_string())
            out.push_back(element.get<std::string>());
    }
    return out;
}

} // namespace

bool suppress_outbox()
{
    return t_suppress_outbox;
}

// Sets the flag for the calling thread and does not count nested uses; a caller that may run
// inside another suppressed stretch must read suppress_outbox() first and put that value back.
void set_suppress_outbox(bool suppress)
{
    t_suppress_outbox = suppress;
}

void outbox_clear(Connection& writer)
{
    (void)writer.execute_batch("DELETE FROM sync_outbox");
}

// Queues the newest state of one item. Database failures are not reported, so a change that could
// not be queued does not fail the caller's own work.
void outbox_put(
    Connection& writer, std::string_view kind, std::string_view item_key, const nlohmann::json& payload)
{
    if (t_suppress_outbox)
        return;
    std::string text;
    try {
        text = payload.dump();
    } catch (...) {
        return; // a text that is not UTF-8 cannot travel as JSON
    }
    // Both limits are in bytes and the payload is measured as serialized text, so a letter of
    // several bytes counts as several.
    if (item_key.size() > MAX_ITEM_KEY_BYTES || text.size() > MAX_PAYLOAD_BYTES) {
        diagnostics::log_warn(LOG_TARGET, "sync: not sending {} ({} bytes; the panel takes at most {})",
            item_key, text.size(), MAX_PAYLOAD_BYTES);
        // An older row of the same item is removed as well; left waiting, it would send a state
        // that is no longer the current one.
        auto statement = Statement::prepare(writer, "DELETE FROM sync_outbox WHERE kind=?1 AND item_key=?2");
        if (statement && statement->bind(1, kind) && statement->bind(2, item_key))
            (void)statement->execute();
        return;
    }
    // Replacing a row restarts its attempts at 0, so failures of the old payload do not count
    // against the new one, and stamps it with the present time, which the watch hook uses to space
    // out progress.
    auto statement = Statement::prepare(writer,
        "INSERT INTO sync_outbox (kind, item_key, payload, updated_at, attempts) VALUES (?1, ?2, ?3, ?4, 0)\n"
        "         ON CONFLICT(kind, item_key) DO UPDATE SET payload=excluded.payload, "
        "updated_at=excluded.updated_at, attempts=0");
    if (statement && statement->bind(1, kind) && statement->bind(2, item_key) && statement->bind(3, text)
        && statement->bind(4, util::now_unix_ms()))
        (void)statement->execute();
}

void hook_settings_changed(Connection& writer, const nlohmann::json& app_settings)
{
    // The key is fixed, so the settings take a single row and each change replaces the whole
    // payload.
    outbox_put(writer, KIND_SETTINGS, "settings:user", settings_payload(app_settings));
}

void hook_watch_recorded(Connection& writer, const data::WatchUpdate& update, Force force)
{
    // outbox_put checks this too; checking here saves loading the item and its playlist for
    // nothing.
    if (t_suppress_outbox)
        return;
    auto target = watch_target(
        writer, update.type, update.channel_id, update.vod_id, update.series_id, update.episode_id);
    if (!target)
        return;
    // Without force, a waiting row younger than a minute stays as it is. Dropped progress does not
    // touch its time, so steady playback cannot put the replacement off: for a row written at 0 s,
    // updates at 10 s and 50 s are dropped and one at 60 s replaces it. With no row waiting, or
    // when the lookup fails, the progress is queued at once.
    if (force == Force::No) {
        // The kind is written out in this query and has to stay the same text as KIND_WATCH, under
        // which the row is stored.
        auto statement = Statement::prepare(
            writer, "SELECT updated_at FROM sync_outbox WHERE kind='WATCH' AND item_key=?1");
        if (statement && statement->bind(1, target->key)) {
            auto step = statement->step();
            if (step && *step == Step::Row) {
                auto updated_at = statement->get<std::int64_t>(0);
                // Progress reaches the outbox at most once a minute per item.
                if (updated_at && util::now_unix_ms() - *updated_at <= WATCH_REPLACE_AFTER_MS)
                    return;
            }
        }
    }
    outbox_put(writer, KIND_WATCH, target->key,
        watch_payload(update.progress_ms, update.duration_ms, data::watch_kind_text(update.type),
            target->name, target->cover));
}

void hook_channel_favorite(Connection& writer, std::int64_t channel_id, bool favorite)
{
    hook_favorite(writer, "live", channel_id, favorite);
}

void hook_vod_favorite(Connection& writer, std::int64_t vod_id, bool favorite)
{
    hook_favorite(writer, "vod", vod_id, favorite);
}

void hook_series_favorite(Connection& writer, std::int64_t series_id, bool favorite)
{
    hook_favorite(writer, "series", series_id, favorite);
}

// Does two things: applies hidden channels to the local catalogue and queues the preference for
// other devices. Just the first can return an error; a preference that cannot be queued still
// counts as success.
Result<void, data::AppError> hook_prefs_changed(
    Connection& writer, std::int64_t playlist_id, std::string_view key, const nlohmann::json& value)
{
    auto list = string_elements(value);
    // Comes before the identity check and does not depend on the suppress flag, so channels are
    // hidden locally even when the playlist is not synced. If it fails, nothing is queued.
    if (key == "hidden_channels")
        VEXA_TRY_VOID(data::apply_hidden_channels(writer, playlist_id, list));
    auto owner = synced_playlist(writer, playlist_id);
    if (!owner)
        return {};

    struct Route {
        std::string_view pref;
        std::string_view kind;
        std::string_view key_format;
    };
    // Maps a preference to its outbox kind and key; with identity "abc", "vod_category_order"
    // becomes "order:abc:vod". A preference missing from this table is not sent, so a new synced
    // one needs a row here.
    static constexpr Route ROUTES[] = {
        { "hidden_channels", KIND_HIDDEN, "hidden:{}:channels" },
        { "hidden_live_categories", KIND_HIDDEN, "hidden:{}:livecats" },
        { "hidden_vod_categories", KIND_HIDDEN, "hidden:{}:vodcats" },
        { "hidden_series_categories", KIND_HIDDEN, "hidden:{}:seriescats" },
        { "live_category_order", KIND_ORDER, "order:{}:live" },
        { "vod_category_order", KIND_ORDER, "order:{}:vod" },
        { "series_category_order", KIND_ORDER, "order:{}:series" },
    };
    for (const auto& route : ROUTES) {
        if (route.pref != key)
            continue;
        // Hidden channels travel as references that every device can resolve, not as addresses.
        auto values = key == "hidden_channels" ? channel_sync_ref(writer, owner->playlist, list) : list;
        // An empty list is queued as well, since it is how clearing the preference reaches the
        // other devices. The key format is picked at run time, hence fmt::runtime in place of
        // fmt's compile-time check.
        outbox_put(writer, route.kind, fmt::format(fmt::runtime(route.key_format), owner->identity),
            nlohmann::json { { "values", strings_to_json_array(values) } });
        break;
    }
    return {};
}

// Queues the removal of a watch entry. It is not held back by the one-minute rule and replaces
// progress still waiting under the same key. A type other than "SERIES" or "VOD" is treated as
// live.
void record_user_data_hook(Connection& writer, std::string_view type, std::optional<std::int64_t> channel_id,
    std::optional<std::int64_t> vod_id, std::optional<std::int64_t> series_id,
    const std::optional<std::string>& episode_id)
{
    const auto kind = type == "SERIES" ? data::WatchKind::Series
        : type == "VOD"                ? data::WatchKind::Vod
                                       : data::WatchKind::Live;
    // The key is rebuilt from the catalogue, so the channel, film or series row must still exist
    // at this point.
    auto target = watch_target(writer, kind, channel_id, vod_id, series_id, episode_id);
    if (!target)
        return;
    outbox_put(writer, KIND_WATCH, target->key, nlohmann::json { { "__deleted", true } });
}

// Turns stored channel entries into "sid:" or "url:" references. A row of this playlist is tried
// first, then the address itself; an entry that fits neither way is left out.
std::vector<std::string> channel_sync_ref(
    Connection& db, const data::Playlist& playlist, const std::vector<std::string>& entries)
{
    const bool xtream = is_xtream(playlist);
    std::vector<std::string> out;
    for (const auto& entry : entries) {
        // Already a reference, so it passes unchanged; converting a list a second time does not
        // alter it.
        if (entry.size() >= 4 && (entry.starts_with("sid:") || entry.starts_with("url:"))) {
            out.push_back(entry);
            continue;
        }
        bool found = false;
        auto statement = Statement::prepare(
            db, "SELECT stream_id, stream_url FROM channels WHERE playlist_id=?1 AND stream_url=?2");
        if (statement && statement->bind(1, playlist.id) && statement->bind(2, entry)) {
            auto step = statement->step();
            if (step && *step == Step::Row) {
                auto stream_id = statement->get<std::optional<std::string>>(0);
                auto stream_url = statement->get<std::string>(1);
                if (stream_id && stream_url) {
                    found = true;
                    // The stream id is used just for Xtream playlists, and then only when it is
                    // not empty; otherwise the trimmed address is reduced to a digest.
                    if (xtream && *stream_id && !(*stream_id)->empty())
                        out.push_back("sid:" + **stream_id);
                    else
                        out.push_back("url:" + util::short_digest_hex(util::trim_white_space(*stream_url)));
                }
            }
        }
        // Without a usable row, only text starting with "http" (so "https" too) can still be
        // converted; other text is dropped.
        if (found || !entry.starts_with("http"))
            continue;
        const auto trimmed = util::trim_white_space(entry);
        if (auto stream_id = xtream ? live_stream_id(trimmed) : std::nullopt)
            out.push_back("sid:" + *stream_id);
        else
            out.push_back("url:" + util::short_digest_hex(trimmed));
    }
    // Different entries can end in the same reference, such as "sid:123" and an address with
    // stream 123, and it is sent once. Sorting is needed because unique drops only neighbours, and
    // it makes the result independent of the input order. Category orders do not come through
    // here, so theirs is kept.
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

// Expects a prepared and bound statement whose columns are channel, VOD, series and episode id,
// progress, duration and type, in that order. A failed step ends the reading like the last row
// does, and the entries read so far are returned.
std::vector<data::WatchUpdate> seed_watch_updates(Statement& statement)
{
    std::vector<data::WatchUpdate> out;
    while (true) {
        auto step = statement.step();
        if (!step || *step != Step::Row)
            break;
        auto channel = statement.get<std::optional<std::int64_t>>(0);
        auto vod = statement.get<std::optional<std::int64_t>>(1);
        auto series = statement.get<std::optional<std::int64_t>>(2);
        auto episode = statement.get<std::optional<std::string>>(3);
        auto progress = statement.get<std::int64_t>(4);
        auto duration = statement.get<std::int64_t>(5);
        auto type = statement.get<std::string>(6);
        // Tests whether the columns could be read, not whether they hold a value: a NULL id or
        // episode is kept as empty, while a row with an unreadable column is skipped.
        if (!channel || !vod || !series || !episode || !progress || !duration || !type)
            continue;
        out.push_back({ data::watch_kind_from_column(*type), *channel, *vod, *series, std::move(*episode),
            *progress, *duration });
    }
    return out;
}

nlohmann::json strings_to_json_array(const std::vector<std::string>& values)
{
    // Starts as an array, so that no values give [] and not null.
    nlohmann::json out = nlohmann::json::array();
    for (const auto& value : values)
        out.push_back(value);
    return out;
}

// Queues a removal for each readable watch_history row the filter selects. Must run before those
// rows are deleted, as the SELECT would find nothing afterwards. The filter is placed in the SQL
// text as it stands, after the table name, so it brings its own WHERE; values belong in params.
void queue_watch_deletions(
    Connection& writer, std::string_view filter, std::span<const data::SqlParam> params)
{
    // Holds its own copies of the columns, because the rows are used after the statement is gone.
    struct Doomed {
        std::string type;
        std::optional<std::int64_t> channel_id, vod_id, series_id;
        std::optional<std::string> episode_id;
    };
    std::vector<Doomed> rows;
    {
        auto statement = Statement::prepare(writer,
            fmt::format(
                "SELECT type, channel_id, vod_id, series_id, episode_id FROM watch_history {}", filter));
        // If the query cannot be prepared or bound, no removal is queued and the caller is not
        // told.
        if (!statement || !data::bind_params(*statement, params))
            return;
        while (true) {
            auto step = statement->step();
            if (!step || *step != Step::Row)
                break;
            auto type = statement->get<std::string>(0);
            auto channel = statement->get<std::optional<std::int64_t>>(1);
            auto vod = statement->get<std::optional<std::int64_t>>(2);
            auto series = statement->get<std::optional<std::int64_t>>(3);
            auto episode = statement->get<std::optional<std::string>>(4);
            if (!type || !channel || !vod || !series || !episode)
                continue;
            rows.push_back({ std::move(*type), *channel, *vod, *series, std::move(*episode) });
        }
        // The statement is finished here, before the hooks run their own statements.
    }
    for (const auto& row : rows)
        record_user_data_hook(
            writer, row.type, row.channel_id, row.vod_id, row.series_id, row.episode_id);
}

} // namespace vexa::sync
