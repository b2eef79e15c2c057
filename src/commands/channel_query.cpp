/*
 * Turns a JSON channel query into parameterised SQL on the channels table, and runs it either as a
 * page of channels or as a count. The deserializers fill a ChannelQuery, from which
 * build_channels_where derives the conditions and their parameters. Listing and counting share
 * that filter, so a count covers the same channels that the pages walk through. The list statement
 * then adds order, limit and offset. Values from the query travel as bound parameters and never
 * become part of the SQL text.
 */
#include "commands/channel_query.h"

#include <fmt/format.h>

#include "commands/json_read.h"
#include "data/catalogue_store.h"
#include "data/connection.h"
#include "data/item_filter.h"
#include "data/statement.h"
#include "util/expected.h"
#include "util/white_space.h"

namespace vexa::commands {

std::expected<ChannelSort, std::string> deserialize_channel_sort(const nlohmann::json& value)
{
    static constexpr EnumName<ChannelSort> NAMES[] = {
        { "default", ChannelSort::Default },
        { "name", ChannelSort::Name },
        { "number", ChannelSort::Number },
        { "recent", ChannelSort::Recent },
        { "most-watched", ChannelSort::MostWatched },
    };
    return read_enum_or_unit_map<ChannelSort>(value, NAMES);
}

// The first field that fails to read ends the function with its error, so a caller never gets a
// half-filled query. Negative or zero limits and offsets pass through here; channel_list_statement
// replaces them.
std::expected<ChannelQuery, std::string> deserialize_channel_query(const nlohmann::json& value)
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
    out.limit = VEXA_TRY(read_field_or<std::int64_t>(value, "limit", DEFAULT_CHANNEL_PAGE));
    out.hidden_groups = VEXA_TRY(read_field_or<std::vector<std::string>>(value, "hiddenGroups", {}));
    out.include_hidden = VEXA_TRY(read_field_or<bool>(value, "includeHidden", false));
    return out;
}

// Each value is appended before its placeholder is written, so the vector's new size is the
// placeholder's number. With group "News", search "one" and one hidden group, the playlist is ?1,
// the group ?2, the search ?3 and the hidden group ?4. Appending a value after formatting its
// condition would shift the binding.
ChannelFilter build_channels_where(const ChannelQuery& query)
{
    ChannelFilter filter { " WHERE playlist_id = ?1", { query.playlist_id } };
    if (!query.include_hidden)
        filter.where += " AND is_hidden = 0";
    // An absent group sets no condition, so it lists channels of every group, unlike the empty
    // text.
    if (query.group) {
        // The empty group stands for "no group", stored as NULL or as the empty text.
        if (query.group->empty()) {
            filter.where += " AND (group_name IS NULL OR group_name = '')";
        } else {
            filter.params.emplace_back(*query.group);
            filter.where += fmt::format(" AND group_name = ?{}", filter.params.size());
        }
    }
    if (query.favorites_only)
        filter.where += " AND is_favorite = 1";
    if (query.recent_only)
        filter.where += " AND last_watched IS NOT NULL";
    if (query.search) {
        const std::string_view trimmed = util::trim_white_space(*query.search);
        // A search made up only of white space counts as no search.
        if (!trimmed.empty()) {
            filter.params.emplace_back(data::escape_like(trimmed));
            // SQLite's LIKE has no escape character by default; the clause names the backslash as
            // one, so it has to agree with what escape_like writes.
            filter.where += fmt::format(" AND name LIKE ?{} ESCAPE '\\'", filter.params.size());
        }
    }
    // A hidden group never hides the channels without a group.
    for (const auto& hidden : query.hidden_groups) {
        filter.params.emplace_back(hidden);
        // In SQL, NULL <> 'x' yields NULL rather than true, so without the IS NULL test a single
        // hidden group would also drop the channels whose group is NULL.
        filter.where += fmt::format(" AND (group_name IS NULL OR group_name <> ?{})", filter.params.size());
    }
    return filter;
}

std::string_view channel_order_by(ChannelSort sort)
{
    switch (sort) {
    case ChannelSort::Default:
        // The id settles equal sort_order values, which keeps the order the same from one page to
        // the next.
        return " ORDER BY sort_order, id";
    case ChannelSort::Name:
        return " ORDER BY name COLLATE NOCASE, id";
    case ChannelSort::Number:
        // IS NULL gives 0 or 1, so channels with a number come first; SQLite would otherwise sort
        // NULL ahead of them.
        return " ORDER BY tvg_chno IS NULL, tvg_chno, sort_order, id";
    case ChannelSort::Recent:
        return " ORDER BY last_watched IS NULL, last_watched DESC, sort_order";
    case ChannelSort::MostWatched:
        return " ORDER BY watch_count DESC, sort_order";
    }
    // Reached only by a value outside the enumerators, which gets the default order.
    return " ORDER BY sort_order, id";
}

ChannelStatement channel_list_statement(const ChannelQuery& query)
{
    auto filter = build_channels_where(query);
    ChannelStatement statement;
    statement.sql = fmt::format("SELECT {} FROM channels{}", data::CHANNEL_COLUMNS, filter.where);
    statement.sql += channel_order_by(query.sort);
    statement.params = std::move(filter.params);
    // The core caps nothing: only a missing or non-positive limit becomes the default page.
    statement.params.emplace_back(query.limit > 0 ? query.limit : DEFAULT_CHANNEL_PAGE);
    // Numbering continues from the filter's parameters. With only the playlist set, limit 0 and
    // offset -5, the text ends in LIMIT ?2 OFFSET ?3, bound to DEFAULT_CHANNEL_PAGE and 0.
    statement.sql += fmt::format(" LIMIT ?{}", statement.params.size());
    statement.params.emplace_back(query.offset > 0 ? query.offset : std::int64_t { 0 });
    statement.sql += fmt::format(" OFFSET ?{}", statement.params.size());
    return statement;
}

std::expected<std::vector<data::Channel>, data::AppError> query_channels(
    data::Connection& db, const ChannelQuery& query)
{
    const auto composed = channel_list_statement(query);
    auto stmt = VEXA_TRY(data::Statement::prepare(db, composed.sql));
    VEXA_TRY_VOID(data::bind_params(stmt, composed.params));
    // An error while stepping or mapping returns at once and discards the rows gathered so far.
    std::vector<data::Channel> channels;
    while (VEXA_TRY(stmt.step()) == data::Step::Row)
        channels.push_back(VEXA_TRY(data::map_channel_row(stmt)));
    return channels;
}

// Ignores sort, limit and offset: the result is the total across all pages, not the size of one.
std::expected<std::int64_t, data::AppError> count_channels(data::Connection& db, const ChannelQuery& query)
{
    const auto filter = build_channels_where(query);
    auto stmt = VEXA_TRY(data::Statement::prepare(db, "SELECT COUNT(*) FROM channels" + filter.where));
    VEXA_TRY_VOID(data::bind_params(stmt, filter.params));
    if (VEXA_TRY(stmt.step()) != data::Step::Row)
        return 0;
    return VEXA_TRY(stmt.get<std::int64_t>(0));
}

} // namespace vexa::commands
