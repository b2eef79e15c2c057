/*
 * Renders the stored group summary and a fresh aggregate of the channels as lines of text and
 * compares the two lists.
 */
#include "fakes/channel_summary_check.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "data/statement.h"

namespace vexa::test {
namespace {

std::vector<std::string> rows_of(data::Connection& db, const std::string& sql)
{
    std::vector<std::string> rows;
    auto statement = data::Statement::prepare(db, sql);
    EXPECT_TRUE(statement.has_value()) << sql;
    if (!statement)
        return rows;
    while (statement->step().value_or(data::Step::Done) == data::Step::Row) {
        std::string row;
        // A row reads like 1|NULL|3|2|10, so a null group name stays distinct from an empty one.
        for (int column = 0; column < statement->column_count(); ++column)
            row += (column > 0 ? "|" : "")
                + (statement->is_null(column) ? std::string("NULL") : statement->text(column));
        rows.push_back(std::move(row));
    }
    return rows;
}

} // namespace

void expect_summary_matches_channels(data::Connection& db)
{
    // The lists are compared by position, so both queries need the same order; null groups come
    // first within a playlist.
    constexpr const char* ORDER = " ORDER BY playlist_id, group_name IS NOT NULL, group_name";
    // MIN over a CASE without ELSE is NULL when every channel of the group is hidden, and a
    // summary row left behind for a group without channels has no partner here.
    EXPECT_EQ(rows_of(db,
                  std::string("SELECT playlist_id, group_name, total, visible, first_visible "
                              "FROM channel_group_counts")
                      + ORDER),
        rows_of(db,
            std::string("SELECT playlist_id, group_name, COUNT(*), SUM(is_hidden = 0), "
                        "MIN(CASE WHEN is_hidden = 0 THEN sort_order END) FROM channels "
                        "GROUP BY playlist_id, group_name")
                + ORDER));
}

} // namespace vexa::test
