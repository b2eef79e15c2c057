// The two exchanges with the sync service: the push sends the oldest outbox rows as one batch
// and removes what the service took; the pull fetches the group's changes page by page from the
// stored cursor and hands each record to the applier. Both keep the handle's status (busy, last
// push and pull, last error) and announce it. Engine thread only; no lock is held over a request.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "util/expected.h"

namespace vexa::sync {

class SyncHandle;

// Rows per push and records per pulled page.
inline constexpr std::size_t SYNC_BATCH = 500;
// A service that keeps saying "more" would otherwise hold the engine for ever: one pull reads at
// most this many pages and stops early when the cursor does not move; the rest comes next time,
// after the engine's back-off.
inline constexpr std::size_t MAX_PULL_PAGES = 200;

// One change as exchanged with the service, both ways.
struct SyncRecord {
    std::string key;
    std::string kind;
    nlohmann::json payload;
    bool deleted = false;
    std::int64_t client_updated_at = 0;
    std::optional<std::int64_t> seq;
    bool origin_self = false;

    bool operator==(const SyncRecord&) const = default;
};

struct ChangesPage {
    std::vector<SyncRecord> records; // the readable ones, in order
    std::size_t unreadable = 0; // records passed over
    // Absent or null: the page does not move the cursor (0 still starts again from the beginning).
    std::optional<std::int64_t> next_cursor;
    bool has_more = false;
};

struct PushResult {
    std::int64_t accepted = 0;
    std::int64_t stale = 0;
    std::int64_t latest_seq = 0;
};

// A changes reply. A record lacking a required key or holding a value of the wrong type is passed
// over and counted, so that one bad record cannot hold the cursor for ever; a reply that is not
// an object, or whose records, cursor or "more" flag have the wrong type, is unreadable.
[[nodiscard]] Result<ChangesPage, std::string> read_changes_page(const nlohmann::json& value);
// A push reply; missing keys read as 0.
[[nodiscard]] Result<PushResult, std::string> read_push_result(const nlohmann::json& value);

// One outbox row as sent: the payload text parsed (null when it is not JSON); a removal
// ({"__deleted": true}) goes as payload {} with deleted true.
nlohmann::ordered_json pushed_record(
    const std::string& item_key, const std::string& kind, const std::string& payload, std::int64_t updated_at);

enum class PushOutcome { NotInGroup, ReadFailed, NothingToSend, Success, Settled, Failed };

struct PushAttempt {
    PushOutcome outcome = PushOutcome::NothingToSend;
    std::int64_t latest_seq = 0; // Success
};

PushAttempt push_outbox_batch(SyncHandle& handle, std::stop_token stop = {});

// Playlists with these identities were loaded: the group's records are applied to them again
// by the next pulls, from the start up to the cursor stored now (older records of other
// playlists are not applied again; later ones as in any pull). Joined with a replay already
// due: the identities together, up to the later cursor, from the start again. Nothing when not
// in a group, without identities, or at cursor 0 (the next pull brings everything anyway).
void begin_pull_replay(SyncHandle& handle, const std::set<std::string>& identities);

struct PullResult {
    // Records received in all pages (skipped and unreadable ones included); 0 when not in a
    // group or when the membership ended.
    std::uint64_t received = 0;
    // The service said more follows but the pull stopped reading: at the page limit, or with a
    // cursor that did not move.
    bool capped = false;
};

// Page bodies one pull holds before it applies them; the pages after them are fetched and
// applied next, in the same pull. A single page larger than this is still held whole.
inline constexpr std::size_t PULL_HOLD_BYTES = 16 * 1024 * 1024;
// A smaller bound for tests; 0 restores PULL_HOLD_BYTES.
void set_pull_hold_bytes_for_testing(std::size_t bytes);

// Fetches pages from the stored cursor (or where a due replay stands) and applies them in
// order, storing the position after each page, in parts of at most PULL_HOLD_BYTES of bodies.
// A record is passed over when this device wrote it, when a newer change of the item waits in
// the outbox, or when this device's own record of the item comes later in the pulled records
// (it is newer, and already applied here); when that own record lies in a later part than the
// other devices' records, it is applied again there, so it still wins.
PullResult pull_changes(SyncHandle& handle, std::stop_token stop = {});

// pull_changes(handle, stop).received.
std::uint64_t sync_pull_changes(SyncHandle& handle, std::stop_token stop = {});

} // namespace vexa::sync
