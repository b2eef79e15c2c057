#include <cstdint>
#include <memory>

#include <gtest/gtest.h>

#include "data/library_database.h"
#include "data/load_checkpoints.h"
#include "data/statement.h"
#include "data/writer.h"
#include "test_support.h"

namespace vexa::data {
namespace {

// SQLite keeps wal_autocheckpoint per connection, so it is read on the writer's own connection,
// under its lock.
std::int64_t autocheckpoint_pages(Writer& writer)
{
    return writer.with_lock(
        [](Connection& db) { return query_int64(db, "PRAGMA wal_autocheckpoint").value(); });
}

TEST(LoadCheckpoints, OverlappingLoadsRestoreAutomaticCheckpointsWhenTheLastEnds)
{
    test::TempDir dir;
    auto database = open_library_database(dir.path()).value();
    Writer& writer = *database.writer;
    const std::int64_t usual = autocheckpoint_pages(writer);
    // If the usual value were 0, the checks below could not tell a suspended setting from a
    // restored one.
    ASSERT_GT(usual, 0);

    // A playlist load, and a guide import that starts during it and ends after it.
    auto load = LoadCheckpoints::start(writer, database.db_path).value();
    EXPECT_EQ(autocheckpoint_pages(writer), 0);
    auto guide = LoadCheckpoints::start(writer, database.db_path).value();
    load.reset();
    EXPECT_EQ(autocheckpoint_pages(writer), 0);
    guide.reset();
    EXPECT_EQ(autocheckpoint_pages(writer), usual);

    // And in the other order.
    load = LoadCheckpoints::start(writer, database.db_path).value();
    guide = LoadCheckpoints::start(writer, database.db_path).value();
    guide.reset();
    EXPECT_EQ(autocheckpoint_pages(writer), 0);
    load.reset();
    EXPECT_EQ(autocheckpoint_pages(writer), usual);
}

} // namespace
} // namespace vexa::data
