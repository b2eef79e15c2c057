// The summary of each playlist's channels by group (table `channel_group_counts`): for every
// group as the channels store it (NULL and "" are two groups), how many channels it holds with
// and without the hidden ones, and the first sort order among the visible ones. Live TV's group
// list and counts and the playlist health read it instead of counting a playlist's rows. Every
// write that adds, moves, removes, hides or shows channels brings it up to date in the same
// transaction, on the writer whose lock the caller holds; the readers take any connection.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "data/app_error.h"
#include "data/group_lists.h"
#include "data/sql_params.h"
#include "util/expected.h"

namespace vexa::data {

class Connection;
class StatementCache;

// Where one stored channel counts.
struct ChannelPlace {
    std::optional<std::string> group;
    std::int64_t sort_order = 0;
    bool hidden = false;

    bool operator==(const ChannelPlace&) const = default;
};

// The changes one transaction makes to one playlist's channels, gathered while its rows are
// written and written into the summary by apply() before the transaction commits. Owned by
// the writing thread for one transaction.
class ChannelSummaryChanges {
public:
    void add(const ChannelPlace& place);
    void remove(const ChannelPlace& place);
    // A row changed where its earlier place is not known: apply() counts the whole playlist.
    void recount_all() { m_recount_all = true; }

    // Brings the playlist's summary up to date and forgets the changes. A group is counted
    // again from its rows only when its first visible channel left it; otherwise its numbers
    // move by what was added and removed.
    [[nodiscard]] Result<void, AppError> apply(Connection& writer, std::int64_t playlist_id);
    // The same with the statements kept in the cache (of the writer) for the next apply().
    [[nodiscard]] Result<void, AppError> apply(StatementCache& statements, std::int64_t playlist_id);

private:
    struct GroupChange {
        std::int64_t added = 0;
        std::int64_t added_visible = 0;
        std::optional<std::int64_t> first_added; // the smallest sort order among the visible added
        std::int64_t removed = 0;
        std::int64_t removed_visible = 0;
        std::optional<std::int64_t> first_removed;
    };

    std::map<std::optional<std::string>, GroupChange> m_groups;
    bool m_recount_all = false;
};

// Counts the playlist's groups again from its channels, replacing what the summary held.
[[nodiscard]] Result<void, AppError> recount_channel_summary(Connection& writer, std::int64_t playlist_id);

// The groups holding visible channels, with their number of visible channels, by their first
// sort order, then name (byte by byte), the NULL group before the "" one: what counting the
// visible channels by `group_name` answers. Both the NULL group and "" are named "".
[[nodiscard]] Result<std::vector<GroupCount>, AppError> read_visible_channel_groups(
    Connection& db, std::int64_t playlist_id);

enum class HiddenChannels { Excluded, Included };

// The channels of the groups a filter selects. `where` and `params` are a filter over
// `playlist_id` and `group_name` alone (" WHERE playlist_id = ?1 ..."), as it would stand after
// "FROM channels"; the summary answers what COUNT(*) over those channels would.
[[nodiscard]] Result<std::int64_t, AppError> count_channels_in_groups(
    Connection& db, std::string_view where, std::span<const SqlParam> params, HiddenChannels hidden);

} // namespace vexa::data
