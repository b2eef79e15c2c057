/*
 * Reads and writes the guide sources and keeps each playlist's set in step with its provider and
 * custom addresses. The central path is `sync_playlist_epg_sources`: under one hold of the writer
 * it upserts or deletes the automatic and custom rows, removes duplicates, makes sure one row of
 * the playlist is selected and answers the source to use. Rows without a playlist are shared; they
 * are listed with every playlist but take no part in its selection or clean-up. Writing, reading
 * and deleting a row also update the secrets held for its address.
 */
#include "guide/epg_source_store.h"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "data/connection.h"
#include "data/playlist_store.h"
#include "data/secret_owners.h"
#include "data/statement.h"
#include "data/writer.h"
#include "diagnostics/credential_keys.h"
#include "util/ascii_case.h"
#include "util/expected.h"
#include "util/percent_decode.h"
#include "util/unix_time.h"
#include "util/white_space.h"

namespace vexa::guide {
namespace {

// The lower number survives when two sources share an address: the provider's row first, then the
// custom one, then those added by the user.
int precedence(std::string_view id)
{
    if (id.starts_with("auto_"))
        return 0;
    if (id.starts_with("custom_"))
        return 1;
    return 2;
}

// An absent playlist id equals no number, so shared sources belong to no playlist here.
bool belongs_to(const EpgSource& source, std::int64_t playlist_id)
{
    return source.playlist_id == playlist_id;
}

// An address taken apart as far as two spellings of one guide may differ, each part
// percent-decoded.
struct AddressParts {
    std::string scheme; // lower case
    std::string user_info;
    std::string host; // lower case
    std::string port; // empty for none or the scheme's default
    std::string path; // "/" for none
    std::vector<std::string> query; // the non-empty pairs, sorted, each once
    std::string fragment;

    bool operator==(const AddressParts&) const = default;
};

std::optional<AddressParts> address_parts(std::string_view address)
{
    const auto colon = address.find("://");
    if (colon == std::string_view::npos || colon == 0)
        return std::nullopt;
    AddressParts parts;
    parts.scheme = util::lower_ascii(address.substr(0, colon));
    auto rest = address.substr(colon + 3);
    // The fragment goes first, as a "?" or "/" behind the "#" belongs to it.
    if (const auto hash = rest.find('#'); hash != std::string_view::npos) {
        parts.fragment = util::percent_decode(rest.substr(hash + 1));
        rest = rest.substr(0, hash);
    }
    std::string_view query;
    // The query must be off before the path is sought, or a "/" in a query value would be taken
    // for the start of the path.
    if (const auto mark = rest.find('?'); mark != std::string_view::npos) {
        query = rest.substr(mark + 1);
        rest = rest.substr(0, mark);
    }
    const auto slash = rest.find('/');
    auto authority = rest.substr(0, slash);
    parts.path = slash == std::string_view::npos ? "/" : util::percent_decode(rest.substr(slash));
    // The last "@" ends the user info, so a password typed with a bare "@" stays whole:
    // "u:p@ss@host" gives "u:p@ss" and "host".
    if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
        parts.user_info = util::percent_decode(authority.substr(0, at));
        authority.remove_prefix(at + 1);
    }
    // The port follows the last colon, except inside a bracketed IPv6 host.
    const auto port_colon = authority.rfind(':');
    // "[::1]:8080" gives port "8080", whereas in "[::1]" a "]" follows the last colon and there is
    // no port.
    if (port_colon != std::string_view::npos && authority.find(']', port_colon) == std::string_view::npos) {
        parts.port = std::string(authority.substr(port_colon + 1));
        authority = authority.substr(0, port_colon);
    }
    if ((parts.scheme == "http" && parts.port == "80") || (parts.scheme == "https" && parts.port == "443"))
        parts.port.clear();
    parts.host = util::lower_ascii(util::percent_decode(authority));
    // Pairs are split before decoding, so that an encoded "&" stays inside its value.
    while (!query.empty()) {
        const auto amp = query.find('&');
        if (const auto pair = query.substr(0, amp); !pair.empty())
            parts.query.push_back(util::percent_decode(pair));
        query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    }
    // `std::unique` drops only neighbours that are equal, so the pairs are sorted first; sorting
    // also makes their order irrelevant to the comparison.
    std::sort(parts.query.begin(), parts.query.end());
    parts.query.erase(std::unique(parts.query.begin(), parts.query.end()), parts.query.end());
    return parts;
}

// Whether a typed guide address is the provider's own. The provider's carries the account's
// credentials percent-encoded, while a user who typed the same address may have written them
// as they are ("p&ss w"), its scheme or host in capitals, the default port, the query's
// pairs in another order or with a stray "&": all name the one guide. Path and values stay
// exact, as servers may tell them apart.
bool same_guide_address(std::string_view provider, std::string_view typed)
{
    const auto trimmed_provider = util::trim_white_space(provider);
    const auto trimmed_typed = util::trim_white_space(typed);
    // Comparing the whole decoded texts first also covers addresses without a scheme, which cannot
    // be taken apart.
    if (util::percent_decode(trimmed_provider) == util::percent_decode(trimmed_typed))
        return true;
    const auto provider_parts = address_parts(trimmed_provider);
    // Two addresses that both fail to parse must not count as equal, hence the test of the
    // provider's parts before the comparison.
    return provider_parts && provider_parts == address_parts(trimmed_typed);
}

// Answers null when the id is absent. The pointer leads into `sources` and is valid only while
// that vector is unchanged.
const EpgSource* find_id(const std::vector<EpgSource>& sources, std::string_view id)
{
    auto it = std::find_if(sources.begin(), sources.end(), [&](const EpgSource& s) { return s.id == id; });
    return it == sources.end() ? nullptr : &*it;
}

} // namespace

