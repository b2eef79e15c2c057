// The category lists of a playlist (channel groups, movie and series genres) with the number of
// entries in each, in the order the provider published when it did. Runs on the caller's
// thread with the caller's read connection; takes no lock.
#pragma once

#include "data/app_error.h"
#include "util/expected.h"

#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace vexa::data {

class Connection;
class Statement;

struct GroupCount {
    std::string name; // the empty text stands for entries without a category
    std::int64_t count = 0;

    bool operator==(const GroupCount&) const = default;
};

// Column 0 as the name and column 1 as the count, by position; the first failure fails all.
[[nodiscard]] Result<std::vector<GroupCount>, AppError> read_name_list(Statement& statement);

// Reorders by the preference "{kind}_server_order" (kind "live", "vod" or "series"): listed names
// first in the listed order (a repeated name takes its last place), the rest after them in their
// original order. A missing or malformed preference leaves the list as it is.
[[nodiscard]] Result<std::vector<GroupCount>, AppError> order_groups(
    Connection& db, std::int64_t playlist_id, std::string_view kind, std::vector<GroupCount> groups);

// The same ordering rule on an already parsed name list.
std::vector<GroupCount> order_groups_by(
    const std::vector<std::string>& order, std::vector<GroupCount> groups);

// The visible channels of a playlist by group, ordered by each group's first channel, then by
// the provider's order. A NULL group and an empty group are two entries, both named "".
[[nodiscard]] Result<std::vector<GroupCount>, AppError> list_channel_groups(
    Connection& db, std::int64_t playlist_id);

// Movie and series genres (NULL and empty counted together), ordered likewise.
[[nodiscard]] Result<std::vector<GroupCount>, AppError> list_vod_genres(
    Connection& db, std::int64_t playlist_id);
[[nodiscard]] Result<std::vector<GroupCount>, AppError> list_series_genres(
    Connection& db, std::int64_t playlist_id);

// A JSON array of {"name", "count"} objects in list order.
nlohmann::ordered_json serialize_groups(const std::vector<GroupCount>& groups);

} // namespace vexa::data
