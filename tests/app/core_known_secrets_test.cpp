// Secrets the core stores, and the texts that carry them in shapes no redaction rule foresees:
// the core knows them from its stores, so no log line, event or property answer shows them,
// on the real libmpv. A panel password stored in an earlier run, loaded in addresses of every
// shape; a panel's account status that quotes its login; a stored password among many more.
#include <algorithm>
#include <chrono>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/command_table.h"
#include "app/core_setup.h"
#include "app/quiet_core.h"
#include "data/app_state.h"
#include "data/playlist_store.h"
#include "data/transaction.h"
#include "diagnostics/known_secrets.h"
#include "diagnostics/log.h"
#include "diagnostics/redact.h"
#include "fakes/call_recorder.h"
#include "fakes/fake_http_server.h"
#include "fakes/fake_xtream_server.h"
#include "fakes/silent_server.h"
#include "player/player_fixtures.h"
#include "test_support.h"
#include "util/ascii_case.h"

namespace vexa::app {
namespace {

using Json = nlohmann::json;

constexpr std::string_view PASSWORD = "KnownPw4417";

// None of the spellings, in any case, in the text.
void expect_none_of(std::string_view where, std::string_view text, const std::vector<std::string>& spellings)
{
    const std::string folded = util::lower_ascii(text);
    for (const auto& spelling : spellings)
        EXPECT_EQ(folded.find(util::lower_ascii(spelling)), std::string::npos) << where << ": " << text;
}

// Polls until the core knows every value (the start-up thread reads the stores); false when the
// ceiling passed first.
bool known_soon(const std::vector<std::string>& values)
{
    auto all_known = [&] {
        return std::all_of(values.begin(), values.end(),
            [](const std::string& value) { return diagnostics::mask_known_secrets(value).has_value(); });
    };
    const auto deadline = std::chrono::steady_clock::now() + test::EVENT_CEILING;
    while (!all_known() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return all_known();
}

// A core logging to vexa.log in temporary folders, with its events recorded.
class CoreKnownSecrets : public testing::Test {
protected:
    CoreKnownSecrets() { diagnostics::reinit_logging_for_testing(); }
    ~CoreKnownSecrets() override
    {
        m_core.reset();
        m_events.reset();
        diagnostics::reinit_logging_for_testing();
    }

    // A new run on the same data folder: it knows nothing yet but what it reads from the
    // library at start-up.
    void start_core()
    {
        m_core.reset();
        m_events.reset();
        diagnostics::forget_known_secrets_for_testing();
        m_core = Core::start(test::quiet_core_options()).value();
        m_events.emplace(m_core->states().get<commands::EventSink>());
    }

    test::RecordedAnswer call(std::string name, Json args)
    {
        return test::invoke_and_wait(
            command_table(), std::move(name), std::move(args), m_core->call_context("main"));
    }

    std::string log_text() const { return test::read_file(m_xdg.log_dir() / "vexa.log"); }

    // Polls until the log, past its first `from` bytes, holds the text; false when the ceiling
    // passed first. libmpv hands its log messages over after its events, so a stream's end can
    // come before the lines that name it.
    bool logged_soon(std::size_t from, std::string_view text) const
    {
        auto holds = [&] {
            const std::string log = log_text();
            return log.size() > from && std::string_view(log).substr(from).find(text) != std::string_view::npos;
        };
        const auto deadline = std::chrono::steady_clock::now() + test::EVENT_CEILING;
        while (!holds() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return holds();
    }

    std::uint32_t create_player()
    {
        const auto created = call("player_create", { { "bounds", { 0, 0, 320, 180 } } });
        EXPECT_TRUE(created.ok) << created.text();
        return created.ok ? created.value().get<std::uint32_t>() : 0;
    }

    // Reads each property of the player: none shows any of the secrets.
    void expect_properties_hide(std::uint32_t player, std::span<const std::string_view> properties,
        const std::vector<std::string>& secrets)
    {
        for (const std::string_view property : properties) {
            const auto read = call("player_get_property", { { "id", player }, { "name", property } });
            ASSERT_TRUE(read.ok) << property << ": " << read.text();
            expect_none_of(property, read.value().dump(), secrets);
        }
    }

    // Waits for the end of the player's stream, and checks that none of its events since the
    // last mark shows any of the secrets; marks them seen.
    void expect_events_hide(std::uint32_t player, const std::vector<std::string>& secrets)
    {
        ASSERT_TRUE(m_events->wait_for(player, "end-file"));
        for (const auto& event : m_events->of(player))
            expect_none_of("event", event.dump(), secrets);
        m_events->mark();
    }

    // Loads the address and checks what the player says of it, its events and (at the end)
    // the log. A stream that waits on its server is named from its address and then stopped;
    // one whose server refuses ends by itself.
    void load_and_check(std::uint32_t player, const std::string& address,
        const std::vector<std::string>& secrets, bool waits_on_server)
    {
        SCOPED_TRACE(address);
        const auto loaded = call("player_load", { { "id", player }, { "url", address } });
        ASSERT_TRUE(loaded.ok) << loaded.text();
        if (waits_on_server) {
            // Named by this load: a late change of the load before says nothing of this one.
            const auto load = loaded.value()["load"];
            ASSERT_TRUE(
                m_events->wait_for(player, "property-change", test::EVENT_CEILING, [&](const Json& event) {
                    return event["name"] == "media-title" && event["load"] == load
                        && event["value"].is_string();
                }));
            constexpr std::string_view NAMES[] = { "media-title", "filename", "filename/no-ext", "path" };
            ASSERT_NO_FATAL_FAILURE(expect_properties_hide(player, NAMES, secrets));
            const auto stopped = call("player_command", { { "id", player }, { "args", { "stop" } } });
            ASSERT_TRUE(stopped.ok) << stopped.text();
        }
        expect_events_hide(player, secrets);
    }

    // Loads the address and waits until its stream is loaded.
    void load_until_loaded(std::uint32_t player, const std::string& address)
    {
        const auto loaded = call("player_load", { { "id", player }, { "url", address } });
        ASSERT_TRUE(loaded.ok) << loaded.text();
        const auto load = loaded.value()["load"];
        ASSERT_TRUE(m_events->wait_for(player, "file-loaded", test::EVENT_CEILING,
            [&](const Json& event) { return event["load"] == load; }));
    }

    // Stops the player's stream, and checks its events as expect_events_hide does.
    void stop_and_expect_events_hide(std::uint32_t player, const std::vector<std::string>& secrets)
    {
        const auto stopped = call("player_command", { { "id", player }, { "args", { "stop" } } });
        ASSERT_TRUE(stopped.ok) << stopped.text();
        expect_events_hide(player, secrets);
    }

    test::ScopedXdg m_xdg;
    test::ScopedEnv m_log_to_file { "VEXA_LOG_STDERR", std::nullopt };
    std::unique_ptr<Core> m_core;
    std::optional<test::EventRecorder> m_events;
};

TEST_F(CoreKnownSecrets, AStoredPanelPasswordReachesNoLogLineEventOrProperty)
{
    start_core();
    const auto added = call("playlist_add",
        { { "playlist",
            { { "name", "Panel" }, { "type", "XTREAM" }, { "xtreamServer", "http://127.0.0.1:9" },
                { "xtreamUsername", "panelUser77" }, { "xtreamPassword", PASSWORD } } } });
    ASSERT_TRUE(added.ok) << added.text();
    start_core();
    ASSERT_TRUE(known_soon({ std::string(PASSWORD) })) << "the stored password is not known";

    // The password in every spelling that may leave the core, whole or in part.
    const std::vector<std::string> spellings = { "KnownPw4417", "Pw4417", "Known%50w", "%4B%6E%6F%77" };
    const auto player = create_player();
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
        // Beside characters that are no word's, or inside a word, and in another case.
        server.url("/x/KnownPw4417—hd.ts"),
        server.url("/x/«KnownPw4417».ts"),
        server.url("/x/KnownPw4417…"),
        server.url("/x/【KnownPw4417】.ts"),
        server.url("/x/KnownPw4417_hd.ts"),
        server.url("/x/éKnownPw4417.ts"),
        server.url("/x/%E2%80%94KnownPw4417.ts"),
        server.url("/x/a%5FKnownPw4417.ts"),
        server.url("/x/KNOWNPW4417.ts"),
    };
    for (const auto& address : addresses)
        load_and_check(player, address, spellings, true);
    EXPECT_TRUE(call("player_destroy", { { "id", player } }).ok);
    expect_none_of("vexa.log", log_text(), spellings);
}

// A panel whose account status quotes the login: the core refuses the load with that status,
// lowered, and logs the refusal as JSON, where the password follows the "n" of "\n" and the
// user the "t" of "\t".
TEST_F(CoreKnownSecrets, APanelStatusThatQuotesTheLoginShowsNeither)
{
    start_core();
    struct Case {
        std::string username, password;
    };
    const Case cases[] = { { "kuser77", "lowpw88921" }, { "KUser77", "LowPw88921" } };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.password);
        test::FakeXtreamServer panel;
        panel.username = c.username;
        panel.password = c.password;
        panel.user_info_changes = { { "status", "on hold\nlowpw88921\tkuser77" } };
        const auto added = call("playlist_add",
            { { "playlist",
                { { "name", "Panel" }, { "type", "XTREAM" }, { "xtreamServer", panel.origin() },
                    { "xtreamUsername", c.username }, { "xtreamPassword", c.password } } } });
        ASSERT_TRUE(added.ok) << added.text();
        const std::int64_t id = added.value();
        ASSERT_EQ(call("sync_start", { { "playlistId", id } }).json_text, "true");
        ASSERT_TRUE(m_events->wait_for_event(
            "sync://state", [&](const Json& s) { return s["status"] == "error" && s["playlistId"] == id; }));
        ASSERT_TRUE(
            m_core->background().wait_idle_until(std::chrono::steady_clock::now() + test::EVENT_CEILING));
        expect_none_of("event", m_events->last("sync://state").dump(), { c.password, c.username });
        const std::string log = log_text();
        EXPECT_NE(log.find("account status: on hold"), std::string::npos) << log;
        expect_none_of("vexa.log", log, { c.password, c.username });
        m_events->mark();
    }
}

// Stored secrets are kept for as long as they are stored, however many more are stored after
// them, in this run and the next.
TEST_F(CoreKnownSecrets, AStoredPasswordIsKnownAmongAnyNumberStoredAfterIt)
{
    constexpr int MORE_PANELS = 600;
    start_core();
    const auto added = call("playlist_add",
        { { "playlist",
            { { "name", "First" }, { "type", "XTREAM" }, { "xtreamServer", "http://127.0.0.1:9" },
                { "xtreamUsername", "firstUser0001" }, { "xtreamPassword", "FirstPw0001" } } } });
    ASSERT_TRUE(added.ok) << added.text();
    auto more_panels = [&] {
        auto st = m_core->states().get<data::AppState>();
        st->writer->with_lock([&](data::Connection& db) {
            auto transaction = data::Transaction::begin(db).value();
            for (int i = 0; i < MORE_PANELS; ++i) {
                const auto n = std::to_string(i);
                ASSERT_TRUE(data::insert_playlist(transaction,
                    { .name = "More " + n,
                        .kind = data::PlaylistKind::Xtream,
                        .xtream_server = "http://127.0.0.1:9",
                        .xtream_username = "moreUser" + n,
                        .xtream_password = "MorePassword" + n }));
            }
            ASSERT_TRUE(transaction.commit());
        });
    };
    more_panels();

    const std::string address = "http://127.0.0.1:9/x/FirstPw0001";
    const std::vector<std::string> secret = { "FirstPw0001" };
    // Each run logs the address it fails to open, masked.
    auto load_once = [&] {
        const std::size_t logged_before = log_text().size();
        const auto player = create_player();
        load_and_check(player, address, secret, false);
        EXPECT_TRUE(logged_soon(logged_before, "http://127.0.0.1:9/x/***")) << log_text();
        EXPECT_TRUE(call("player_destroy", { { "id", player } }).ok);
    };
    load_once();

    start_core();
    ASSERT_TRUE(known_soon({ "FirstPw0001", "MorePassword" + std::to_string(MORE_PANELS - 1) }));
    load_once();
    expect_none_of("vexa.log", log_text(), secret);
}

// The properties that hold a stream's address, or a list of them, and the stream's names.
constexpr std::string_view ADDRESS_PROPERTIES[] = { "path", "stream-open-filename", "stream-path", "playlist",
    "playlist/0/filename", "media-title", "filename", "filename/no-ext" };

// A stream's address shows as the log shows it, in every property that holds it: the rules
// mask each credential (keys of any compound, JSON web tokens in the query or the path), and
// the core knows each value too.
TEST_F(CoreKnownSecrets, EveryPropertyThatHoldsTheAddressIsRedactedAsTheLogIs)
{
    start_core();
    const std::string header = "eyJhbGciOiJIUzI1NiJ9";
    const std::string payload = "eyJzdWIiOiJ2aWV3ZXIifQ";
    test::FakeHttpServer server;
    const std::string clip = test::read_file(test::make_clip("address-properties.mkv", "teal", 30.0));
    server.fallback([&](const test::FakeRequest&) {
        return test::FakeReply { .body = clip, .content_type = "video/x-matroska" };
    });
    struct Case {
        std::string address;
        std::vector<std::string> secrets;
        // What the redacted address keeps of it.
        std::string shown;
        // What the core learns of it: a token whole, and its signature.
        std::vector<std::string> known;
    };
    const Case cases[] = {
        { server.url("/v.mkv?auth_token=AuthTok3n99&sessionToken=SessTok3n77&jwt=" + header + "." + payload
              + ".c2lnbmF0dXJlMTIz"),
            { "AuthTok3n99", "SessTok3n77", "c2lnbmF0dXJlMTIz", payload },
            server.url("/v.mkv?auth_token=***&sessionToken=***&jwt=eyJ***"),
            { "AuthTok3n99", "SessTok3n77", header + "." + payload + ".c2lnbmF0dXJlMTIz", "c2lnbmF0dXJlMTIz" } },
        { server.url("/t/" + header + "." + payload + ".JwtPathSig55/v.mkv"), { "JwtPathSig55", payload },
            server.url("/t/eyJ***/v.mkv"), { header + "." + payload + ".JwtPathSig55", "JwtPathSig55" } },
    };
    const auto player = create_player();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        ASSERT_NO_FATAL_FAILURE(load_until_loaded(player, c.address));
        ASSERT_NO_FATAL_FAILURE(expect_properties_hide(player, ADDRESS_PROPERTIES, c.secrets));
        const auto path = call("player_get_property", { { "id", player }, { "name", "path" } });
        EXPECT_EQ(path.value(), c.shown);
        const auto playlist = call("player_get_property", { { "id", player }, { "name", "playlist" } });
        EXPECT_EQ(playlist.value().at(0).value("filename", ""), c.shown);
        // Each credential is known to the core as well, in any text.
        for (const auto& secret : c.known)
            EXPECT_TRUE(diagnostics::mask_known_secrets("said " + secret).has_value()) << secret;
        ASSERT_NO_FATAL_FAILURE(stop_and_expect_events_hide(player, c.secrets));
        const std::size_t logged_before = log_text().size();
        // libmpv names the address in its log as it fails to open it: the same address on a
        // port where nothing listens.
        const std::string origin = server.origin(), closed = fmt::format("http://127.0.0.1:{}", test::closed_port());
        const auto refused = call("player_load", { { "id", player }, { "url", closed + c.address.substr(origin.size()) } });
        ASSERT_TRUE(refused.ok) << refused.text();
        ASSERT_TRUE(m_events->wait_for(player, "end-file"));
        m_events->mark();
        const std::string logged = closed + c.shown.substr(origin.size());
        EXPECT_TRUE(logged_soon(logged_before, logged)) << logged << "\n" << log_text().substr(logged_before);
    }
    EXPECT_TRUE(call("player_destroy", { { "id", player } }).ok);
    expect_none_of("vexa.log", log_text(), { "AuthTok3n99", "SessTok3n77", "c2lnbmF0dXJlMTIz", "JwtPathSig55" });
}

