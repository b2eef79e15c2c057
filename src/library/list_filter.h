// The WHERE clause shared by the library's list requests (channels, movies, series): one
// playlist, then filters added in a fixed order. Every value the user controls is bound, so the
// statement text depends only on which filters are present. Pure; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "data/sql_params.h"

namespace vexa::library {

struct ListFilter {
    std::string where; // begins with a blank; goes right after "FROM {table}"
    std::vector<data::SqlParam> params; // params[0] binds ?1

    bool operator==(const ListFilter&) const = default;

    // " WHERE playlist_id = ?1".
    static ListFilter for_playlist(std::int64_t playlist_id);

    // A condition without values, such as "is_favorite = 1".
    void require(std::string_view condition);
    // `column` equals the value; the empty value stands for "none", stored as NULL or as "".
    void equal_or_none(std::string_view column, const std::optional<std::string>& value);
    // `name` holds the trimmed text literally, its case folded on both sides (the connection's
    // `fold_case_contains`); blank text adds nothing.
    void name_contains(const std::optional<std::string>& search);
    // `column` is none of the values; a row without a value is never excluded.
    void exclude(std::string_view column, const std::vector<std::string>& values);

    // Binds the next value and answers its placeholder ("?3").
    std::string bind(data::SqlParam value);
};

// " LIMIT ?n OFFSET ?m" for a page: a missing or non-positive limit becomes `default_limit`, a
// negative offset 0. The values are bound after the filter's.
std::string bind_page(
    ListFilter& filter, std::int64_t limit, std::int64_t offset, std::int64_t default_limit);

} // namespace vexa::library
