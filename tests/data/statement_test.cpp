/*
 * Tests the prepared statement wrapper on in-memory databases: binding, stepping, reading columns
 * by index or name, and the error texts. The usual path is prepare, bind, then execute for a write
 * or step for each row of a query, with reset before a statement is used again. Error texts are
 * compared in full, so the wording for type mismatches and the messages passed on from SQLite are
 * part of what is fixed here.
 */
#include "util/expected.h"
#include "data/connection.h"
#include "data/statement.h"
#include "db_test_support.h"

#include <cstdint>
#include <gtest/gtest.h>
#include <limits>
#include <optional>
#include <string>

namespace vexa::data {
namespace {

using test::exec;

// Every call opens its own private database, which is gone once the connection closes. The check
// is an EXPECT because ASSERT needs a function that returns void.
Connection memory_db()
{
    auto db = Connection::open(":memory:", OpenMode::ReadWriteCreate);
    EXPECT_TRUE(db.has_value());
    return std::move(*db);
}

TEST(Statement, BindsAndReadsByIndexAndName)
{
    Connection db = memory_db();
    exec(db, "CREATE TABLE t (i INTEGER, r REAL, s TEXT, n TEXT)");
    auto insert = Statement::prepare(db, "INSERT INTO t VALUES (?1, ?2, ?3, ?4)").value();
    // 2^40 doesn't fit in 32 bits, so a bind or read that went through a 32-bit int would lose the
    // value.
    ASSERT_TRUE(insert.bind(1, std::int64_t { 1 } << 40).has_value());
    ASSERT_TRUE(insert.bind(2, 2.5).has_value());
    // The explicit length keeps all 7 bytes: "caf", two for the accented letter, a NUL and "x".
    // Built from the bare literal, the string would stop at the NUL after 5.
    ASSERT_TRUE(insert.bind(3, std::string("caf\xc3\xa9\0x", 7)).has_value());
    ASSERT_TRUE(insert.bind(4, std::optional<std::string>()).has_value());
    ASSERT_TRUE(insert.execute().has_value());
    EXPECT_EQ(db.changes(), 1);
    EXPECT_EQ(db.last_insert_rowid(), 1);

    // Reused after reset: every parameter is NULL again.
    insert.reset();
    // Only the first parameter is bound this time; the second row's r and s must then be NULL, not
    // 2.5 and the old text.
    ASSERT_TRUE(insert.bind(1, true).has_value());
    ASSERT_TRUE(insert.execute().has_value());

    auto select = Statement::prepare(db, "SELECT i, r, s, n FROM t ORDER BY rowid").value();
    ASSERT_EQ(select.step().value(), Step::Row);
    EXPECT_EQ(select.int64(0), std::int64_t { 1 } << 40);
    // The column is called r, so "R" also checks that names match whatever their case.
    EXPECT_EQ(select.get<double>("R").value(), 2.5);
    EXPECT_EQ(select.get<std::string>("s").value(), std::string("caf\xc3\xa9\0x", 7));
    EXPECT_EQ(select.get<std::optional<std::string>>("n").value(), std::nullopt);
    EXPECT_EQ(select.optional_text(3), std::nullopt);
    EXPECT_EQ(select.column_index("missing"), std::nullopt);

    ASSERT_EQ(select.step().value(), Step::Row);
    EXPECT_EQ(select.get<bool>(0).value(), true);
    EXPECT_TRUE(select.is_null(1));
    EXPECT_TRUE(select.is_null(2));
    ASSERT_EQ(select.step().value(), Step::Done);
}

TEST(Statement, NamesFindTheirColumnInAnyOrder)
{
    Connection db = memory_db();
    auto unique = Statement::prepare(db, "SELECT 1 AS a, 2 AS b, 3 AS c").value();
    ASSERT_EQ(unique.step().value(), Step::Row);
    // The expected index comes from the letter: 'a' is 97, 97 % 32 - 1 = 0, and 'A' (65) also
    // gives 0, while 'c' gives 2. Repeats and steps backwards are in the list so that an answer
    // can't depend on the lookup before it.
    for (const char* name : { "a", "b", "c", "c", "A", "b", "missing", "a" })
        EXPECT_EQ(unique.column_index(name), name[0] == 'm' ? std::nullopt : std::optional<int>(name[0] % 32 - 1))
            << name;

    // With a name given twice, the first column of the name wins whatever was asked before.
    auto twice = Statement::prepare(db, "SELECT 1 AS a, 2 AS b, 3 AS A").value();
    ASSERT_EQ(twice.step().value(), Step::Row);
    // Asking for b first matters: a search that simply went on from there would reach the last
    // column, A, and answer 3 instead of 1.
    EXPECT_EQ(twice.get<int>("b").value(), 2);
    EXPECT_EQ(twice.get<int>("a").value(), 1);
    EXPECT_EQ(twice.get<int>("a").value(), 1);
}

TEST(Statement, StrictReadsRefuseOtherStorageClasses)
{
    Connection db = memory_db();
    // The column order fixes the indexes in the messages below: i is 0, r 1, s 2, n 3, b 4 and big
    // 5, so 6 is the first index past the end. The value of big is 2^32, which fits an int64 but
    // not an int.
    auto stmt = Statement::prepare(
        db, "SELECT 7 AS i, 1.5 AS r, 'x' AS s, NULL AS n, x'00' AS b, 4294967296 AS big")
                    .value();
    ASSERT_EQ(stmt.step().value(), Step::Row);

    EXPECT_EQ(stmt.get<double>("i").value(), 7.0); // an INTEGER reads as REAL
    EXPECT_EQ(stmt.get<std::optional<std::int64_t>>("n").value(), std::nullopt);

    struct Case {
        std::string_view what;
        Result<void, AppError> result;
        std::string text;
    };
    // Drops the value and keeps the error, so that reads of different types fit into one array of
    // cases.
    auto as_void = [](const auto& result) -> Result<void, AppError> {
        if (result)
            return {};
        return std::unexpected(result.error());
    };
    const Case cases[] = {
        { "text as integer", as_void(stmt.get<std::int64_t>("s")),
            "sqlite: Invalid column type Text at index: 2, name: s" },
        { "real as integer", as_void(stmt.get<std::int64_t>(1)),
            "sqlite: Invalid column type Real at index: 1, name: r" },
        { "integer as text", as_void(stmt.get<std::string>("i")),
            "sqlite: Invalid column type Integer at index: 0, name: i" },
        { "blob as text", as_void(stmt.get<std::string>("b")),
            "sqlite: Invalid column type Blob at index: 4, name: b" },
        { "null as text", as_void(stmt.get<std::string>("n")),
            "sqlite: Invalid column type Null at index: 3, name: n" },
        { "blob as optional text", as_void(stmt.get<std::optional<std::string>>("b")),
            "sqlite: Invalid column type Blob at index: 4, name: b" },
        { "too big for int", as_void(stmt.get<int>("big")),
            "sqlite: Integral value out of range at index 5: 4294967296" },
        { "unknown name", as_void(stmt.get<std::string>("nope")), "sqlite: Invalid column name: nope" },
        { "index past the end", as_void(stmt.get<std::string>(6)), "sqlite: Invalid column index: 6" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_FALSE(c.result.has_value());
        EXPECT_EQ(app_error_text(c.result.error()), c.text);
    }
}

TEST(Statement, ErrorsCarrySqliteMessages)
{
    Connection db = memory_db();
    exec(db, "CREATE TABLE t (k TEXT PRIMARY KEY NOT NULL)");

    auto bad_sql = Statement::prepare(db, "SELEC 1");
    ASSERT_FALSE(bad_sql.has_value());
    EXPECT_EQ(app_error_text(bad_sql.error()), "sqlite: near \"SELEC\": syntax error");

    // One prepare takes one statement: a second one after the semicolon is refused, but a trailing
    // comment is not a statement and passes.
    auto two = Statement::prepare(db, "SELECT 1; SELECT 2");
    ASSERT_FALSE(two.has_value());
    EXPECT_TRUE(Statement::prepare(db, "SELECT 1; -- trailing note\n").has_value());

    auto insert = Statement::prepare(db, "INSERT INTO t VALUES (?1)").value();
    // Parameters count from 1 and the SQL has just ?1, so index 2 is refused at the bind. The
    // statement stays usable, as the next bind shows.
    EXPECT_FALSE(insert.bind(2, 1).has_value());
    ASSERT_TRUE(insert.bind(1, "a").has_value());
    ASSERT_TRUE(insert.execute().has_value());
    // reset also clears the parameters, so "a" has to be bound again to cause the duplicate.
    insert.reset();
    ASSERT_TRUE(insert.bind(1, "a").has_value());
    // The repeated key is found when the row is written, not when it is bound, so the error comes
    // from execute.
    auto duplicate = insert.execute();
    ASSERT_FALSE(duplicate.has_value());
    EXPECT_EQ(app_error_text(duplicate.error()), "sqlite: UNIQUE constraint failed: t.k");
}

} // namespace
} // namespace vexa::data
