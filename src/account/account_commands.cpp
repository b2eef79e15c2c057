#include "account/account_commands.h"

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>

#include "account/account_error.h"
#include "account/account_state.h"
#include "account/device_key.h"
#include "account/device_record.h"
#include "account/panel_playlists.h"
#include "account/playlist_pin.h"
#include "account/update_check.h"
#include "commands/args.h"
#include "commands/respond.h"
#include "commands/runtime.h"
#include "data/app_state.h"
#include "data/local_playlist_copy.h"
#include "data/playlist.h"
#include "data/playlist_store.h"
#include "data/prefs_store.h"
#include "data/secret_owners.h"
#include "data/statement.h"
#include "diagnostics/known_secrets.h"
#include "diagnostics/log.h"
#include "util/expected.h"
#include "util/utf8.h"

namespace vexa::account {
namespace {

using namespace commands;

constexpr std::string_view LOG_TARGET = "vizuzidevadovizud_eri::account::commands";
constexpr std::string_view NO_SUCH_PLAYLIST_TEXT = "no such playlist";

// A PIN the user gives is sent to the panel and checked against the stored one: known from
// here on, so that no answer or log line shows it.
template <typename Pin> Pin remembered_pin(Pin pin)
{
    if constexpr (std::is_same_v<Pin, std::string>)
        diagnostics::remember_secret(pin);
    else if (pin)
        diagnostics::remember_secret(*pin);
    return pin;
}

// The playlist's PIN, once it is known to be the one, is held for as long as the playlist is
// stored; only its hash is kept on disk, so a new run knows it once it is given again.
void hold_playlist_pin(std::int64_t id, const std::string& pin)
{
    diagnostics::hold_secrets(data::playlist_pin_secret_owner(id), { pin });
}

// Set while an update_install call runs.
std::atomic<bool> s_installing { false };

Json rejection(const AccountCommandError& error)
{
    return serialize_account_command_error(error);
}

Json rejection(const PanelError& error)
{
    return rejection(panel_error_to_command_error(error));
}

Json rejection(std::string message)
{
    return rejection(command_error(std::move(message)));
}

Json rejection(const data::AppError& error)
{
    return rejection(data::app_error_text(error));
}

// The stored playlist, read on a connection closed before anything is sent.
CommandResult<data::Playlist> stored_playlist(const data::AppState& st, std::int64_t id)
{
    auto read = data::open_read_connection(st);
    if (!read)
        return std::unexpected(rejection(read.error()));
    auto playlist = data::get_playlist(*read, id);
    if (!playlist)
        return std::unexpected(rejection(playlist.error()));
    if (!*playlist)
        return std::unexpected(rejection(std::string(NO_SUCH_PLAYLIST_TEXT)));
    return std::move(**playlist);
}

CommandResult<OrderedJson> account_identity(Call& call)
{
    auto acc = VEXA_TRY(fetch_state<AccountState>(call, "acc"));
    const DeviceIdentity identity = device_identity(*acc);
    OrderedJson out = OrderedJson::object();
    out["mac"] = identity.mac;
    out["deviceKey"] = identity.key;
    out["model"] = identity.model;
    out["system"] = identity.system;
    out["country"] = identity.country;
    out["appVersion"] = identity.app_version;
    return out;
}

CommandResult<std::string> account_reset_key(Call& call)
{
    auto acc = VEXA_TRY(fetch_state<AccountState>(call, "acc"));
    auto outcome = run_blocking([acc] { return reset_device_key(*acc); });
    if (!outcome)
        return std::unexpected(rejection(outcome.error().description));
    if (!*outcome)
        return std::unexpected(rejection(outcome->error()));
    return std::move(**outcome);
}

CommandResult<void> account_refresh(Call& call)
{
    auto acc = VEXA_TRY(fetch_state<AccountState>(call, "acc"));
    auto outcome = run_blocking([acc] { return refresh_device_record(*acc); });
    if (!outcome)
        return std::unexpected(rejection(outcome.error().description));
    if (!*outcome)
        return std::unexpected(rejection(outcome->error()));
    return {};
}

CommandResult<std::int64_t> playlist_add_remote(Call& call)
{
    auto st = VEXA_TRY(fetch_state<data::AppState>(call, "st"));
    auto acc = VEXA_TRY(fetch_state<AccountState>(call, "acc"));
    const auto playlist = VEXA_TRY(read_arg<data::NewPlaylist>(call, "playlist"));
    const auto pin = remembered_pin(VEXA_TRY(read_arg<std::optional<std::string>>(call, "pin")));
    // Refused before the panel hears of it: the panel would list it back to every device.
    if (auto checked = data::check_playlist_address(playlist); !checked)
        return std::unexpected(rejection(std::move(checked.error())));

    const DeviceIdentity identity = device_identity(*acc);
    const auto body = playlist_panel_body(playlist, pin);
    auto outcome = run_blocking([&] { return panel_add_playlist(*acc, identity, body); });
    if (!outcome)
        return std::unexpected(rejection(outcome.error().description));
    data::NewPlaylist local = playlist;
    if (auto& answer = *outcome) {
        if (!answer->success.value_or(answer->playlist.has_value()))
            return std::unexpected(rejection(answer->error.value_or(std::string(PLAYLIST_REJECTED_TEXT))));
        local.remote_id = answer->playlist ? std::optional(answer->playlist->id) : std::nullopt;
        local.has_pin = pin && !pin->empty();
    } else if (is_transient(answer.error())) {
        diagnostics::log_warn(LOG_TARGET, "playlist add: panel unreachable, storing locally: {}",
            fmt_panel_error(answer.error()));
    } else {
        return std::unexpected(rejection(answer.error()));
    }
    // A panel playlist made above stays when the insert fails: the next refresh brings it in.
    auto inserted
        = st->writer->with_lock([&](data::Connection& db) { return data::insert_playlist(db, local); });
    if (!inserted)
        return std::unexpected(rejection(inserted.error()));
    if (pin)
        hold_playlist_pin(*inserted, *pin);
    return *inserted;
}

CommandResult<void> playlist_update_remote(Call& call)
{
    auto st = VEXA_TRY(fetch_state<data::AppState>(call, "st"));
    auto acc = VEXA_TRY(fetch_state<AccountState>(call, "acc"));
    const auto id = VEXA_TRY(read_arg<std::int64_t>(call, "id"));
    const auto playlist = VEXA_TRY(read_arg<data::NewPlaylist>(call, "playlist"));
    const auto pin = remembered_pin(VEXA_TRY(read_arg<std::optional<std::string>>(call, "pin")));
    if (auto checked = data::check_playlist_address(playlist); !checked)
        return std::unexpected(rejection(std::move(checked.error())));

    const data::Playlist stored = VEXA_TRY(stored_playlist(*st, id));
    // The panel id and the PIN flag belong to the panel and the PIN commands, not to an edit.
    data::NewPlaylist local = playlist;
    local.remote_id = stored.remote_id;
    local.has_pin = stored.has_pin;
    if (stored.remote_id) {
        const DeviceIdentity identity = device_identity(*acc);
        const auto body = playlist_panel_body(playlist, pin);
        auto outcome = run_blocking(
            [&] { return playlist_update_remote_blocking(*acc, identity, *stored.remote_id, body); });
        if (!outcome)
            return std::unexpected(rejection(outcome.error().description));
        if (auto& answer = *outcome) {
            if (!answer->success.value_or(true))
                return std::unexpected(rejection(answer->error.value_or(std::string(CHANGE_REJECTED_TEXT))));
        } else if (is_transient(answer.error())) {
            diagnostics::log_warn(LOG_TARGET, "playlist update: panel unreachable, saving locally: {}",
                fmt_panel_error(answer.error()));
        } else {
            return std::unexpected(rejection(answer.error()));
        }
    }
    auto updated
        = st->writer->with_lock([&](data::Connection& db) { return data::update_playlist(db, id, local); });
    if (!updated)
        return std::unexpected(rejection(updated.error()));
    return {};
}

CommandResult<void> playlist_delete_remote(Call& call)
{
    auto st = VEXA_TRY(fetch_state<data::AppState>(call, "st"));
    auto acc = VEXA_TRY(fetch_state<AccountState>(call, "acc"));
    const auto id = VEXA_TRY(read_arg<std::int64_t>(call, "id"));

    const data::Playlist stored = VEXA_TRY(stored_playlist(*st, id));
    if (stored.remote_id) {
        const DeviceIdentity identity = device_identity(*acc);
        auto outcome = run_blocking(
            [&] { return playlist_delete_remote_blocking(*acc, identity, *stored.remote_id); });
        if (!outcome)
            return std::unexpected(rejection(outcome.error().description));
        // A 404 says the panel no longer has it: the local copy goes as well.
        const auto& answer = *outcome;
        if (!answer && !(answer.error().kind == PanelError::Kind::Api && answer.error().status == 404))
            return std::unexpected(rejection(answer.error()));
    }
    // Held through the file removal, so no other writer can add a playlist naming the same
    // local copy between the check and the removal.
    auto writer = st->writer->lock();
    if (auto deleted = data::delete_playlist(writer, id); !deleted)
        return std::unexpected(rejection(deleted.error()));
    data::remove_local_playlist_copy(writer, stored.url);
    return {};
}

// Whether the entered PIN matches the playlist's local copy; the read connection is given
// back before the (slow) comparison.
CommandResult<bool> local_pin_matches(const data::AppState& st, std::int64_t id, const std::string& entered)
{
    std::optional<std::string> stored;
    {
        auto read = data::open_read_connection(st);
        if (!read)
            return std::unexpected(rejection(read.error()));
        auto value = data::playlist_pref_get(*read, id, PIN_PREF_KEY);
        if (!value)
            return std::unexpected(rejection(value.error()));
        stored = parse_stored_pin(*value);
    }
    auto matched = run_blocking([&] { return pin_matches(stored, entered); });
    if (!matched)
        return std::unexpected(rejection(matched.error().description));
    return *matched;
}

// Whether the playlist's PIN is decided by this device's copy although the panel holds the
// playlist (see LOCAL_PIN_PREF_KEY).
CommandResult<bool> pin_kept_locally(const data::AppState& st, const data::Playlist& playlist)
{
    if (!playlist.remote_id)
        return false;
    auto read = data::open_read_connection(st);
    if (!read)
        return std::unexpected(rejection(read.error()));
    auto value = data::playlist_pref_get(*read, playlist.id, LOCAL_PIN_PREF_KEY);
    if (!value)
        return std::unexpected(rejection(value.error()));
    return value->has_value();
}

CommandResult<void> playlist_pin_set(Call& call)
{
    auto st = VEXA_TRY(fetch_state<data::AppState>(call, "st"));
    auto acc = VEXA_TRY(fetch_state<AccountState>(call, "acc"));
    const auto id = VEXA_TRY(read_arg<std::int64_t>(call, "id"));
    const auto pin = remembered_pin(VEXA_TRY(read_arg<std::string>(call, "pin")));
    const auto current_pin
        = remembered_pin(VEXA_TRY(read_arg<std::optional<std::string>>(call, "currentPin")));

    const data::Playlist stored = VEXA_TRY(stored_playlist(*st, id));
    // A lock the panel does not know is this device's to check before anything is sent.
    const bool local_lock = stored.has_pin && (!stored.remote_id || VEXA_TRY(pin_kept_locally(*st, stored)));
    if (local_lock) {
        const bool known = current_pin && VEXA_TRY(local_pin_matches(*st, id, *current_pin));
        if (!known)
            return std::unexpected(rejection(std::string(PIN_NOT_SET_TEXT)));
    }
    if (stored.remote_id) {
        // The panel decides for its playlists; nothing changes here unless it agreed.
        const DeviceIdentity identity = device_identity(*acc);
        auto outcome = run_blocking([&] {
            return panel_playlist_pin(*acc, identity, PinAction::Set, *stored.remote_id, pin, current_pin);
        });
        if (!outcome)
            return std::unexpected(rejection(outcome.error().description));
        if (!*outcome)
            return std::unexpected(rejection(outcome->error()));
        const Json& reply = **outcome;
        if (reply.is_object() && reply.contains("success") && reply["success"] == false) {
            const auto error = reply.find("error");
            return std::unexpected(
                rejection(error != reply.end() && error->is_string() ? util::shorten_outside_text(
                              error->get_ref<const std::string&>(), util::MAX_SHOWN_OUTSIDE_CHARS)
                                                                     : std::string(PIN_NOT_SET_TEXT)));
        }
    }

    // Hashed before the writer is taken: the hash is slow on purpose.
    auto hashed = run_blocking([&] { return hash_pin(pin); });
    if (!hashed)
        return std::unexpected(rejection(hashed.error().description));
    if (!*hashed)
        return std::unexpected(rejection(hashed->error()));
    auto written = st->writer->with_lock([&](data::Connection& db) -> CommandResult<void> {
        if (auto kept = data::playlist_pref_set(db, id, PIN_PREF_KEY, Json(**hashed).dump()); !kept)
            return std::unexpected(rejection(kept.error()));
        auto flagged = [&]() -> Result<void, data::AppError> {
            auto stmt = VEXA_TRY(data::Statement::prepare(db, "UPDATE playlists SET has_pin=?2 WHERE id=?1"));
            VEXA_TRY_VOID(stmt.bind(1, id));
            VEXA_TRY_VOID(stmt.bind(2, pin.empty() ? 0 : 1));
            VEXA_TRY(stmt.step());
            return {};
        }();
        if (!flagged)
            return std::unexpected(rejection(flagged.error().detail));
        // The panel took this PIN: it decides from now on.
        if (stored.remote_id)
            (void)data::playlist_pref_delete(db, id, LOCAL_PIN_PREF_KEY);
        return {};
    });
    // An empty PIN takes the lock off: nothing is held any more.
    if (written)
        hold_playlist_pin(id, pin);
    return written;
}

CommandResult<bool> playlist_pin_verify(Call& call)
{
    auto st = VEXA_TRY(fetch_state<data::AppState>(call, "st"));
    auto acc = VEXA_TRY(fetch_state<AccountState>(call, "acc"));
    const auto id = VEXA_TRY(read_arg<std::int64_t>(call, "id"));
    const auto pin = remembered_pin(VEXA_TRY(read_arg<std::string>(call, "pin")));

    const data::Playlist stored = VEXA_TRY(stored_playlist(*st, id));
    if (stored.remote_id && !VEXA_TRY(pin_kept_locally(*st, stored))) {
        const DeviceIdentity identity = device_identity(*acc);
        auto outcome = run_blocking([&] {
            return panel_playlist_pin(*acc, identity, PinAction::Verify, *stored.remote_id, pin, std::nullopt);
        });
        if (!outcome)
            return std::unexpected(rejection(outcome.error().description));
        if (*outcome) {
            const Json& reply = **outcome;
            const bool valid = reply.is_object() && reply.contains("valid") && reply["valid"] == true;
            if (valid)
                hold_playlist_pin(id, pin);
            return valid;
        }
        // A refusal is the panel's answer; an unreachable or failing panel leaves it to the local copy.
        if (!is_transient(outcome->error()))
            return std::unexpected(rejection(outcome->error()));
    }
    auto matched = local_pin_matches(*st, id, pin);
    if (matched && *matched)
        hold_playlist_pin(id, pin);
    return matched;
}

CommandResult<OrderedJson> update_check(Call& call)
{
    auto acc = VEXA_TRY(fetch_state<AccountState>(call, "acc"));
    const std::string current = device_identity(*acc).app_version;
    auto outcome = run_blocking([acc] { return fetch_update_info(*acc); });
    if (!outcome)
        return std::unexpected(rejection(outcome.error().description));
    if (!*outcome)
        return std::unexpected(rejection(outcome->error()));
    return update_info_json(decide_update(**outcome, current));
}

// Releases are installed by the user from the downloaded file: this always refuses, and says
// so differently while another call is in it.
CommandResult<void> update_install(Call&)
{
    auto outcome = run_blocking([]() -> std::string {
        if (s_installing.exchange(true))
            return std::string(INSTALL_RUNNING_TEXT);
        s_installing.store(false);
        return std::string(INSTALL_FROM_FILE_TEXT);
    });
    if (!outcome)
        return std::unexpected(rejection(outcome.error().description));
    return std::unexpected(rejection(std::move(*outcome)));
}

constexpr CommandEntry ENTRIES[] = {
    { "account_identity", Mode::Sync, &answer_with<account_identity> },
    { "account_reset_key", Mode::Async, &answer_with<account_reset_key> },
    { "account_refresh", Mode::Async, &answer_with<account_refresh> },
    { "playlist_add_remote", Mode::Async, &answer_with<playlist_add_remote> },
    { "playlist_update_remote", Mode::Async, &answer_with<playlist_update_remote> },
    { "playlist_delete_remote", Mode::Async, &answer_with<playlist_delete_remote> },
    { "playlist_pin_set", Mode::Async, &answer_with<playlist_pin_set> },
    { "playlist_pin_verify", Mode::Async, &answer_with<playlist_pin_verify> },
    { "update_check", Mode::Async, &answer_with<update_check> },
    { "update_install", Mode::Async, &answer_with<update_install> },
};

} // namespace

std::span<const CommandEntry> account_commands()
{
    return ENTRIES;
}

} // namespace vexa::account
