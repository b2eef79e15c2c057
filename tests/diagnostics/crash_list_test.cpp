/*
 * Fills temporary folders with files and checks what list_crash_reports makes of them: which names
 * count, how the last-seen time filters and orders them, and which line becomes the summary. The
 * tables run row by row under SCOPED_TRACE, so a failure names its row. Every test has a TempDir
 * of its own, so nothing carries over between them.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "diagnostics/crash_list.h"
#include "test_support.h"

namespace vexa::diagnostics {
namespace {

// Keeps the order of the reports, so one comparison with a list of names checks both selection and
// sorting.
std::vector<std::string> names_of(const std::vector<CrashReportInfo>& reports)
{
    std::vector<std::string> names;
    for (const auto& report : reports)
        names.push_back(std::filesystem::path(report.file).filename().string());
    return names;
}

TEST(CrashList, ListsOnlyWellFormedNamesNewerThanLastSeenOldestFirst)
{
    test::TempDir folder;
    // Written out of order, so a listing in creation order would fail. The twenty-digit number
    // does not fit std::int64_t and must be left out.
    for (const char* name : { "crash-300.txt", "crash-100.txt", "crash-200.txt", "crash-.txt",
             "crash-1a2.txt", "crash--.txt", "crash-+.txt", "crash-99999999999999999999.txt", "crash-400.log",
             "400.txt", "crash-05.txt", "crash--7.txt", "crash-+9.txt", "vexa.log" })
        test::write_file(folder.path() / name, "Panic: x\n");

    struct Case {
        std::int64_t last_seen;
        std::vector<std::string> names;
    };
    // last_seen is exclusive: 299 still lists 300, while 300 lists nothing. Order goes by number,
    // not by text: 05 is 5 and +9 is 9, so both come before 100, and -7 appears once last_seen is
    // -8.
    const Case cases[] = {
        { 100, { "crash-200.txt", "crash-300.txt" } },
        { 299, { "crash-300.txt" } },
        { 300, {} },
        { 0, { "crash-05.txt", "crash-+9.txt", "crash-100.txt", "crash-200.txt", "crash-300.txt" } },
        { -8,
            { "crash--7.txt", "crash-05.txt", "crash-+9.txt", "crash-100.txt", "crash-200.txt",
                "crash-300.txt" } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.last_seen);
        const auto reports = list_crash_reports(folder.path(), c.last_seen);
        EXPECT_EQ(names_of(reports), c.names);
        for (const auto& report : reports)
            EXPECT_EQ(report.file, (folder.path() / names_of({ report })[0]).string());
    }
    const auto oldest = list_crash_reports(folder.path(), -8);
    ASSERT_FALSE(oldest.empty());
    EXPECT_EQ(oldest[0].time, -7);
    EXPECT_EQ(oldest[1].time, 5);
}

TEST(CrashList, SummaryIsTheFirstPanicLineTrimmed)
{
    struct Case {
        std::string report;
        std::string summary;
    };
    // The marker counts at the start of a line and is removed once, so a nested one stays in the
    // summary. The bytes ff and fe never occur in UTF-8, and such a report gets an empty summary.
    const Case cases[] = {
        { "Version: 1.0.4\nPanic:   disk full  \nPanic: second\n", "disk full" },
        { "Version: 1.0.4\r\nPanic: disk full\r\nThread: main\r\n", "disk full" },
        { "Panic:Panic: Panic: nested", "Panic: nested" },
        { "Panic: first line\n  continued\n", "first line" },
        { "Version: 1.0.4\n  Panic: indented is not a marker\n", "" },
        { "", "" },
        { std::string("Panic: \xff\xfe broken\n"), "" },
    };
    test::TempDir folder;
    std::int64_t time = 1;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.report);
        test::write_file(folder.path() / ("crash-" + std::to_string(time) + ".txt"), c.report);
        // Reports of earlier rows stay in the folder; time - 1 hides them. In the third row
        // last_seen is 2, which leaves crash-3.txt alone.
        const auto reports = list_crash_reports(folder.path(), time - 1);
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_EQ(reports[0].summary, c.summary);
        ++time;
    }
}

TEST(CrashList, MissingFolderOrUnreadableReportStillAnswers)
{
    test::TempDir folder;
    EXPECT_TRUE(list_crash_reports(folder.path() / "missing", 0).empty());
    // A folder with the report's name cannot be read as text: listed, with no summary.
    std::filesystem::create_directories(folder.path() / "crash-10.txt");
    const auto reports = list_crash_reports(folder.path(), 0);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].time, 10);
    EXPECT_EQ(reports[0].summary, "");
}

} // namespace
} // namespace vexa::diagnostics