// The row must come from a query that selects EPG_SOURCE_COLUMNS, as the values are fetched by
// column name. The address's secrets are registered right after it is read, so they are held even
// if a later column fails; the id is read before, since it names their owner.
Result<EpgSource, AppError> epg_source_from_row(const Statement& row)
{
    EpgSource s;
    s.id = VEXA_TRY(row.get<std::string>("id"));
    s.playlist_id = VEXA_TRY(row.get<std::optional<std::int64_t>>("playlist_id"));
    s.name = VEXA_TRY(row.get<std::string>("name"));
    s.url = VEXA_TRY(row.get<std::string>("url"));
    data::hold_stored_secrets(
        data::epg_source_secret_owner(s.id), diagnostics::address_secrets(s.url), data::SecretsFrom::Read);
    s.selected = VEXA_TRY(row.get<std::int64_t>("selected")) != 0;
    s.last_synced = VEXA_TRY(row.get<std::optional<std::int64_t>>("last_synced"));
    s.last_error = VEXA_TRY(row.get<std::optional<std::string>>("last_error"));
    s.channels = VEXA_TRY(row.get<std::optional<std::int64_t>>("channels"));
    return s;
}

// Answers the playlist's own rows together with the shared ones, so callers that want only its own
// must filter with `belongs_to`.
Result<std::vector<EpgSource>, AppError> list_epg_sources(Connection& db, std::int64_t playlist_id)
{
    auto statement = VEXA_TRY(Statement::prepare(db,
        fmt::format("SELECT {} FROM epg_sources WHERE playlist_id=?1 OR playlist_id IS NULL ORDER BY id",
            EPG_SOURCE_COLUMNS)));
    VEXA_TRY_VOID(statement.bind(1, playlist_id));
    std::vector<EpgSource> out;
    while (VEXA_TRY(statement.step()) == data::Step::Row)
        out.push_back(VEXA_TRY(epg_source_from_row(statement)));
    return out;
}

// An unknown id is an empty optional, not an error.
Result<std::optional<EpgSource>, AppError> get_epg_source(Connection& db, std::string_view id)
{
    auto statement = VEXA_TRY(
        Statement::prepare(db, fmt::format("SELECT {} FROM epg_sources WHERE id=?1", EPG_SOURCE_COLUMNS)));
    VEXA_TRY_VOID(statement.bind(1, id));
    if (VEXA_TRY(statement.step()) != data::Step::Row)
        return std::optional<EpgSource>();
    return std::optional<EpgSource>(VEXA_TRY(epg_source_from_row(statement)));
}

