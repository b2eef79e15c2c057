// This device's membership of a sync group, kept in the settings row "sync_membership". It sits
// with the account because the device record sets and clears it, and device sync reads it.
// The record functions are pure; load and save take the shared writer's lock themselves, so
// the caller must not hold it. Any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vexa::data {
class Writer;
}

namespace vexa::account {

inline constexpr std::string_view SYNC_MEMBERSHIP_KEY = "sync_membership";

struct SyncMembership {
    bool in_group = false;
    std::optional<std::string> role;
    std::optional<std::string> group_id;
    std::int64_t cursor = 0;
    bool seeded = false;

    bool operator==(const SyncMembership&) const = default;
};

// Compact JSON with the keys in_group, role, group_id, cursor, seeded in this order.
std::string serialize_sync_membership(const SyncMembership& membership);

// The stored text, or the default membership (not in a group) for anything that does not read:
// a missing required key, a wrong type, a key given twice, invalid JSON.
SyncMembership parse_sync_membership(std::string_view text);

// The stored membership, read under the writer lock; the default one when missing or unreadable.
SyncMembership load_sync_membership(data::Writer& writer);

// Stores the membership under the writer lock; a failed write is dropped.
void save_sync_membership(data::Writer& writer, const SyncMembership& membership);

} // namespace vexa::account
