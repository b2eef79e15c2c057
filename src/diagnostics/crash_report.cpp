#include "diagnostics/crash_report.h"

#include "diagnostics/fd_write.h"
#include "diagnostics/log.h"
#include "diagnostics/os_version.h"
#include "diagnostics/redact.h"
#include "diagnostics/utc_time.h"
#include "util/folders.h"
#include "util/thread_name.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <execinfo.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <memory>
#include <signal.h>
#include <span>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <ucontext.h>
#include <unistd.h>

namespace vexa::diagnostics {
namespace {

constexpr std::string_view APP_VERSION = VEXA_VERSION;
constexpr std::string_view LOG_TARGET = "vizuzidevadovizud_eri::diagnostics";
constexpr std::string_view NON_STRING_PAYLOAD = "<non-string panic payload>";
constexpr int MAX_FRAMES = 128;
// Generous: the handler formats into stack buffers and backtrace() walks on this stack.
constexpr std::size_t SIGNAL_STACK_BYTES = 128 * 1024;

struct FatalSignal {
    int number;
    const char* name;
    const char* meaning;
};

constexpr std::array<FatalSignal, 5> FATAL_SIGNALS = { {
    { SIGSEGV, "SIGSEGV", "invalid memory access" },
    { SIGBUS, "SIGBUS", "bus error" },
    { SIGFPE, "SIGFPE", "arithmetic error" },
    { SIGILL, "SIGILL", "illegal instruction" },
    { SIGABRT, "SIGABRT", "aborted" },
} };

// What the signal handler needs, fixed at installation (before other threads exist) and
// read-only afterwards: the handler itself may not allocate, lock or read files.
struct SignalHandlerState {
    char os[256] = {};
    char log_dir[4096] = {};
    char default_thread_name[16] = {};
    std::array<struct sigaction, FATAL_SIGNALS.size()> previous {};
};

SignalHandlerState s_signal_state;
std::atomic<bool> s_installed { false };
// The thread id writing a signal report, or 0.
std::atomic<pid_t> s_reporting_thread { 0 };
alignas(16) char s_main_signal_stack[SIGNAL_STACK_BYTES];

void copy_text(std::span<char> out, std::string_view text)
{
    const std::size_t size = std::min(text.size(), out.size() - 1);
    std::memcpy(out.data(), text.data(), size);
    out[size] = '\0';
}

// The name the main thread started with: the process name, which every thread inherits.
const std::string& default_thread_name()
{
    static const std::string name = [] {
        std::ifstream in("/proc/self/comm");
        std::string line;
        std::getline(in, line);
        return line;
    }();
    return name;
}

const std::string& cached_os_version()
{
    static const std::string text = os_version();
    return text;
}

struct Clock {
    std::int64_t seconds = 0;
    std::uint32_t nanoseconds = 0;
};

// clock_gettime is async-signal-safe, unlike most of <chrono>'s neighbours.
Clock read_clock()
{
    timespec now {};
    clock_gettime(CLOCK_REALTIME, &now);
    return { now.tv_sec, static_cast<std::uint32_t>(now.tv_nsec) };
}

// The panic hook proper, for failures outside signal handlers.
void write_report(std::string_view text, std::string_view place)
{
    void* frames[MAX_FRAMES];
    const int frame_count = backtrace(frames, MAX_FRAMES);

    const std::string thread = report_thread_name();
    const std::string redacted = redact_secrets(text);
    const Clock time = read_clock();

    std::string report = fmt::format(
        "Vexa Player {}\nOS: {}\nThread: {}\nPanic: {}\nAt: {}\nTime: {}\n\nBacktrace:\n", APP_VERSION,
        cached_os_version(), thread, redacted, place, format_utc_precise(time.seconds, time.nanoseconds));
    if (char** symbols = backtrace_symbols(frames, frame_count)) {
        for (int i = 0; i < frame_count; ++i)
            report.append(symbols[i]).push_back('\n');
        std::free(symbols);
    }
    report.push_back('\n');

    const std::filesystem::path folder = util::log_dir();
    (void)util::create_private_dir(folder); // a failure shows as the open's below
    const std::filesystem::path file = folder / fmt::format("crash-{}.txt", read_clock().seconds);
    // Appending keeps both reports when two threads fail within the same second. Private to
    // the user, like the log.
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd >= 0) {
        write_fully(fd, report.data(), report.size());
        ::close(fd);
    }

