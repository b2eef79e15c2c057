#include "sync/sync_exchange.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <utility>

#include <fmt/format.h>

#include "account/account_state.h"
#include "account/panel_client.h"
#include "commands/event_sink.h"
#include "data/connection.h"
#include "data/playlist_store.h"
#include "data/settings_store.h"
#include "data/statement.h"
#include "data/writer.h"
#include "diagnostics/log.h"
#include "sync/sync_apply.h"
#include "sync/sync_handle.h"
#include "sync/sync_hooks.h"
#include "sync/sync_records.h"
#include "util/unix_time.h"

namespace vexa::sync {
namespace {

using Json = nlohmann::json;
using data::Connection;
using data::Statement;
using data::Step;

constexpr std::string_view LOG_TARGET = "vizuzidevadovizud_eri::sync";

struct OutboxRow {
    std::int64_t id = 0;
    std::string kind;
    std::string item_key;
    std::string payload;
    std::int64_t updated_at = 0;
};

std::optional<std::int64_t> as_int64(const Json& value)
{
    if (value.is_number_integer() && !value.is_number_unsigned())
        return value.get<std::int64_t>();
    if (value.is_number_unsigned() && value.get<std::uint64_t>() <= static_cast<std::uint64_t>(INT64_MAX))
        return static_cast<std::int64_t>(value.get<std::uint64_t>());
    return std::nullopt;
}

Result<SyncRecord, std::string> read_record(const Json& value)
{
    if (!value.is_object())
        return std::unexpected("a record is not an object");
    SyncRecord record;
    auto key = value.find("key");
    auto kind = value.find("kind");
    auto payload = value.find("payload");
    auto updated = value.find("client_updated_at");
    if (key == value.end() || !key->is_string())
        return std::unexpected("a record has no key");
    if (kind == value.end() || !kind->is_string())
        return std::unexpected("a record has no kind");
    if (payload == value.end())
        return std::unexpected("a record has no payload");
    if (updated == value.end() || !as_int64(*updated))
        return std::unexpected("a record has no client_updated_at");
    record.key = key->get<std::string>();
    record.kind = kind->get<std::string>();
    record.payload = *payload;
    record.client_updated_at = *as_int64(*updated);
    if (auto deleted = value.find("deleted"); deleted != value.end()) {
        if (!deleted->is_boolean())
            return std::unexpected("deleted is not a boolean");
        record.deleted = deleted->get<bool>();
    }
    if (auto seq = value.find("seq"); seq != value.end() && !seq->is_null()) {
        if (!as_int64(*seq))
            return std::unexpected("seq is not an integer");
        record.seq = as_int64(*seq);
    }
    if (auto self = value.find("origin_self"); self != value.end()) {
        if (!self->is_boolean())
            return std::unexpected("origin_self is not a boolean");
        record.origin_self = self->get<bool>();
    }
    return record;
}

std::vector<OutboxRow> read_outbox_rows(Statement& statement)
{
    std::vector<OutboxRow> rows;
    while (true) {
        auto step = statement.step();
        if (!step || *step != Step::Row)
            break;
        auto id = statement.get<std::int64_t>(0);
        auto kind = statement.get<std::string>(1);
        auto key = statement.get<std::string>(2);
        auto payload = statement.get<std::string>(3);
        auto updated = statement.get<std::int64_t>(4);
        if (!id || !kind || !key || !payload || !updated)
            continue; // an unreadable row is passed over
        rows.push_back({ *id, std::move(*kind), std::move(*key), std::move(*payload), *updated });
    }
    return rows;
}

void run_with_id(Connection& db, std::string_view sql, std::int64_t id)
{
    auto statement = Statement::prepare(db, sql);
    if (statement && statement->bind(1, id))
        (void)statement->execute();
}

// Changes the stored membership of the group the pull started in, reading and writing it under
// one writer lock, so that a command that joined, left or changed groups meanwhile is never
// undone. False when the device is no longer in that group or the write failed.
template <typename Change>
bool update_membership(data::Writer& writer, const SyncMembership& started, Change&& change)
{
    return account::update_sync_membership(writer, [&](SyncMembership& now) {
        if (!now.in_group || now.group_id != started.group_id)
            return false;
        change(now);
        return true;
    });
}

// Whether the device is still in the group the pull started in (a command may have joined,
// left or changed groups meanwhile).
bool still_member(data::Writer& writer, const SyncMembership& started)
{
    const SyncMembership now = load_sync_membership(writer);
    return now.in_group && now.group_id == started.group_id;
}

bool membership_gone(const account::PanelError& error)
{
    return error.kind == account::PanelError::Kind::Api
        && (error.status == 410 || error.code == std::optional<std::string>("NOT_IN_GROUP"));
}

// A page with the cursor it leaves: its own, or the one it was asked from when it names none.
struct FetchedPage {
    ChangesPage changes;
    std::int64_t cursor_after = 0;
};

// Whether this device applied the record before the replay began: it lies up to the replay's
// end, by its page or, on the page that crosses that cursor, by its sequence number.
bool applied_before(const FetchedPage& page, const SyncRecord& record, std::int64_t until)
{
    if (until <= 0)
        return false;
    if (page.cursor_after <= until)
        return true;
    return record.seq && *record.seq <= until;
}

// Whether a record concerns one of the replay's playlists: the identity is the key's second
// segment of every kind but the settings.
bool concerns(const SyncReplay& replay, const SyncRecord& record)
{
    if (record.kind == KIND_SETTINGS)
        return false;
    const auto first = record.key.find(':');
    if (first == std::string::npos)
        return false;
    const auto second = record.key.find(':', first + 1);
    const std::string identity
        = record.key.substr(first + 1, second == std::string::npos ? std::string::npos : second - first - 1);
    return replay.identities.contains(identity);
}

account::PanelRequest sync_request(
    std::string method, std::string path, const account::DeviceIdentity& identity, std::stop_token stop)
{
    auto request = account::panel_request(std::move(method), std::move(path));
    account::with_query_pairs(request, { "mac", identity.mac }, { "key", identity.key });
    request.stop = std::move(stop);
    return request;
}

std::atomic<std::size_t> s_pull_hold_bytes { PULL_HOLD_BYTES };

struct FetchedPages {
    std::vector<FetchedPage> pages; // readable ones, in order; a failed page ends the list
    bool capped = false; // more was promised than was read
    bool membership_ended = false; // the service said this device is in no group
    bool held_full = false; // the pages hold as much as a pull keeps at once; more follows
};

// The pages of the group's changes from `cursor` on, until the service says no more follows,
// a page fails, `page_limit` pages are read, the cursor stands still, the device's group
// changes or the bodies read reach the bound on what a pull holds.
FetchedPages fetch_pages(SyncHandle& handle, const SyncMembership& started, std::int64_t cursor,
    std::size_t page_limit, const std::stop_token& stop)
{
    const account::DeviceIdentity identity
        = handle.account ? account::device_identity(*handle.account) : account::DeviceIdentity {};
    const std::size_t hold_bytes = s_pull_hold_bytes.load();
    std::size_t held = 0;
    FetchedPages out;
    while (!stop.stop_requested()) {
        Result<account::PanelAnswer, account::PanelError> answer
            = std::unexpected(account::PanelError::network(std::string(account::NO_SERVICE_TEXT)));
        if (handle.account) {
            auto request = sync_request("GET", "/api/sync/changes", identity, stop);
            account::with_query_pair(request, "since", std::to_string(cursor));
            account::with_query_pair(request, "limit", std::to_string(SYNC_BATCH));
            answer = account::panel_exchange(*handle.account, request);
        }
        if (!answer && membership_gone(answer.error())) {
            out.membership_ended = true;
            return out;
        }
        Result<ChangesPage, account::PanelError> page = std::unexpected(account::PanelError::unexpected());
        if (!answer) {
            page = std::unexpected(answer.error());
        } else {
            held += answer->body_bytes;
            if (auto read = read_changes_page(answer->value))
                page = std::move(*read);
        }
        if (!page) {
            const std::string text = account::fmt_panel_error(page.error());
            diagnostics::log_warn(LOG_TARGET, "sync: pull failed: {}", text);
            handle.set_last_error(text);
            return out;
        }
        if (page->unreadable > 0)
            diagnostics::log_warn(LOG_TARGET,
                "sync: passed over {} unreadable records of the page after cursor {}", page->unreadable,
                cursor);
        const bool more = page->has_more;
        const std::int64_t next = page->next_cursor.value_or(cursor);
        const bool moved = next != cursor;
        cursor = next;
        out.pages.push_back({ std::move(*page), next });
        if (!more || !still_member(*handle.writer, started))
            return out;
        if (!moved) {
            diagnostics::log_warn(
                LOG_TARGET, "sync: the service says more follows but keeps the cursor at {}", cursor);
            out.capped = true;
            return out;
        }
        if (out.pages.size() == page_limit) {
            diagnostics::log_warn(LOG_TARGET,
                "sync: more follows after {} pages; the rest comes with a later pull", MAX_PULL_PAGES);
            out.capped = true;
            return out;
        }
        if (held >= hold_bytes) {
            out.held_full = true;
            return out;
        }
    }
    return out;
}

using ItemKey = std::pair<std::string, std::string>; // kind, key

// (kind, key) → the position, among all records of the pages, of this device's last record of it.
std::map<ItemKey, std::size_t> own_last_positions(const std::vector<FetchedPage>& pages)
{
    std::map<ItemKey, std::size_t> out;
    std::size_t position = 0;
    for (const auto& page : pages) {
        for (const auto& record : page.changes.records) {
            if (record.origin_self)
                out[{ record.kind, record.key }] = position;
            ++position;
        }
    }
    return out;
}

// What a pull carries from one part of its pages to the next.
struct PullProgress {
    std::uint64_t received = 0;
    std::int64_t cursor = 0; // where the next page is asked from
    std::int64_t stored_cursor = 0; // the membership's cursor
    std::optional<SyncReplay> replay; // while the pull is inside one
    // Items that other devices' records changed in the parts applied so far. Had the pull held
    // every page at once, a later record of this device's own would have passed those records
    // over; arriving in a later part, it is applied again instead, so it still wins.
    std::set<ItemKey> changed_by_others;
};

// Where the membership stands after a page: inside a replay its progress; past its end, or
// without one, the cursor.
void advance(SyncMembership& membership, const PullProgress& progress, std::int64_t cursor_after)
{
    if (progress.replay && cursor_after < progress.replay->until) {
        if (membership.replay)
            membership.replay->from = cursor_after;
        return;
    }
    membership.replay.reset();
    membership.cursor = cursor_after;
}

// Applies one part's pages in order and stores the position after each; false when the pull
// must stop (a page could not be stored, or the device left its group meanwhile).
bool apply_part(SyncHandle& handle, SyncApplyContext& context, const SyncMembership& started,
    const std::vector<FetchedPage>& pages, PullProgress& progress)
{
    const auto own_last = own_last_positions(pages);
    std::set<ItemKey> changed_here;
    std::size_t position = 0;
    std::vector<std::pair<const std::string*, std::string>> failures; // key, text
    for (const auto& page : pages) {
        {
            SuppressOutbox quiet;
            auto writes = SyncApplyPage::begin(handle, context);
            if (!writes) {
                diagnostics::log_warn(LOG_TARGET, "sync: pull failed: {}", writes.error());
                handle.set_last_error(writes.error());
                return false;
            }
            for (const auto& record : page.changes.records) {
                const std::size_t at = position++;
                ItemKey item { record.kind, record.key };
                const auto own = own_last.find(item);
                Restore restore = Restore::No;
                if (record.origin_self) {
                    if (own->second != at || progress.changed_by_others.erase(item) == 0)
                        continue;
                    restore = Restore::Yes;
                } else if (own != own_last.end() && own->second > at) {
                    continue;
                }
                if (restore == Restore::No && progress.replay
                    && applied_before(page, record, progress.replay->until)
                    && !concerns(*progress.replay, record))
                    continue;
                if (writes->newer_local_change(record))
                    continue;
                if (restore == Restore::No)
                    changed_here.insert(std::move(item));
                if (auto applied = writes->apply(record, restore); !applied) {
                    if (writes->lost())
                        break; // the commit below fails with the same text
                    failures.emplace_back(&record.key, std::move(applied.error()));
                }
            }
            // A page that could not be stored keeps the position before it: the next pull
            // brings it again.
            auto committed = writes->commit();
            // Logged once the writer's lock is given back.
            for (const auto& [key, text] : failures)
                diagnostics::log_warn(LOG_TARGET, "sync: apply {} failed: {}", *key, text);
            failures.clear();
            if (!committed) {
                diagnostics::log_warn(LOG_TARGET, "sync: pull failed: {}", committed.error());
                handle.set_last_error(committed.error());
                return false;
            }
        }
        progress.received += page.changes.records.size() + page.changes.unreadable;
        if (!update_membership(*handle.writer, started,
                [&](SyncMembership& membership) { advance(membership, progress, page.cursor_after); }))
            return false; // the device left or changed its group meanwhile: that membership stands
        if (!progress.replay || page.cursor_after >= progress.replay->until) {
            progress.replay.reset();
            progress.stored_cursor = page.cursor_after;
        }
        progress.cursor = page.cursor_after;
    }
    progress.changed_by_others.merge(changed_here);
    return true;
}

// The replay stored with the membership, without the identities that no local playlist has any
// more (their playlists were deleted); nothing, and nothing stored, once none is left.
std::optional<SyncReplay> due_replay(
    data::Writer& writer, const SyncMembership& started, const SyncApplyContext& context)
{
    if (!started.replay || !context.listed)
        return started.replay;
    SyncReplay replay = *started.replay;
    std::erase_if(replay.identities,
        [&](const std::string& identity) { return !context.playlists.contains(identity); });
    if (replay.identities != started.replay->identities) {
        (void)update_membership(writer, started, [&](SyncMembership& membership) {
            if (replay.identities.empty())
                membership.replay.reset();
            else if (membership.replay)
                membership.replay->identities = replay.identities;
        });
    }
    if (replay.identities.empty())
        return std::nullopt;
    return replay;
}

} // namespace

Result<ChangesPage, std::string> read_changes_page(const Json& value)
{
    if (!value.is_object())
        return std::unexpected("the changes are not an object");
    ChangesPage page;
    if (auto records = value.find("records"); records != value.end() && !records->is_null()) {
        if (!records->is_array())
            return std::unexpected("records is not an array");
        for (const auto& element : *records) {
            if (auto record = read_record(element))
                page.records.push_back(std::move(*record));
            else
                ++page.unreadable;
        }
    }
    if (auto cursor = value.find("next_cursor"); cursor != value.end() && !cursor->is_null()) {
        if (!as_int64(*cursor))
            return std::unexpected("next_cursor is not an integer");
        page.next_cursor = *as_int64(*cursor);
    }
    if (auto more = value.find("has_more"); more != value.end() && !more->is_null()) {
        if (!more->is_boolean())
            return std::unexpected("has_more is not a boolean");
        page.has_more = more->get<bool>();
    }
    return page;
}

Result<PushResult, std::string> read_push_result(const Json& value)
{
    if (!value.is_object())
        return std::unexpected("the push reply is not an object");
    PushResult result;
    const std::pair<const char*, std::int64_t*> members[] = {
        { "accepted", &result.accepted },
        { "stale", &result.stale },
        { "latest_seq", &result.latest_seq },
    };
    for (const auto& [name, target] : members) {
        auto found = value.find(name);
        if (found == value.end())
            continue;
        auto number = as_int64(*found);
        if (!number)
            return std::unexpected(fmt::format("{} is not an integer", name));
        *target = *number;
    }
    return result;
}

nlohmann::ordered_json pushed_record(
    const std::string& item_key, const std::string& kind, const std::string& payload, std::int64_t updated_at)
{
    Json parsed = Json::parse(payload, nullptr, false);
    if (parsed.is_discarded())
        parsed = nullptr;
    bool deleted = false;
    if (parsed.is_object()) {
        auto marker = parsed.find("__deleted");
        deleted = marker != parsed.end() && marker->is_boolean() && marker->get<bool>();
    }
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["key"] = item_key;
    out["kind"] = kind;
    out["payload"] = deleted ? nlohmann::ordered_json::object() : nlohmann::ordered_json(parsed);
    out["deleted"] = deleted;
    out["client_updated_at"] = updated_at;
    out["seq"] = nullptr;
    out["origin_self"] = false;
    return out;
}

PushAttempt push_outbox_batch(SyncHandle& handle, std::stop_token stop)
{
    // The membership and the rows are read under one lock: leaving the group empties the outbox
    // in the same step, so the rows read here are always the ones queued for the group read.
    struct Snapshot {
        SyncMembership membership;
        std::optional<std::vector<OutboxRow>> rows;
    };
    auto [membership, read] = handle.writer->with_lock([](Connection& db) {
        Snapshot out { account::read_sync_membership(db), std::nullopt };
        if (!out.membership.in_group)
            return out;
        auto statement = Statement::prepare(db,
            "SELECT id, kind, item_key, payload, updated_at FROM sync_outbox ORDER BY updated_at LIMIT 500");
        if (statement)
            out.rows = read_outbox_rows(*statement);
        return out;
    });
    if (!membership.in_group)
        return { PushOutcome::NotInGroup };
    if (!read)
        return { PushOutcome::ReadFailed };

    std::vector<OutboxRow> batch;
    std::vector<OutboxRow> oversize;
    for (auto& row : *read) {
        if (row.item_key.size() > MAX_ITEM_KEY_BYTES || row.payload.size() > MAX_PAYLOAD_BYTES)
            oversize.push_back(std::move(row));
        else
            batch.push_back(std::move(row));
    }
    if (!oversize.empty()) {
        handle.writer->with_lock([&](Connection& db) {
            for (const auto& row : oversize) {
                diagnostics::log_warn(LOG_TARGET,
                    "sync: dropping {} from the outbox ({} bytes, over the panel's limit)", row.item_key,
                    row.payload.size());
                run_with_id(db, "DELETE FROM sync_outbox WHERE id=?1", row.id);
            }
        });
    }
    if (batch.empty())
        return { PushOutcome::NothingToSend };

    handle.busy = true;
    emit_device_sync_state(handle);

    nlohmann::ordered_json body = nlohmann::ordered_json::object();
    body["records"] = nlohmann::ordered_json::array();
    for (const auto& row : batch)
        body["records"].push_back(pushed_record(row.item_key, row.kind, row.payload, row.updated_at));
    body["client_now"] = util::now_unix_ms();

    Result<Json, account::PanelError> answer
        = std::unexpected(account::PanelError::network(std::string(account::NO_SERVICE_TEXT)));
    if (handle.account) {
        auto request
            = sync_request("POST", "/api/sync/push", account::device_identity(*handle.account), stop);
        account::with_json_body(request, body);
        // A leave may have landed while the batch was prepared: the rows were the old group's.
        if (!still_member(*handle.writer, membership)) {
            handle.busy = false;
            emit_device_sync_state(handle);
            return { PushOutcome::NotInGroup };
        }
        answer = account::panel_send(*handle.account, request);
    }
    handle.busy = false;

    Result<PushResult, account::PanelError> result = std::unexpected(account::PanelError::unexpected());
    if (!answer) {
        result = std::unexpected(answer.error());
    } else if (auto read_result = read_push_result(*answer)) {
        result = *read_result;
    }

    if (result) {
        handle.writer->with_lock([&](Connection& db) {
            for (const auto& row : batch) {
                auto statement
                    = Statement::prepare(db, "DELETE FROM sync_outbox WHERE id=?1 AND updated_at=?2");
                if (statement && statement->bind(1, row.id) && statement->bind(2, row.updated_at))
                    (void)statement->execute();
            }
        });
        handle.last_push_at = util::now_unix_ms();
        handle.set_last_error(std::nullopt);
        diagnostics::log_info(LOG_TARGET, "sync: pushed {} (accepted {}, stale {}, latest_seq {})",
            batch.size(), result->accepted, result->stale, result->latest_seq);
        emit_device_sync_state(handle);
        if (batch.size() == SYNC_BATCH)
            sync_engine_notify(handle, SyncCommand::PushNow);
        return { PushOutcome::Success, result->latest_seq };
    }

    const account::PanelError& error = result.error();
    if (membership_gone(error)) {
        end_sync_membership(handle);
        return { PushOutcome::Settled };
    }
    if (error.kind == account::PanelError::Kind::Api && error.status == 400 && error.key) {
        diagnostics::log_warn(
            LOG_TARGET, "sync: the panel refused {} ({}); dropping it", *error.key, error.message);
        handle.writer->with_lock([&](Connection& db) {
            auto statement = Statement::prepare(db, "DELETE FROM sync_outbox WHERE item_key=?1");
            if (statement && statement->bind(1, *error.key))
                (void)statement->execute();
        });
        handle.set_last_error(fmt::format("{}: {}", *error.key, error.message));
        emit_device_sync_state(handle);
        sync_engine_notify(handle, SyncCommand::PushNow);
        return { PushOutcome::Settled };
    }
    const std::string text = account::fmt_panel_error(error);
    diagnostics::log_warn(LOG_TARGET, "sync: push failed: {}", text);
    handle.set_last_error(text);
    handle.writer->with_lock(
        [](Connection& db) { (void)db.execute_batch("UPDATE sync_outbox SET attempts = attempts + 1"); });
    emit_device_sync_state(handle);
    return { PushOutcome::Failed };
}

void set_pull_hold_bytes_for_testing(std::size_t bytes)
{
    s_pull_hold_bytes = bytes == 0 ? PULL_HOLD_BYTES : bytes;
}

void begin_pull_replay(SyncHandle& handle, const std::set<std::string>& identities)
{
    if (identities.empty())
        return;
    (void)account::update_sync_membership(*handle.writer, [&](SyncMembership& membership) {
        if (!membership.in_group)
            return false;
        if (membership.replay) {
            // The new playlists need the records the replay has passed already: it starts again.
            membership.replay->identities.insert(identities.begin(), identities.end());
            membership.replay->until = std::max(membership.replay->until, membership.cursor);
            membership.replay->from = 0;
            return true;
        }
        if (membership.cursor <= 0)
            return false;
        membership.replay = SyncReplay { identities, membership.cursor, 0 };
        return true;
    });
}

PullResult pull_changes(SyncHandle& handle, std::stop_token stop)
{
    const SyncMembership started = load_sync_membership(*handle.writer);
    if (!started.in_group)
        return {};
    handle.busy = true;
    emit_device_sync_state(handle);

    // Once for the whole pull: building it reads and digests every channel of each M3U
    // playlist that a record names.
    SyncApplyContext context = make_apply_context(*handle.writer);
    PullProgress progress;
    progress.replay = due_replay(*handle.writer, started, context);
    progress.cursor = progress.replay ? progress.replay->from : started.cursor;
    progress.stored_cursor = started.cursor;

    // Pages are held only up to a bound and applied before the next are fetched; the page limit
    // counts for the whole pull.
    std::size_t pages_left = MAX_PULL_PAGES;
    bool capped = false;
    while (pages_left > 0) {
        auto fetched = fetch_pages(handle, started, progress.cursor, pages_left, stop);
        if (fetched.membership_ended) {
            handle.busy = false;
            end_sync_membership(handle);
            return {};
        }
        pages_left -= fetched.pages.size();
        capped = fetched.capped;
        if (!apply_part(handle, context, started, fetched.pages, progress) || !fetched.held_full)
            break;
    }

    handle.busy = false;
    if (progress.received > 0) {
        diagnostics::log_info(
            LOG_TARGET, "sync: applied {} records (cursor {})", progress.received, progress.stored_cursor);
        if (handle.events)
            handle.events->emit("sync-devices://applied", nlohmann::ordered_json(progress.received));
    }
    handle.last_pull_at = util::now_unix_ms();
    emit_device_sync_state(handle);
    return { progress.received, capped };
}

std::uint64_t sync_pull_changes(SyncHandle& handle, std::stop_token stop)
{
    return pull_changes(handle, std::move(stop)).received;
}

} // namespace vexa::sync