// On an existing id only the playlist, name, address and selection change; the sync time and last
// error stay, so a caller may pass them empty without wiping them. The channel count is not
// written at all. The address's secrets are registered only once the row is stored.
Result<void, AppError> upsert_epg_source(Connection& writer, const EpgSource& s)
{
    auto statement = VEXA_TRY(Statement::prepare(writer,
        "INSERT INTO epg_sources (id, playlist_id, name, url, selected, last_synced, last_error) VALUES "
        "(?1, ?2, ?3, ?4, ?5, ?6, ?7)\n"
        "         ON CONFLICT(id) DO UPDATE SET playlist_id=excluded.playlist_id, name=excluded.name, "
        "url=excluded.url, selected=excluded.selected"));
    VEXA_TRY_VOID(statement.bind(1, s.id));
    VEXA_TRY_VOID(statement.bind(2, s.playlist_id));
    VEXA_TRY_VOID(statement.bind(3, s.name));
    VEXA_TRY_VOID(statement.bind(4, s.url));
    VEXA_TRY_VOID(statement.bind(5, s.selected ? 1 : 0));
    VEXA_TRY_VOID(statement.bind(6, s.last_synced));
    VEXA_TRY_VOID(statement.bind(7, s.last_error));
    VEXA_TRY_VOID(statement.execute());
    data::hold_stored_secrets(
        data::epg_source_secret_owner(s.id), diagnostics::address_secrets(s.url), data::SecretsFrom::Write);
    return {};
}

// The secrets are released after the row is gone; if the delete fails, they stay held. Deleting an
// id that does not exist succeeds.
Result<void, AppError> delete_epg_source(Connection& writer, std::string_view id)
{
    auto statement = VEXA_TRY(Statement::prepare(writer, "DELETE FROM epg_sources WHERE id=?1"));
    VEXA_TRY_VOID(statement.bind(1, id));
    VEXA_TRY_VOID(statement.execute());
    data::release_stored_secrets(writer, data::epg_source_secret_owner(id));
    return {};
}

// Clears the playlist's marks before setting the new one, as the reverse order would wipe the mark
// just made. Shared rows keep theirs. The id is not checked against the playlist, so the caller
// must pass one of its sources.
Result<void, AppError> select_epg_source(Connection& writer, std::int64_t playlist_id, std::string_view id)
{
    auto clear
        = VEXA_TRY(Statement::prepare(writer, "UPDATE epg_sources SET selected=0 WHERE playlist_id=?1"));
    VEXA_TRY_VOID(clear.bind(1, playlist_id));
    VEXA_TRY_VOID(clear.execute());
    auto mark = VEXA_TRY(Statement::prepare(writer, "UPDATE epg_sources SET selected=1 WHERE id=?1"));
    VEXA_TRY_VOID(mark.bind(1, id));
    return mark.execute();
}

// Keeps one row per address, compared as trimmed text, and answers how many were deleted. If
// "auto_3" and "user_5" hold the same address and "user_5" is selected, "auto_3" is selected
// instead, "user_5" is deleted and the answer is 1. The first failing write ends the work, and
// rows deleted by then stay deleted unless the caller has a transaction open.
Result<std::int64_t, AppError> dedupe_playlist_epg_sources(Connection& writer, std::int64_t playlist_id)
{
    auto listed = VEXA_TRY(list_epg_sources(writer, playlist_id));
    std::vector<EpgSource> own;
    for (auto& source : listed) {
        if (belongs_to(source, playlist_id))
            own.push_back(std::move(source));
    }
    // The first row seen with an address survives, so the order decides which one is kept; ids
    // break ties within a kind.
    std::stable_sort(own.begin(), own.end(), [](const EpgSource& a, const EpgSource& b) {
        const int pa = precedence(a.id);
        const int pb = precedence(b.id);
        return pa != pb ? pa < pb : a.id < b.id;
    });
    // Points into `own`, which must not change from here on.
    std::vector<const EpgSource*> survivors;
    std::int64_t deleted = 0;
    for (const auto& source : own) {
        const auto url = util::trim_white_space(source.url);
        auto match = std::find_if(survivors.begin(), survivors.end(),
            [&](const EpgSource* kept) { return util::trim_white_space(kept->url) == url; });
        if (match == survivors.end()) {
            survivors.push_back(&source);
            continue;
        }
        // The selection moves to the survivor before its holder is deleted; otherwise the playlist
        // would be left without a chosen source.
        if (source.selected)
            VEXA_TRY_VOID(select_epg_source(writer, playlist_id, (*match)->id));
        VEXA_TRY_VOID(delete_epg_source(writer, source.id));
        ++deleted;
    }
    return deleted;
}

