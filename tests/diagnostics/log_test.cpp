/*
 * Runs the logger against a scratch log folder and reads back what it wrote, either from the file
 * or from captured standard error. A test first arranges the environment and any leftover files,
 * then calls reinit_logging_for_testing, then logs, because the logger is process-wide state that
 * outlives a single case. The checks cover line format, redaction, rotation by size, the choice of
 * output and writes from several threads.
 */
#include "diagnostics/log.h"
#include "diagnostics/utc_time.h"
#include "test_support.h"

#include <chrono>
#include <filesystem>
#include <gtest/gtest.h>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace vexa::diagnostics {
namespace {

using vexa::test::read_file;
using vexa::test::ScopedEnv;
using vexa::test::ScopedXdg;
using vexa::test::write_file;

constexpr std::string_view TARGET = "vizuzidevadovizud_eri::playlist::sync";

// The newline that ends the last line adds no empty entry, so the size of the result is the number
// of lines logged. Empty text gives an empty vector.
std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// Flooring to whole seconds matches the resolution of a log line, so a reading taken just before a
// log call is never greater than the time in that line.
std::string now_utc_seconds()
{
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    return format_utc_seconds(std::chrono::floor<std::chrono::seconds>(now).count());
}

// "2025-01-31T09:05:07Z": digits where digits belong, separators where they belong.
bool looks_like_utc_seconds(std::string_view time)
{
    // A 'd' stands for one digit and every other character for itself. Only the shape is tested,
    // so month 13 would pass; the caller checks the value by comparing it with clock readings.
    constexpr std::string_view shape = "dddd-dd-ddTdd:dd:ddZ";
    if (time.size() != shape.size())
        return false;
    for (std::size_t i = 0; i < shape.size(); ++i) {
        const bool ok = shape[i] == 'd' ? (time[i] >= '0' && time[i] <= '9') : time[i] == shape[i];
        if (!ok)
            return false;
    }
    return true;
}

class Logging : public ::testing::Test {
protected:
    ScopedXdg xdg;
    // Keeps a value set in the developer's shell from sending the lines to standard error, which
    // would leave the file tests nothing to read.
    ScopedEnv no_stderr { "VEXA_LOG_STDERR", std::nullopt };
    std::filesystem::path log_file() const { return xdg.log_dir() / "vexa.log"; }
};

TEST_F(Logging, WritesTheExactLineFormatWithOnlyTheMessageRedacted)
{
    reinit_logging_for_testing();
    const std::string before = now_utc_seconds();
    log_error(TARGET, "failed {}", 42);
    // This target has the same live/x/y/ shape that is masked in the message below, yet it is
    // expected back unchanged.
    log_warn("vizuzidevadovizud_eri::live/a/b/", "careful");
    log_info(TARGET, "opening http://h.example/live/alice/s3cret/1.ts");
    log_debug(TARGET, "debug is never written");
    log_record(LogLevel::Trace, TARGET, "nor is trace");
    const std::string after = now_utc_seconds();

    EXPECT_TRUE(log_enabled(LogLevel::Info));
    EXPECT_FALSE(log_enabled(LogLevel::Debug));

    const auto lines = lines_of(read_file(log_file()));
    ASSERT_EQ(lines.size(), 3u);
    const std::string_view expected_rest[] = {
        " ERROR vizuzidevadovizud_eri::playlist::sync] failed 42",
        " WARN  vizuzidevadovizud_eri::live/a/b/] careful",
        " INFO  vizuzidevadovizud_eri::playlist::sync] opening http://h.example/live/***/***/1.ts",
    };
    // A line is '[', 20 characters of time, then the rest, so the time starts at index 1 and the
    // rest at index 21.
    for (std::size_t i = 0; i < lines.size(); ++i) {
        SCOPED_TRACE(lines[i]);
        ASSERT_GT(lines[i].size(), 21u);
        EXPECT_EQ(lines[i][0], '[');
        const std::string time = lines[i].substr(1, 20);
        EXPECT_TRUE(looks_like_utc_seconds(time));
        // Zero-padded fields of fixed width, largest unit first, make string order the same as
        // time order.
        EXPECT_LE(before, time);
        EXPECT_LE(time, after);
        EXPECT_EQ(lines[i].substr(21), expected_rest[i]);
    }
}

TEST_F(Logging, RotatesOnlyAFileLargerThanTheLimit)
{
    struct Case {
        std::uintmax_t size_bytes;
        bool older_exists;
        bool rotated;
    };
    // The limit itself still counts as small enough; one byte more rotates. The last case also has
    // an older file, which must be replaced.
    const Case cases[] = {
        { LOG_ROTATE_SIZE_BYTES - 1, false, false },
        { LOG_ROTATE_SIZE_BYTES, false, false },
        { LOG_ROTATE_SIZE_BYTES + 1, false, true },
        { LOG_ROTATE_SIZE_BYTES + 1, true, true },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size_bytes);
        // Clears the older file left by the previous case, which would otherwise spoil the
        // existence checks.
        std::filesystem::remove_all(xdg.log_dir());
        write_file(log_file(), "old\n");
        // Growing the file fills it with zero bytes after "old\n", so the marker stays at the
        // front and shows later where this content ended up.
        std::filesystem::resize_file(log_file(), c.size_bytes);
        const auto older = xdg.log_dir() / "vexa.log.1";
        if (c.older_exists)
            write_file(older, "oldest\n");

        // Comes after the files are in place, so the logger starts with them as if left by an
        // earlier run.
        reinit_logging_for_testing();
        log_info(TARGET, "new run");
        const std::string line_tail = " INFO  vizuzidevadovizud_eri::playlist::sync] new run\n";

        const std::string current = read_file(log_file());
        EXPECT_TRUE(current.ends_with(line_tail));
        if (c.rotated) {
            // The fresh file holds exactly one line: 21 characters of bracket and time plus the
            // tail.
            EXPECT_EQ(current.size(), 21 + line_tail.size());
            EXPECT_EQ(std::filesystem::file_size(older), c.size_bytes);
            // "oldest\n" does not start with "old\n", so this also proves that the previous older
            // file was replaced.
            EXPECT_TRUE(read_file(older).starts_with("old\n"));
        } else {
            EXPECT_EQ(current.size(), c.size_bytes + 21 + line_tail.size());
            EXPECT_TRUE(current.starts_with("old\n"));
            EXPECT_EQ(std::filesystem::exists(older), c.older_exists);
        }
        // Never a second older generation.
        EXPECT_FALSE(std::filesystem::exists(xdg.log_dir() / "vexa.log.2"));
    }
}

