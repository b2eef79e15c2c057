// This device's membership of a sync group, kept in the settings row "sync_membership". It sits
// with the account because the device record sets and clears it, and device sync reads it.
// The record functions are pure; load and save take the shared writer's lock themselves, so
// the caller must not hold it. Any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace vexa::data {
class Connection;
class Writer;
}

namespace vexa::account {

inline constexpr std::string_view SYNC_MEMBERSHIP_KEY = "sync_membership";

// The group's records applied again for playlists loaded after those records were pulled: up
// to `until` (the cursor when the first of them was loaded) a record is applied only when it
// concerns one of `identities`; `from` is how far the replay has come. It is kept with the
// membership so that a replay cut short (a failed page, the page limit) goes on at the next
// pulls, and it goes with the membership when the device leaves or changes groups.
struct SyncReplay {
    std::set<std::string> identities; // playlist identities
    std::int64_t until = 0;
    std::int64_t from = 0;

    bool operator==(const SyncReplay&) const = default;
};

struct SyncMembership {
    bool in_group = false;
    std::optional<std::string> role;
    std::optional<std::string> group_id;
    std::int64_t cursor = 0;
    bool seeded = false;
    std::optional<SyncReplay> replay;

    bool operator==(const SyncMembership&) const = default;
};

// Compact JSON with the keys in_group, role, group_id, cursor, seeded in this order, then
// "replay" ({"identities":[…],"until":…,"from":…}) only while one is due.
std::string serialize_sync_membership(const SyncMembership& membership);

// The stored text, or the default membership (not in a group) for anything that does not read:
// a missing required key, a wrong type, a key given twice, invalid JSON. A replay that does
// not read is dropped and the rest kept.
SyncMembership parse_sync_membership(std::string_view text);

// The stored membership, read under the writer lock; the default one when missing or unreadable.
SyncMembership load_sync_membership(data::Writer& writer);
// The same through a connection whose writer lock the caller already holds.
SyncMembership read_sync_membership(data::Connection& db);

// Stores the membership under the writer lock; a failed write is dropped.
void save_sync_membership(data::Writer& writer, const SyncMembership& membership);

// Reads the membership, lets `change` change it and stores it, all under one writer lock, so
// that no other write of it (a pull moving the cursor, a command, the device record) lands in
// between and is undone. `change` answers whether to store; the result is whether it was stored.
bool update_sync_membership(data::Writer& writer, const std::function<bool(SyncMembership&)>& change);

// Whether leave_sync_group acts when the stored membership is not in a group.
enum class LeaveWhen { Always, InGroup };

// Leaves the group: stores the default membership and empties the outbox in one transaction
// under one writer lock. A push reading the outbox sees the rows together with the membership
// they were queued for, or neither, and a crash keeps both or neither, so no row stays queued
// for a group this device has left. A failing statement is dropped and the other kept, as a
// membership save alone would be. Answers whether it left (InGroup: only a device in a group).
bool leave_sync_group(data::Writer& writer, LeaveWhen when);

} // namespace vexa::account