    log_error(LOG_TARGET, "panic on {}: {} at {}", thread, redacted, place);
    // What the runtime would print on standard error, but with the text redacted.
    const std::string notice = fmt::format("thread '{}' panicked at {}:\n{}\n", thread, place, redacted);
    write_fully(STDERR_FILENO, notice.data(), notice.size());
}

[[noreturn]] void on_terminate()
{
    std::string text = "terminate called without an active exception";
    try {
        if (const std::exception_ptr error = std::current_exception())
            text = panic_text(error);
        write_report(text, "<unknown>");
    } catch (...) {
    }
    // The report is written; abort() must not produce a second one through the SIGABRT
    // handler. The standard verbose handler is not chained: it would print the text unredacted.
    for (std::size_t i = 0; i < FATAL_SIGNALS.size(); ++i) {
        if (FATAL_SIGNALS[i].number == SIGABRT)
            sigaction(SIGABRT, &s_signal_state.previous[i], nullptr);
    }
    std::abort();
}

// A fixed-size text builder for the signal handler: no allocation, truncates when full.
class SignalSafeText {
public:
    SignalSafeText& add(std::string_view text)
    {
        const std::size_t size = std::min(text.size(), sizeof m_data - m_size);
        std::memcpy(m_data + m_size, text.data(), size);
        m_size += size;
        return *this;
    }

    SignalSafeText& add_decimal(std::uint64_t value)
    {
        char digits[24];
        std::size_t count = 0;
        do {
            digits[count++] = static_cast<char>('0' + value % 10);
            value /= 10;
        } while (value != 0);
        while (count > 0)
            add(std::string_view(&digits[--count], 1));
        return *this;
    }

    SignalSafeText& add_hex(std::uintptr_t value)
    {
        add("0x");
        bool started = false;
        for (int shift = static_cast<int>(sizeof value * 8) - 4; shift >= 0; shift -= 4) {
            const unsigned digit = (value >> shift) & 0xF;
            if (digit == 0 && !started && shift != 0)
                continue;
            started = true;
            add(std::string_view(&"0123456789abcdef"[digit], 1));
        }
        return *this;
    }

    const char* c_str()
    {
        m_data[std::min(m_size, sizeof m_data - 1)] = '\0';
        return m_data;
    }
    std::string_view view() const { return { m_data, m_size }; }

private:
    char m_data[2048];
    std::size_t m_size = 0;
};

std::uintptr_t program_counter(void* context)
{
    [[maybe_unused]] const auto* ucontext = static_cast<const ucontext_t*>(context);
#if defined(__x86_64__)
    return static_cast<std::uintptr_t>(ucontext->uc_mcontext.gregs[REG_RIP]);
#elif defined(__aarch64__)
    return static_cast<std::uintptr_t>(ucontext->uc_mcontext.pc);
#else
    return 0;
#endif
}

// Creates the log folder with its parents, with mkdir(2) only.
void make_folders_signal_safe(const char* path)
{
    char prefix[sizeof s_signal_state.log_dir];
    const std::size_t length = std::strlen(path);
    for (std::size_t i = 1; i <= length; ++i) {
        if (path[i] != '/' && path[i] != '\0')
            continue;
        std::memcpy(prefix, path, i);
        prefix[i] = '\0';
        mkdir(prefix, 0700);
    }
}

void on_fatal_signal(int number, siginfo_t* info, void* context)
{
    const int saved_errno = errno;
    const auto self = static_cast<pid_t>(syscall(SYS_gettid));
    pid_t idle = 0;
    if (!s_reporting_thread.compare_exchange_strong(idle, self) && idle != self) {
        // Another thread is writing its report and will end the process; let it finish.
        for (int i = 0; i < 100; ++i) {
            const timespec pause { 0, 50'000'000 };
            nanosleep(&pause, nullptr);
        }
    }

    void* frames[MAX_FRAMES];
    int frame_count = 0;
    std::size_t index = 0;
    while (index < FATAL_SIGNALS.size() && FATAL_SIGNALS[index].number != number)
        ++index;
    // A fault while reporting on this very thread skips straight to the previous handler.
    if (idle != self && index < FATAL_SIGNALS.size()) {
        frame_count = backtrace(frames, MAX_FRAMES);

        char own_name[17] = {};
        prctl(PR_GET_NAME, own_name, 0, 0, 0);
        const bool unnamed
            = own_name[0] == '\0' || std::strcmp(own_name, s_signal_state.default_thread_name) == 0;
        const char* thread = !unnamed ? own_name : self == getpid() ? "main" : "<unnamed>";

        SignalSafeText text;
        text.add("fatal signal ").add(FATAL_SIGNALS[index].name).add(" (").add(FATAL_SIGNALS[index].meaning);
        if ((number == SIGSEGV || number == SIGBUS) && info != nullptr)
            text.add(" at ").add_hex(reinterpret_cast<std::uintptr_t>(info->si_addr));
        text.add(")");
        SignalSafeText place;
        const std::uintptr_t pc = program_counter(context);
        if (pc != 0)
            place.add("pc ").add_hex(pc);
        else
            place.add("<unknown>");

        const Clock time = read_clock();
        char time_text[UTC_TEXT_CAPACITY];
        const std::size_t time_size = write_utc_precise(time_text, time.seconds, time.nanoseconds);

        SignalSafeText report;
        report.add("Vexa Player ").add(APP_VERSION).add("\nOS: ").add(s_signal_state.os);
        report.add("\nThread: ")
            .add(thread)
            .add("\nPanic: ")
            .add(text.view())
            .add("\nAt: ")
            .add(place.view());
        report.add("\nTime: ").add({ time_text, time_size }).add("\n\nBacktrace:\n");

        make_folders_signal_safe(s_signal_state.log_dir);
        SignalSafeText path;
        path.add(s_signal_state.log_dir)
            .add("/crash-")
            .add_decimal(static_cast<std::uint64_t>(read_clock().seconds));
        path.add(".txt");
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        if (fd >= 0) {
            write_fully(fd, report.view().data(), report.view().size());
            backtrace_symbols_fd(frames, frame_count, fd);
            write_fully(fd, "\n", 1);
            ::close(fd);
        }

        char line_time[UTC_TEXT_CAPACITY];
        const std::size_t line_time_size = write_utc_seconds(line_time, time.seconds);
        SignalSafeText line;
        line.add("[").add({ line_time, line_time_size }).add(" ERROR ").add(LOG_TARGET).add("] panic on ");
        line.add(thread).add(": ").add(text.view()).add(" at ").add(place.view()).add("\n");
        write_log_line_unlocked(line.view().data(), line.view().size());
    }

    // Hand the signal to whoever had it before (normally the default action, which ends
    // the process). It is blocked while this handler runs and arrives as soon as we return.
    if (index < FATAL_SIGNALS.size())
        sigaction(number, &s_signal_state.previous[index], nullptr);
    else
        signal(number, SIG_DFL);
    raise(number);
    errno = saved_errno;
}

void use_signal_stack(void* memory)
{
    stack_t stack {};
    stack.ss_sp = memory;
    stack.ss_size = SIGNAL_STACK_BYTES;
    stack.ss_flags = 0;
    sigaltstack(&stack, nullptr);
}

} // namespace

