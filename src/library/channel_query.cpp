/*
 * Turns a channel list request into SQL and runs it. The JSON request is read into a ChannelQuery,
 * build_channels_where makes its conditions, and channel_list_statement adds the columns, order
 * and page. Both list functions run that one statement, so the row objects and the streamed JSON
 * show the same channels in the same order. Counting takes a path of its own: it uses the
 * playlist's group summary when it can and the same WHERE clause when it cannot.
 */
#include "library/channel_query.h"

#include <fmt/format.h>

#include "data/catalogue_store.h"
#include "data/channel_json.h"
#include "data/channel_summary_store.h"
#include "data/connection.h"
#include "data/statement.h"
#include "library/list_filter.h"
#include "util/expected.h"
#include "util/json_read.h"
#include "util/white_space.h"

namespace vexa::library {

using util::EnumName;
using util::expect_object;
using util::read_enum_or_unit_map;
using util::read_field;
using util::read_field_or;

Result<ChannelSort, std::string> deserialize_channel_sort(const nlohmann::json& value)
{
    // These strings are part of the request format; a new sort needs an entry here and a case in
    // channel_order_by.
    static constexpr EnumName<ChannelSort> NAMES[] = {
        { "default", ChannelSort::Default },
        { "name", ChannelSort::Name },
        { "number", ChannelSort::Number },
        { "recent", ChannelSort::Recent },
        { "most-watched", ChannelSort::MostWatched },
    };
    return read_enum_or_unit_map<ChannelSort>(value, NAMES);
}

Result<ChannelQuery, std::string> deserialize_channel_query(const nlohmann::json& value)
{
    VEXA_TRY_VOID(expect_object(value, "ChannelQuery"));
    using Text = std::optional<std::string>;
    ChannelQuery out;
    out.playlist_id = VEXA_TRY(read_field<std::int64_t>(value, "playlistId"));
    out.group = VEXA_TRY(read_field<Text>(value, "group"));
    out.favorites_only = VEXA_TRY(read_field_or<bool>(value, "favoritesOnly", false));
    out.recent_only = VEXA_TRY(read_field_or<bool>(value, "recentOnly", false));
    out.search = VEXA_TRY(read_field<Text>(value, "search"));
    out.sort = VEXA_TRY(read_field_or<ChannelSort>(value, "sort", ChannelSort::Default));
    out.offset = VEXA_TRY(read_field_or<std::int64_t>(value, "offset", 0));
    // An absent limit becomes 200 here; an explicit 0 or less passes through and gets the same
    // default from bind_page.
    out.limit = VEXA_TRY(read_field_or<std::int64_t>(value, "limit", DEFAULT_CHANNEL_PAGE));
    out.hidden_groups = VEXA_TRY(read_field_or<std::vector<std::string>>(value, "hiddenGroups", {}));
    out.include_hidden = VEXA_TRY(read_field_or<bool>(value, "includeHidden", false));
    return out;
}

// The strings given to require are fixed; values from the request go through the other ListFilter
// methods, which keep them as parameters.
ChannelFilter build_channels_where(const ChannelQuery& query)
{
    auto filter = ListFilter::for_playlist(query.playlist_id);
    if (!query.include_hidden)
        filter.require("is_hidden = 0");
    filter.equal_or_none("group_name", query.group);
    if (query.favorites_only)
        filter.require("is_favorite = 1");
    if (query.recent_only)
        filter.require("last_watched IS NOT NULL");
    filter.name_contains(query.search);
    filter.exclude("group_name", query.hidden_groups);
    return filter;
}

std::string_view channel_order_by(ChannelSort sort)
{
    switch (sort) {
    case ChannelSort::Default:
        return " ORDER BY sort_order, id";
    case ChannelSort::Name:
        return " ORDER BY name COLLATE NOCASE, id";
    case ChannelSort::Number:
        // SQLite sorts NULL first in ascending order, so the IS NULL term is needed to move
        // channels without a number to the end: 7, NULL, 2 become 2, 7, NULL.
        return " ORDER BY tvg_chno IS NULL, tvg_chno, sort_order, id";
    case ChannelSort::Recent:
        return " ORDER BY last_watched IS NULL, last_watched DESC, sort_order";
    case ChannelSort::MostWatched:
        return " ORDER BY watch_count DESC, sort_order";
    }
    // Reached only by a value outside the enum.
    return " ORDER BY sort_order, id";
}

ChannelStatement channel_list_statement(const ChannelQuery& query)
{
    auto filter = build_channels_where(query);
    ChannelStatement statement;
    statement.sql = fmt::format("SELECT {} FROM channels{}", data::CHANNEL_COLUMNS, filter.where);
    statement.sql += channel_order_by(query.sort);
    // bind_page adds the limit and offset to filter.params, so it must run before the parameters
    // are moved out.
    statement.sql += bind_page(filter, query.limit, query.offset, DEFAULT_CHANNEL_PAGE);
    statement.params = std::move(filter.params);
    return statement;
}

Result<std::vector<data::Channel>, data::AppError> query_channels(
    data::Connection& db, const ChannelQuery& query)
{
    const auto composed = channel_list_statement(query);
    auto stmt = VEXA_TRY(data::Statement::prepare(db, composed.sql));
    VEXA_TRY_VOID(data::bind_params(stmt, composed.params));
    std::vector<data::Channel> channels;
    while (VEXA_TRY(stmt.step()) == data::Step::Row)
        channels.push_back(VEXA_TRY(data::map_channel_row(stmt)));
    return channels;
}

Result<std::optional<std::string>, data::AppError> query_channels_json(
    data::Connection& db, const ChannelQuery& query)
{
    const auto composed = channel_list_statement(query);
    auto stmt = VEXA_TRY(data::Statement::prepare(db, composed.sql));
    VEXA_TRY_VOID(data::bind_params(stmt, composed.params));
    const auto writer = VEXA_TRY(data::ChannelJsonWriter::for_statement(stmt));
    std::string out = "[";
    while (VEXA_TRY(stmt.step()) == data::Step::Row) {
        // At the first row the text is just "[", size 1, so no comma is written; with no rows the
        // result is "[]".
        if (out.size() > 1)
            out += ',';
        // False means a text that is not UTF-8: the half-written array is dropped, and the caller
        // gets an empty optional, not an error.
        if (!VEXA_TRY(writer.append_row(out, stmt)))
            return std::optional<std::string>();
    }
    out += ']';
    return std::optional<std::string>(std::move(out));
}

Result<std::int64_t, data::AppError> count_channels(data::Connection& db, const ChannelQuery& query)
{
    // A filter of groups alone is answered from the playlist's summary by group; one that looks
    // at each channel (favourites, recently watched, a name) counts the rows themselves.
    const bool by_group = !query.favorites_only && !query.recent_only
        && (!query.search || util::trim_white_space(*query.search).empty());
    // A search of blanks counts as no search. This agrees with the list only while name_contains
    // ignores blank text too.
    if (by_group) {
        // The summary is filtered by playlist and group only, so hidden channels are chosen by an
        // argument here and not by an is_hidden condition.
        auto filter = ListFilter::for_playlist(query.playlist_id);
        filter.equal_or_none("group_name", query.group);
        filter.exclude("group_name", query.hidden_groups);
        return data::count_channels_in_groups(db, filter.where, filter.params,
            query.include_hidden ? data::HiddenChannels::Included : data::HiddenChannels::Excluded);
    }
    const auto filter = build_channels_where(query);
    return data::query_int64_with_params(db, "SELECT COUNT(*) FROM channels" + filter.where, filter.params);
}

} // namespace vexa::library