// Starts at the current time and counts up to the first free id: with "user_1000" taken, 1000
// gives "user_1001". Nothing is reserved, so the row should be inserted under the same hold of the
// writer.
Result<std::string, AppError> next_user_epg_source_id(Connection& writer, std::int64_t now_ms)
{
    for (std::int64_t candidate = now_ms;; ++candidate) {
        auto id = fmt::format("user_{}", candidate);
        if (!VEXA_TRY(get_epg_source(writer, id)))
            return id;
    }
}

std::optional<std::string> custom_epg_url(
    Writer& writer, const data::Playlist& playlist, const std::optional<std::string>& provider_url)
{
    if (!playlist.epg_url)
        return std::nullopt;
    const auto stored = util::trim_white_space(*playlist.epg_url);
    if (stored.empty() || stored.starts_with("vexa://"))
        return std::nullopt;
    if (provider_url && same_guide_address(*provider_url, stored)) {
        // The stored address only repeats the provider's guide: forget it.
        writer.with_lock(
            [&](Connection& db) { (void)data::set_playlist_epg_url(db, playlist.id, std::nullopt); });
        return std::nullopt;
    }
    return std::string(stored);
}

std::optional<EpgSource> sync_playlist_epg_sources(Writer& writer, std::int64_t playlist_id,
    std::string_view name, const std::optional<std::string>& provider_url,
    const std::optional<std::string>& custom_url)
{
    // Held to the end, so no other user of this writer can change the rows between the steps.
    // Single writes that fail are ignored; the result rests on what the table holds afterwards.
    auto held = writer.lock();
    Connection& db = held.connection();
    const auto auto_id = fmt::format("auto_{}", playlist_id);
    const auto custom_id = fmt::format("custom_{}", playlist_id);

    // A picture of the rows before any change: the decisions below about earlier addresses and
    // selections all refer to it. A failed read counts as no rows.
    auto existing = list_epg_sources(db, playlist_id).value_or(std::vector<EpgSource>());
    const bool no_selection = std::none_of(existing.begin(), existing.end(),
        [&](const EpgSource& s) { return belongs_to(s, playlist_id) && s.selected; });

    std::optional<std::string> custom;
    if (custom_url && !util::trim_white_space(*custom_url).empty())
        custom = custom_url;
    // A custom address that repeats the provider's is treated as none, so an existing custom row
    // is deleted further down.
    if (custom && provider_url && same_guide_address(*provider_url, *custom))
        custom.reset();

    const bool has_provider = provider_url && !provider_url->empty();
    if (has_provider) {
        const auto* previous = find_id(existing, auto_id);
        // A known row keeps its mark, so a user's choice survives a new sync. A new one is
        // selected only if the playlist had no selection and no custom address is about to take
        // it.
        const bool selected = previous != nullptr ? previous->selected : no_selection && !custom;
        (void)upsert_epg_source(db,
            EpgSource { auto_id, playlist_id, fmt::format("{} (auto)", name), *provider_url, selected,
                std::nullopt, std::nullopt, std::nullopt });
    }

    if (custom) {
        if (!custom->starts_with("vexa://")) {
            const auto* previous = find_id(existing, custom_id);
            // With an unchanged address the earlier choice stands, even if the user has turned to
            // another source.
            const bool selected = previous != nullptr && previous->url == *custom ? previous->selected : true;
            (void)upsert_epg_source(db,
                EpgSource { custom_id, playlist_id, fmt::format("{} (custom)", name), *custom, selected,
                    std::nullopt, std::nullopt, std::nullopt });
            // A new or changed custom address becomes the playlist's chosen source.
            if (selected)
                (void)select_epg_source(db, playlist_id, custom_id);
        }
    } else if (const auto* previous = find_id(existing, custom_id)) {
        const bool was_selected = previous->selected;
        (void)delete_epg_source(db, custom_id);
        // Deleting the chosen custom row hands the selection to the provider's. Without a provider
        // the check further down picks a replacement.
        if (was_selected && has_provider)
            (void)select_epg_source(db, playlist_id, auto_id);
    }

    (void)dedupe_playlist_epg_sources(db, playlist_id);

    // Read again, as the steps above may have added, deleted or reselected rows.
    auto listed = list_epg_sources(db, playlist_id);
    if (!listed)
        return std::nullopt;
    auto sources = std::move(*listed);
    const bool any_selected = std::any_of(sources.begin(), sources.end(),
        [&](const EpgSource& s) { return belongs_to(s, playlist_id) && s.selected; });
    if (!any_selected) {
        // With nothing selected, the provider's row is preferred, then the playlist's first own
        // row in id order. Shared rows are never picked.
        const EpgSource* pick = find_id(sources, auto_id);
        if (pick == nullptr) {
            auto first = std::find_if(sources.begin(), sources.end(),
                [&](const EpgSource& s) { return belongs_to(s, playlist_id); });
            pick = first == sources.end() ? nullptr : &*first;
        }
        if (pick != nullptr) {
            const std::string picked_id = pick->id;
            (void)select_epg_source(db, playlist_id, picked_id);
            // The list is reloaded to show the new mark; `pick` points into the old content and
            // must not be used after this.
            sources = list_epg_sources(db, playlist_id).value_or(std::vector<EpgSource>());
        }
    }

    auto selected = std::find_if(sources.begin(), sources.end(),
        [&](const EpgSource& s) { return belongs_to(s, playlist_id) && s.selected; });
    if (selected != sources.end())
        return *selected;
    // Reached only when no own row is marked, for instance because the selection could not be
    // written: the custom row then goes before the provider's.
    if (const auto* row = find_id(sources, custom_id))
        return *row;
    if (const auto* row = find_id(sources, auto_id))
        return *row;
    return std::nullopt;
}