// A path's words are no secrets by their shape: a playlist stored at "/movies/2024/1.m3u" and a
// film loaded from "/movies/2024/55.mkv" leave "movies" and "2024" showing in every later text,
// in this run and the next, while a stored panel's login stays masked wherever it stands.
TEST_F(CoreKnownSecrets, APathsWordsAreNoSecretsByTheirShape)
{
    start_core();
    const auto panel = call("playlist_add",
        { { "playlist",
            { { "name", "Panel" }, { "type", "XTREAM" }, { "xtreamServer", "http://127.0.0.1:9" },
                { "xtreamUsername", "storedUser12" }, { "xtreamPassword", "StoredPw1234" } } } });
    ASSERT_TRUE(panel.ok) << panel.text();
    const auto m3u = call("playlist_add",
        { { "playlist", { { "name", "Films" }, { "type", "M3U" }, { "url", "http://127.0.0.1:9/movies/2024/1.m3u" } } } });
    ASSERT_TRUE(m3u.ok) << m3u.text();
    test::SilentServer server;
    const std::vector<std::string> words = { "movies", "Movies", "2024", "playlist" };
    auto expect_words_shown = [&](std::string_view when) {
        SCOPED_TRACE(when);
        for (const auto& word : words)
            EXPECT_FALSE(diagnostics::mask_known_secrets(word).has_value()) << word;
        const std::size_t logged_before = log_text().size();
        diagnostics::log_info("vizuzidevadovizud_eri::playlist::sync", "M3U done: 2 live, 0 movies, 0 series");
        diagnostics::log_info("vizuzidevadovizud_eri::playlist::sync", "12 movies added on 2024-12-25; 3 playlists");
        diagnostics::log_info("vizuzidevadovizud_eri::playlist::sync", "login storedUser12 StoredPw1234 (storedUser12s)");
        EXPECT_TRUE(logged_soon(logged_before, "M3U done: 2 live, 0 movies, 0 series")) << log_text();
        EXPECT_TRUE(logged_soon(logged_before, "12 movies added on 2024-12-25; 3 playlists")) << log_text();
        EXPECT_TRUE(logged_soon(logged_before, "login *** *** (***s)")) << log_text();
    };

    const auto player = create_player();
    for (const std::string& address : { std::string("http://127.0.0.1:9/movies/2024/55.mkv"),
             std::string("http://127.0.0.1:9/playlist/2024/7.ts"), server.url("/movies/2024/56.mkv") }) {
        SCOPED_TRACE(address);
        const auto loaded = call("player_load", { { "id", player }, { "url", address } });
        ASSERT_TRUE(loaded.ok) << loaded.text();
        // Started before it is stopped: a stop that comes first leaves nothing to end.
        const auto load = loaded.value()["load"];
        const auto of_load = [&](const Json& event) { return event["load"] == load; };
        ASSERT_TRUE(m_events->wait_for(player, "start-file", test::EVENT_CEILING, of_load));
        const auto stopped = call("player_command", { { "id", player }, { "args", { "stop" } } });
        ASSERT_TRUE(stopped.ok) << stopped.text();
        ASSERT_TRUE(m_events->wait_for(player, "end-file", test::EVENT_CEILING, of_load));
        m_events->mark();
    }
    // The short form is still masked where it stands.
    EXPECT_EQ(diagnostics::redact_secrets("Failed to open http://127.0.0.1:9/movies/2024/55.mkv."),
        "Failed to open http://127.0.0.1:9/***/***/55.mkv.");
    // A stream named by its address keeps its words.
    const auto loaded = call("player_load", { { "id", player }, { "url", server.url("/x/Movies%202024.ts") } });
    ASSERT_TRUE(loaded.ok) << loaded.text();
    const auto load = loaded.value()["load"];
    ASSERT_TRUE(m_events->wait_for(player, "property-change", test::EVENT_CEILING, [&](const Json& event) {
        return event["name"] == "media-title" && event["load"] == load && event["value"].is_string();
    }));
    const auto title = call("player_get_property", { { "id", player }, { "name", "media-title" } });
    EXPECT_EQ(title.value(), "Movies 2024.ts");
    EXPECT_TRUE(call("player_destroy", { { "id", player } }).ok);
    expect_words_shown("after the loads");

    start_core();
    ASSERT_TRUE(known_soon({ "StoredPw1234", "storedUser12" }));
    expect_words_shown("after a restart");
}

