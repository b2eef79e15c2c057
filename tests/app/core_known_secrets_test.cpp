// A panel password stored in an earlier run, and the addresses a player is given that carry it
// in shapes no redaction rule foresees: the core knows it from the store, so no log line, event
// or property answer shows it, on the real libmpv.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/command_table.h"
#include "app/core_setup.h"
#include "diagnostics/known_secrets.h"
#include "diagnostics/log.h"
#include "fakes/call_recorder.h"
#include "fakes/silent_server.h"
#include "player/player_fixtures.h"
#include "test_support.h"

namespace vexa::app {
namespace {

using Json = nlohmann::json;

constexpr std::string_view PASSWORD = "KnownPw4417";

// The password in every spelling that may leave the core, whole or in part.
constexpr std::string_view SPELLINGS[] = { "KnownPw4417", "Pw4417", "Known%50w", "%4B%6E%6F%77" };

CoreOptions quiet_core()
{
    return { .periodic_workers = PeriodicWorkers::Off,
        .sync_engine = SyncEngineRun::Off,
        .device_record_at_start = DeviceRecordAtStart::Off,
        .recorder_workers = RecorderWorkers::Off };
}

void expect_no_password(std::string_view where, std::string_view text)
{
    for (const auto spelling : SPELLINGS)
        EXPECT_EQ(text.find(spelling), std::string_view::npos) << where << ": " << text;
}

TEST(CoreKnownSecrets, AStoredPanelPasswordReachesNoLogLineEventOrProperty)
{
    test::ScopedXdg xdg;
    test::ScopedEnv log_to_file("VEXA_LOG_STDERR", std::nullopt);
    diagnostics::reinit_logging_for_testing();
    {
        auto core = Core::start(quiet_core()).value();
        const auto added = test::invoke_and_wait(command_table(), "playlist_add",
            { { "playlist",
                { { "name", "Panel" }, { "type", "XTREAM" }, { "xtreamServer", "http://127.0.0.1:9" },
                    { "xtreamUsername", "panelUser77" }, { "xtreamPassword", PASSWORD } } } },
            core->call_context("main"));
        ASSERT_TRUE(added.ok) << added.text();
    }
    // A new run knows nothing yet but what it reads from the library at start-up.
    diagnostics::forget_known_secrets_for_testing();
    std::optional<test::EventRecorder> recorder;
    auto core = Core::start(quiet_core()).value();
    auto& events = recorder.emplace(core->states().get<commands::EventSink>());
    const auto deadline = std::chrono::steady_clock::now() + test::EVENT_CEILING;
    while (!diagnostics::mask_known_secrets(PASSWORD) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(diagnostics::mask_known_secrets(PASSWORD)) << "the stored password is not known";

    auto call = [&](std::string name, Json args) {
        return test::invoke_and_wait(
            command_table(), std::move(name), std::move(args), core->call_context("main"));
    };
    const auto created = call("player_create", { { "bounds", { 0, 0, 320, 180 } } });
    ASSERT_TRUE(created.ok) << created.text();
    const auto player = created.value().get<std::uint32_t>();

    // Its streams wait on the server, so that libmpv names them from their addresses.
    test::SilentServer server;
    const std::string addresses[] = {
        server.url("/x/KnownPw4417"),
        server.url("/a.ts?pw=KnownPw4417"),
        fmt::format("http://panelUser77:KnownPw4417@127.0.0.1:{}", server.port()),
        server.url("/x/Known%50w4417"),
        server.url("/x/%4B%6E%6F%77%6E%50%77%34%34%31%37.ts"),
        server.url("/get.php?username=panelUser77&password=%2FKnownPw4417"),
        server.url("/play?url=http%3A%2F%2FpanelUser77%3AKnownPw4417%40h2%2Fx.ts"),
    };
    for (const auto& address : addresses) {
        SCOPED_TRACE(address);
        const auto loaded = call("player_load", { { "id", player }, { "url", address } });
        ASSERT_TRUE(loaded.ok) << loaded.text();
        // Named by this load: a late change of the load before says nothing of this one.
        const auto load = loaded.value()["load"];
        ASSERT_TRUE(events.wait_for(player, "property-change", test::EVENT_CEILING, [&](const Json& event) {
            return event["name"] == "media-title" && event["load"] == load && event["value"].is_string();
        }));
        for (std::string_view property : { "media-title", "filename", "filename/no-ext", "path" }) {
            const auto read = call("player_get_property", { { "id", player }, { "name", property } });
            ASSERT_TRUE(read.ok) << property << ": " << read.text();
            expect_no_password(property, read.value().dump());
        }
        const auto stopped = call("player_command", { { "id", player }, { "args", { "stop" } } });
        ASSERT_TRUE(stopped.ok) << stopped.text();
        ASSERT_TRUE(events.wait_for(player, "end-file"));
        for (const auto& event : events.of(player))
            expect_no_password("event", event.dump());
        events.mark();
    }
    EXPECT_TRUE(call("player_destroy", { { "id", player } }).ok);
    expect_no_password("vexa.log", test::read_file(xdg.log_dir() / "vexa.log"));
    diagnostics::reinit_logging_for_testing();
}

// Panel logins that are key words of the redaction rules: the rules still mask the values after
// those keys in the addresses a player loads, and the logins go from every text as well.
TEST(CoreKnownSecrets, StoredKeyWordsLeaveNoValueOfALoadedAddressShowing)
{
    test::ScopedXdg xdg;
    test::ScopedEnv log_to_file("VEXA_LOG_STDERR", std::nullopt);
    diagnostics::reinit_logging_for_testing();
    diagnostics::forget_known_secrets_for_testing();
    std::optional<test::EventRecorder> recorder;
    auto core = Core::start(quiet_core()).value();
    auto& events = recorder.emplace(core->states().get<commands::EventSink>());
    auto call = [&](std::string name, Json args) {
        return test::invoke_and_wait(
            command_table(), std::move(name), std::move(args), core->call_context("main"));
    };
    const std::pair<std::string_view, std::string_view> logins[]
        = { { "token", "password" }, { "user", "pass" } };
    for (const auto& [user, password] : logins) {
        const auto added = call("playlist_add",
            { { "playlist",
                { { "name", "Panel" }, { "type", "XTREAM" }, { "xtreamServer", "http://127.0.0.1:9" },
                    { "xtreamUsername", user }, { "xtreamPassword", password } } } });
        ASSERT_TRUE(added.ok) << added.text();
        ASSERT_TRUE(diagnostics::mask_known_secrets(user) && diagnostics::mask_known_secrets(password));
    }
    // No value, nor a login where it stands on its own.
    auto expect_hidden = [](std::string_view where, std::string_view text) {
        for (const std::string_view value : { "FragSec77", "Other123" })
            EXPECT_EQ(text.find(value), std::string_view::npos) << where << ": " << text;
        EXPECT_TRUE(diagnostics::find_known_secrets(text).empty()) << where << ": " << text;
    };
    const auto created = call("player_create", { { "bounds", { 0, 0, 320, 180 } } });
    ASSERT_TRUE(created.ok) << created.text();
    const auto player = created.value().get<std::uint32_t>();
    const std::size_t logged_before = test::read_file(xdg.log_dir() / "vexa.log").size();

    // Nothing listens on the discard port: libmpv logs the address as it fails to open it.
    for (const std::string_view address :
        { "http://127.0.0.1:9/a.ts#password=FragSec77", "http://127.0.0.1:9/a.ts?user=bob&pass=Other123" }) {
        SCOPED_TRACE(address);
        const auto loaded = call("player_load", { { "id", player }, { "url", address } });
        ASSERT_TRUE(loaded.ok) << loaded.text();
        ASSERT_TRUE(events.wait_for(player, "end-file", test::EVENT_CEILING,
            [](const Json& event) { return event["reason"] == "error"; }));
        for (const auto& event : events.of(player))
            expect_hidden("event", event.dump());
        events.mark();
    }
    // A server that keeps them loading, so that libmpv names the streams from their addresses.
    test::SilentServer server;
    for (const std::string address :
        { server.url("/a.ts#password=FragSec77"), server.url("/a.ts?user=bob&pass=Other123") }) {
        SCOPED_TRACE(address);
        const auto loaded = call("player_load", { { "id", player }, { "url", address } });
        ASSERT_TRUE(loaded.ok) << loaded.text();
        const auto load = loaded.value()["load"];
        ASSERT_TRUE(events.wait_for(player, "property-change", test::EVENT_CEILING, [&](const Json& event) {
            return event["name"] == "media-title" && event["load"] == load && event["value"].is_string();
        }));
        for (std::string_view property : { "media-title", "filename", "filename/no-ext" }) {
            const auto read = call("player_get_property", { { "id", player }, { "name", property } });
            ASSERT_TRUE(read.ok) << property << ": " << read.text();
            expect_hidden(property, read.value().dump());
        }
        // The address whole loses what the core has learnt of it: the logins, and the values of
        // its query's credential keys.
        const auto path = call("player_get_property", { { "id", player }, { "name", "path" } });
        ASSERT_TRUE(path.ok) << path.text();
        EXPECT_TRUE(diagnostics::find_known_secrets(path.value().dump()).empty()) << path.value().dump();
        EXPECT_EQ(path.value().dump().find("Other123"), std::string::npos) << path.value().dump();
        const auto stopped = call("player_command", { { "id", player }, { "args", { "stop" } } });
        ASSERT_TRUE(stopped.ok) << stopped.text();
        ASSERT_TRUE(events.wait_for(player, "end-file"));
        for (const auto& event : events.of(player))
            expect_hidden("event", event.dump());
        events.mark();
    }
    EXPECT_TRUE(call("player_destroy", { { "id", player } }).ok);
    expect_hidden("vexa.log", test::read_file(xdg.log_dir() / "vexa.log").substr(logged_before));
    diagnostics::reinit_logging_for_testing();
    diagnostics::forget_known_secrets_for_testing();
}

} // namespace
} // namespace vexa::app
