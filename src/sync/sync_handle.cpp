/*
 * Passes command codes to the engine's channel and gathers the handle's state into one status for
 * the page. A finished playlist load goes two ways: its id is kept in a guarded list and a code is
 * posted, and the engine takes the ids from that list. The status joins database reads
 * (membership, outbox count) with the atomics and the guarded error text, then travels as JSON
 * through the event sink. Ending a membership changes the database first and emits after.
 */
#include "sync/sync_handle.h"

#include <utility>

#include "account/account_state.h"
#include "account/sync_membership.h"
#include "commands/event_sink.h"
#include "data/connection.h"
#include "data/json_form.h"
#include "data/statement.h"
#include "data/writer.h"
#include "diagnostics/log.h"

namespace vexa::sync {
namespace {

constexpr std::string_view LOG_TARGET = "vizuzidevadovizud_eri::sync";

// A count that gives no value reads as 0, so the status can still be built.
std::int64_t outbox_size(data::Writer& writer)
{
    return writer.with_lock([](data::Connection& db) {
        return data::query_int64(db, "SELECT COUNT(*) FROM sync_outbox").value_or(0);
    });
}

} // namespace

SyncHandle::SyncHandle(std::string path, std::shared_ptr<data::Writer> shared_writer,
    std::shared_ptr<commands::EventSink> sink, std::shared_ptr<account::AccountState> account_state)
    : db_path(std::move(path))
    , writer(std::move(shared_writer))
    , events(std::move(sink))
    , account(std::move(account_state))
{
}

void SyncHandle::set_sender(std::shared_ptr<SyncCommandChannel> sender)
{
    m_sender.with_lock([&](auto& current) { current = std::move(sender); });
}

void SyncHandle::notify(SyncCommand command)
{
    // Called before the sender mutex is taken: the observer may read the database, and the writer
    // comes before that mutex in the lock order.
    if (m_observer)
        m_observer(command);
    m_sender.with_lock([&](const std::shared_ptr<SyncCommandChannel>& sender) {
        // A closed channel (the engine has ended) refuses the code; nobody needs to know.
        if (sender)
            (void)sender->try_send(command);
    });
}

void SyncHandle::playlist_imported(std::int64_t playlist_id)
{
    // The id goes in before the code is posted; the other way round, the engine could act on the
    // code, find the list empty and leave the id waiting for the next one. The list's mutex is
    // free again before notify() takes the sender's.
    m_imported.with_lock([&](std::vector<std::int64_t>& imported) { imported.push_back(playlist_id); });
    notify(SyncCommand::PlaylistImported);
}

std::vector<std::int64_t> SyncHandle::take_imported_playlists()
{
    // Leaves an empty list behind, so an id is handed out once; a playlist loaded twice in between
    // appears twice.
    return m_imported.with_lock(
        [](std::vector<std::int64_t>& imported) { return std::exchange(imported, {}); });
}

std::optional<std::string> SyncHandle::last_error() const
{
    return m_last_error.with_lock([](const std::optional<std::string>& error) { return error; });
}

void SyncHandle::set_last_error(std::optional<std::string> error)
{
    m_last_error.with_lock([&](std::optional<std::string>& current) { current = std::move(error); });
}

void SyncHandle::set_notify_observer_for_testing(std::function<void(SyncCommand)> observer)
{
    m_observer = std::move(observer);
}

// The parts are read one after another, not as one snapshot: a push that ends after the rows were
// counted can show its new time beside the older count.
SyncStatus sync_status(SyncHandle& handle)
{
    const auto membership = load_sync_membership(*handle.writer);
    SyncStatus status;
    status.in_group = membership.in_group;
    status.role = membership.role;
    status.group_id = membership.group_id;
    status.cursor = membership.cursor;
    status.pending = outbox_size(*handle.writer);
    // 0 means none yet, so the field stays empty instead of showing a time in 1970.
    if (const auto pushed = handle.last_push_at.load(); pushed > 0)
        status.last_push_at = pushed;
    if (const auto pulled = handle.last_pull_at.load(); pulled > 0)
        status.last_pull_at = pulled;
    status.busy = handle.busy.load();
    status.last_error = handle.last_error();
    return status;
}

nlohmann::ordered_json serialize_sync_status(const SyncStatus& status)
{
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["inGroup"] = status.in_group;
    out["role"] = data::optional_json(status.role);
    out["groupId"] = data::optional_json(status.group_id);
    out["cursor"] = status.cursor;
    out["pending"] = status.pending;
    out["lastPushAt"] = data::optional_json(status.last_push_at);
    out["lastPullAt"] = data::optional_json(status.last_pull_at);
    out["busy"] = status.busy;
    out["lastError"] = data::optional_json(status.last_error);
    return out;
}

void emit_device_sync_state(SyncHandle& handle)
{
    // Checked first, so that without a sink the database is not read at all.
    if (handle.events == nullptr)
        return;
    nlohmann::ordered_json payload;
    try {
        // Writing the text first also catches a status that JSON cannot hold (broken UTF-8).
        payload = nlohmann::ordered_json::parse(serialize_sync_status(sync_status(handle)).dump());
    } catch (...) {
        return; // a status that cannot be written is not sent
    }
    handle.events->emit("sync-devices://state", payload);
}

void end_sync_membership(SyncHandle& handle)
{
    diagnostics::log_info(
        LOG_TARGET, "sync: membership ended (410); clearing local sync state, keeping data");
    (void)account::leave_sync_group(*handle.writer, account::LeaveWhen::Always);
    // Emitted after the membership was left, because the status is read afresh from the database;
    // it goes out whatever the result of leaving was.
    emit_device_sync_state(handle);
}

} // namespace vexa::sync
