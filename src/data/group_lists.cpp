/*
 * Produces a playlist's category lists with their counts and turns them into JSON. Genre lists are
 * grouped and counted in SQL, while channel groups arrive already counted; both then pass through
 * order_groups, which applies the stored order. The order a list arrives in still matters: it
 * stands when no usable order is stored, and it places the names that a stored order leaves out.
 */
#include "data/group_lists.h"

#include <algorithm>
#include <limits>
#include <unordered_map>

#include "data/channel_summary_store.h"
#include "data/connection.h"
#include "data/prefs_store.h"
#include "data/statement.h"
#include "util/expected.h"
#include "util/string_list_json.h"

namespace vexa::data {
namespace {

Result<std::vector<GroupCount>, AppError> run_group_list(
    Connection& db, std::string_view sql, std::int64_t playlist_id, std::string_view kind)
{
    auto statement = VEXA_TRY(Statement::prepare(db, sql));
    VEXA_TRY_VOID(statement.bind(1, playlist_id));
    auto groups = VEXA_TRY(read_name_list(statement));
    return order_groups(db, playlist_id, kind, std::move(groups));
}

} // namespace

Result<std::vector<GroupCount>, AppError> read_name_list(Statement& statement)
{
    std::vector<GroupCount> out;
    while (VEXA_TRY(statement.step()) == Step::Row)
        out.push_back({ VEXA_TRY(statement.get<std::string>(0)), VEXA_TRY(statement.get<std::int64_t>(1)) });
    return out;
}

std::vector<GroupCount> order_groups_by(const std::vector<std::string>& order, std::vector<GroupCount> groups)
{
    // The keys are views into the strings of order, so that vector must stay alive and unchanged
    // while the map is in use.
    std::unordered_map<std::string_view, std::size_t> position;
    for (std::size_t i = 0; i < order.size(); ++i)
        position[order[i]] = i;
    // Names missing from the order share the largest rank and so sort last. With order B, A, B the
    // ranks are A 1 and B 2, so groups C, B, A come out as A, B, C.
    auto rank = [&](const GroupCount& group) {
        auto found = position.find(group.name);
        return found == position.end() ? std::numeric_limits<std::size_t>::max() : found->second;
    };
    // The sort must be stable: unlisted names tie, as do two entries with the same name, and ties
    // have to keep their incoming order.
    std::stable_sort(groups.begin(), groups.end(),
        [&](const GroupCount& a, const GroupCount& b) { return rank(a) < rank(b); });
    return groups;
}

Result<std::vector<GroupCount>, AppError> order_groups(
    Connection& db, std::int64_t playlist_id, std::string_view kind, std::vector<GroupCount> groups)
{
    auto stored = VEXA_TRY(playlist_pref_get(db, playlist_id, std::string(kind) + "_server_order"));
    if (!stored)
        return groups;
    auto order = util::parse_string_list_json(*stored);
    if (!order)
        return groups;
    return order_groups_by(*order, std::move(groups));
}

Result<std::vector<GroupCount>, AppError> list_channel_groups(Connection& db, std::int64_t playlist_id)
{
    // From the playlist's summary: counting its channels would read every one of them.
    return order_groups(db, playlist_id, "live", VEXA_TRY(read_visible_channel_groups(db, playlist_id)));
}

Result<std::vector<GroupCount>, AppError> list_vod_genres(Connection& db, std::int64_t playlist_id)
{
    // The third column serves only ORDER BY, since read_name_list takes columns 0 and 1. Genres
    // with the same lowest sort_order fall back to name order.
    return run_group_list(db,
        "SELECT COALESCE(genre, '') AS g, COUNT(*) AS n, MIN(sort_order) AS first\n"
        "         FROM vod WHERE playlist_id=?1 GROUP BY g ORDER BY first, g",
        playlist_id, "vod");
}

Result<std::vector<GroupCount>, AppError> list_series_genres(Connection& db, std::int64_t playlist_id)
{
    // Here the lowest id in a genre decides its place, where the movie query uses sort_order.
    return run_group_list(db,
        "SELECT COALESCE(genre, '') AS g, COUNT(*) AS n, MIN(id) AS first\n"
        "         FROM series WHERE playlist_id=?1 GROUP BY g ORDER BY first, g",
        playlist_id, "series");
}

nlohmann::ordered_json serialize_groups(const std::vector<GroupCount>& groups)
{
    nlohmann::ordered_json out = nlohmann::ordered_json::array();
    for (const auto& group : groups) {
        nlohmann::ordered_json entry = nlohmann::ordered_json::object();
        entry["name"] = group.name;
        entry["count"] = group.count;
        out.push_back(std::move(entry));
    }
    return out;
}

} // namespace vexa::data
