#include "library/list_filter.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "util/case_fold.h"
#include "util/white_space.h"

namespace vexa::library {

ListFilter ListFilter::for_playlist(std::int64_t playlist_id)
{
    return ListFilter { " WHERE playlist_id = ?1", { playlist_id } };
}

std::string ListFilter::bind(data::SqlParam value)
{
    params.push_back(std::move(value));
    return fmt::format("?{}", params.size());
}

void ListFilter::require(std::string_view condition)
{
    where += fmt::format(" AND {}", condition);
}

void ListFilter::equal_or_none(std::string_view column, const std::optional<std::string>& value)
{
    if (!value)
        return;
    if (value->empty())
        where += fmt::format(" AND ({0} IS NULL OR {0} = '')", column);
    else
        where += fmt::format(" AND {} = {}", column, bind(*value));
}

void ListFilter::name_contains(const std::optional<std::string>& search)
{
    if (!search)
        return;
    const std::string_view trimmed = util::trim_white_space(*search);
    // Both sides folded, so that case is ignored in every script (SQLite's LIKE folds only
    // ASCII letters); the search text is folded here once rather than for every row. The text
    // is matched as it stands: no character has a special meaning.
    if (!trimmed.empty())
        where += fmt::format(" AND fold_case_contains(name, {})", bind(util::fold_case(trimmed)));
}

void ListFilter::exclude(std::string_view column, const std::vector<std::string>& values)
{
    if (values.empty())
        return;
    // One bound JSON array, whatever its length: a condition per value stops working past
    // SQLite's expression depth (about a thousand hidden groups).
    const std::string list
        = nlohmann::json(values).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    where += fmt::format(
        " AND ({0} IS NULL OR {0} NOT IN (SELECT value FROM json_each({1})))", column, bind(list));
}

std::string bind_page(ListFilter& filter, std::int64_t limit, std::int64_t offset, std::int64_t default_limit)
{
    // The core caps nothing: only a missing or non-positive limit becomes the default page.
    auto limit_mark = filter.bind(limit > 0 ? limit : default_limit);
    auto offset_mark = filter.bind(offset > 0 ? offset : std::int64_t { 0 });
    return fmt::format(" LIMIT {} OFFSET {}", limit_mark, offset_mark);
}

} // namespace vexa::library
