/*
 * Applies records from other devices to the local database inside a page, which is one locked
 * transaction. make_apply_context groups the playlists by sync identity, and SyncApplyPage::begin
 * takes the writer lock and opens the transaction. apply then sends a record by its kind to a
 * function that turns identity and reference into local row ids and writes them. Favorite and
 * watch records that match no local row succeed without writing. commit ends the transaction,
 * frees the lock and only then emits the events gathered on the way, so a listener does not hear
 * of a change that was not stored.
 */
#include "sync/sync_apply.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "commands/event_sink.h"
#include "data/catalogue_store.h"
#include "data/connection.h"
#include "data/playlist_store.h"
#include "data/prefs_store.h"
#include "data/settings_store.h"
#include "data/statement.h"
#include "data/statement_cache.h"
#include "data/transaction.h"
#include "data/watch_history_store.h"
#include "data/writer.h"
#include "sync/sync_exchange.h"
#include "sync/sync_handle.h"
#include "sync/sync_hooks.h"
#include "sync/sync_records.h"
#include "util/digest.h"
#include "util/white_space.h"

namespace vexa::sync {
namespace {

using Json = nlohmann::json;
using data::Connection;
using data::Statement;
using data::Step;

// Splits at each colon and keeps empty pieces: "a::b" gives "a", "" and "b", and an empty key
// gives one empty segment. The apply functions check the number of segments before they index. A
// key ending in ":" gives a last empty segment, which apply_watch reads as an entry without an
// episode.
std::vector<std::string> key_segments(std::string_view key)
{
    std::vector<std::string> out;
    std::size_t start = 0;
    while (true) {
        const auto colon = key.find(':', start);
        out.emplace_back(key.substr(start, colon == std::string_view::npos ? key.size() - start : colon - start));
        if (colon == std::string_view::npos)
            break;
        start = colon + 1;
    }
    return out;
}

// Gives nothing for a payload that is no object, a missing name or a number with a fraction part
// such as 5.0, so that the caller's value_or supplies the fallback.
std::optional<std::int64_t> payload_int(const Json& payload, const char* name)
{
    if (!payload.is_object())
        return std::nullopt;
    auto found = payload.find(name);
    if (found == payload.end() || !found->is_number_integer())
        return std::nullopt;
    // The JSON library keeps parsed non-negative integers as unsigned. A value above INT64_MAX
    // would turn negative in the cast, so it counts as absent.
    if (found->is_number_unsigned())
        return found->get<std::uint64_t>() <= static_cast<std::uint64_t>(INT64_MAX)
            ? std::optional(static_cast<std::int64_t>(found->get<std::uint64_t>()))
            : std::nullopt;
    return found->get<std::int64_t>();
}

// Accepts the JSON boolean true alone; 1, "true" or a missing name is false.
bool payload_true(const Json& payload, const char* name)
{
    if (!payload.is_object())
        return false;
    auto found = payload.find(name);
    return found != payload.end() && found->is_boolean() && found->get<bool>();
}

// Runs a statement with (int64, int64) or (int64, text[, int64]) parameters; the database's own
// message on failure.
template <typename... Params>
Result<void, std::string> run(data::StatementCache& statements, std::string_view sql, const Params&... params)
{
    auto statement = statements.get(sql);
    if (!statement)
        return std::unexpected(statement.error().detail);
    if (auto bound = (*statement)->bind_all(params...); !bound)
        return std::unexpected(bound.error().detail);
    if (auto done = (*statement)->execute(); !done)
        return std::unexpected(done.error().detail);
    return {};
}

// The first column of the statement's first row as an integer, when it gives a row; a failed
// read counts as none.
template <typename... Params>
std::optional<std::int64_t> first_integer(
    data::StatementCache& statements, std::string_view sql, const Params&... params)
{
    auto statement = statements.get(sql);
    if (!statement || !(*statement)->bind_all(params...))
        return std::nullopt;
    auto step = (*statement)->step();
    if (!step || *step != Step::Row)
        return std::nullopt;
    // The column is read before the reset, which leaves the current row. Without the reset the
    // cached statement would stay open on that row.
    auto value = (*statement)->get<std::int64_t>(0);
    (*statement)->reset();
    return value ? std::optional(*value) : std::nullopt;
}

std::string app_error(const data::AppError& error)
{
    return data::app_error_text(error);
}

// What a record is applied with: the page's statements on the locked writer, the pull's
// context, and the events held back until the page is committed.
struct PageWrites {
    // Used after the commit too, when the held events go to its sink.
    SyncHandle& handle;
    SyncApplyContext& context;
    data::StatementCache& statements;
    // The names are views, so they must point to text that outlives the page; the string literals
    // used here do.
    std::vector<std::pair<std::string_view, nlohmann::ordered_json>> events;
};

// Takes the playlist identity, the word for the table and the item's reference from segments 1 to
// 3. A key that is too short or has another word counts as applied, so one odd record does not
// fail its page.
Result<void, std::string> apply_favorite(
    PageWrites& page, const SyncRecord& record, const std::vector<std::string>& segments)
{
    if (segments.size() < 4)
        return {};
    // A deleted record clears the flag, just as a payload without a true isFavorite does.
    const bool flag = !record.deleted && payload_true(record.payload, "isFavorite");
    const std::string& identity = segments[1];
    const std::string& word = segments[2];
    const std::string& ref = segments[3];
    data::CatalogueTable table;
    std::vector<std::int64_t> ids;
    if (word == "vod") {
        table = data::CatalogueTable::Vod;
        if (auto id = find_item_by_ref(page.statements, page.context, "vod", identity, ref))
            ids.push_back(*id);
    } else if (word == "series") {
        table = data::CatalogueTable::Series;
        if (auto id = find_series_id(page.statements, page.context, identity, ref))
            ids.push_back(*id);
    } else if (word == "live") {
        table = data::CatalogueTable::Channels;
        // Several channel rows can share one address, and all rows found get the flag; a movie or
        // series takes one row.
        ids = find_channels_by_ref(page.statements, page.context, identity, ref);
    } else {
        return {};
    }
    for (const std::int64_t id : ids) {
        if (auto set = data::set_favorite(page.statements, table, id, flag); !set)
            return std::unexpected(app_error(set.error()));
    }
    return {};
}

// Brings one watch record into the history. A completed or deleted record removes the movie's or
// episode's entry whatever its time; other records write only when they are newer than the local
// entry, unless restore asks for them regardless. Channels have no history entry and just move
// their last_watched forward.
Result<void, std::string> apply_watch(
    PageWrites& page, const SyncRecord& record, const std::vector<std::string>& segments, Restore restore)
{
    if (segments.size() < 4)
        return {};
    std::optional<std::string> episode;
    if (segments.size() > 4) {
        // An episode id may contain colons itself, and key_segments has cut it there. Joining the
        // rest restores it: "12" and "3" become "12:3" again.
        std::string joined = segments[4];
        for (std::size_t i = 5; i < segments.size(); ++i)
            joined += ":" + segments[i];
        episode = std::move(joined);
    }
    // A finished title leaves the history in the same way as a deleted one.
    const bool remove = payload_true(record.payload, "completed") || record.deleted;
    // Without a usable watchedAt the record's own change time stands in, so the comparison with
    // the local entry still has a time to use.
    const std::int64_t watched_at = payload_int(record.payload, "watchedAt").value_or(record.client_updated_at);
    const std::int64_t progress = payload_int(record.payload, "progressMs").value_or(0);
    const std::int64_t duration = payload_int(record.payload, "durationMs").value_or(0);
    const std::string& identity = segments[1];
    const std::string& word = segments[2];
    const std::string& ref = segments[3];
    data::StatementCache& db = page.statements;

    if (word == "live") {
        // A channel keeps no history rows of its own: a removal elsewhere changes nothing here.
        if (record.deleted)
            return {};
        // The later time wins: with 500 stored, an arriving 300 changes nothing. COALESCE is
        // needed because SQLite's two-argument MAX gives NULL when either argument is NULL, which
        // would leave a channel that was never watched without a time.
        for (const std::int64_t id : find_channels_by_ref(db, page.context, identity, ref))
            VEXA_TRY_VOID(
                run(db, "UPDATE channels SET last_watched=MAX(COALESCE(last_watched,0), ?2) WHERE id=?1", id,
                    watched_at));
        return {};
    }
    if (word == "vod") {
        auto id = find_item_by_ref(db, page.context, "vod", identity, ref);
        if (!id)
            return {};
        if (remove)
            return run(db, "DELETE FROM watch_history WHERE type='VOD' AND vod_id=?1", *id);
        auto local
            = first_integer(db, "SELECT watched_at FROM watch_history WHERE type='VOD' AND vod_id=?1", *id);
        // An equal time counts as already applied, so the same record arriving twice does not
        // write again. With 1000 stored, 1000 is skipped and 1001 is written.
        if (restore == Restore::No && local && *local >= watched_at)
            return {};
        // The update carries progress and duration but no watched time, so the statement after the
        // upsert sets the record's own time. Later records are compared against that value.
        data::WatchUpdate update { data::WatchKind::Vod, std::nullopt, *id, std::nullopt, std::nullopt,
            progress, duration };
        if (auto upserted = data::upsert_watch_history(db, update); !upserted)
            return std::unexpected(app_error(upserted.error()));
        VEXA_TRY_VOID(run(
            db, "UPDATE watch_history SET watched_at=?2 WHERE type='VOD' AND vod_id=?1", *id, watched_at));
        // The movie row takes the same time as its history entry, without the MAX used for
        // channels, so a restore can also move it back.
        return run(db, "UPDATE vod SET last_watched=?2 WHERE id=?1", *id, watched_at);
    }
    if (word == "series") {
        auto id = find_series_id(db, page.context, identity, ref);
        if (!id)
            return {};
        // A key without an episode segment and one with an empty or blank segment both give "", so
        // the statements below treat the two forms alike.
        const std::string text = episode ? std::string(util::trim_white_space(*episode)) : std::string();
        if (remove) {
            // A key ending in ":" names the entry without an episode, which the sending device
            // keeps with a NULL episode id: both forms go.
            return run(db,
                "DELETE FROM watch_history WHERE type='SERIES' AND series_id=?1 AND "
                "(episode_id=?2 OR (?2='' AND episode_id IS NULL))",
                *id, text);
        }
        auto local = first_integer(db,
            "SELECT watched_at FROM watch_history WHERE type='SERIES' AND series_id=?1 AND episode_id=?2",
            *id, text);
        if (restore == Restore::No && local && *local >= watched_at)
            return {};
        data::WatchUpdate update { data::WatchKind::Series, std::nullopt, std::nullopt, *id, text, progress,
            duration };
        if (auto upserted = data::upsert_watch_history(db, update); !upserted)
            return std::unexpected(app_error(upserted.error()));
        // The time is set after the upsert as for a movie, and the episode is part of the
        // condition so that the series' other episodes keep their times.
        VEXA_TRY_VOID(run(db,
            "UPDATE watch_history SET watched_at=?3 WHERE type='SERIES' AND series_id=?1 AND episode_id=?2",
            *id, text, watched_at));
        return run(db, "UPDATE series SET last_watched=?2 WHERE id=?1", *id, watched_at);
    }
    return {};
}

// Replaces a hidden list or a category order on every local playlist of the identity; it does not
// merge with what is stored. A deleted record, or one without a "values" array, leaves the list
// empty and so stores "[]". Elements that are not strings are dropped.
Result<void, std::string> apply_list(
    PageWrites& page, const SyncRecord& record, const std::vector<std::string>& segments)
{
    if (segments.size() < 3)
        return {};
    std::vector<std::string> values;
    if (!record.deleted && record.payload.is_object()) {
        auto found = record.payload.find("values");
        if (found != record.payload.end() && found->is_array()) {
            for (const auto& element : *found) {
                if (element.is_string())
                    values.push_back(element.get<std::string>());
            }
        }
    }
    auto playlists = page.context.playlists.find(segments[1]);
    if (playlists == page.context.playlists.end())
        return {};
    const bool hidden = record.kind == KIND_HIDDEN;
    const std::string& what = segments[2];
    std::vector<std::int64_t> ids;
    for (const auto& playlist : playlists->second)
        ids.push_back(playlist.id);

    // resolved[i] belongs to ids[i]. The lists differ between playlists because the same reference
    // can lead to another stream address in each.
    std::vector<std::vector<std::string>> resolved;
    const bool channels = hidden && what == "channels";
    if (channels)
        resolved = channel_ref_index(page.statements, ids, values);

    std::string pref;
    if (hidden && !channels) {
        std::string base = what;
        // Turns the key's word into the preference's name: "vodcats" loses its ending and gives
        // "hidden_vod_categories". The order preference below uses the word unchanged, so "vod"
        // gives "vod_category_order".
        while (base.ends_with("cats"))
            base.resize(base.size() - 4);
        pref = fmt::format("hidden_{}_categories", base);
    } else if (!hidden) {
        pref = fmt::format("{}_category_order", what);
    }

    Connection& db = page.statements.connection();
    if (channels) {
        // A playlist's hidden list and its channels' flags are stored together or not at all.
        if (auto begun = db.execute_batch("SAVEPOINT hidden_record"); !begun)
            return std::unexpected(app_error(begun.error()));
        // The loop stops at the first failure, and that error is kept here while the savepoint is
        // closed.
        Result<void, data::AppError> written;
        for (std::size_t i = 0; i < ids.size() && written; ++i) {
            const std::string text = strings_to_json_array(resolved[i]).dump();
            written = data::playlist_pref_set(db, ids[i], "hidden_channels", text);
            if (written)
                written = data::apply_hidden_channels(db, ids[i], resolved[i]);
        }
        // ROLLBACK TO undoes the writes but leaves the savepoint open, so RELEASE has to follow in
        // both cases. Their own results are ignored because the failure to report is already in
        // written.
        if (!written)
            (void)db.execute_batch("ROLLBACK TO hidden_record");
        (void)db.execute_batch("RELEASE hidden_record");
        if (!written)
            return std::unexpected(app_error(written.error()));
    } else {
        const std::string text = strings_to_json_array(values).dump();
        for (const std::int64_t id : ids) {
            if (auto stored = data::playlist_pref_set(db, id, pref, text); !stored)
                return std::unexpected(app_error(stored.error()));
        }
    }
    // One event stands for the whole record, however many playlists it touched, and carries no
    // data.
    page.events.emplace_back("sync-devices://prefs", nullptr);
    return {};
}

// Reads the stored settings, lays the payload's usable keys over them and writes the whole object
// back, so settings that the payload does not name are kept.
Result<void, std::string> apply_settings(PageWrites& page, const SyncRecord& record)
{
    Connection& db = page.statements.connection();
    Json app = Json::object();
    if (auto stored = data::load_setting(db, "app"); stored && *stored) {
        // With exceptions turned off, text that is not JSON gives a discarded value instead of
        // throwing, and app stays the empty object.
        Json parsed = Json::parse(**stored, nullptr, false);
        if (!parsed.is_discarded())
            app = std::move(parsed);
    }
    // Nothing comes back when the payload holds no usable key; then there is neither a write nor
    // an event.
    auto changed = apply_settings_payload(std::move(app), record.payload);
    if (!changed)
        return {};
    if (auto stored = data::store_setting(db, "app", changed->dump()); !stored)
        return std::unexpected(app_error(stored.error()));
    // The event carries the complete merged settings, not just the keys that arrived.
    page.events.emplace_back("sync-devices://settings", nlohmann::ordered_json(*changed));
    return {};
}

// Picks the function by the record's kind. A kind not named here returns success and writes
// nothing. The restore choice matters to watch records alone.
Result<void, std::string> apply_record(PageWrites& page, const SyncRecord& record, Restore restore)
{
    const auto segments = key_segments(record.key);
    if (record.kind == KIND_FAVORITE)
        return apply_favorite(page, record, segments);
    if (record.kind == KIND_WATCH)
        return apply_watch(page, record, segments, restore);
    if (record.kind == KIND_HIDDEN || record.kind == KIND_ORDER)
        return apply_list(page, record, segments);
    if (record.kind == KIND_SETTINGS)
        return apply_settings(page, record);
    return {};
}

// The characters are taken as unsigned because isxdigit is undefined for negative values, which
// bytes above 127 can be in a plain char.
bool six_hex_colour(const std::string& text)
{
    return text.size() == 7 && text[0] == '#'
        && std::all_of(text.begin() + 1, text.end(), [](unsigned char c) { return std::isxdigit(c) != 0; });
}

// The page's interface languages.
constexpr std::string_view PAGE_LANGUAGES[] = { "en", "ar", "de", "es", "fr", "it", "pt", "tr" };
// The page's own values are a few characters long; a longer text is another device's fault.
constexpr std::size_t MAX_SETTING_CHARS = 1000;

// Counts UTF-8 characters by leaving out continuation bytes, whose top bits are 10. A two-byte "é"
// counts as one, so the limit does not depend on the script used.
std::size_t char_count(std::string_view text)
{
    return static_cast<std::size_t>(std::count_if(
        text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// Null is not accepted here; the caller lets it through itself. The language must match a listed
// code exactly, so "en-US" is refused.
bool readable_setting_text(std::string_view name, const Json& value)
{
    if (!value.is_string())
        return false;
    const auto& text = value.get_ref<const std::string&>();
    if (name == "appLanguage")
        return std::find(std::begin(PAGE_LANGUAGES), std::end(PAGE_LANGUAGES), text)
            != std::end(PAGE_LANGUAGES);
    return char_count(text) <= MAX_SETTING_CHARS;
}

// Returns a reference into app, so writes through it change the settings directly. A missing or
// non-object subStyle is replaced by an empty object first, since indexing another JSON type by
// name would throw. app itself must already be an object.
Json& sub_style(Json& app)
{
    Json& style = app["subStyle"];
    if (!style.is_object())
        style = Json::object();
    return style;
}

} // namespace

// When the listing fails, listed stays false and the map stays empty, which lets the caller tell a
// failed read from a library without playlists.
SyncApplyContext make_apply_context(data::Writer& writer)
{
    SyncApplyContext context;
    auto listed = writer.with_lock([](Connection& db) { return data::list_playlists(db); });
    if (!listed)
        return context;
    context.listed = true;
    auto playlists = std::move(*listed);
    // The lookups walk an identity's playlists in this order and mostly stop at the first hit, so
    // the playlist with the lowest id has priority.
    std::sort(playlists.begin(), playlists.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
    for (const auto& playlist : playlists) {
        // A playlist without an identity is left out, and no record can reach it through this
        // context.
        if (auto identity = playlist_sync_identity(playlist))
            context.playlists[*identity].push_back({ playlist.id, playlist.kind == data::PlaylistKind::Xtream });
    }
    return context;
}

namespace {

// The rows of the first of the identity's playlists that holds the reference: on an Xtream
// playlist the first row with that stream id, on an M3U playlist every row whose trimmed
// stream address has that digest.
std::vector<std::int64_t> rows_by_ref(data::StatementCache& statements, SyncApplyContext& context,
    std::string_view table, const std::string& identity, const std::string& ref)
{
    auto playlists = context.playlists.find(identity);
    if (playlists == context.playlists.end())
        return {};
    // Any table name other than "vod" means channels.
    const bool vod = table == "vod";
    for (const auto& playlist : playlists->second) {
        if (playlist.xtream) {
            const auto id = first_integer(statements,
                vod ? "SELECT id FROM vod WHERE playlist_id=?1 AND stream_id=?2"
                    : "SELECT id FROM channels WHERE playlist_id=?1 AND stream_id=?2",
                playlist.id, ref);
            if (id)
                return { *id };
            // Without a hit the search goes on with the identity's next playlist; an Xtream
            // playlist never needs the digest index below.
            continue;
        }
        // Held while the index is filled as well as while it is searched, so another thread using
        // the context cannot see a half-built index.
        std::lock_guard cache_lock(*context.cache_mutex);
        // The index is built on first use for a playlist and table, then reused as long as the
        // context lives. Rows added afterwards are not found through it.
        auto [entry, inserted]
            = context.ref_cache.try_emplace(std::pair(playlist.id, vod ? "vod" : "channels"));
        if (inserted) {
            auto statement = Statement::prepare(statements.connection(),
                vod ? "SELECT id, stream_url FROM vod WHERE playlist_id=?1 ORDER BY id"
                    : "SELECT id, stream_url FROM channels WHERE playlist_id=?1 ORDER BY id");
            if (statement && statement->bind(1, playlist.id)) {
                while (true) {
                    auto step = statement->step();
                    if (!step || *step != Step::Row)
                        break;
                    auto id = statement->get<std::int64_t>(0);
                    auto url = statement->get<std::string>(1);
                    // Rows arrive in ascending id order and keep it in the list, which
                    // find_item_by_ref relies on when it takes the last. The address is trimmed
                    // before hashing so that surrounding white space does not change the digest.
                    if (id && url)
                        entry->second[util::short_digest_hex(util::trim_white_space(*url))].push_back(*id);
                }
            }
        }
        if (auto hit = entry->second.find(ref); hit != entry->second.end())
            return hit->second;
    }
    return {};
}

// The name hash of an M3U series id ("{playlist id}_{name hash}", made with the playlist's
// local id); nothing for an id of any other form.
std::optional<std::string_view> m3u_series_hash(std::string_view series_id)
{
    // The first underscore divides the id, so "12_ab_c" gives "ab_c", while "_ab", "12_" and
    // "x1_ab" give nothing. The result is a view into the argument and must not outlive it.
    const auto underscore = series_id.find('_');
    if (underscore == 0 || underscore == std::string_view::npos || underscore + 1 == series_id.size())
        return std::nullopt;
    const auto prefix = series_id.substr(0, underscore);
    if (!std::all_of(prefix.begin(), prefix.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    return series_id.substr(underscore + 1);
}

} // namespace

std::optional<std::int64_t> find_item_by_ref(data::StatementCache& statements, SyncApplyContext& context,
    std::string_view table, const std::string& identity, const std::string& ref)
{
    // A movie listed twice under one address: the last row takes the record, as always.
    const auto rows = rows_by_ref(statements, context, table, identity, ref);
    // With rows 4 and 9 under one digest this gives 9. On an Xtream playlist there is at most one
    // row to choose from.
    return rows.empty() ? std::nullopt : std::optional(rows.back());
}

std::vector<std::int64_t> find_channels_by_ref(data::StatementCache& statements, SyncApplyContext& context,
    const std::string& identity, const std::string& ref)
{
    return rows_by_ref(statements, context, "channels", identity, ref);
}

// Searches twice: first for the id exactly as sent, in all playlists of the identity, and then for
// the id rebuilt with the local playlist number. An exact match in any playlist therefore comes
// before a rebuilt one.
std::optional<std::int64_t> find_series_id(data::StatementCache& statements, SyncApplyContext& context,
    const std::string& identity, const std::string& series_id)
{
    auto playlists = context.playlists.find(identity);
    if (playlists == context.playlists.end())
        return std::nullopt;
    constexpr std::string_view SQL = "SELECT id FROM series WHERE playlist_id=?1 AND series_id=?2";
    for (const auto& playlist : playlists->second) {
        if (auto found = first_integer(statements, SQL, playlist.id, series_id))
            return found;
    }
    // The sending device made an M3U series id from its own id of the playlist, which is
    // another here: the same series carries this device's id with the same hash.
    const auto hash = m3u_series_hash(series_id);
    if (!hash)
        return std::nullopt;
    // For a sent id "7_ab12" and a local playlist 3 this looks for "3_ab12". Xtream playlists are
    // passed over because their series ids are not built from a local playlist id.
    for (const auto& playlist : playlists->second) {
        if (playlist.xtream)
            continue;
        if (auto found
            = first_integer(statements, SQL, playlist.id, fmt::format("{}_{}", playlist.id, *hash)))
            return found;
    }
    return std::nullopt;
}

// Turns channel references into this device's stream addresses, with one list for each playlist in
// the order of playlist_ids. "sid:" looks a channel up by stream id and "url:" by the digest of
// its trimmed address.
std::vector<std::vector<std::string>> channel_ref_index(data::StatementCache& statements,
    const std::vector<std::int64_t>& playlist_ids, const std::vector<std::string>& refs)
{
    std::vector<std::vector<std::string>> out;
    for (const std::int64_t playlist_id : playlist_ids) {
        std::map<std::string, std::string> by_stream_id;
        std::map<std::string, std::string> by_digest;
        auto statement = statements.get("SELECT stream_id, stream_url FROM channels WHERE playlist_id=?1");
        if (statement && (*statement)->bind(1, playlist_id)) {
            while (true) {
                auto step = (*statement)->step();
                if (!step || *step != Step::Row)
                    break;
                auto stream_id = (*statement)->get<std::optional<std::string>>(0);
                auto url = (*statement)->get<std::string>(1);
                // The outer check is for a failed read. A NULL stream id is a successful read that
                // holds no value; such a channel can still be found by its digest.
                if (!stream_id || !url)
                    continue;
                if (*stream_id)
                    by_stream_id[**stream_id] = *url;
                by_digest[util::short_digest_hex(util::trim_white_space(*url))] = *url;
            }
        }
        std::vector<std::string> urls;
        for (const auto& ref : refs) {
            const std::map<std::string, std::string>* map = nullptr;
            std::string_view rest;
            if (ref.starts_with("sid:")) {
                map = &by_stream_id;
                rest = std::string_view(ref).substr(4);
            } else if (ref.starts_with("url:")) {
                map = &by_digest;
                rest = std::string_view(ref).substr(4);
            }
            // The end iterator merely gives found a value when the reference has no known prefix;
            // the next line tests map before it looks at found.
            auto found = map ? map->find(std::string(rest)) : by_digest.end();
            // A reference that finds no channel stays in the list as it came, so an entry for a
            // channel this playlist lacks is not lost, and a plain address passes through.
            urls.push_back(map && found != map->end() ? found->second : ref);
        }
        // A "sid:" and a "url:" reference can name the same channel. Sorting comes first because
        // unique removes only neighbouring duplicates.
        std::sort(urls.begin(), urls.end());
        urls.erase(std::unique(urls.begin(), urls.end()), urls.end());
        out.push_back(std::move(urls));
    }
    return out;
}

// Each recognised key that holds a value the page can read overwrites the local one:
// - appLanguage: one of the page's language codes, or null (the page then uses its default);
// - timeFormat, liveLayout: a text of at most 1000 characters, or null;
// - subtitleSize: pixels, brought into 12..28 and stored as the page's percentage (16 px = 100);
// - subtitleBgOpacity: 0..1; 0 hides the box and keeps the stored opacity;
// - subtitleColor: "#" and six hexadecimal digits, stored in lower case.
// Anything else (another device's bad value) is passed over rather than stored for the page to
// trip on.
std::optional<Json> apply_settings_payload(Json app, const Json& payload)
{
    if (!payload.is_object())
        return std::nullopt;
    if (!app.is_object())
        app = Json::object();
    // Tells that a usable key was found, even when its value equals the stored one.
    bool changed = false;
    // Name in the payload, then name in the local settings.
    const std::pair<const char*, const char*> copies[] = {
        { "appLanguage", "language" },
        { "timeFormat", "timeFormat" },
        { "liveLayout", "liveLayout" },
    };
    for (const auto& [from, to] : copies) {
        auto found = payload.find(from);
        if (found == payload.end() || !(found->is_null() || readable_setting_text(from, *found)))
            continue;
        app[to] = *found;
        changed = true;
    }
    if (auto size = payload.find("subtitleSize"); size != payload.end() && size->is_number()) {
        const double pixels = size->get<double>();
        // Zero and negative sizes are passed over, not raised to the minimum.
        if (pixels > 0 && std::isfinite(pixels)) {
            const double clamped = std::clamp(pixels, 12.0, 28.0);
            // 16 px is 100 percent, and the result is rounded to steps of 5: 20 px gives 125, and
            // 17 px gives 106.25, stored as 105. The clamp keeps the result between 75 and 175.
            const double percent = std::round(clamped * 0.0625 * 100.0 / 5.0) * 5.0;
            app["subtitleSize"] = percent;
            // The size is held both at the top level and in the style, and the two are written
            // together so that they agree.
            sub_style(app)["size"] = percent;
            changed = true;
        }
    }
    if (auto opacity = payload.find("subtitleBgOpacity"); opacity != payload.end() && opacity->is_number()) {
        const double value = opacity->get<double>();
        // A value outside the range is ignored, not clamped. 0.45 stores "box" with an opacity of
        // 45.
        if (value >= 0.0 && value <= 1.0) {
            Json& style = sub_style(app);
            style["background"] = value > 0 ? "box" : "none";
            if (value > 0)
                style["backgroundOpacity"] = std::round(value * 100.0);
            changed = true;
        }
    }
    if (auto colour = payload.find("subtitleColor"); colour != payload.end() && colour->is_string()) {
        std::string text = colour->get<std::string>();
        if (six_hex_colour(text)) {
            // After the check the text is plain ASCII, so "#FFAA00" simply becomes "#ffaa00".
            std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
            sub_style(app)["color"] = text;
            changed = true;
        }
    }
    if (!changed)
        return std::nullopt;
    return app;
}

// The members' order matters. They are destroyed from last to first, so the statements are
// finalized, then the transaction ends, and the lock is released after both. The state lives on
// the heap so that the references in writes stay valid when the page object is moved.
struct SyncApplyPage::State {
    State(SyncHandle& handle, SyncApplyContext& context, data::WriterLock held)
        : lock(std::move(held))
        , statements(lock->connection())
        , writes { handle, context, statements, {} }
    {
    }

    // Optional so that commit can release it before the events go out.
    std::optional<data::WriterLock> lock;
    // Empty once commit has run; the other methods take that as a closed page.
    std::optional<data::Transaction> transaction;
    data::StatementCache statements; // finalized before the transaction ends
    // Refers to the statements member above, which therefore has to be constructed first.
    PageWrites writes;
    // Set when the database ended the transaction by itself (some errors do): the failure that
    // did it. What the page wrote is gone then.
    std::optional<std::string> lost;
};

SyncApplyPage::SyncApplyPage(std::unique_ptr<State> state)
    : m_state(std::move(state))
{
}

// Moving passes on the state pointer alone. The page moved from has no state left, and its methods
// must not be called.
SyncApplyPage::SyncApplyPage(SyncApplyPage&&) noexcept = default;
SyncApplyPage& SyncApplyPage::operator=(SyncApplyPage&&) noexcept = default;

// Defaulted here, where State is complete, as unique_ptr needs for deleting it. A page destroyed
// without a commit drops its events unsent.
SyncApplyPage::~SyncApplyPage() = default;

// Takes the writer lock before it opens the transaction and keeps it until commit or destruction.
// The handle and the context are held by reference and must outlive the page. If the transaction
// cannot start, the local state is destroyed and the lock goes with it.
Result<SyncApplyPage, std::string> SyncApplyPage::begin(SyncHandle& handle, SyncApplyContext& context)
{
    auto state = std::make_unique<State>(handle, context, handle.writer->lock());
    auto transaction = data::Transaction::begin(state->lock->connection());
    if (!transaction)
        return std::unexpected(app_error(transaction.error()));
    state->transaction.emplace(std::move(*transaction));
    return SyncApplyPage(std::move(state));
}

// Looks in the outbox for a change to the same item that is strictly later than the record; an
// equal time does not count. A closed page or a failed read gives false. apply does not ask this
// itself, so a caller that wants local changes to win must ask first.
bool SyncApplyPage::newer_local_change(const SyncRecord& record)
{
    return m_state->transaction
        && first_integer(m_state->statements,
            "SELECT 1 FROM sync_outbox WHERE kind=?1 AND item_key=?2 AND updated_at > ?3", record.kind,
            record.key, record.client_updated_at)
               .has_value();
}

// A failed record normally leaves the page open, and the next one can still be applied. Once the
// transaction is lost, every later call returns the failure that ended it.
Result<void, std::string> SyncApplyPage::apply(const SyncRecord& record, Restore restore)
{
    if (!m_state->transaction)
        return std::unexpected("the page is closed");
    if (m_state->lost)
        return std::unexpected(*m_state->lost);
    auto applied = apply_record(m_state->writes, record, restore);
    // If the database has rolled back by itself, further statements would run outside a
    // transaction and each be stored at once. Recording the loss stops them.
    if (!applied && !m_state->statements.connection().in_transaction())
        m_state->lost = applied.error();
    return applied;
}

bool SyncApplyPage::lost() const
{
    return m_state->lost.has_value();
}

// Closes the page whether or not the commit succeeds; a second call reports that the page is
// closed. After a failure the events are not emitted.
Result<void, std::string> SyncApplyPage::commit()
{
    State& state = *m_state;
    if (!state.transaction)
        return std::unexpected("the page is closed");
    // The cached statements are finalized while the transaction is still open, so none is left in
    // use when it ends.
    state.statements.clear();
    Result<void, std::string> committed;
    if (state.lost) {
        committed = std::unexpected(*state.lost);
    } else if (auto done = state.transaction->commit(); !done) {
        committed = std::unexpected(app_error(done.error()));
    }
    // The transaction object goes before the lock, so that whatever it still does to the
    // connection happens while the lock is held.
    state.transaction.reset();
    state.lock.reset();
    if (!committed)
        return committed;
    // The lock is already free here, so a listener that needs the writer does not wait for this
    // page. The sink may be null.
    if (state.writes.handle.events) {
        for (const auto& [name, payload] : state.writes.events)
            state.writes.handle.events->emit(name, payload);
    }
    state.writes.events.clear();
    return {};
}

// Applies a single record as a page of its own, without asking newer_local_change.
Result<void, std::string> apply_sync_records(
    SyncHandle& handle, SyncApplyContext& context, const SyncRecord& record)
{
    auto page = VEXA_TRY(SyncApplyPage::begin(handle, context));
    auto applied = page.apply(record);
    // What the record wrote before a failure stays, as it would without the transaction.
    auto committed = page.commit();
    // The record's own failure is reported ahead of one from the commit.
    return applied ? committed : applied;
}

} // namespace vexa::sync
