/*
 * Turns the sync membership into JSON text and back, and does its reads and writes on the settings
 * row under the writer lock. Every read ends in parse_sync_membership, which falls back to the
 * default membership, so callers never see an error. Code already inside with_lock uses
 * read_sync_membership with the connection; the functions that take a Writer lock it themselves. A
 * change based on the stored value belongs in update_sync_membership, because a separate load and
 * save would leave a gap for another write.
 */
#include "account/sync_membership.h"

#include <limits>
#include <set>
#include <vector>

#include <nlohmann/json.hpp>

#include "data/connection.h"
#include "data/settings_store.h"
#include "data/transaction.h"
#include "data/writer.h"

namespace vexa::account {

using Json = nlohmann::json;

namespace {

// The range is tested on the unsigned value because get would convert without a check:
// 9223372036854775808 would turn into the lowest negative number. A float such as 1.0 is refused
// too.
std::optional<std::int64_t> signed_integer(const Json& value)
{
    if (!value.is_number_integer())
        return std::nullopt;
    if (value.is_number_unsigned()
        && value.get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        return std::nullopt;
    return value.get<std::int64_t>();
}

// One bad member refuses the whole replay, and so does an empty identity list. Repeated identities
// merge in the set.
std::optional<SyncReplay> read_replay(const Json& value)
{
    if (!value.is_object())
        return std::nullopt;
    auto identities = value.find("identities");
    auto until = value.find("until");
    auto from = value.find("from");
    if (identities == value.end() || !identities->is_array() || until == value.end() || from == value.end())
        return std::nullopt;
    SyncReplay replay;
    for (const auto& identity : *identities) {
        if (!identity.is_string())
            return std::nullopt;
        replay.identities.insert(identity.get<std::string>());
    }
    auto until_value = signed_integer(*until);
    auto from_value = signed_integer(*from);
    if (replay.identities.empty() || !until_value || !from_value)
        return std::nullopt;
    replay.until = *until_value;
    replay.from = *from_value;
    return replay;
}

} // namespace

std::string serialize_sync_membership(const SyncMembership& m)
{
    // The ordered type keeps the keys as inserted; plain nlohmann::json would sort them by name.
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["in_group"] = m.in_group;
    out["role"] = m.role ? nlohmann::ordered_json(*m.role) : nlohmann::ordered_json(nullptr);
    out["group_id"] = m.group_id ? nlohmann::ordered_json(*m.group_id) : nlohmann::ordered_json(nullptr);
    out["cursor"] = m.cursor;
    out["seeded"] = m.seeded;
    if (m.replay) {
        nlohmann::ordered_json replay = nlohmann::ordered_json::object();
        replay["identities"] = m.replay->identities;
        replay["until"] = m.replay->until;
        replay["from"] = m.replay->from;
        out["replay"] = std::move(replay);
    }
    return out.dump();
}

SyncMembership parse_sync_membership(std::string_view text)
{
    // A key given twice makes the record unreadable; the parser alone would keep the last value.
    bool repeated_key = false;
    // The set at index n holds the keys seen so far in the object now open at depth n. The parser
    // reports an object's start at the depth outside it and its keys one deeper: the outermost
    // object starts at 0 and its keys come at 1, hence level + 1 below.
    std::vector<std::set<std::string>> keys_by_depth;
    Json::parser_callback_t watch_keys = [&](int depth, Json::parse_event_t event, Json& parsed) {
        const auto level = static_cast<std::size_t>(depth);
        if (event == Json::parse_event_t::object_start) {
            if (keys_by_depth.size() <= level + 1)
                keys_by_depth.resize(level + 2);
            // Sibling objects share a depth, so each starts with an empty set; otherwise the same
            // key in two neighbouring objects would count as repeated.
            keys_by_depth[level + 1].clear();
        } else if (event == Json::parse_event_t::key && level < keys_by_depth.size()) {
            if (!keys_by_depth[level].insert(parsed.get<std::string>()).second)
                repeated_key = true;
        }
        // True keeps the value: the callback only watches and filters nothing out.
        return true;
    };
    Json value = Json::parse(text.begin(), text.end(), watch_keys, false);
    if (value.is_discarded() || repeated_key || !value.is_object())
        return {};
    SyncMembership out;
    auto in_group = value.find("in_group");
    auto cursor = value.find("cursor");
    auto seeded = value.find("seeded");
    if (in_group == value.end() || !in_group->is_boolean() || cursor == value.end()
        || !cursor->is_number_integer() || seeded == value.end() || !seeded->is_boolean())
        return {};
    // The same bound as in signed_integer, but here a cursor out of range refuses the whole
    // record, not only the replay.
    if (cursor->is_number_unsigned()
        && cursor->get<std::uint64_t>()
            > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        return {};
    out.in_group = in_group->get<bool>();
    out.cursor = cursor->get<std::int64_t>();
    out.seeded = seeded->get<bool>();
    // A missing or null member stays empty. Another type returns a fresh default, so the fields
    // already filled in are never handed out.
    for (auto [key, field] : { std::pair { "role", &out.role }, std::pair { "group_id", &out.group_id } }) {
        auto member = value.find(key);
        if (member == value.end() || member->is_null())
            continue;
        if (!member->is_string())
            return {};
        *field = member->get<std::string>();
    }
    if (auto replay = value.find("replay"); replay != value.end())
        out.replay = read_replay(*replay);
    return out;
}

SyncMembership read_sync_membership(data::Connection& db)
{
    auto stored = data::load_setting(db, SYNC_MEMBERSHIP_KEY);
    if (!stored || !*stored)
        return {};
    return parse_sync_membership(**stored);
}

SyncMembership load_sync_membership(data::Writer& writer)
{
    return writer.with_lock([](data::Connection& db) { return read_sync_membership(db); });
}

bool update_sync_membership(data::Writer& writer, const std::function<bool(SyncMembership&)>& change)
{
    // The change runs with the lock held, so it must not call load_sync_membership or
    // save_sync_membership. When it answers false, its edits are lost with the local copy and the
    // row stays as it was.
    return writer.with_lock([&](data::Connection& db) {
        SyncMembership membership = read_sync_membership(db);
        if (!change(membership))
            return false;
        return data::store_setting(db, SYNC_MEMBERSHIP_KEY, serialize_sync_membership(membership))
            .has_value();
    });
}

void save_sync_membership(data::Writer& writer, const SyncMembership& membership)
{
    // The text is made before locking, so the lock covers the write alone.
    const auto text = serialize_sync_membership(membership);
    writer.with_lock([&](data::Connection& db) { (void)data::store_setting(db, SYNC_MEMBERSHIP_KEY, text); });
}

bool leave_sync_group(data::Writer& writer, LeaveWhen when)
{
    return writer.with_lock([&](data::Connection& db) {
        // Tested under the same lock as the writes, so the membership cannot change in between.
        // With Always, the outbox is emptied even when the device was in no group.
        if (when == LeaveWhen::InGroup && !read_sync_membership(db).in_group)
            return false;
        // Should BEGIN fail, the two statements still run under the one lock, so no push reads
        // between them; only a crash could then part them.
        auto transaction = data::Transaction::begin(db);
        (void)data::store_setting(db, SYNC_MEMBERSHIP_KEY, serialize_sync_membership(SyncMembership {}));
        (void)db.execute_batch("DELETE FROM sync_outbox");
        if (transaction)
            (void)transaction->commit();
        return true;
    });
}

} // namespace vexa::account