TEST_F(Logging, RotatesWhileRunningAndCutsHugeMessages)
{
    reinit_logging_for_testing();
    // A 10 MB address makes a line of at most the message limit.
    log_info(TARGET, "opening http://h/{}", std::string(10'000'000, 'a'));
    const auto first = lines_of(read_file(log_file()));
    ASSERT_EQ(first.size(), 1u);
    // The limit applies to the message alone; the 100 spare bytes leave room for the time, level
    // and target in front of it.
    EXPECT_LE(first[0].size(), MAX_LOG_MESSAGE_BYTES + 100);
    EXPECT_TRUE(first[0].ends_with("aaa\u2026"));

    // The first line after the file has passed the threshold goes to a fresh file.
    const std::string chunk(MAX_LOG_MESSAGE_BYTES - 100, 'c');
    const auto older = xdg.log_dir() / "vexa.log.1";
    // Limit / chunk + 1 chunks are sure to exceed the limit, and one more line triggers the
    // rotation. The bound ends the loop even if rotation never happens.
    const std::uintmax_t most_lines = LOG_ROTATE_SIZE_BYTES / chunk.size() + 2;
    for (std::uintmax_t i = 0; i < most_lines && !std::filesystem::exists(older); ++i)
        log_info(TARGET, "{}", chunk);
    ASSERT_TRUE(std::filesystem::exists(older));
    EXPECT_GT(std::filesystem::file_size(older), LOG_ROTATE_SIZE_BYTES);
    // The file overshoots by less than one line. Time, level, target and newline add 68 bytes to a
    // chunk that is 100 below the message limit, so a whole line stays under that limit.
    EXPECT_LT(std::filesystem::file_size(older), LOG_ROTATE_SIZE_BYTES + MAX_LOG_MESSAGE_BYTES);
    log_info(TARGET, "after rotation");
    const auto current = lines_of(read_file(log_file()));
    // The line that triggered the rotation is the first one in the new file, followed by the one
    // logged just above.
    ASSERT_EQ(current.size(), 2u);
    EXPECT_TRUE(current[0].ends_with(chunk));
    EXPECT_TRUE(current[1].ends_with("] after rotation"));
}

