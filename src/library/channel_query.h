// The live-channel list request of the page (`channels_query`, `channels_count_q`): the record,
// its reader, the WHERE clause and ORDER BY it becomes, and the two queries built on them. Every
// value the user controls is bound; the statement text depends only on which filters are
// present. Queries run on the caller's read connection.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "data/app_error.h"
#include "data/catalogue.h"
#include "data/sql_params.h"
#include "library/list_filter.h"
#include "util/expected.h"

namespace vexa::data {
class Connection;
}

namespace vexa::library {

enum class ChannelSort { Default, Name, Number, Recent, MostWatched };

// A list page is this long when the request asks for 0 or fewer rows.
inline constexpr std::int64_t DEFAULT_CHANNEL_PAGE = 200;

struct ChannelQuery {
    std::int64_t playlist_id = 0;
    std::optional<std::string> group; // "" selects the channels without a group
    bool favorites_only = false;
    bool recent_only = false;
    std::optional<std::string> search;
    ChannelSort sort = ChannelSort::Default;
    std::int64_t offset = 0;
    std::int64_t limit = DEFAULT_CHANNEL_PAGE;
    std::vector<std::string> hidden_groups;
    bool include_hidden = false;

    bool operator==(const ChannelQuery&) const = default;
};

// "default", "name", "number", "recent" or "most-watched" as a string, or an object whose single
// key is one of them with a null value.
[[nodiscard]] Result<ChannelSort, std::string> deserialize_channel_sort(const nlohmann::json& value);

// `playlistId` required; the rest default when absent, and only `group` and `search` take null.
[[nodiscard]] Result<ChannelQuery, std::string> deserialize_channel_query(const nlohmann::json& value);

// Lets the command argument reader take these types by name.
inline Result<ChannelSort, std::string> read_value(
    const nlohmann::json& value, std::type_identity<ChannelSort>)
{
    return deserialize_channel_sort(value);
}
inline Result<ChannelQuery, std::string> read_value(
    const nlohmann::json& value, std::type_identity<ChannelQuery>)
{
    return deserialize_channel_query(value);
}

using ChannelFilter = ListFilter;

ChannelFilter build_channels_where(const ChannelQuery& query);

// " ORDER BY ..." for the sort.
std::string_view channel_order_by(ChannelSort sort);

// The page of channels the query selects, in its order.
[[nodiscard]] Result<std::vector<data::Channel>, data::AppError> query_channels(
    data::Connection& db, const ChannelQuery& query);

// The same page as a JSON array of serialize_channel_row objects, written as the rows are
// read; nothing when a text of a row is not UTF-8 (a strict JSON writer refuses it).
[[nodiscard]] Result<std::optional<std::string>, data::AppError> query_channels_json(
    data::Connection& db, const ChannelQuery& query);

// The statement of query_channels and its parameters, LIMIT and OFFSET included.
struct ChannelStatement {
    std::string sql;
    std::vector<data::SqlParam> params;
};
ChannelStatement channel_list_statement(const ChannelQuery& query);

// The number of channels the filter selects (sort, offset and limit play no part).
[[nodiscard]] Result<std::int64_t, data::AppError> count_channels(
    data::Connection& db, const ChannelQuery& query);

} // namespace vexa::library
