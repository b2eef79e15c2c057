/*
 * Drives the checked wrappers around a real libmpv core through its whole life: options before
 * initialization, properties after it, then the close. Two tests deal with the end of a core, one
 * with a render context that outlives the close, the other with many cores destroyed in a child
 * process whose exit status is the result. The last tests need no core: they feed hand-made error
 * functions, byte strings and nodes to the conversions that turn libmpv's data into text and JSON.
 */
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <sched.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "player/mpv_handle.h"
#include "player_fixtures.h"

extern char** environ;

namespace vexa::player {
namespace {

// The core comes back created but not initialized, so a test can still set options such as vo
// before it calls mpv_initialize. A failure throws, which fails the test with the error's own
// text.
MpvHandle open_handle()
{
    auto library = load_libmpv();
    if (!library)
        throw std::runtime_error(library.error().text());
    auto mpv = create_mpv_handle(*library);
    if (!mpv)
        throw std::runtime_error(mpv.error().text());
    return *mpv;
}

TEST(MpvHandle, GuardedCallsRefuseZeroBytesClosedHandlesAndReportLibmpvErrors)
{
    auto mpv = open_handle();
    using namespace std::string_literals;
    // The two literals join into three characters: '5', a zero byte, '0'. Written as one literal,
    // "\00" would be read as a single escape and the last digit lost. The zero byte is at index 1,
    // the position the error names.
    auto zero = mpv_set_property_string_checked(mpv, "volume",
        "5\0"s
        "0");
    ASSERT_FALSE(zero.has_value());
    EXPECT_EQ(zero.error().text(), "nul byte found in provided data at position: 1");

    auto unknown = mpv_set_option_string_checked(mpv, "no-such-option", "1");
    ASSERT_FALSE(unknown.has_value());
    EXPECT_EQ(unknown.error().kind, PlayerError::Kind::Mpv);
    EXPECT_EQ(unknown.error().text(), "mpv: option not found");

    const std::string bad_command[] = { "no-such-command" };
    EXPECT_FALSE(mpv_command_checked(mpv, bad_command).has_value());

    ASSERT_TRUE(mpv_set_option_string_checked(mpv, "vo", "null").has_value());
    ASSERT_EQ(mpv.library->mpv_initialize(mpv.handle), 0);
    ASSERT_TRUE(mpv_set_property_double_checked(mpv, "volume", 55.5).has_value());
    EXPECT_EQ(*mpv_get_property_checked(mpv, "volume"), 55.5);
    // The comma inside the first header is the point: the list must come back as two entries, not
    // split at the comma into three.
    const std::string headers[] = { "X-One: a, b", "X-Two: c" };
    ASSERT_TRUE(mpv_set_property_list_checked(mpv, "http-header-fields", headers).has_value());
    EXPECT_EQ(
        *mpv_get_property_checked(mpv, "http-header-fields"), (nlohmann::json { "X-One: a, b", "X-Two: c" }));

    // The handle object outlives its core, so a later call must be answered with an error instead
    // of reaching libmpv.
    close_and_destroy_handle(mpv);
    auto closed = mpv_get_property_checked(mpv, "volume");
    ASSERT_FALSE(closed.has_value());
    EXPECT_EQ(closed.error().text(), "the player is closed");
    // Closing twice does nothing.
    close_and_destroy_handle(mpv);
}

// A render context freed on another thread after its owner closed the handle (a slow main
// loop) must still find libmpv's core alive: the hold leaves the destruction to its end.
TEST(MpvHandle, AHoldKeepsTheCoreUntilARenderContextFreedAfterTheCloseIsGone)
{
    auto mpv = open_handle();
    ASSERT_TRUE(mpv.library->render.has_value());
    // The render API draws only through this video output, and it has to be chosen before the core
    // is initialized.
    ASSERT_TRUE(mpv_set_option_string_checked(mpv, "vo", "libmpv").has_value());
    ASSERT_EQ(mpv.library->mpv_initialize(mpv.handle), 0);
    char api_type[] = MPV_RENDER_API_TYPE_SW;
    mpv_render_param params[] = {
        { MPV_RENDER_PARAM_API_TYPE, api_type },
        { MPV_RENDER_PARAM_INVALID, nullptr },
    };
    const RenderApi& api = *mpv.library->render;
    mpv_render_context* context = nullptr;
    ASSERT_EQ(api.mpv_render_context_create(&context, mpv.handle, params), 0);

    // Held by pointer so the test can end the hold at a chosen moment, after the context is freed.
    auto hold = std::make_unique<HandleHold>(mpv);
    close_and_destroy_handle(mpv);
    auto closed = mpv_get_property_checked(mpv, "volume");
    ASSERT_FALSE(closed.has_value());
    EXPECT_EQ(closed.error().text(), "the player is closed");
    // Without the hold the core would be gone here and libmpv would abort in the free.
    api.mpv_render_context_free(context);
    hold.reset();
    close_and_destroy_handle(mpv);
}

// Runs this test's own body again in a child process with CHURN_CHILD set, and answers how
// that child ended.
constexpr const char* CHURN_CHILD = "VEXA_TEST_MPV_CHURN_CHILD";

int run_child_of(const std::string& test_name)
{
    // The filter keeps the child to this one test, so its exit status speaks for nothing else.
    std::string filter = "--gtest_filter=" + test_name;
    std::string exe = "/proc/self/exe";
    char* argv[] = { exe.data(), filter.data(), nullptr };
    // The marker goes in front of the inherited variables; it is what makes the child run the body
    // instead of starting a child of its own.
    std::vector<std::string> env_texts { std::string(CHURN_CHILD) + "=1" };
    for (char** e = environ; *e; ++e)
        env_texts.emplace_back(*e);
    // Pointers are taken only once env_texts has stopped growing, since a reallocation would leave
    // them pointing at moved strings. The null at the end closes the list.
    std::vector<char*> envp;
    for (auto& text : env_texts)
        envp.push_back(text.data());
    envp.push_back(nullptr);
    pid_t pid = 0;
    // A spawn that fails answers -1, which the caller's WIFEXITED check does not take for a normal
    // exit.
    if (posix_spawn(&pid, exe.c_str(), nullptr, nullptr, argv, envp.data()) != 0)
        return -1;
    int status = 0;
    // A wait interrupted by a signal is tried again. The raw wait status is returned, to be read
    // with the W macros.
    while (waitpid(pid, &status, 0) < 0) { }
    return status;
}

// libmpv's own threads (its built-in Lua scripts above all) may still be running when its
// core is destroyed; on one processor they are the ones left behind. Cores made and destroyed
// in a row on one processor, and the process's exit after them, must all end cleanly.
TEST(MpvHandle, CoresMadeAndDestroyedInARowOnOneProcessorLeaveAProcessThatExitsCleanly)
{
    // The parent only starts the child and judges its end. Pinning to one processor and exiting
    // mid-shutdown thus stay out of the process that runs the other tests.
    if (!std::getenv(CHURN_CHILD)) {
        const int status = run_child_of(
            "MpvHandle.CoresMadeAndDestroyedInARowOnOneProcessorLeaveAProcessThatExitsCleanly");
        ASSERT_TRUE(WIFEXITED(status))
            << "the child ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
        EXPECT_EQ(WEXITSTATUS(status), 0);
        return;
    }
    cpu_set_t all;
    CPU_ZERO(&all);
    ASSERT_EQ(sched_getaffinity(0, sizeof(all), &all), 0);
    // Processor 0 may be outside the set this process is allowed, so the first allowed one is
    // looked up.
    int first = 0;
    while (!CPU_ISSET(first, &all))
        ++first;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    // Set before any core exists, because new threads inherit the mask of the thread that creates
    // them.
    ASSERT_EQ(sched_setaffinity(0, sizeof(one), &one), 0);
    for (int round = 0; round < 40; ++round) {
        auto mpv = open_handle();
        ASSERT_TRUE(mpv_set_option_string_checked(mpv, "vo", "null").has_value());
        ASSERT_EQ(mpv.library->mpv_initialize(mpv.handle), 0);
        // Checked while the core is up: an initialized core must have no script threads at all, so
        // none can be left behind by the close.
        ASSERT_EQ(test::libmpv_script_threads(), std::vector<std::string> {});
        close_and_destroy_handle(mpv);
    }
    // The last core is still shutting down when the process exits: the exit waits for it.
    auto last = open_handle();
    ASSERT_EQ(last.library->mpv_initialize(last.handle), 0);
    // Marked on this thread before the detached one starts, so the mark is in place even if the
    // process begins to exit before that thread has run.
    mark_core_shutting_down(last);
    std::thread([last] { close_and_destroy_handle(last); }).detach();
}

TEST(MpvHandle, ErrorTextsFallBackToTheCode)
{
    // These functions stand in for libmpv's error lookup: one knows no text for the code, the
    // other returns a byte that is not UTF-8 and must become U+FFFD.
    auto none = [](int) -> const char* { return nullptr; };
    auto bad_utf8 = [](int) -> const char* { return "bad \xff text"; };
    EXPECT_EQ(mpv_error_text(none, -5), "mpv error -5");
    EXPECT_EQ(mpv_error_text(bad_utf8, -1), "bad \xEF\xBF\xBD text");
}

TEST(MpvHandle, TextsAreRepairedNotRefused)
{
    struct Case {
        const char* in;
        std::string out;
    };
    // Valid sequences pass unchanged, and each broken one becomes a single U+FFFD however many
    // bytes it has: the two bytes of the cut-off E2 82 give one mark, and the "z" after them is
    // kept.
    const Case cases[] = {
        { "plain", "plain" },
        { "caf\xC3\xA9", "caf\xC3\xA9" },
        { "\xC3", "\xEF\xBF\xBD" },
        { "a\xE2\x82z", "a\xEF\xBF\xBDz" },
        { "\xC0\xAF", "\xEF\xBF\xBD" }, // overlong
        { "\xED\xA0\x80", "\xEF\xBF\xBD" }, // surrogate
        { "\xF0\x9F\x8E\xAC", "\xF0\x9F\x8E\xAC" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(text_from_mpv(c.in), c.out);
    }
    EXPECT_EQ(text_from_mpv(nullptr), "");
}

// The node borrows the text, so the caller's buffer must outlive it. Null is allowed and is one of
// the cases below.
mpv_node string_node(char* text)
{
    mpv_node node {};
    node.format = MPV_FORMAT_STRING;
    node.u.string = text;
    return node;
}

mpv_node double_node(double value)
{
    mpv_node node {};
    node.format = MPV_FORMAT_DOUBLE;
    node.u.double_ = value;
    return node;
}

TEST(MpvHandle, NodesConvertToJson)
{
    char a[] = "a", b[] = "b", key[] = "k", other[] = "o";
    mpv_node values[] = { string_node(a), double_node(1.5), string_node(b) };
    // The first and last key are the same, so the values "a", 1.5, "b" must end as k = "b" and o =
    // 1.5.
    char* keys[] = { key, other, key };
    mpv_node_list list { 3, values, keys };
    mpv_node map {};
    map.format = MPV_FORMAT_NODE_MAP;
    map.u.list = &list;
    // Shares the map's list, keys included: only the format tells them apart, and as an array the
    // keys must not count.
    mpv_node array = map;
    array.format = MPV_FORMAT_NODE_ARRAY;
    // With a count of 0 both pointers are null, so the conversion must not read through them.
    mpv_node_list empty { 0, nullptr, nullptr };
    mpv_node empty_array {};
    empty_array.format = MPV_FORMAT_NODE_ARRAY;
    empty_array.u.list = &empty;
    // No data behind the size: the conversion may report the 42 but must not touch the bytes.
    mpv_byte_array bytes { nullptr, 42 };
    mpv_node byte_node {};
    byte_node.format = MPV_FORMAT_BYTE_ARRAY;
    byte_node.u.ba = &bytes;
    mpv_node flag {};
    flag.format = MPV_FORMAT_FLAG;
    // Any non-zero flag is to read as true, not just 1.
    flag.u.flag = 2;
    mpv_node integer {};
    integer.format = MPV_FORMAT_INT64;
    integer.u.int64 = -7;
    mpv_node none {};

    struct Case {
        const char* what;
        mpv_node node;
        nlohmann::json json;
    };
    // JSON has no infinity or NaN, so both are expected as null, like a null string and a node
    // without a value.
    const Case cases[] = {
        { "a repeated key keeps the later value", map, { { "k", "b" }, { "o", 1.5 } } },
        { "array in order", array, { "a", 1.5, "b" } },
        { "empty list", empty_array, nlohmann::json::array() },
        { "infinity", double_node(std::numeric_limits<double>::infinity()), nullptr },
        { "not a number", double_node(std::nan("")), nullptr },
        { "null string", string_node(nullptr), nullptr },
        { "byte array size", byte_node, 42 },
        { "flag", flag, true },
        { "integer", integer, -7 },
        { "none", none, nullptr },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(mpv_node_to_json(c.node), c.json);
    }
}

} // namespace
} // namespace vexa::player
