/*
 * Runs small test handlers through the dispatcher and checks that a call is found by name, run in
 * its mode and answered once. The handlers are listed in TEST_ENTRIES as synchronous, asynchronous
 * or ordered, and CallRecorder notes the answers in the order they arrive. Tests that depend on
 * timing hold a handler back with a promise, which the handler reaches through a file-level
 * pointer; that pointer has to be set before the call is sent and must stay valid until the
 * handler has answered. The last tests check how values and errors are written as JSON.
 */
#include "commands/args.h"
#include "commands/dispatcher.h"
#include "commands/respond.h"
#include "commands/runtime.h"
#include "fakes/call_recorder.h"
#include "test_support.h"
#include "util/expected.h"
#include "util/thread_name.h"

#include <algorithm>
#include <chrono>
#include <fmt/format.h>
#include <future>
#include <gtest/gtest.h>
#include <iterator>
#include <stdexcept>
#include <string>

namespace vexa::commands {
namespace {

using namespace std::chrono_literals;
using test::CallRecorder;

// Limits how long a gated handler waits, so a wrong order shows up as a "timed out" answer and not
// as a test that hangs.
constexpr auto DEADLINE = 20s;

void answer_name(Call& call)
{
    call.answer->ok(Json(call.name));
}
void throw_runtime_error(Call&)
{
    throw std::runtime_error("boom");
}
// An int carries no message, so this reaches the path that has to answer with a fixed placeholder
// text.
void throw_int(Call&)
{
    throw 42;
}
void never_answer(Call&) { }
// Only the first answer may count: the test expects "1" and a single recorded answer, with the
// second value and the late failure ignored.
void answer_twice(Call& call)
{
    call.answer->ok(Json(1));
    call.answer->ok(Json(2));
    call.answer->fail(Json("late"));
}
void answer_thread_name(Call& call)
{
    call.answer->ok(Json(util::current_thread_name()));
}

// The flag is read only after id succeeded, and its value is dropped; only its failure matters.
// With empty arguments the answer therefore names id alone.
CommandResult<std::int64_t> needs_id(Call& call)
{
    auto id = VEXA_TRY(read_arg<std::int64_t>(call, "id"));
    VEXA_TRY(read_arg<bool>(call, "flag"));
    return id;
}

// Gates shared by the two ordering commands below.
std::promise<void>* s_second_answered = nullptr;

// A promise hands out its future only once, so this command can run once per promise.
void answers_after_second(Call& call)
{
    auto status = s_second_answered->get_future().wait_for(DEADLINE);
    call.answer->ok(Json(status == std::future_status::ready ? "first" : "first timed out"));
}

// The answer comes before the signal. The other way round, the waiting command could answer first
// and the recorded order would be random.
void answers_at_once(Call& call)
{
    call.answer->ok(Json("second"));
    s_second_answered->set_value();
}

// The exception does not leave run_blocking: it comes back as an error whose description becomes
// the answer. The int return type is there only to give the lambda a result type.
CommandResult<Json> blocking_throws(Call&)
{
    auto result = run_blocking([]() -> int { throw std::runtime_error("disk gone"); });
    if (!result)
        return std::unexpected(Json(result.error().description));
    return Json(*result);
}

CommandResult<int> blocking_adds(Call&)
{
    auto result = run_blocking([] { return 40 + 2; });
    if (!result)
        return std::unexpected(Json(result.error().description));
    return *result;
}

// The ordered commands: a lane per "lane" argument; "ordered_held" waits until released.
std::promise<void>* s_release_held = nullptr;

// A call without the key gets the empty string, which stands for no lane. value() requires the
// arguments to be an object, as they are in the calls sent here.
std::string lane_argument(const Call& call)
{
    return call.args.value("lane", "");
}

void answers_when_released(Call& call)
{
    auto status = s_release_held->get_future().wait_for(DEADLINE);
    call.answer->ok(Json(status == std::future_status::ready ? "released" : "timed out"));
}

// Reports the thread that runs the blocking work, not the one that runs this handler.
void blocking_thread_name(Call& call)
{
    auto name = run_blocking([] { return util::current_thread_name(); });
    call.answer->ok(Json(name.value_or("none")));
}

// Entries with answer_with wrap functions that return a result; the others answer through the call
// themselves. The ordered entries have a fourth member, the function that picks the lane of a
// call.
const CommandEntry TEST_ENTRIES[] = {
    { "seven_b", Mode::Sync, &answer_name },
    { "abcdefghijklmnopqrstuvwx", Mode::Sync, &answer_name }, // 24 bytes
    { "abcdefghijklmnopqrstuvwxy", Mode::Sync, &answer_name }, // 25 bytes: never matched
    { "sync_throws", Mode::Sync, &throw_runtime_error },
    { "sync_throws_int", Mode::Sync, &throw_int },
    { "async_throws", Mode::Async, &throw_runtime_error },
    { "sync_silent", Mode::Sync, &never_answer },
    { "async_silent", Mode::Async, &never_answer },
    { "sync_twice", Mode::Sync, &answer_twice },
    { "sync_needs_id", Mode::Sync, &answer_with<needs_id> },
    { "async_thread", Mode::Async, &answer_thread_name },
    { "async_first", Mode::Async, &answers_after_second },
    { "async_second", Mode::Async, &answers_at_once },
    { "async_blocking_throws", Mode::Async, &answer_with<blocking_throws> },
    { "async_blocking_adds", Mode::Async, &answer_with<blocking_adds> },
    { "async_blocking_thread", Mode::Async, &blocking_thread_name },
    { "ordered_held", Mode::Ordered, &answers_when_released, &lane_argument },
    { "ordered_name", Mode::Ordered, &answer_name, &lane_argument },
    { "ordered_thread", Mode::Ordered, &answer_thread_name, &lane_argument },
};

const CommandTable& test_table()
{
    static const CommandTable table(TEST_ENTRIES);
    return table;
}

TEST(Dispatcher, MatchesExactNamesOfSevenToTwentyFourBytes)
{
    struct Case {
        std::string name;
        bool found;
    };
    // The row built with length 8 keeps its trailing NUL byte. Without the length the string would
    // end at the NUL, equal "seven_b" and be found.
    const Case cases[] = {
        { "seven_b", true },
        { "abcdefghijklmnopqrstuvwx", true },
        { "abcdefghijklmnopqrstuvwxy", false }, // in the table, but longer than any command may be
        { "seven_", false },
        { "Seven_b", false },
        { "seven_b ", false },
        { " seven_b", false },
        { "seven-b", false },
        { std::string("seven_b\0", 8), false },
        { "dev", false },
        { "", false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(test_table().find(c.name) != nullptr, c.found);
    }
}

TEST(Dispatcher, UnknownNameIsLeftToTheShell)
{
    CallRecorder recorder;
    Call call = recorder.make_call("dev");
    // A return of false means that the call was not taken: its answer object is still there and
    // unused, so the caller can deal with the call.
    EXPECT_FALSE(dispatch_command(test_table(), call));
    ASSERT_TRUE(call.answer);
    EXPECT_FALSE(call.answer->answered());
    call.answer->fail(Json("dropped by the test"));

    auto answer = test::invoke_and_wait(test_table(), "dev");
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.text(), "Command dev not found");
    EXPECT_EQ(test::invoke_and_wait(test_table(), "abcdefghijklmnopqrstuvwxy").text(),
        "Command abcdefghijklmnopqrstuvwxy not found");
}

TEST(Dispatcher, SynchronousCommandAnswersBeforeDispatchReturns)
{
    CallRecorder recorder;
    Call call = recorder.make_call("seven_b");
    ASSERT_TRUE(dispatch_command(test_table(), call));
    // There is no wait before this check, so it passes only if the answer was recorded before
    // dispatch_command returned.
    ASSERT_EQ(recorder.order().size(), 1u);
    auto answer = recorder.wait_answer("seven_b");
    EXPECT_TRUE(answer->ok);
    EXPECT_EQ(answer->json_text, "\"seven_b\"");
}

TEST(Dispatcher, KnownNameWithBadArgumentsIsTakenAndRejectedByItsHandler)
{
    CallRecorder recorder;
    Call call = recorder.make_call("sync_needs_id", Json::object());
    EXPECT_TRUE(dispatch_command(test_table(), call));
    // The first parameter that fails is the only one reported.
    EXPECT_EQ(recorder.wait_answer("sync_needs_id")->text(),
        "invalid args `id` for command `sync_needs_id`: command sync_needs_id missing required key id");
    EXPECT_EQ(
        test::invoke_and_wait(test_table(), "sync_needs_id", { { "id", 7 }, { "flag", true } }).json_text,
        "7");
}

TEST(Dispatcher, EveryCallIsAnsweredExactlyOnce)
{
    test::ScopedXdg xdg; // crash reports of the failing handlers land here
    struct Case {
        std::string name;
        bool ok;
        std::string text;
    };
    const Case cases[] = {
        { "sync_throws", false, "command sync_throws panicked with message \"boom\"" },
        { "sync_throws_int", false,
            "command sync_throws_int panicked with message \"<non-string panic payload>\"" },
        { "async_throws", false, "command async_throws panicked with message \"boom\"" },
        { "sync_silent", false, UNANSWERED_TEXT },
        { "async_silent", false, UNANSWERED_TEXT },
        { "sync_twice", true, "1" },
        { "async_blocking_throws", false, "panicked with message \"disk gone\"" },
        { "async_blocking_adds", true, "42" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new recorder for each case keeps the final count of one answer from including earlier
        // cases.
        CallRecorder recorder;
        invoke_command(test_table(), recorder.make_call(c.name));
        ASSERT_TRUE(recorder.wait_for(1));
        auto answer = recorder.wait_answer(c.name);
        EXPECT_EQ(answer->ok, c.ok);
        // A substring is enough, because the text for failed blocking work starts with a "task "
        // prefix that varies; the next test checks that prefix.
        EXPECT_NE(answer->text().find(c.text), std::string::npos) << answer->text();
        EXPECT_EQ(recorder.order().size(), 1u);
    }
}

TEST(Dispatcher, BlockingWorkFailureNamesTheTask)
{
    test::ScopedXdg xdg;
    auto answer = test::invoke_and_wait(test_table(), "async_blocking_throws");
    EXPECT_TRUE(answer.text().starts_with("task ")) << answer.text();
    // The failure is recorded as a crash, though the process goes on.
    ASSERT_TRUE(std::filesystem::exists(xdg.log_dir()));
    // The check above stops the test if the folder does not exist, since is_empty would throw in
    // that case.
    EXPECT_FALSE(std::filesystem::is_empty(xdg.log_dir()));
}

TEST(Dispatcher, AsynchronousWorkRunsOnNamedPoolThreads)
{
    EXPECT_TRUE(test::invoke_and_wait(test_table(), "async_thread").text().starts_with("async-"));
    EXPECT_TRUE(test::invoke_and_wait(test_table(), "async_blocking_thread").text().starts_with("blocking-"));
}

TEST(Dispatcher, AsynchronousAnswersArriveInTheOrderTheyFinish)
{
    std::promise<void> second_answered;
    // The promise lives on this test's stack, so the pointer is cleared only after both answers
    // have arrived.
    s_second_answered = &second_answered;
    CallRecorder recorder;
    Call first = recorder.make_call("async_first");
    // The dispatcher returns while the first command still waits for the second.
    ASSERT_TRUE(dispatch_command(test_table(), first));
    invoke_command(test_table(), recorder.make_call("async_second"));
    ASSERT_TRUE(recorder.wait_for(2));
    EXPECT_EQ(recorder.order(), (std::vector<std::string> { "async_second", "async_first" }));
    EXPECT_EQ(recorder.wait_answer("async_first")->text(), "first");
    s_second_answered = nullptr;
}

TEST(Dispatcher, OrderedCallsOfALaneRunOneAfterAnotherInTheOrderTheyCame)
{
    std::promise<void> release;
    s_release_held = &release;
    CallRecorder recorder;
    // The tag identifies a call in the recorder, since most calls here share the name
    // "ordered_name".
    auto send = [&](const char* name, const char* lane, std::string tag) {
        invoke_command(test_table(), recorder.make_call(name, { { "lane", lane } }, {}, std::move(tag)));
    };
    send("ordered_held", "a", "a1 held");
    for (int i = 2; i <= 20; ++i)
        send("ordered_name", "a", fmt::format("a{}", i));
    // Another lane, and a call without one, do not wait for lane a.
    send("ordered_name", "b", "b1");
    send("ordered_name", "", "no lane");
    // Lane a is still held, so only the two calls outside it can have answered. Their order
    // between themselves is not fixed, which is why the list is sorted before it is compared.
    ASSERT_TRUE(recorder.wait_for(2));
    auto early = recorder.order();
    std::sort(early.begin(), early.end());
    EXPECT_EQ(early, (std::vector<std::string> { "b1", "no lane" }));

    release.set_value();
    // Twenty calls of lane a plus the two early ones make 22.
    ASSERT_TRUE(recorder.wait_for(22));
    auto order = recorder.order();
    std::vector<std::string> lane_a;
    // Keeps the tags of lane a, which all begin with "a"; "b1" and "no lane" do not. The remaining
    // order must equal the order of sending.
    std::copy_if(order.begin(), order.end(), std::back_inserter(lane_a),
        [](const std::string& tag) { return tag.starts_with('a'); });
    std::vector<std::string> sent { "a1 held" };
    for (int i = 2; i <= 20; ++i)
        sent.push_back(fmt::format("a{}", i));
    EXPECT_EQ(lane_a, sent);
    EXPECT_EQ(recorder.wait_answer("a1 held")->text(), "released");
    s_release_held = nullptr;
    // A lane that emptied starts again on the next call, on the async pool.
    auto again = test::invoke_and_wait(test_table(), "ordered_thread", { { "lane", "a" } });
    EXPECT_TRUE(again.text().starts_with("async-")) << again.text();
}

TEST(Answer, WritesNullAndRefusesTextThatIsNotUtf8)
{
    CallRecorder recorder;
    Call call = recorder.make_call("x");
    // The bytes FF and FE do not occur in UTF-8, so this string cannot be written as JSON. The
    // call must still be answered, and the attempted success becomes a failure with a text.
    call.answer->ok(Json(std::string("\xff\xfe")));
    auto answer = recorder.wait_answer("x");
    EXPECT_FALSE(answer->ok);
    EXPECT_FALSE(answer->text().empty());

    Call empty = recorder.make_call("y");
    answer_result(empty, CommandResult<void>());
    EXPECT_EQ(recorder.wait_answer("y")->json_text, "null");

    Call none = recorder.make_call("z");
    // The default result is a success that holds an empty optional, so it is written as null and
    // not as an error.
    answer_result(none, CommandResult<std::optional<int>>());
    EXPECT_EQ(recorder.wait_answer("z")->json_text, "null");
}

TEST(Answer, AppErrorKeepsItsThreeForms)
{
    struct Case {
        data::AppError error;
        std::string text;
    };
    // Database and io errors get a prefix that tells their origin, while a message is passed on as
    // it is.
    const Case cases[] = {
        { data::AppError::database("database is locked"), "sqlite: database is locked" },
        { data::AppError::io("No such file or directory"), "io: No such file or directory" },
        { data::AppError::message("Playlist not found"), "Playlist not found" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        CallRecorder recorder;
        Call call = recorder.make_call("x");
        answer_result(call, Result<int, data::AppError>(std::unexpected(c.error)));
        auto answer = recorder.wait_answer("x");
        EXPECT_FALSE(answer->ok);
        // The error is sent as one JSON string, so the expected text is dumped to gain the same
        // quotes.
        EXPECT_EQ(answer->json_text, Json(c.text).dump());
    }
}

} // namespace
} // namespace vexa::commands
