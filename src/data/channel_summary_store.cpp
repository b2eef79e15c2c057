/*
 * Keeps the per-group channel counts in step with the channels table and answers group lists and
 * totals from them. Adds and removes gather in memory by group, and apply then turns them into one
 * new row per touched group, by arithmetic where the stored numbers suffice and by counting the
 * group's channels where they do not. Because that counting reads the channels table, the channel
 * rows must be written before apply runs. Nothing here opens a transaction, so the caller's must
 * hold the channel writes and the summary together.
 */
#include "data/channel_summary_store.h"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "data/connection.h"
#include "data/statement.h"
#include "data/statement_cache.h"

namespace vexa::data {
namespace {

// The counts of one group from its rows; `group_name IS ?2` finds the NULL group as well, and
// the index on (playlist, group, sort order, hidden) covers the whole statement.
constexpr const char* COUNT_GROUP
    = "INSERT INTO channel_group_counts (playlist_id, group_name, total, visible, first_visible) "
      "SELECT ?1, ?2, COUNT(*), SUM(is_hidden = 0), MIN(CASE WHEN is_hidden = 0 THEN sort_order END) "
      "FROM channels WHERE playlist_id = ?1 AND group_name IS ?2 HAVING COUNT(*) > 0";
// GROUP BY puts all NULL names in one group apart from "", and gives no row at all for a playlist
// without channels, so no HAVING is needed here.
constexpr const char* COUNT_PLAYLIST
    = "INSERT INTO channel_group_counts (playlist_id, group_name, total, visible, first_visible) "
      "SELECT playlist_id, group_name, COUNT(*), SUM(is_hidden = 0), "
      "MIN(CASE WHEN is_hidden = 0 THEN sort_order END) "
      "FROM channels WHERE playlist_id = ?1 GROUP BY group_name";

// The summary row as it stood before the changes; first_visible is empty when the group holds
// hidden channels only.
struct StoredGroup {
    std::int64_t total = 0;
    std::int64_t visible = 0;
    std::optional<std::int64_t> first_visible;
};

// An empty value means no visible channel, not sort order 0, so the other side wins: nothing and 4
// give 4.
std::optional<std::int64_t> smaller(std::optional<std::int64_t> a, std::optional<std::int64_t> b)
{
    if (!a)
        return b;
    if (!b)
        return a;
    return std::min(*a, *b);
}

// Binds ?1 and ?2, runs the statement and readies it for the next group.
Result<void, AppError> run_for_group(
    Statement& statement, std::int64_t playlist_id, const std::optional<std::string>& group)
{
    // SQLite refuses new bindings on a statement that has been stepped and not reset, so the reset
    // comes first.
    statement.reset();
    VEXA_TRY_VOID(statement.bind(1, playlist_id));
    VEXA_TRY_VOID(statement.bind(2, group));
    return statement.execute();
}

} // namespace

// A hidden channel counts in the total only and never sets a first sort order. A channel that
// moves, or is hidden or shown, is recorded as a remove of its old place and an add of its new
// one.
void ChannelSummaryChanges::add(const ChannelPlace& place)
{
    GroupChange& change = m_groups[place.group];
    ++change.added;
    if (!place.hidden) {
        ++change.added_visible;
        change.first_added = smaller(change.first_added, place.sort_order);
    }
}

// The smallest removed sort order is enough for apply: if it lies above the stored first one, so
// do all the others.
void ChannelSummaryChanges::remove(const ChannelPlace& place)
{
    GroupChange& change = m_groups[place.group];
    ++change.removed;
    if (!place.hidden) {
        ++change.removed_visible;
        change.first_removed = smaller(change.first_removed, place.sort_order);
    }
}

Result<void, AppError> ChannelSummaryChanges::apply(Connection& writer, std::int64_t playlist_id)
{
    StatementCache statements(writer);
    return apply(statements, playlist_id);
}

Result<void, AppError> ChannelSummaryChanges::apply(StatementCache& statements, std::int64_t playlist_id)
{
    // The changes are taken out before any statement runs, so they are gone even if one fails;
    // calling again would not repeat them, and the caller has to roll back. A full recount drops
    // them too, since it reads the finished rows.
    const auto groups = std::exchange(m_groups, {});
    if (std::exchange(m_recount_all, false))
        return recount_channel_summary(statements.connection(), playlist_id);
    if (groups.empty())
        return {};
    Statement& read
        = *VEXA_TRY(statements.get("SELECT total, visible, first_visible FROM channel_group_counts "
                                   "WHERE playlist_id = ?1 AND group_name IS ?2"));
    Statement& erase = *VEXA_TRY(
        statements.get("DELETE FROM channel_group_counts WHERE playlist_id = ?1 AND group_name IS ?2"));
    Statement& count = *VEXA_TRY(statements.get(COUNT_GROUP));
    Statement& store = *VEXA_TRY(statements.get(
        "INSERT INTO channel_group_counts (playlist_id, group_name, total, visible, first_visible) "
        "VALUES (?1, ?2, ?3, ?4, ?5)"));
    for (const auto& [group, change] : groups) {
        read.reset();
        VEXA_TRY_VOID(read.bind(1, playlist_id));
        VEXA_TRY_VOID(read.bind(2, group));
        std::optional<StoredGroup> stored;
        if (VEXA_TRY(read.step()) == Step::Row)
            stored = StoredGroup { VEXA_TRY(read.get<std::int64_t>(0)), VEXA_TRY(read.get<std::int64_t>(1)),
                VEXA_TRY(read.get<std::optional<std::int64_t>>(2)) };
        // Ends the read, whose values are already copied, before the same row is deleted.
        read.reset();

        // The minimum of what is left cannot be known from the numbers once the first visible
        // channel is gone; nor can anything when more left than the summary held.
        const bool first_left = change.removed_visible > 0
            && (!stored || !stored->first_visible || *change.first_removed <= *stored->first_visible);
        const bool beyond = change.removed > 0
            && (!stored || change.removed > stored->total || change.removed_visible > stored->visible);
        // Both ways below insert a fresh row, so the old one goes first; a group left without
        // channels simply ends with no row.
        VEXA_TRY_VOID(run_for_group(erase, playlist_id, group));
        // A visible channel added at 1 and removed again in the same transaction also lands here
        // when the stored first is 3, as 1 <= 3. Without the recount, first_added would leave the
        // vanished 1 as the group's first.
        if (first_left || beyond) {
            VEXA_TRY_VOID(run_for_group(count, playlist_id, group));
            continue;
        }
        // A group without a stored row starts from zeros; it gets here only when nothing was
        // removed from it. With 10 total, 8 visible and first 3 stored, adding a visible channel
        // at 2 and removing one at 7 gives 10, 8 and 2.
        StoredGroup next = stored.value_or(StoredGroup {});
        next.total += change.added - change.removed;
        next.visible += change.added_visible - change.removed_visible;
        next.first_visible = smaller(next.first_visible, change.first_added);
        // Reached for instance when a group's last channel was a hidden one: 1 total and 0
        // visible, less one hidden, leaves 0.
        if (next.total <= 0)
            continue;
        store.reset();
        VEXA_TRY_VOID(store.bind_all(playlist_id, group, next.total, next.visible, next.first_visible));
        VEXA_TRY_VOID(store.execute());
    }
    return {};
}

Result<void, AppError> recount_channel_summary(Connection& writer, std::int64_t playlist_id)
{
    // The delete also clears groups that no longer have channels, which the insert would never
    // touch. If the insert then fails, the playlist has no summary until the caller rolls back.
    auto erase
        = VEXA_TRY(Statement::prepare(writer, "DELETE FROM channel_group_counts WHERE playlist_id = ?1"));
    VEXA_TRY_VOID(erase.bind(1, playlist_id));
    VEXA_TRY_VOID(erase.execute());
    auto count = VEXA_TRY(Statement::prepare(writer, COUNT_PLAYLIST));
    VEXA_TRY_VOID(count.bind(1, playlist_id));
    return count.execute();
}

// The test on visible also keeps out rows whose first_visible is NULL, which SQLite would sort
// ahead of all others.
Result<std::vector<GroupCount>, AppError> read_visible_channel_groups(
    Connection& db, std::int64_t playlist_id)
{
    // Counting channels by `group_name` meets the NULL group before "" in the index, and the
    // sort after it keeps that order between two groups that tie on sort order and name.
    auto statement = VEXA_TRY(Statement::prepare(db,
        "SELECT COALESCE(group_name, '') AS g, visible AS n, first_visible AS first "
        "FROM channel_group_counts WHERE playlist_id = ?1 AND visible > 0 "
        "ORDER BY first, g, group_name IS NOT NULL"));
    VEXA_TRY_VOID(statement.bind(1, playlist_id));
    return read_name_list(statement);
}

Result<std::int64_t, AppError> count_channels_in_groups(
    Connection& db, std::string_view where, std::span<const SqlParam> params, HiddenChannels hidden)
{
    // The column is one of two fixed names and the filter becomes part of the SQL text, so it must
    // bring its own leading space; only its values travel as parameters. SUM over no rows is NULL,
    // hence the COALESCE to 0.
    const std::string_view column = hidden == HiddenChannels::Included ? "total" : "visible";
    return query_int64_with_params(
        db, fmt::format("SELECT COALESCE(SUM({}), 0) FROM channel_group_counts{}", column, where), params);
}

} // namespace vexa::data
