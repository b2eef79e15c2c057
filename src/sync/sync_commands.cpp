/*
 * Answers the page's device-sync commands from a constant table. The quick handlers read the
 * status or leave a code for the engine thread and answer at once, so their answer says nothing of
 * how the pull or push went. The others build a request that carries this device's identity, send
 * it on the blocking pool and hand the service's JSON reply back unchanged. Where a reply changes
 * local state, the new membership is stored first and the engine is told afterwards, because the
 * engine reads the stored membership when it acts.
 */
#include "sync/sync_commands.h"

#include <memory>
#include <optional>
#include <string>

#include "account/account_error.h"
#include "account/account_state.h"
#include "account/device_record.h"
#include "account/panel_client.h"
#include "account/sync_membership.h"
#include "commands/args.h"
#include "commands/respond.h"
#include "commands/runtime.h"
#include "data/connection.h"
#include "data/local_playlist_copy.h"
#include "data/playlist_store.h"
#include "data/writer.h"
#include "sync/sync_handle.h"
#include "sync/sync_hooks.h"
#include "util/white_space.h"

namespace vexa::sync {
namespace {

using namespace commands;
using account::PanelError;

using ServiceResult = Result<Json, PanelError>;

// Gives nothing for a value that is no object, for an absent member and for a member of another
// type, so a reply of unexpected shape leads to a default and not to an exception from get().
std::optional<std::string> string_member(const Json& value, const char* name)
{
    if (!value.is_object())
        return std::nullopt;
    auto found = value.find(name);
    if (found == value.end() || !found->is_string())
        return std::nullopt;
    return found->get<std::string>();
}

// A request of the sync service with this device's "mac" and "key".
account::PanelRequest service_request(const SyncHandle& h, std::string method, std::string path)
{
    auto request = account::panel_request(std::move(method), std::move(path));
    // Without an account both pairs are empty, but such a request goes nowhere: send() refuses it
    // first.
    const auto identity = h.account ? account::device_identity(*h.account) : account::DeviceIdentity {};
    account::with_query_pairs(request, { "mac", identity.mac }, { "key", identity.key });
    return request;
}

ServiceResult send(const SyncHandle& h, const account::PanelRequest& request)
{
    // A missing account is reported as a network error, so callers have one kind of failure to
    // handle.
    if (!h.account)
        return std::unexpected(PanelError::network(std::string(account::NO_SERVICE_TEXT)));
    return account::panel_send(*h.account, request);
}

// Runs the body on the blocking pool and turns its outcome into the answer.
template <typename Body> CommandResult<Json> on_blocking_pool(Body&& body)
{
    // The outcome has two layers: the outer one fails when the body could not be run to its end,
    // the inner one when the service call failed. Both become the same serialized account error
    // for the page.
    auto outcome = run_blocking(std::forward<Body>(body));
    if (!outcome)
        return std::unexpected(account::serialize_account_command_error(
            account::command_error(outcome.error().description)));
    if (!*outcome)
        return std::unexpected(account::serialize_account_command_error(
            account::panel_error_to_command_error(outcome->error())));
    return std::move(**outcome);
}

CommandResult<OrderedJson> sync_devices_state(Call& call)
{
    auto h = VEXA_TRY(fetch_state<SyncHandle>(call, "h"));
    return serialize_sync_status(sync_status(*h));
}

CommandResult<void> sync_devices_pull(Call& call)
{
    // While the engine rests after capped pulls it drops this code, and the pull comes at the end
    // of the rest.
    auto h = VEXA_TRY(fetch_state<SyncHandle>(call, "h"));
    sync_engine_notify(*h, SyncCommand::PullNow);
    return {};
}

CommandResult<void> sync_devices_flush(Call& call)
{
    // PushNow sets the push deadline to the present, so it also cuts short the wait after a failed
    // push.
    auto h = VEXA_TRY(fetch_state<SyncHandle>(call, "h"));
    sync_engine_notify(*h, SyncCommand::PushNow);
    return {};
}

CommandResult<void> sync_devices_foreground(Call& call)
{
    // In the background the engine lets its pull times pass without pulling; pushes go on.
    auto h = VEXA_TRY(fetch_state<SyncHandle>(call, "h"));
    const bool foreground = VEXA_TRY(read_arg<bool>(call, "foreground"));
    sync_engine_notify(*h, foreground ? SyncCommand::ForegroundOn : SyncCommand::ForegroundOff);
    return {};
}

CommandResult<Json> sync_devices_code(Call& call)
{
    auto h = VEXA_TRY(fetch_state<SyncHandle>(call, "h"));
    return on_blocking_pool([h]() -> ServiceResult {
        auto reply = send(*h, service_request(*h, "POST", "/api/sync/code"));
        if (!reply)
            return reply;
        // May be empty when the reply names no group; the comparison below treats that as a value
        // of its own.
        const auto group_id = string_member(*reply, "group_id");
        (void)account::update_sync_membership(*h->writer, [&](SyncMembership& membership) {
            // A replay of the records of another group has nothing to go on in this one.
            if (!membership.in_group || membership.group_id != group_id)
                membership.replay.reset();
            // Only these fields are set. The seeded mark stays, so asking for another code in the
            // same group does not seed it twice.
            membership.in_group = true;
            membership.role = string_member(*reply, "role").value_or("PARENT");
            membership.group_id = group_id;
            return true;
        });
        // Must follow the membership update: the engine's step reads the stored role and group to
        // decide whether to seed.
        sync_engine_notify(*h, SyncCommand::GroupCreated);
        emit_device_sync_state(*h);
        return reply;
    });
}

CommandResult<Json> sync_devices_join(Call& call)
{
    auto h = VEXA_TRY(fetch_state<SyncHandle>(call, "h"));
    const auto code = VEXA_TRY(read_arg<std::string>(call, "code"));
    // Trimmed, so a code pasted with spaces around it is still accepted as typed.
    return on_blocking_pool([h, code = std::string(util::trim_white_space(code))]() -> ServiceResult {
        auto request = service_request(*h, "POST", "/api/sync/join");
        nlohmann::ordered_json body = nlohmann::ordered_json::object();
        body["code"] = code;
        account::with_json_body(request, body);
        auto reply = send(*h, request);
        // A refused code ends here, before the outbox or a playlist is touched.
        if (!reply)
            return reply;
        // Local changes made before joining never reach the group, and the group's playlists
        // take the place of this device's own (the demo playlist stays), with the local copies
        // of their files, which often hold the provider's credentials.
        h->writer->with_lock([](data::Connection& db) {
            outbox_clear(db);
            auto playlists = data::list_playlists(db);
            if (!playlists)
                return;
            for (const auto& playlist : *playlists) {
                // A playlist without an address compares unequal to the demo address and is
                // therefore removed too.
                if (playlist.url == std::optional<std::string>(account::DEMO_PLAYLIST_URL))
                    continue;
                // The file copy goes only after its row is gone; a playlist that could not be
                // deleted keeps its copy.
                if (data::delete_playlist(db, playlist.id))
                    data::remove_local_playlist_copy(db, playlist.url);
            }
        });
        // Stored as already seeded, so this device's library is not queued for the group, and with
        // the cursor at 0, so the pull below starts from the group's first record.
        save_sync_membership(
            *h->writer, SyncMembership { true, "CHILD", string_member(*reply, "group_id"), 0, true });
        emit_device_sync_state(*h);
        // A failed refresh is ignored: the join itself has already been accepted and stored.
        if (h->account)
            (void)account::refresh_device_record(*h->account);
        sync_engine_notify(*h, SyncCommand::PullNow);
        return reply;
    });
}

CommandResult<Json> sync_devices_status(Call& call)
{
    auto h = VEXA_TRY(fetch_state<SyncHandle>(call, "h"));
    // Passes the service's answer through; the stored membership is neither read nor changed here.
    return on_blocking_pool([h]() -> ServiceResult { return send(*h, service_request(*h, "GET", "/api/sync/status")); });
}

CommandResult<Json> sync_devices_unlink(Call& call)
{
    auto h = VEXA_TRY(fetch_state<SyncHandle>(call, "h"));
    const auto member_id = VEXA_TRY(read_arg<std::optional<std::string>>(call, "memberId"));
    return on_blocking_pool([h, member_id]() -> ServiceResult {
        auto request = service_request(*h, "DELETE", "/api/sync/member");
        // Without a member id the request names no one but this device, through its identity
        // pairs.
        if (member_id)
            account::with_query_pair(request, "member_id", *member_id);
        auto reply = send(*h, request);
        if (!reply)
            return reply;
        // Local membership ends only when this device itself leaves; removing a named member keeps
        // it.
        if (!member_id)
            (void)account::leave_sync_group(*h->writer, account::LeaveWhen::Always);
        emit_device_sync_state(*h);
        return reply;
    });
}

// The Async entries wait on the network, the Sync ones do not. The array has static storage, so
// the span handed out below stays valid for the whole run.
constexpr CommandEntry ENTRIES[] = {
    { "sync_devices_state", Mode::Sync, &answer_with<sync_devices_state> },
    { "sync_devices_pull", Mode::Sync, &answer_with<sync_devices_pull> },
    { "sync_devices_flush", Mode::Sync, &answer_with<sync_devices_flush> },
    { "sync_devices_foreground", Mode::Sync, &answer_with<sync_devices_foreground> },
    { "sync_devices_code", Mode::Async, &answer_with<sync_devices_code> },
    { "sync_devices_join", Mode::Async, &answer_with<sync_devices_join> },
    { "sync_devices_status", Mode::Async, &answer_with<sync_devices_status> },
    { "sync_devices_unlink", Mode::Async, &answer_with<sync_devices_unlink> },
};

} // namespace

std::span<const CommandEntry> sync_commands()
{
    return ENTRIES;
}

} // namespace vexa::sync
