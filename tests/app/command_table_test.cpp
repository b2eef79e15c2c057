#include "app/command_table.h"

#include <gtest/gtest.h>
#include <set>

namespace vexa::app {
namespace {

// Every name can be called: lower-case words joined by underscores, 7 to 24 bytes, unique.
TEST(CommandTable, EveryNameIsCallableAndUnique)
{
    std::set<std::string_view> seen;
    for (const auto& entry : command_table().entries()) {
        SCOPED_TRACE(entry.name);
        EXPECT_GE(entry.name.size(), commands::MIN_COMMAND_NAME_BYTES);
        EXPECT_LE(entry.name.size(), commands::MAX_COMMAND_NAME_BYTES);
        EXPECT_EQ(
            entry.name.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789_"), std::string_view::npos);
        EXPECT_NE(entry.handler, nullptr);
        EXPECT_TRUE(seen.insert(entry.name).second) << "listed twice";
        EXPECT_EQ(command_table().find(entry.name), &entry);
    }
    EXPECT_NE(command_table().find("dev_log"), nullptr); // 7 bytes
}

} // namespace
} // namespace vexa::app