// The properties that name or quote a stream, and its tags.
constexpr std::string_view STREAM_PROPERTIES[] = { "path", "stream-open-filename", "stream-path", "playlist",
    "media-title", "filename", "filename/no-ext", "metadata", "filtered-metadata", "metadata/by-key/COMMENT" };

// What the rules mask in an address by a credential key or form, the core learns as it loads
// it: the same value comes masked in the stream's own tags, in every property and event, in a
// later log line without its key, and in libmpv's log. A path parameter, panel kinds other than
// live and movie, stream paths whose file is no id or that do not start the path, a query inside
// a value without an address, JSON in a query (raw and encoded), keys spelt run together or
// encoded in part, and a user name that holds an "@".
TEST_F(CoreKnownSecrets, WhatTheRulesMaskInALoadedAddressIsMaskedWhereverItComesAgain)
{
    start_core();
    test::FakeHttpServer server;
    std::mutex serving;
    std::string clip;
    server.fallback([&](const test::FakeRequest&) {
        std::lock_guard lock(serving);
        return test::FakeReply { .body = clip, .content_type = "video/x-matroska" };
    });
    struct Case {
        // The path and query on the server, and the user part before its host if any.
        std::string target;
        std::vector<std::string> secrets;
        std::string user_part = "";
    };
    const Case cases[] = {
        { "/k.mkv;token=PathPw0rd77", { "PathPw0rd77" } },
        { "/hls/alice/HlsPassw0rd/k.mkv", { "HlsPassw0rd" } },
        { "/play/alice/PlayPassw0rd/k.mkv", { "PlayPassw0rd" } },
        { "/live/alice/LiveNamedPw1/k.mkv", { "LiveNamedPw1" } },
        { "/live/alice/IndexPw0rd5/index.m3u8", { "IndexPw0rd5" } },
        { "/live/u/LivePw22.m3u8", { "LivePw22.m3u8" } },
        { "/tv/live/alice/PrefixPw99/1.ts", { "PrefixPw99" } },
        { "/k.mkv?next=%3Ftoken%3DEncNext0Tok", { "EncNext0Tok" } },
        { R"(/k.mkv?data={"token":"JsonT0k3nQ9"})", { "JsonT0k3nQ9" } },
        { "/k.mkv?data=%7B%22token%22%3A%22JsonEnc0Tok%22%7D", { "JsonEnc0Tok" } },
        { "/v.mkv?authtoken=AuthTok1x9&accesstoken=AccTok22x&SESSIONTOKEN=SessTok3x9",
            { "AuthTok1x9", "AccTok22x", "SessTok3x9" } },
        { "/v.mkv?auth%5Ftoken=EncKey11x&%61uth_token=EncKey22x&session%54oken=EncKey33x",
            { "EncKey11x", "EncKey22x", "EncKey33x" } },
        { "/v.mkv", { "alice@corp", "Pw0rdRaw77" }, "alice@corp:Pw0rdRaw77" },
    };
    const auto player = create_player();
    for (const auto& c : cases) {
        const auto at = [&](std::uint16_t port) {
            return c.user_part.empty() ? fmt::format("http://127.0.0.1:{}{}", port, c.target)
                                       : fmt::format("http://{}@127.0.0.1:{}{}", c.user_part, port, c.target);
        };
        const std::string address = at(server.port());
        SCOPED_TRACE(address);
        // A stream that tags itself with the values, as a provider's own streams may.
        const std::string tag = fmt::format("tag {}", fmt::join(c.secrets, " "));
        {
            const auto made = test::make_clip(
                "comment-" + c.secrets.back() + ".mkv", "teal", 30.0, fmt::format("-metadata 'comment={}'", tag));
            std::lock_guard lock(serving);
            clip = test::read_file(made);
        }
        ASSERT_NO_FATAL_FAILURE(load_until_loaded(player, address));
        ASSERT_NO_FATAL_FAILURE(expect_properties_hide(player, STREAM_PROPERTIES, c.secrets));
        // The tag came, its values masked.
        const auto comment = call("player_get_property", { { "id", player }, { "name", "metadata/by-key/COMMENT" } });
        EXPECT_TRUE(comment.value().is_string() && comment.value().get<std::string>().starts_with("tag "))
            << comment.value().dump();
        for (const auto& secret : c.secrets)
            EXPECT_TRUE(diagnostics::mask_known_secrets("said " + secret).has_value()) << secret;
        ASSERT_NO_FATAL_FAILURE(stop_and_expect_events_hide(player, c.secrets));
        // libmpv names the address as it fails to open it, and a later line quotes the values.
        const std::size_t logged_before = log_text().size();
        const auto refused = call("player_load", { { "id", player }, { "url", at(test::closed_port()) } });
        ASSERT_TRUE(refused.ok) << refused.text();
        ASSERT_TRUE(m_events->wait_for(player, "end-file"));
        m_events->mark();
        diagnostics::log_info("vizuzidevadovizud_eri::player", "later: {}", tag);
        EXPECT_TRUE(logged_soon(logged_before, "later: tag ")) << log_text().substr(logged_before);
        EXPECT_TRUE(logged_soon(logged_before, "Failed to open")) << log_text().substr(logged_before);
        expect_none_of("vexa.log", log_text().substr(logged_before), c.secrets);
    }
    EXPECT_TRUE(call("player_destroy", { { "id", player } }).ok);
    expect_none_of("vexa.log", log_text(), { "PathPw0rd77", "HlsPassw0rd", "JsonT0k3nQ9", "Pw0rdRaw77" });
}

