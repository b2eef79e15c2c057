/*
 * Reads and writes the rows of the playlists table. Passwords are sealed before an insert or
 * update and opened again when a row is read. Both directions also register the credentials found
 * in the record under the playlist's secret owner: a read once the password is open, an insert or
 * update once its statement has run. Deletion goes the other way: it collects the guide source
 * ids, removes the rows and then releases the secrets of the playlist and of those sources.
 */
#include "data/playlist_store.h"

#include <iterator>
#include <vector>

#include <fmt/format.h>

#include "data/connection.h"
#include "data/sealed_secret.h"
#include "data/secret_owners.h"
#include "data/statement.h"
#include "data/transaction.h"
#include "data/watch_history_store.h"
#include "diagnostics/credential_keys.h"
#include "util/expected.h"
#include "util/unix_time.h"

namespace vexa::data {
namespace {

// The stored form of the password: sealed. Absent stays absent, and an empty password (every
// M3U playlist's) has nothing to hide: it is stored as it is, without asking for the key.
Result<std::optional<std::string>, AppError> stored_password(
    const std::optional<std::string>& password)
{
    if (!password || password->empty())
        return password;
    // The reason for a failed sealing is not passed on; the caller gets the one fixed text.
    auto sealed = seal_secret(*password);
    if (!sealed)
        return std::unexpected(AppError::message(std::string(SEAL_FAILED_TEXT)));
    return std::optional<std::string>(std::move(*sealed));
}

std::optional<std::string> server_column(const NewPlaylist& playlist)
{
    // An absent server stays absent instead of becoming a bare scheme. Insert and update both take
    // the column from here, so they store the same form.
    if (!playlist.xtream_server)
        return std::nullopt;
    return ensure_http_scheme(*playlist.xtream_server);
}

// Opens no transaction itself. The caller must put one, or a savepoint, around the call, or a
// failure of the second statement would leave the playlist in place with its history gone.
Result<void, AppError> delete_playlist_statements(Connection& db, std::int64_t id)
{
    // The history first: it has no foreign key to the catalogue, so the cascade would leave it.
    VEXA_TRY_VOID(delete_playlist_watch_history(db, id));
    auto statement = VEXA_TRY(Statement::prepare(db, "DELETE FROM playlists WHERE id=?1"));
    VEXA_TRY_VOID(statement.bind(1, id));
    return statement.execute();
}

// What of a playlist may end up in a text, held for as long as it is stored: its panel login
// and what its addresses carry.
void hold_playlist_secrets(std::int64_t id, const std::optional<std::string>& url,
    const std::optional<std::string>& server, const std::optional<std::string>& username,
    const std::optional<std::string>& password, const std::optional<std::string>& epg_url, SecretsFrom from)
{
    std::vector<std::string> secrets;
    // The user name counts as a secret just like the password. Absent values add nothing.
    for (const auto* secret : { &username, &password })
        if (*secret)
            secrets.push_back(**secret);
    // Addresses are not held whole; only the parts that address_secrets finds in them join the
    // list.
    for (const auto* address : { &url, &server, &epg_url }) {
        if (!*address)
            continue;
        auto carried = diagnostics::address_secrets(**address);
        secrets.insert(
            secrets.end(), std::make_move_iterator(carried.begin()), std::make_move_iterator(carried.end()));
    }
    // The call is made with an empty list too, so an edit that removes the last credential is also
    // passed on.
    hold_stored_secrets(playlist_secret_owner(id), secrets, from);
}

// The guide sources of a playlist, which go with it (the foreign key cascades).
Result<std::vector<std::string>, AppError> playlist_epg_source_ids(Connection& db, std::int64_t id)
{
    // Finds the sources only while the playlist row still exists, so it has to run before the
    // deletion.
    auto statement = VEXA_TRY(Statement::prepare(db, "SELECT id FROM epg_sources WHERE playlist_id=?1"));
    VEXA_TRY_VOID(statement.bind(1, id));
    std::vector<std::string> ids;
    while (VEXA_TRY(statement.step()) == Step::Row)
        ids.push_back(VEXA_TRY(statement.get<std::string>(0)));
    return ids;
}

// Call it only once the deletion has succeeded, with the source ids read beforehand; after a
// failed deletion the rows are still there and their secrets must stay held.
void release_playlist_secrets(
    const Connection& writer, std::int64_t id, const std::vector<std::string>& epg_source_ids)
{
    release_stored_secrets(writer, playlist_secret_owner(id));
    for (const auto& source : epg_source_ids)
        release_stored_secrets(writer, epg_source_secret_owner(source));
}

} // namespace

// Columns are looked up by name, so a query may order them freely but has to select every one in
// PLAYLIST_COLUMNS.
Result<Playlist, AppError> playlist_from_row(const Statement& row)
{
    Playlist p;
    p.id = VEXA_TRY(row.get<std::int64_t>("id"));
    p.name = VEXA_TRY(row.get<std::string>("name"));
    // An unknown type text does not fail the row; it reads as M3U.
    p.kind = playlist_kind_from_column(VEXA_TRY(row.get<std::string>("type")));
    p.url = VEXA_TRY(row.get<std::optional<std::string>>("url"));
    p.xtream_server = VEXA_TRY(row.get<std::optional<std::string>>("xtream_server"));
    p.xtream_username = VEXA_TRY(row.get<std::optional<std::string>>("xtream_username"));
    p.xtream_password = VEXA_TRY(row.get<std::optional<std::string>>("xtream_password"));
    p.epg_url = VEXA_TRY(row.get<std::optional<std::string>>("epg_url"));
    p.last_synced = VEXA_TRY(row.get<std::optional<std::int64_t>>("last_synced"));
    p.channel_count = VEXA_TRY(row.get<std::int64_t>("channel_count"));
    // Flags are stored as integers: 0 is false and any other number true.
    p.has_pin = VEXA_TRY(row.get<std::int64_t>("has_pin")) != 0;
    p.remote_id = VEXA_TRY(row.get<std::optional<std::string>>("remote_id"));
    p.live_only = VEXA_TRY(row.get<std::int64_t>("live_only")) != 0;
    // A password stored before sealing was in use does not open and is used as it stands.
    if (p.xtream_password && !p.xtream_password->empty()) {
        if (auto opened = open_secret(*p.xtream_password))
            p.xtream_password = std::move(*opened);
    }
    // Comes after the password was opened, so the typed form is held, which is the one that could
    // turn up in a text, and not the sealed one.
    hold_playlist_secrets(
        p.id, p.url, p.xtream_server, p.xtream_username, p.xtream_password, p.epg_url, SecretsFrom::Read);
    return p;
}

Result<std::vector<Playlist>, AppError> list_playlists(Connection& db)
{
    auto statement = VEXA_TRY(
        Statement::prepare(db, fmt::format("SELECT {} FROM playlists ORDER BY id", PLAYLIST_COLUMNS)));
    std::vector<Playlist> out;
    // One row that cannot be read fails the whole list; no partial list is returned.
    while (VEXA_TRY(statement.step()) == Step::Row)
        out.push_back(VEXA_TRY(playlist_from_row(statement)));
    return out;
}

Result<std::optional<Playlist>, AppError> get_playlist(Connection& db, std::int64_t id)
{
    auto statement = VEXA_TRY(
        Statement::prepare(db, fmt::format("SELECT {} FROM playlists WHERE id=?1", PLAYLIST_COLUMNS)));
    VEXA_TRY_VOID(statement.bind(1, id));
    // A missing row is a success with an empty optional, which lets the caller tell it from a
    // failed read.
    if (VEXA_TRY(statement.step()) != Step::Row)
        return std::optional<Playlist>();
    return std::optional<Playlist>(VEXA_TRY(playlist_from_row(statement)));
}

Result<std::int64_t, AppError> insert_playlist(Connection& writer, const NewPlaylist& playlist)
{
    // Sealing comes first: when it fails, nothing is written.
    auto password = VEXA_TRY(stored_password(playlist.xtream_password));
    // last_synced and channel_count are not listed, as a NewPlaylist has neither; set_last_synced
    // fills them after a load.
    auto statement = VEXA_TRY(Statement::prepare(writer,
        "INSERT INTO playlists (name, type, url, xtream_server, xtream_username, xtream_password, epg_url, "
        "has_pin, remote_id, live_only)\n"
        "         VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)"));
    VEXA_TRY_VOID(statement.bind(1, playlist.name));
    VEXA_TRY_VOID(statement.bind(2, playlist_kind_text(playlist.kind)));
    VEXA_TRY_VOID(statement.bind(3, playlist.url));
    VEXA_TRY_VOID(statement.bind(4, server_column(playlist)));
    VEXA_TRY_VOID(statement.bind(5, playlist.xtream_username));
    VEXA_TRY_VOID(statement.bind(6, password));
    VEXA_TRY_VOID(statement.bind(7, playlist.epg_url));
    VEXA_TRY_VOID(statement.bind(8, playlist.has_pin ? 1 : 0));
    VEXA_TRY_VOID(statement.bind(9, playlist.remote_id));
    VEXA_TRY_VOID(statement.bind(10, playlist.live_only ? 1 : 0));
    VEXA_TRY_VOID(statement.execute());
    // Has to be read before anything else is inserted on this connection, since a later insert
    // would change it. The caller's writer lock keeps other threads out in between.
    const std::int64_t id = writer.last_insert_rowid();
    // Waits for the insert because the owner is named by the new id. It gets the password as
    // typed, not the sealed text bound above.
    hold_playlist_secrets(id, playlist.url, playlist.xtream_server, playlist.xtream_username,
        playlist.xtream_password, playlist.epg_url, SecretsFrom::Write);
    return id;
}

Result<void, AppError> update_playlist(
    Connection& writer, std::int64_t id, const NewPlaylist& playlist)
{
    auto password = VEXA_TRY(stored_password(playlist.xtream_password));
    // Overwrites each listed column, so an absent value in the record clears what was stored; to
    // keep a password the caller must pass it again. The load time and channel count are not
    // listed and survive an edit. The id takes ?1, so the numbers run one ahead of those in the
    // insert: name is ?2 here.
    auto statement = VEXA_TRY(Statement::prepare(writer,
        "UPDATE playlists SET name=?2, type=?3, url=?4, xtream_server=?5, xtream_username=?6, "
        "xtream_password=?7, epg_url=?8, has_pin=?9, remote_id=?10, live_only=?11 WHERE id=?1"));
    VEXA_TRY_VOID(statement.bind(1, id));
    VEXA_TRY_VOID(statement.bind(2, playlist.name));
    VEXA_TRY_VOID(statement.bind(3, playlist_kind_text(playlist.kind)));
    VEXA_TRY_VOID(statement.bind(4, playlist.url));
    VEXA_TRY_VOID(statement.bind(5, server_column(playlist)));
    VEXA_TRY_VOID(statement.bind(6, playlist.xtream_username));
    VEXA_TRY_VOID(statement.bind(7, password));
    VEXA_TRY_VOID(statement.bind(8, playlist.epg_url));
    VEXA_TRY_VOID(statement.bind(9, playlist.has_pin ? 1 : 0));
    VEXA_TRY_VOID(statement.bind(10, playlist.remote_id));
    VEXA_TRY_VOID(statement.bind(11, playlist.live_only ? 1 : 0));
    VEXA_TRY_VOID(statement.execute());
    hold_playlist_secrets(id, playlist.url, playlist.xtream_server, playlist.xtream_username,
        playlist.xtream_password, playlist.epg_url, SecretsFrom::Write);
    return {};
}

Result<void, AppError> delete_playlist(Connection& writer, std::int64_t id)
{
    // Read before the deletion, because the cascade removes these rows and their ids would be
    // lost.
    const auto sources = VEXA_TRY(playlist_epg_source_ids(writer, id));
    // SQLite does not allow BEGIN inside an open transaction, so the two cases need different
    // brackets.
    if (writer.in_transaction()) {
        // Inside the caller's transaction a savepoint keeps the deletion whole on its own.
        VEXA_TRY_VOID(writer.execute_batch("SAVEPOINT delete_playlist"));
        // The result is kept instead of returned at once, because the savepoint must be closed on
        // failure as well.
        auto deleted = delete_playlist_statements(writer, id);
        // ROLLBACK TO undoes the changes but leaves the savepoint open, so the RELEASE has to
        // follow in both cases. Their own results are dropped so that the caller sees the
        // deletion's error.
        if (!deleted)
            (void)writer.execute_batch("ROLLBACK TO delete_playlist");
        (void)writer.execute_batch("RELEASE delete_playlist");
        if (deleted)
            release_playlist_secrets(writer, id, sources);
        return deleted;
    }
    auto transaction = VEXA_TRY(Transaction::begin(writer));
    VEXA_TRY_VOID(delete_playlist_statements(transaction, id));
    VEXA_TRY_VOID(transaction.commit());
    // Runs only after a successful commit; a failure above returns early and leaves the secrets
    // held.
    release_playlist_secrets(writer, id, sources);
    return {};
}

Result<void, AppError> set_last_synced(
    Connection& writer, std::int64_t playlist_id, std::int64_t channel_count)
{
    // An id with no row changes nothing and still counts as success.
    auto stmt = VEXA_TRY(
        Statement::prepare(writer, "UPDATE playlists SET last_synced=?2, channel_count=?3 WHERE id=?1"));
    VEXA_TRY_VOID(stmt.bind(1, playlist_id));
    VEXA_TRY_VOID(stmt.bind(2, util::now_unix_ms()));
    VEXA_TRY_VOID(stmt.bind(3, channel_count));
    return stmt.execute();
}

Result<void, AppError> set_playlist_epg_url(
    Connection& writer, std::int64_t playlist_id, const std::optional<std::string>& epg_url)
{
    // Touches this one column, so a guide address can be stored without the full record and
    // without sealing a password again.
    auto statement = VEXA_TRY(Statement::prepare(writer, "UPDATE playlists SET epg_url=?2 WHERE id=?1"));
    VEXA_TRY_VOID(statement.bind_all(playlist_id, epg_url));
    return statement.execute();
}

} // namespace vexa::data
