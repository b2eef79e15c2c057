/*
 * Compares ChannelJsonWriter, which appends a statement's current row to a string as JSON, with
 * the path that maps the row to a record and serializes that. The record path is the reference for
 * the text and for the error messages. The writer is made from the prepared statement before the
 * first step and then used for its rows. Each case runs on an in-memory library that already holds
 * playlist 1.
 */
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "data/catalogue.h"
#include "data/catalogue_store.h"
#include "data/channel_json.h"
#include "data/library_database.h"
#include "db_test_support.h"

namespace vexa::test {
namespace {

Connection open_library()
{
    auto db = data::open_writer_connection(":memory:");
    EXPECT_TRUE(db) << (db ? "" : app_error_text(db.error()));
    exec(*db, "INSERT INTO playlists (id, name, type) VALUES (1, 'P', 'M3U')");
    return std::move(*db);
}

// Every row is written as serialize_channel_row writes the record map_channel_row reads, in
// any column order the SELECT gives.
TEST(ChannelJson, RowsAreWrittenAsTheirRecordsSerialize)
{
    Connection db = open_library();
    // The rows cover absent values, characters that JSON has to escape, text outside ASCII, empty
    // strings as opposed to NULL, negative numbers, both ends of the 64-bit range and a favorite
    // flag of 2.
    exec(db,
        "INSERT INTO channels (playlist_id, stream_id, name, logo_url, stream_url, group_name, tvg_id, "
        "tvg_chno, "
        "catchup, catchup_source, catchup_days, sort_order, is_favorite, last_watched, watch_count) VALUES "
        "(1, NULL, 'Plain', NULL, 'http://h/1', NULL, NULL, NULL, NULL, NULL, 0, 0, 0, NULL, 0),"
        "(1, '7', 'Quote \" slash \\ tab' || char(9) || 'bell' || char(7), 'http://l/1.png', 'http://h/2', "
        "'News', 'one.uk', -3, 'xc', 'http://c/{utc}', 7, 9223372036854775807, 2, 1700000000000, 5),"
        "(1, '', 'Caf\u00e9 \U0001F4FA', '', 'http://h/3', '', '', 0, '', '', -1, -9223372036854775807, 1, "
        "0, 1)");
    // The star also brings in is_hidden, which the record does not have. The last list puts two
    // columns in front and names them twice, so a writer that counted on fixed positions would
    // take the wrong values.
    for (const std::string& columns : { std::string(data::CHANNEL_COLUMNS), std::string("*"),
             std::string("watch_count, name, ") + std::string(data::CHANNEL_COLUMNS) }) {
        SCOPED_TRACE(columns);
        auto stmt
            = Statement::prepare(db, fmt::format("SELECT {} FROM channels ORDER BY id", columns)).value();
        const auto writer = data::ChannelJsonWriter::for_statement(stmt).value();
        int rows = 0;
        while (stmt.step().value() == Step::Row) {
            // Starting with a bracket shows that the row is appended and that earlier text is
            // kept.
            std::string out = "[";
            ASSERT_TRUE(writer.append_row(out, stmt).value());
            EXPECT_EQ(out, "[" + data::serialize_channel_row(data::map_channel_row(stmt).value()).dump());
            ++rows;
        }
        // Without this count the test would also pass if the loop saw no row.
        EXPECT_EQ(rows, 3);
    }
}

TEST(ChannelJson, RefusesWhatTheRecordReaderRefusesAndWritesNothing)
{
    struct Case {
        const char* name;
        const char* change;
        std::optional<std::string> error; // none: not UTF-8
    };
    // SQLite stores a value that does not fit its column as it is: 'five' stays text in an INTEGER
    // column and a blob stays a blob in a TEXT column. The cast marks the bytes ff 41 as text
    // without checking their encoding.
    const Case cases[] = {
        { "text in a number", "UPDATE channels SET tvg_chno='five'", "Invalid column type" },
        { "blob in a text", "UPDATE channels SET name=x'41'", "Invalid column type" },
        { "broken UTF-8", "UPDATE channels SET group_name=CAST(x'ff41' AS TEXT)", std::nullopt },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Connection db = open_library();
        exec(db, "INSERT INTO channels (playlist_id, name, stream_url) VALUES (1, 'One', 'http://h/1')");
        exec(db, c.change);
        auto stmt
            = Statement::prepare(db, fmt::format("SELECT {} FROM channels", data::CHANNEL_COLUMNS)).value();
        const auto writer = data::ChannelJsonWriter::for_statement(stmt).value();
        ASSERT_EQ(stmt.step().value(), Step::Row);
        std::string out = "[";
        auto written = writer.append_row(out, stmt);
        // Holds for each kind of refusal: nothing of a half-written row may stay behind in the
        // output.
        EXPECT_EQ(out, "[");
        if (c.error) {
            ASSERT_FALSE(written.has_value());
            EXPECT_EQ(app_error_text(written.error()), app_error_text(data::map_channel_row(stmt).error()));
            EXPECT_NE(app_error_text(written.error()).find(*c.error), std::string::npos);
        } else {
            // Broken UTF-8 is reported by a successful false, which keeps it apart from a column
            // of the wrong type.
            ASSERT_TRUE(written.has_value());
            EXPECT_FALSE(*written);
        }
    }
}

} // namespace
} // namespace vexa::test