std::string panic_text(std::exception_ptr error)
{
    if (!error)
        return std::string(NON_STRING_PAYLOAD);
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& exception) {
        return exception.what();
    } catch (const std::string& text) {
        return text;
    } catch (const char* text) {
        return text != nullptr ? text : std::string(NON_STRING_PAYLOAD);
    } catch (...) {
        return std::string(NON_STRING_PAYLOAD);
    }
}

std::string report_thread_name()
{
    const std::string name = util::current_thread_name();
    if (!name.empty() && name != default_thread_name())
        return name;
    return util::is_main_thread() ? "main" : "<unnamed>";
}

void report_panic(std::string_view text, std::source_location where)
{
    try {
        write_report(text, fmt::format("{}:{}", where.file_name(), where.line()));
    } catch (...) {
        // The report is best effort: a failure here must not add a second one.
    }
}

void install_crash_handlers()
{
    if (s_installed.exchange(true))
        return;
    copy_text(s_signal_state.os, cached_os_version());
    copy_text(s_signal_state.log_dir, util::log_dir().string());
    copy_text(s_signal_state.default_thread_name, default_thread_name());
    // The first backtrace() loads the unwinder, which allocates: do it now, not in a handler.
    void* warm_up[2];
    backtrace(warm_up, 2);

    use_signal_stack(s_main_signal_stack);
    std::set_terminate(on_terminate);
    for (std::size_t i = 0; i < FATAL_SIGNALS.size(); ++i) {
        struct sigaction action { };
        action.sa_sigaction = on_fatal_signal;
        action.sa_flags = SA_SIGINFO | SA_ONSTACK;
        sigemptyset(&action.sa_mask);
        sigaction(FATAL_SIGNALS[i].number, &action, &s_signal_state.previous[i]);
    }
}

namespace detail {

GuardedThreadScope::GuardedThreadScope(std::string_view thread_name)
{
    if (!thread_name.empty())
        util::set_current_thread_name(thread_name);
    m_signal_stack = std::malloc(SIGNAL_STACK_BYTES);
    if (m_signal_stack != nullptr)
        use_signal_stack(m_signal_stack);
}

GuardedThreadScope::~GuardedThreadScope()
{
    if (m_signal_stack == nullptr)
        return;
    stack_t disable {};
    disable.ss_flags = SS_DISABLE;
    sigaltstack(&disable, nullptr);
    std::free(m_signal_stack);
}

} // namespace detail

} // namespace vexa::diagnostics
