/*
 * Checks how the thumbnail cache is trimmed and how many workers are chosen. The trim tests build
 * folders of sparse files with set ages, run the trim, and compare its report with what is left on
 * disk. Two marks are involved: trimming starts above 700 MiB and then deletes the oldest entries
 * down to 500 MiB.
 */
#include <ctime>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include "test_support.h"
#include "thumbs/cache_trim.h"
#include "thumbs/thumb_cache.h"

namespace vexa::thumbs {
namespace {

namespace fs = std::filesystem;
constexpr std::uintmax_t MIB = 1'048'576;

// A sparse file of the given size, written `age_s` seconds before a fixed instant.
void make_entry(const fs::path& path, std::uintmax_t size_bytes, std::time_t age_s)
{
    fs::create_directories(path.parent_path());
    {
        std::ofstream(path, std::ios::binary);
    }
    // Extending the empty file sets its size without writing data, so hundreds of MiB cost almost
    // no disk space. The time is set afterwards, because resizing would update it again.
    fs::resize_file(path, size_bytes);
    const std::time_t when = 1'700'000'000 - age_s;
    utimbuf times { when, when };
    ASSERT_EQ(::utime(path.c_str(), &times), 0);
}

std::uintmax_t total_size(const fs::path& folder)
{
    std::uintmax_t total = 0;
    for (const auto& item : fs::recursive_directory_iterator(folder))
        if (item.is_regular_file())
            total += item.file_size();
    return total;
}

TEST(CacheTrim, DeletesTheOldestEntriesUntilAtMost500MiBRemain)
{
    test::TempDir dir;
    // Fifteen 50 MiB entries (750 MiB), the oldest in "00"; a temporary file counts too.
    for (int i = 0; i < 14; ++i)
        make_entry(dir.path() / (i % 2 ? "ab" : "cd") / ("entry-" + std::to_string(i)), 50 * MIB, 1000 - i);
    make_entry(dir.path() / "cd" / "entry-14.tmp", 50 * MIB, 1);
    // Files at the top and folders deeper down are not entries.
    make_entry(dir.path() / "stray-at-top", 300 * MIB, 5000);

    const auto report = trim_thumb_cache(dir.path());
    EXPECT_TRUE(report.trimmed);
    EXPECT_EQ(report.total_bytes, 750 * MIB);
    EXPECT_EQ(report.deleted_files, 5u);
    EXPECT_EQ(report.remaining_bytes, 500 * MIB);
    for (int i = 0; i < 15; ++i) {
        const auto name = "entry-" + std::to_string(i) + (i == 14 ? ".tmp" : "");
        EXPECT_EQ(fs::exists(dir.path() / (i % 2 ? "ab" : "cd") / name), i >= 5) << name;
    }
    EXPECT_TRUE(fs::exists(dir.path() / "stray-at-top"));
}

TEST(CacheTrim, LeavesACacheAtOrBelowTheStartMarkAlone)
{
    struct Case {
        std::uintmax_t size_bytes;
        bool trimmed;
    };
    // Exactly 700 MiB is still left alone; a single byte more starts the trim.
    const Case cases[] = { { 700 * MIB, false }, { 700 * MIB + 1, true }, { 0, false } };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size_bytes);
        test::TempDir dir;
        if (c.size_bytes > 0) {
            // The two sizes add up to the case's size. One byte over the mark makes the old entry
            // exactly 700 MiB, and one byte remains after it is deleted.
            make_entry(dir.path() / "aa" / "old", c.size_bytes - 1, 100);
            make_entry(dir.path() / "aa" / "new", 1, 1);
        }
        const auto report = trim_thumb_cache(dir.path());
        EXPECT_EQ(report.trimmed, c.trimmed);
        EXPECT_EQ(report.total_bytes, c.size_bytes);
        // Trimming one byte over the mark removes the big old entry and keeps the new one.
        EXPECT_EQ(fs::exists(dir.path() / "aa" / "old"), !c.trimmed && c.size_bytes > 0);
        EXPECT_EQ(fs::exists(dir.path() / "aa" / "new"), c.size_bytes > 0);
        // The remaining size must be right even when nothing was trimmed.
        EXPECT_EQ(total_size(dir.path()), report.remaining_bytes);
    }
}

TEST(CacheTrim, AMissingFolderIsNoFailure)
{
    test::TempDir dir;
    const auto report = trim_thumb_cache(dir.path() / "never-made");
    EXPECT_FALSE(report.trimmed);
    EXPECT_EQ(report.total_bytes, 0u);
}

TEST(ThumbWorkers, CountFollowsTheProcessors)
{
    struct Case {
        unsigned processors;
        std::size_t workers;
    };
    // The count follows the processors but stays between 3 and 6. Zero is a case of its own and
    // gives 4, not the lower bound.
    const Case cases[] = { { 0, 4 }, { 1, 3 }, { 2, 3 }, { 3, 3 }, { 4, 4 }, { 5, 5 }, { 6, 6 }, { 16, 6 } };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.processors);
        EXPECT_EQ(thumb_worker_count(c.processors), c.workers);
    }
    EXPECT_GT(available_processors(), 0u);
}

} // namespace
} // namespace vexa::thumbs
