/*
 * Makes threads and whole processes fail, then reads back what they leave: a numbered crash file,
 * a line in vexa.log and text on standard error. The CrashReport fixture sets up XDG folders and
 * restarts logging in them; a test clears old reports, notes the time, fails, and hands the
 * expected thread, panic text and place to expect_one_report. Failures the process survives run in
 * place, fatal ones in a death-test child whose files the parent reads. Thrown messages carry
 * credentials and the expected texts carry *** instead, so masking is checked along the way.
 */
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "diagnostics/crash_report.h"
#include "diagnostics/known_secrets.h"
#include "diagnostics/log.h"
#include "diagnostics/os_version.h"
#include "diagnostics/utc_time.h"
#include "test_support.h"
#include "util/folders.h"
#include "util/thread_name.h"

namespace vexa::diagnostics {
namespace {

using vexa::test::read_file;
using vexa::test::ScopedEnv;
using vexa::test::ScopedXdg;
using vexa::test::write_file;

// Whole seconds, rounded down, to be compared with the number in a report's file name.
std::int64_t now_seconds()
{
    return std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Empty text is refused, so a name with no number, or a fraction that is just a dot, does not
// pass.
bool is_digits(std::string_view text)
{
    return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

// "2025-01-31T09:05:07", optionally ".123", ".123456" or ".123456789", then "+00:00".
bool looks_like_report_time(std::string_view time)
{
    // 25 is 19 characters of date and time plus 6 of offset. Shorter text must leave here, or the
    // lengths computed below would wrap around.
    if (time.size() < 25 || !time.ends_with("+00:00"))
        return false;
    const std::string_view seconds = time.substr(0, 19);
    constexpr std::string_view shape = "dddd-dd-ddTdd:dd:dd";
    for (std::size_t i = 0; i < shape.size(); ++i) {
        const bool ok = shape[i] == 'd' ? (seconds[i] >= '0' && seconds[i] <= '9') : seconds[i] == shape[i];
        if (!ok)
            return false;
    }
    // What lies between the seconds and the offset: a 29-character time leaves 4 characters, such
    // as ".123".
    const std::string_view fraction = time.substr(19, time.size() - 19 - 6);
    if (fraction.empty())
        return true;
    // The sizes include the dot, so 4, 7 and 10 mean 3, 6 or 9 digits.
    return fraction.front() == '.' && is_digits(fraction.substr(1))
        && (fraction.size() == 4 || fraction.size() == 7 || fraction.size() == 10);
}

// The thread and panic must match in full, the place just at its beginning, since a code address
// differs from run to run. An empty place_prefix accepts any place.
struct ExpectedReport {
    std::string thread;
    std::string panic;
    std::string place_prefix;
};

class CrashReport : public ::testing::Test {
protected:
    // The members below are constructed before SetUp runs, so logging starts again with the test's
    // folders and environment already in place.
    void SetUp() override { reinit_logging_for_testing(); }

    // With the error code, a missing folder gives an empty list instead of an exception. The name
    // filter passes over vexa.log, which lies in the same folder.
    std::vector<std::filesystem::path> reports() const
    {
        std::vector<std::filesystem::path> found;
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator(xdg.log_dir(), error)) {
            const std::string name = entry.path().filename().string();
            if (name.starts_with("crash-") && name.ends_with(".txt"))
                found.push_back(entry.path());
        }
        return found;
    }

    void remove_reports() const
    {
        // The paths are collected before the first removal, so the folder does not change while it
        // is being iterated.
        for (const auto& path : reports())
            std::filesystem::remove(path);
    }

    // Checks the one report written between `before` and now, and the log line beside it.
    void expect_one_report(const ExpectedReport& expected, std::int64_t before) const
    {
        // The clock may tick during the failure, so the report's number has to fall between two
        // readings, both ends included.
        const std::int64_t after = now_seconds();
        const auto found = reports();
        ASSERT_EQ(found.size(), 1u);
        const std::string name = found[0].filename().string();
        // Cuts off "crash-" (6 characters) and ".txt" (4): "crash-1700000000.txt" gives
        // "1700000000".
        const std::string number = name.substr(6, name.size() - 6 - 4);
        ASSERT_TRUE(is_digits(number)) << name;
        EXPECT_GE(std::stoll(number), before);
        EXPECT_LE(std::stoll(number), after);

        const std::string report = read_file(found[0]);
        // The place comes last because its end may be unknown; everything before it is compared
        // exactly.
        const std::string head = "Vexa Player 1.0.4\nOS: " + os_version() + "\nThread: " + expected.thread
            + "\nPanic: " + expected.panic + "\nAt: " + expected.place_prefix;
        ASSERT_TRUE(report.starts_with(head)) << report;

        // Searching from the end of the head keeps a "Time:" line inside a panic text from being
        // taken for the real one.
        const auto time_at = report.find("\nTime: ", head.size());
        ASSERT_NE(time_at, std::string::npos) << report;
        const auto time_end = report.find('\n', time_at + 1);
        const std::string time = report.substr(time_at + 7, time_end - time_at - 7);
        EXPECT_TRUE(looks_like_report_time(time)) << time;
        // The first 19 characters have fixed width and run from year to second, so comparing them
        // as text orders them by time. Fraction and offset are dropped.
        EXPECT_GE(time.substr(0, 19), format_utc_seconds(before).substr(0, 19));
        EXPECT_LE(time.substr(0, 19), format_utc_seconds(after).substr(0, 19));

        // 13 is the length of the blank line and heading together; the backtrace starts right
        // after them.
        ASSERT_EQ(report.substr(time_end, 13), "\n\nBacktrace:\n") << report;
        const std::string backtrace = report.substr(time_end + 13);
        EXPECT_TRUE(backtrace.ends_with("\n\n"));
        EXPECT_NE(backtrace.find("[0x"), std::string::npos) << backtrace;

        // The log is searched for the same masked text, and a panic of two lines is expected there
        // with its line break intact.
        const std::string log = read_file(xdg.log_dir() / "vexa.log");
        const std::string line = " ERROR vizuzidevadovizud_eri::diagnostics] panic on " + expected.thread
            + ": " + expected.panic + " at " + expected.place_prefix;
        EXPECT_NE(log.find(line), std::string::npos) << log;
    }

    // Declared first, so it is destroyed last, after the environment variable below has been given
    // back.
    ScopedXdg xdg;
    ScopedEnv no_stderr { "VEXA_LOG_STDERR", std::nullopt };
};

// Builds the "file:line" form in which a report names a source place.
std::string here(int line)
{
    return std::string(__FILE__) + ":" + std::to_string(line);
}

TEST_F(CrashReport, FailureOnAGuardedThreadIsReportedAndTheProcessGoesOn)
{
    // fail is a plain function pointer, so the lambdas in the table can't capture anything.
    struct Case {
        std::string_view thread_name;
        void (*fail)();
        ExpectedReport expected;
    };
    // The offset counts the lines from here to the run_guarded call, so a line added between them
    // breaks every expected place. The thread is joined there, so its report is complete when run
    // returns.
    const int line = __LINE__ + 2; // run_guarded's default place is where it was called
    const auto run = [](std::string_view name, void (*fail)()) {
        std::jthread([&] { run_guarded(name, fail); }).join();
    };
    // Linux keeps 15 characters of a thread name, which is why "guide-import-worker" is expected
    // as "guide-import-wo". The number 42 carries no text and gets the placeholder.
    const Case cases[] = {
        { "sync-engine",
            [] { throw std::runtime_error("sync failed for http://h/get.php?username=al&password=s3"); },
            { "sync-engine", "sync failed for http://h/get.php?username=***&password=***", here(line) } },
        { "rec-scheduler", [] { throw "static text"; }, { "rec-scheduler", "static text", here(line) } },
        { "downloads", [] { throw std::string("line one\nline two ?token=abc"); },
            { "downloads", "line one\nline two ?token=***", here(line) } },
        // A secret the core knows, where no rule would find it.
        { "blocking-1", [] { throw std::runtime_error("load of http://h/x/KnownPw4417 failed"); },
            { "blocking-1", "load of http://h/x/*** failed", here(line) } },
        { "guide-import-worker", [] { throw 42; },
            { "guide-import-wo", "<non-string panic payload>", here(line) } },
        // An unnamed thread keeps the process name it inherited, which does not count.
        { "", [] { throw std::runtime_error("trim failed"); }, { "<unnamed>", "trim failed", here(line) } },
    };
    // The remembered value outlives a single row; it is forgotten after the loop so that later
    // tests don't find it masked in their texts.
    remember_secret("KnownPw4417");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected.thread);
        // expect_one_report demands exactly one file, so the previous row's report has to go
        // first.
        remove_reports();
        const std::int64_t before = now_seconds();
        testing::internal::CaptureStderr();
        run(c.thread_name, c.fail);
        const std::string err = testing::internal::GetCapturedStderr();
        expect_one_report(c.expected, before);
        // Compared for equality: the two-part message must be all that reaches standard error,
        // with no log line beside it.
        EXPECT_EQ(err,
            "thread '" + c.expected.thread + "' panicked at " + c.expected.place_prefix + ":\n"
                + c.expected.panic + "\n");
    }
    forget_known_secrets_for_testing();
}

TEST_F(CrashReport, NamesTheMainThreadAndAnUnguardedOne)
{
    remove_reports();
    std::int64_t before = now_seconds();
    // As above, the offset must point at the report_panic call two lines down.
    const int line = __LINE__ + 2;
    testing::internal::CaptureStderr();
    report_panic("on the main thread ?pass=x");
    testing::internal::GetCapturedStderr();
    expect_one_report({ "main", "on the main thread ?pass=***", here(line) }, before);

    remove_reports();
    before = now_seconds();
    testing::internal::CaptureStderr();
    std::jthread([] { report_panic("elsewhere", std::source_location::current()); }).join();
    testing::internal::GetCapturedStderr();
    // Here just the file is checked, as the prefix stops at the colon before the line number.
    expect_one_report({ "<unnamed>", "elsewhere", std::string(__FILE__) + ":" }, before);
}

TEST_F(CrashReport, CreatesAMissingLogFolder)
{
    std::filesystem::remove_all(xdg.root() / "state");
    testing::internal::CaptureStderr();
    report_panic("first panic");
    testing::internal::GetCapturedStderr();
    // Stops the test before the indexing below if no report was written.
    ASSERT_EQ(reports().size(), 1u);
    EXPECT_NE(read_file(reports()[0]).find("\nPanic: first panic\n"), std::string::npos);
}

TEST_F(CrashReport, UnwritableFolderStillLogsTheLineOnStandardError)
{
    // A plain file in the folder's place blocks its creation even for a root user, whom permission
    // bits would not stop.
    std::filesystem::remove_all(xdg.root() / "state");
    write_file(xdg.log_dir(), "a file where the folder should be");
    testing::internal::CaptureStderr();
    // Logging restarts after the file is in place and after the capture began, so it finds no
    // folder to write to and its output lands in err.
    reinit_logging_for_testing();
    const int line = __LINE__ + 1;
    report_panic("lost ?token=abc");
    const std::string err = testing::internal::GetCapturedStderr();

    // Both the log line and the thread message must appear here, since standard error is the one
    // output left.
    EXPECT_NE(err.find(" ERROR vizuzidevadovizud_eri::diagnostics] panic on main: lost ?token=*** at "
                  + here(line)),
        std::string::npos)
        << err;
    EXPECT_NE(err.find("thread 'main' panicked at " + here(line) + ":\nlost ?token=***\n"), std::string::npos)
        << err;
    EXPECT_EQ(err.find("abc"), std::string::npos) << err;
}

TEST(PanicText, TakesTextPayloadsOnly)
{
    struct Case {
        std::exception_ptr error;
        std::string_view expected;
    };
    // Text comes from a standard exception, a std::string or a C string. A null pointer needs an
    // answer of its own, because rethrowing it is undefined.
    const Case cases[] = {
        { std::make_exception_ptr(std::logic_error("owned")), "owned" },
        { std::make_exception_ptr(std::string("string")), "string" },
        { std::make_exception_ptr("static"), "static" },
        { std::make_exception_ptr(7), "<non-string panic payload>" },
        { nullptr, "<non-string panic payload>" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(panic_text(c.error), c.expected);
    }
}

// Read through a volatile pointer so that the compiler emits a real store.
int* volatile s_null = nullptr;

// The fault on purpose: the undefined-behaviour sanitizer would stop the store before the
// signal this test is about.
[[gnu::no_sanitize_undefined]] void write_through_null()
{
    *s_null = 1;
}

// The volatile array makes each call use at least 1 KiB of stack, and adding frame[0] after the
// call rules out a tail call. An 8 MiB stack is gone in under 8192 calls, so depth never comes
// near overflow.
int recurse_forever(int depth)
{
    volatile char frame[1024];
    frame[0] = static_cast<char>(depth);
    if (depth < 0)
        return 0;
    return recurse_forever(depth + 1) + frame[0];
}

TEST_F(CrashReport, FatalFailuresWriteTheReportAndEndTheProcess)
{
    struct Case {
        std::string_view name;
        void (*crash)();
        int signal;
        ExpectedReport expected;
    };
    // An exception that escapes a std::thread ends in std::terminate, hence SIGABRT, yet the
    // report must show the thrown message and not the signal. The overflow row's panic text stops
    // at "0x" because the address varies.
    const Case cases[] = {
        { "exception escapes a thread",
            [] {
                std::thread([] {
                    // No run_guarded names this thread, so it names itself before it throws.
                    util::set_current_thread_name("sync-engine");
                    throw std::runtime_error("sync failed: http://al:pw@h/live/al/pw/1.ts");
                }).join();
            },
            SIGABRT, { "sync-engine", "sync failed: http://***@h/live/***/***/1.ts", "<unknown>" } },
        { "invalid memory access",
            [] { std::thread([] { run_guarded("rec-scheduler", [] { write_through_null(); }); }).join(); },
            SIGSEGV,
            { "rec-scheduler", "fatal signal SIGSEGV (invalid memory access at 0x0)", "pc 0x" } },
        { "stack overflow",
            [] { std::thread([] { run_guarded("deep-worker", [] { recurse_forever(0); }); }).join(); },
            SIGSEGV, { "deep-worker", "fatal signal SIGSEGV (invalid memory access at 0x", "" } },
        { "abort on the main thread", [] { std::abort(); }, SIGABRT,
            { "main", "fatal signal SIGABRT (aborted)", "pc 0x" } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        remove_reports();
        // Read in the parent before the child starts, so the child's report can't be older. The
        // handlers are installed inside the death-test block, which leaves the parent's signal
        // handling alone.
        const std::int64_t before = now_seconds();
        // The standard error of the dying process must not carry the secret either.
        EXPECT_EXIT(
            {
                install_crash_handlers();
                c.crash();
            },
            testing::KilledBySignal(c.signal), testing::Not(testing::HasSubstr("al:pw")));
        // expect_one_report wants the "At:" line right after the panic text, which an address cut
        // off at "0x" can't satisfy, so this row is checked by hand.
        if (c.name == "stack overflow") {
            // The faulting address is somewhere below the thread's stack.
            const auto found = reports();
            ASSERT_EQ(found.size(), 1u);
            const std::string report = read_file(found[0]);
            EXPECT_NE(report.find("\nThread: deep-worker\nPanic: " + c.expected.panic), std::string::npos)
                << report;
            // The heading shows that the handler could still write once the thread's own stack was
            // used up.
            EXPECT_NE(report.find("\nBacktrace:\n"), std::string::npos) << report;
        } else {
            expect_one_report(c.expected, before);
        }
    }
}

// A test that breaks a thread off on purpose (a playlist load's writer fault, say) without
// making folders of its own must still leave its report in the test process's own folders,
// never where the application would later show it as one of its own crashes.
TEST(CrashReportFolder, ATestWithoutFoldersOfItsOwnReportsIntoItsProcesssOwn)
{
    const auto temp = std::filesystem::temp_directory_path().string();
    const auto folder = util::log_dir();
    // The added slash keeps a sibling folder that merely begins with the same name from passing.
    // ASSERT ends the test before a report could be written outside the temporary folder.
    ASSERT_TRUE(folder.string().starts_with(temp + "/")) << folder;
    EXPECT_TRUE(util::app_data_dir().string().starts_with(temp + "/")) << util::app_data_dir();

    testing::internal::CaptureStderr();
    std::jthread([] {
        run_guarded("writer", [] { throw std::runtime_error("writer fault for testing"); });
    }).join();
    (void)testing::internal::GetCapturedStderr();
    std::vector<std::filesystem::path> reports;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        if (entry.path().filename().string().starts_with("crash-"))
            reports.push_back(entry.path());
    // The count holds as long as no other test in this process leaves a report here; the
    // CrashReport tests write into the folders of their ScopedXdg.
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_NE(read_file(reports[0]).find("writer fault for testing"), std::string::npos);
}

} // namespace
} // namespace vexa::diagnostics