// Headers given to a load go with its requests as given, and the core learns their
// credentials: the header properties answer them masked, and so do the stream's own tags, the
// events and the log.
TEST_F(CoreKnownSecrets, TheCredentialsOfALoadsHeadersAreMaskedAndKnown)
{
    start_core();
    const std::vector<std::string> headers = { "Authorization: bearer HdrBearer0123456",
        "X-Auth-Token: HdrXAuth0k3n", "Cookie: PHPSESSID=HdrPhpSess22" };
    const std::vector<std::string> secrets = { "HdrBearer0123456", "HdrXAuth0k3n", "HdrPhpSess22" };
    test::FakeHttpServer server;
    const std::string clip = test::read_file(test::make_clip("comment-headers.mkv", "teal", 30.0,
        "-metadata 'comment=tag HdrBearer0123456 HdrXAuth0k3n HdrPhpSess22'"));
    server.fallback([&](const test::FakeRequest&) {
        return test::FakeReply { .body = clip, .content_type = "video/x-matroska" };
    });
    const auto player = create_player();
    const auto loaded = call("player_load",
        { { "id", player }, { "url", server.url("/h.mkv") }, { "options", { { "headers", headers } } } });
    ASSERT_TRUE(loaded.ok) << loaded.text();
    const auto load = loaded.value()["load"];
    ASSERT_TRUE(m_events->wait_for(player, "file-loaded", test::EVENT_CEILING,
        [&](const Json& event) { return event["load"] == load; }));
    // Sent as given.
    const auto requests = server.requests_for("/h.mkv");
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests.front().header("Authorization"), "bearer HdrBearer0123456");
    EXPECT_EQ(requests.front().header("X-Auth-Token"), "HdrXAuth0k3n");
    EXPECT_EQ(requests.front().header("Cookie"), "PHPSESSID=HdrPhpSess22");
    constexpr std::string_view HEADER_PROPERTIES[]
        = { "http-header-fields", "options/http-header-fields", "file-local-options/http-header-fields",
              "option-info/http-header-fields", "metadata", "metadata/by-key/COMMENT" };
    ASSERT_NO_FATAL_FAILURE(expect_properties_hide(player, HEADER_PROPERTIES, secrets));
    // Each header keeps its name and scheme.
    const auto fields = call("player_get_property", { { "id", player }, { "name", "http-header-fields" } });
    EXPECT_EQ(
        fields.value(), Json({ "Authorization: bearer ***", "X-Auth-Token: ***", "Cookie: PHPSESSID=***" }));
    for (const auto& secret : secrets)
        EXPECT_TRUE(diagnostics::mask_known_secrets("said " + secret).has_value()) << secret;
    ASSERT_NO_FATAL_FAILURE(stop_and_expect_events_hide(player, secrets));
    const std::size_t logged_before = log_text().size();
    diagnostics::log_info(
        "vizuzidevadovizud_eri::player", "later: HdrBearer0123456 HdrXAuth0k3n HdrPhpSess22");
    EXPECT_TRUE(logged_soon(logged_before, "later: ")) << log_text().substr(logged_before);
    expect_none_of("vexa.log", log_text().substr(logged_before), secrets);
    EXPECT_TRUE(call("player_destroy", { { "id", player } }).ok);
    expect_none_of("vexa.log", log_text(), secrets);
}

// Panel logins that are key words of the redaction rules: the rules still mask the values after
// those keys in the addresses a player loads, and the logins go from every text as well.
TEST(CoreKnownKeyWords, StoredKeyWordsLeaveNoValueOfALoadedAddressShowing)
{
    test::ScopedXdg xdg;
    test::ScopedEnv log_to_file("VEXA_LOG_STDERR", std::nullopt);
    diagnostics::reinit_logging_for_testing();
    diagnostics::forget_known_secrets_for_testing();
    std::optional<test::EventRecorder> recorder;
    auto core = Core::start(test::quiet_core_options()).value();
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
    for (const std::string& address :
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
        // the credential keys of its query and its fragment.
        const auto path = call("player_get_property", { { "id", player }, { "name", "path" } });
        ASSERT_TRUE(path.ok) << path.text();
        expect_hidden("path", path.value().dump());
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
