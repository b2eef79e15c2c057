// An address of a quarter mebibyte, as any playlist entry may hold: every text that names it
// (libmpv's messages, the log, the stream's names) is redacted in time for the load to fail as
// any other does, and for the core to shut libmpv down when it ends, on the real libmpv.
#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/command_table.h"
#include "app/core_setup.h"
#include "app/quiet_core.h"
#include "diagnostics/log.h"
#include "fakes/call_recorder.h"
#include "player/player_fixtures.h"
#include "test_support.h"

namespace vexa::app {
namespace {

using Json = nlohmann::json;

TEST(CoreLongAddress, ALongStreamPathFailsToLoadAndTheCoreShutsDownInTime)
{
    test::ScopedXdg xdg;
    test::ScopedEnv log_to_file("VEXA_LOG_STDERR", std::nullopt);
    diagnostics::reinit_logging_for_testing();
    {
        std::optional<test::EventRecorder> recorder;
        auto core = Core::start(test::quiet_core_options()).value();
        auto& events = recorder.emplace(core->states().get<commands::EventSink>());
        auto call = [&](std::string name, Json args) {
            return test::invoke_and_wait(
                command_table(), std::move(name), std::move(args), core->call_context("main"));
        };
        const auto created = call("player_create", { { "bounds", { 0, 0, 320, 180 } } });
        ASSERT_TRUE(created.ok) << created.text();
        const auto player = created.value().get<std::uint32_t>();

        // Nothing listens on the discard port.
        std::string address = "http://127.0.0.1:9";
        for (int i = 0; i < 37'000; ++i)
            address += "/live/1";
        const auto loaded = call("player_load", { { "id", player }, { "url", address } });
        ASSERT_TRUE(loaded.ok) << loaded.text();
        EXPECT_TRUE(events.wait_for(player, "end-file", test::EVENT_CEILING,
            [](const Json& event) { return event["reason"] == "error"; }));
    }
    const std::string log = test::read_file(xdg.log_dir() / "vexa.log");
    EXPECT_EQ(log.find("did not shut down in time"), std::string::npos) << log.substr(0, 4096);
    diagnostics::reinit_logging_for_testing();
}

} // namespace
} // namespace vexa::app
