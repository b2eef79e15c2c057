/*
 * Answers the page's requests about movies and series. A reading handler fetches the app state,
 * reads its arguments, opens a read connection and runs its query; the first step that fails ends
 * it with that error. Lists and counts build their WHERE clause with the same build_item_filter,
 * so a count matches the list it belongs to, and a Family supplies the table, columns and orders
 * that differ. The handlers are reached through the ENTRIES table, which catalogue_commands hands
 * out. Setting a favourite is the one write here and comes from a shared template.
 */
#include "library/synced_write.h"
#include "library/catalogue_commands.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "commands/app_result.h"
#include "commands/args.h"
#include "commands/respond.h"
#include "data/app_state.h"
#include "data/catalogue_store.h"
#include "data/group_lists.h"
#include "library/item_filter.h"
#include "data/statement.h"
#include "sync/sync_handle.h"
#include "sync/sync_hooks.h"
#include "util/expected.h"

namespace vexa::library {

using namespace commands;
namespace {

using data::AppError;
using library::ItemSort;
using data::Statement;

// A list page is this long when the request asks for 0 or fewer rows.
constexpr std::int64_t DEFAULT_ITEM_PAGE = 200;

// Movies and series are twins; the differences sit in one description per family.
struct Family {
    // The table, columns and orders are pasted into the SQL text, so they must stay constants and
    // never come from a request.
    std::string_view table;
    // These must be the columns the family's row mapper expects, map_vod_row or map_series_row.
    std::string_view list_columns;
    std::string_view default_order; // "default" without watched only
    std::string_view year_order;
};

// The fields are filled by position and are all string views, so swapping two of them still
// compiles.
constexpr Family MOVIES { "vod", data::VOD_COLUMNS, " ORDER BY sort_order, id",
    " ORDER BY release_date DESC, name COLLATE NOCASE" };
// Series have no release date, and their lists leave out the stored episode lists.
constexpr Family SERIES { "series", data::SERIES_LIST_COLUMNS, " ORDER BY id",
    " ORDER BY name COLLATE NOCASE" };

// Each clause starts with a space because it is appended straight after the WHERE clause. The
// views point at string literals, so they stay valid.
std::string_view item_order_by(const Family& family, const library::ItemQuery& query)
{
    switch (query.sort) {
    case ItemSort::Default:
        // The default order of a watched-only list is latest watched first, with the id to keep
        // ties in a fixed order from page to page.
        return query.watched_only ? " ORDER BY last_watched DESC, id" : family.default_order;
    case ItemSort::Name:
        return " ORDER BY name COLLATE NOCASE, id";
    case ItemSort::RecentlyAdded:
        return " ORDER BY added_at DESC, id DESC";
    case ItemSort::Rating:
        // Compared as numbers: as text "9.5" would rank above "10". A text that does not start
        // with a number casts to 0.
        return " ORDER BY CAST(rating AS REAL) DESC, name COLLATE NOCASE";
    case ItemSort::Year:
        return family.year_order;
    case ItemSort::RecentlyWatched:
        // IS NULL gives 0 for watched items and 1 for the others, so those never watched come
        // last.
        return " ORDER BY last_watched IS NULL, last_watched DESC";
    }
    return family.default_order;
}

// Prepares the page statement of a list query with every parameter bound.
Result<Statement, AppError> prepare_item_page(
    data::Connection& db, const Family& family, const library::ItemQuery& query)
{
    auto filter = library::build_item_filter(query);
    std::string sql = fmt::format("SELECT {} FROM {}{}", family.list_columns, family.table, filter.where);
    sql += item_order_by(family, query);
    // bind_page adds the limit and offset to the filter's parameters, so it has to run before
    // bind_params, and its text has to follow ORDER BY.
    sql += bind_page(filter, query.limit, query.offset, DEFAULT_ITEM_PAGE);
    auto stmt = VEXA_TRY(Statement::prepare(db, sql));
    VEXA_TRY_VOID(data::bind_params(stmt, filter.params));
    return stmt;
}

// Sort, limit and offset are ignored: the result is the size of the whole list, not of one page.
Result<std::int64_t, AppError> count_items(
    data::Connection& db, const Family& family, const library::ItemQuery& query)
{
    const auto filter = library::build_item_filter(query);
    return data::query_int64_with_params(
        db, fmt::format("SELECT COUNT(*) FROM {}{}", family.table, filter.where), filter.params);
}

// Maps every row of a prepared list statement with `map` and writes it with `write`.
template <typename Map, typename Write>
Result<OrderedJson, AppError> read_item_list(Statement& stmt, Map map, Write write)
{
    OrderedJson array = OrderedJson::array();
    // A failed step or a row that cannot be mapped returns the error and drops the items collected
    // so far; no rows at all give an empty array.
    while (VEXA_TRY(stmt.step()) == data::Step::Row)
        array.push_back(write(VEXA_TRY(map(stmt))));
    return array;
}

CommandResult<OrderedJson> vod_query(Call& call)
{
    auto st = VEXA_TRY(fetch_state<data::AppState>(call, "st"));
    const auto query = VEXA_TRY(read_arg<library::VodQuery>(call, "query"));
    auto read = VEXA_TRY(app_result(data::open_read_connection(*st)));
    // The statement is declared after its connection and is therefore destroyed before it; keep
    // this order.
    auto stmt = VEXA_TRY(app_result(prepare_item_page(read, MOVIES, query)));
    return app_result(read_item_list(stmt, data::map_vod_row, data::serialize_vod_item));
}

CommandResult<OrderedJson> series_query(Call& call)
{
    auto st = VEXA_TRY(fetch_state<data::AppState>(call, "st"));
    const auto query = VEXA_TRY(read_arg<library::SeriesQuery>(call, "query"));
    auto read = VEXA_TRY(app_result(data::open_read_connection(*st)));
    auto stmt = VEXA_TRY(app_result(prepare_item_page(read, SERIES, query)));
    return app_result(read_item_list(stmt, data::map_series_row, data::serialize_series_row));
}

CommandResult<std::int64_t> vod_count_q(Call& call)
{
    auto st = VEXA_TRY(fetch_state<data::AppState>(call, "st"));
    const auto query = VEXA_TRY(read_arg<library::VodQuery>(call, "query"));
    auto read = VEXA_TRY(app_result(data::open_read_connection(*st)));
    return app_result(count_items(read, MOVIES, query));
}

CommandResult<std::int64_t> series_count_q(Call& call)
{
    auto st = VEXA_TRY(fetch_state<data::AppState>(call, "st"));
    const auto query = VEXA_TRY(read_arg<library::SeriesQuery>(call, "query"));
    auto read = VEXA_TRY(app_result(data::open_read_connection(*st)));
    return app_result(count_items(read, SERIES, query));
}

CommandResult<OrderedJson> vod_get(Call& call)
{
    auto st = VEXA_TRY(fetch_state<data::AppState>(call, "st"));
    const auto id = VEXA_TRY(read_arg<std::int64_t>(call, "id"));
    auto read = VEXA_TRY(app_result(data::open_read_connection(*st)));
    const auto vod = VEXA_TRY(app_result(data::load_vod_row(read, id)));
    // An id with no movie is answered with null, not with an error.
    return vod ? data::serialize_vod_item(*vod) : OrderedJson(nullptr);
}

CommandResult<OrderedJson> series_get(Call& call)
{
    auto st = VEXA_TRY(fetch_state<data::AppState>(call, "st"));
    const auto id = VEXA_TRY(read_arg<std::int64_t>(call, "id"));
    auto read = VEXA_TRY(app_result(data::open_read_connection(*st)));
    const auto series = VEXA_TRY(app_result(data::load_series_row(read, id)));
    return series ? data::serialize_series_row(*series) : OrderedJson(nullptr);
}

CommandResult<OrderedJson> vod_genres(Call& call)
{
    auto st = VEXA_TRY(fetch_state<data::AppState>(call, "st"));
    const auto playlist_id = VEXA_TRY(read_arg<std::int64_t>(call, "playlistId"));
    auto read = VEXA_TRY(app_result(data::open_read_connection(*st)));
    return data::serialize_groups(VEXA_TRY(app_result(data::list_vod_genres(read, playlist_id))));
}

CommandResult<OrderedJson> series_genres(Call& call)
{
    auto st = VEXA_TRY(fetch_state<data::AppState>(call, "st"));
    const auto playlist_id = VEXA_TRY(read_arg<std::int64_t>(call, "playlistId"));
    auto read = VEXA_TRY(app_result(data::open_read_connection(*st)));
    return data::serialize_groups(VEXA_TRY(app_result(data::list_series_genres(read, playlist_id))));
}

// The names are what callers ask for, so renaming one breaks its caller. Each handler is a
// template argument of answer_with, which turns it into a plain function pointer of the table's
// type.
constexpr CommandEntry ENTRIES[] = {
    { "vod_query", Mode::Sync, &answer_with<vod_query> },
    { "vod_count_q", Mode::Sync, &answer_with<vod_count_q> },
    { "vod_get", Mode::Sync, &answer_with<vod_get> },
    { "vod_set_favorite", Mode::Sync, &answer_with<set_favorite_command<data::CatalogueTable::Vod>> },
    { "vod_genres", Mode::Sync, &answer_with<vod_genres> },
    { "series_query", Mode::Sync, &answer_with<series_query> },
    { "series_count_q", Mode::Sync, &answer_with<series_count_q> },
    { "series_get", Mode::Sync, &answer_with<series_get> },
    { "series_set_favorite", Mode::Sync, &answer_with<set_favorite_command<data::CatalogueTable::Series>> },
    { "series_genres", Mode::Sync, &answer_with<series_genres> },
};

} // namespace

// The span views a constant with static storage, so it stays valid for the whole run.
std::span<const commands::CommandEntry> catalogue_commands()
{
    return ENTRIES;
}

} // namespace vexa::library
