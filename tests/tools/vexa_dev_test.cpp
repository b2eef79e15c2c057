/*
 * Runs vexa-dev's one-shot invoke command and checks what a caller sees of it: the exit code, the
 * printed answer and the error text. Each test sets up its own XDG folders first, so the tool
 * works on a fresh library. The second test writes a row into that library directly and then reads
 * it back through the tool.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "data/library_database.h"
#include "data/writer.h"
#include "fakes/vexa_dev_run.h"
#include "test_support.h"

namespace vexa::test {
namespace {

TEST(VexaDevInvoke, PrintsTheAnswerOrTheRejection)
{
    ScopedXdg xdg;
    TempDir output;
    struct Case {
        std::vector<std::string> args;
        int exit_code;
        std::string out;
        std::string err;
    };
    // Exit code 0 goes with an answer on standard output, 1 with a rejection on standard error.
    // Code 2 means that no call could be made, as with broken JSON or a missing name.
    const Case cases[] = {
        { { "invoke", "dev_quit", "{}" }, 0, "null\n", "" },
        { { "invoke", "--no-wait", "dev_script" }, 0, "null\n", "" },
        { { "invoke", "dev", "{}" }, 1, "", "Command dev not found\n" },
        { { "invoke", "dev_log", R"({"message": 5})" }, 1, "",
            "invalid args `message` for command `dev_log`: invalid type: integer 5, expected a string\n" },
        { { "invoke", "media_pictures_dir" }, 0,
            nlohmann::json((xdg.root() / "Pictures").string()).dump() + "\n", "" },
        { { "invoke", "dev_log", "{not json" }, 2, "", "" },
        { { "invoke" }, 2, "", "" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.size() > 1 ? c.args[1] : "no name");
        auto run = run_vexa_dev(output, c.args);
        EXPECT_EQ(run.exit_code, c.exit_code) << run.err;
        EXPECT_EQ(run.out, c.out);
        // The wording for exit code 2 is left open; some text must be there.
        if (c.exit_code != 2)
            EXPECT_EQ(run.err, c.err);
        else
            EXPECT_FALSE(run.err.empty());
    }
    // Setup ran as in the application: the database was created and migrated.
    EXPECT_TRUE(std::filesystem::exists(xdg.data_dir() / "vexa.db"));
}

// A one-shot command leaves the recorder's start-up work to the application: a recording
// that the running application records stays RECORDING.
TEST(VexaDevInvoke, LeavesRunningRecordingsAlone)
{
    ScopedXdg xdg;
    TempDir output;
    {
        // The inner block lets the database go out of scope before the tool opens the same
        // library.
        auto database = data::open_library_database(xdg.data_dir()).value();
        database.writer->with_lock([](data::Connection& db) {
            ASSERT_TRUE(db.execute_batch("INSERT INTO recordings (channel_name, stream_url, file_path, state) "
                                         "VALUES ('On air', 'http://127.0.0.1:9/a.ts', '/nowhere/a.ts', 'RECORDING')")
                            .has_value());
        });
    }
    auto rows = invoke_ok(output, "recordings_list", nlohmann::json::object());
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]["state"], "RECORDING");
    EXPECT_TRUE(rows[0]["stoppedAt"].is_null());
}

} // namespace
} // namespace vexa::test
