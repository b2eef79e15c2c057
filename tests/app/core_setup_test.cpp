#include "app/core_setup.h"
#include "data/app_state.h"
#include "fakes/call_recorder.h"
#include "test_support.h"

#include <gtest/gtest.h>

namespace vexa::app {
namespace {

TEST(CoreSetup, OpensTheDatabaseAndRegistersSharedState)
{
    test::ScopedXdg xdg;
    auto core = Core::start({ .periodic_workers = PeriodicWorkers::Off });
    ASSERT_TRUE(core) << core.error();
    EXPECT_TRUE(std::filesystem::exists(xdg.data_dir() / "vexa.db"));
    auto st = (*core)->states().get<data::AppState>();
    ASSERT_TRUE(st);
    EXPECT_EQ(st->db_path, (xdg.data_dir() / "vexa.db").string());
    EXPECT_EQ((*core)->states().get<commands::BackgroundWork>().get(), &(*core)->background());

    test::CallRecorder recorder;
    (*core)->invoke(recorder.make_call("dev_quit"));
    (*core)->invoke(recorder.make_call("dev"));
    EXPECT_EQ(recorder.wait_answer("dev_quit")->json_text, "null");
    EXPECT_EQ(recorder.wait_answer("dev")->text(), "Command dev not found");
}

TEST(CoreSetup, FailsWithTheStepsText)
{
    test::ScopedXdg xdg;
    // A file where the data folder's parent should be.
    test::write_file(xdg.root() / "blocked", "");
    test::ScopedEnv data("XDG_DATA_HOME", (xdg.root() / "blocked").string());
    auto core = Core::start({});
    ASSERT_FALSE(core);
    EXPECT_TRUE(core.error().starts_with("app data dir: ")) << core.error();
}

} // namespace
} // namespace vexa::app