TEST_F(Logging, EnvironmentVariableChoosesStandardError)
{
    struct Case {
        std::optional<std::string> value;
        bool to_stderr;
    };
    // Being set is what counts, not the value, so "0" also selects standard error. Bytes that are
    // not valid UTF-8 are treated like an unset variable.
    const Case cases[] = {
        { "", true },
        { "0", true },
        { "1", true },
        { "j\u00e4", true },
        { std::string("\xff\xfe"), false },
        { std::nullopt, false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value.value_or("<unset>"));
        std::filesystem::remove_all(xdg.root() / "state");
        ScopedEnv variable("VEXA_LOG_STDERR", c.value);

        // Capture must begin before the logger is set up again, and GetCapturedStderr must end it
        // before the next round, since GoogleTest allows one capture of a stream at a time.
        testing::internal::CaptureStderr();
        reinit_logging_for_testing();
        log_info(TARGET, "hello");
        const std::string err = testing::internal::GetCapturedStderr();

        if (c.to_stderr) {
            EXPECT_TRUE(err.ends_with("] hello\n")) << err;
            // The folder is not even computed, let alone created.
            EXPECT_FALSE(std::filesystem::exists(xdg.root() / "state"));
        } else {
            EXPECT_EQ(err, "");
            EXPECT_TRUE(read_file(log_file()).ends_with("] hello\n"));
        }
    }
}

TEST_F(Logging, UnusableFolderOrFileFallsBackToStandardErrorSilently)
{
    struct Case {
        std::string_view name;
        // A plain function pointer is enough because the lambdas below capture nothing.
        void (*prepare)(const ScopedXdg&);
    };
    const Case cases[] = {
        // A file where the folder should be.
        { "folder", [](const ScopedXdg& xdg) { write_file(xdg.log_dir(), "not a folder"); } },
        // A folder where the log file should be.
        { "file",
            [](const ScopedXdg& xdg) { std::filesystem::create_directories(xdg.log_dir() / "vexa.log"); } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The first case leaves a file at the folder's path, which would make create_directories
        // fail in the second.
        std::filesystem::remove_all(xdg.root() / "state");
        c.prepare(xdg);

        testing::internal::CaptureStderr();
        reinit_logging_for_testing();
        log_warn(TARGET, "still logged");
        const std::string err = testing::internal::GetCapturedStderr();

        const auto lines = lines_of(err);
        // Exactly one line means the fallback printed no complaint of its own, as setup also ran
        // under the capture.
        ASSERT_EQ(lines.size(), 1u) << err;
        EXPECT_TRUE(lines[0].ends_with(" WARN  vizuzidevadovizud_eri::playlist::sync] still logged"));
    }
}

TEST_F(Logging, LinesOfConcurrentThreadsNeverInterleave)
{
    reinit_logging_for_testing();
    constexpr int THREADS = 4, LINES = 250;
    const std::string payload(300, 'x');
    {
        // The inner scope ends the jthreads' lifetime, which joins them, so all 4 * 250 = 1000
        // lines are logged before the file is read.
        std::vector<std::jthread> threads;
        for (int t = 0; t < THREADS; ++t)
            threads.emplace_back([&, t] {
                for (int i = 0; i < LINES; ++i)
                    log_info(TARGET, "thread {} line {} {}", t, i, payload);
            });
    }
    const auto lines = lines_of(read_file(log_file()));
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(THREADS * LINES));
    // A line split by another thread's text would lose its opening bracket or its full run of 300
    // x's at the end.
    for (const auto& line : lines) {
        ASSERT_TRUE(line.starts_with("[")) << line;
        ASSERT_TRUE(line.ends_with(payload)) << line;
        ASSERT_NE(line.find(" INFO  vizuzidevadovizud_eri::playlist::sync] thread "), std::string::npos)
            << line;
    }
}

} // namespace
} // namespace vexa::diagnostics