// Columns are read by position, so the query must select channel id, tvg id and name in that
// order, and the caller must have bound its parameters. A single unreadable row fails the whole
// read.
Result<std::vector<EpgChannelKey>, AppError> read_epg_channel_keys(Statement& statement)
{
    std::vector<EpgChannelKey> out;
    while (VEXA_TRY(statement.step()) == data::Step::Row) {
        EpgChannelKey key;
        key.channel_id = VEXA_TRY(statement.get<std::int64_t>(0));
        key.tvg_id = VEXA_TRY(statement.get<std::string>(1));
        key.name = VEXA_TRY(statement.get<std::string>(2));
        out.push_back(std::move(key));
    }
    return out;
}

// Records the end of a sync, failed or not: the time is stamped in both cases, and an absent error
// clears the previous one. Without a channel count the old one stays, so a failed sync after one
// with 120 channels still shows 120.
Result<void, AppError> update_epg_source_status(Connection& writer, std::string_view source_id,
    const std::optional<std::string>& error, std::optional<std::int64_t> channels)
{
    auto stmt = VEXA_TRY(Statement::prepare(writer,
        "UPDATE epg_sources SET last_synced=?2, last_error=?3, channels=COALESCE(?4, channels) WHERE id=?1"));
    VEXA_TRY_VOID(stmt.bind(1, source_id));
    VEXA_TRY_VOID(stmt.bind(2, util::now_unix_ms()));
    VEXA_TRY_VOID(stmt.bind(3, error));
    VEXA_TRY_VOID(stmt.bind(4, channels));
    return stmt.execute();
}

// Clears the sync time so that the source does not pass for synced while its import is incomplete.
// The channel count is untouched, and a later `update_epg_source_status` replaces both the time
// and the text.
Result<void, AppError> mark_epg_source_unfinished(Connection& writer, std::string_view source_id)
{
    auto stmt = VEXA_TRY(
        Statement::prepare(writer, "UPDATE epg_sources SET last_synced=NULL, last_error=?2 WHERE id=?1"));
    VEXA_TRY_VOID(stmt.bind(1, source_id));
    VEXA_TRY_VOID(stmt.bind(2, UNFINISHED_IMPORT_TEXT));
    return stmt.execute();
}

} // namespace vexa::guide
