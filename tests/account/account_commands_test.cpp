/*
 * Runs the account commands by name against a playlist database and a fake device service, the
 * panel. A test prepares rows on either side, may replace the panel's answer for one method and
 * path, and then compares the command's answer, the stored rows and the requests that arrived. The
 * recurring question is who decides: a panel that answers has the last word, while one that is
 * down, busy or unreadable leads to a local result or a transient error, depending on the command.
 * The fixture is built anew for each test, so nothing carries over.
 */
#include <gtest/gtest.h>

#include "account/account_state.h"
#include "account/panel_client.h"
#include "data/playlist.h"
#include "data/playlist_store.h"
#include "data/prefs_store.h"
#include "data/settings_store.h"
#include "fakes/command_library.h"
#include "fakes/fake_device_service.h"
#include "util/utf8.h"

namespace vexa::account {
namespace {

using nlohmann::json;
using test::FakeDeviceService;
using test::FakeReply;

// The account's identity and the device registered at the fake panel both use this pair, so the
// two sides agree from the start.
constexpr const char* MAC = "0A:1B:2C:3D:4E:5F";
constexpr const char* KEY = "KEY23456";
// The panel's words of megabytes, and what of them reaches the page.
const std::string HUGE_TEXT(10'000'000, 'w');
// The limit includes the three dots, so the cut text is exactly MAX_SHOWN_OUTSIDE_CHARS long.
const std::string CUT_TEXT = std::string(util::MAX_SHOWN_OUTSIDE_CHARS - 3, 'w') + "...";

// Joins a command library, a fake panel and the account state, all set up for the same device. The
// helpers write to the database directly, so preparing a test sends no request.
class AccountCommands : public ::testing::Test {
protected:
    AccountCommands()
    {
        // The version set here, 1.0.4, is what the update check later compares offers with.
        m_account->identity.with_lock([](DeviceIdentity& identity) {
            identity = { MAC, KEY, "Test Machine", "Debian GNU/Linux 12", "US", "1.0.4" };
        });
        m_lib.states().manage(m_account);
        set_origin(m_service.origin());
        m_service.add_device(MAC, KEY);
    }

    void set_origin(const std::string& origin)
    {
        // Settings are stored as JSON, so dump() supplies the quotes around the text. Replacing
        // the row lets a test cut the panel off and connect it again.
        m_lib.exec(
            "INSERT OR REPLACE INTO settings (key, value, updated_at) VALUES ('device_service_origin', '"
            + json(origin).dump() + "', 0)");
    }
    // Points the commands at a local port that nothing listens on. The request then fails without
    // any answer, unlike a panel that answers 503.
    void unreachable() { set_origin("https://127.0.0.1:" + std::to_string(test::closed_port())); }

    std::optional<data::Playlist> playlist(std::int64_t id)
    {
        return m_lib.database().writer->with_lock(
            [&](data::Connection& db) { return data::get_playlist(db, id).value(); });
    }

    // Adds a row without going through a command. Without a `remote_id` the playlist is known only
    // here; with one it counts as a panel playlist, whether or not the fake panel has it.
    std::int64_t add_local(
        const std::string& name, std::optional<std::string> remote_id, bool has_pin = false)
    {
        data::NewPlaylist playlist;
        playlist.name = name;
        playlist.url = "http://a/" + name + ".m3u";
        playlist.remote_id = std::move(remote_id);
        playlist.has_pin = has_pin;
        return m_lib.database().writer->with_lock(
            [&](data::Connection& db) { return data::insert_playlist(db, playlist).value(); });
    }

    // Compared before and after a call to prove that the call sent nothing.
    std::size_t sent() { return m_service.http().requests().size(); }

    // A playlist as the page sends it. "hasPin" and "remoteId" have telling values: a row that
    // shows "from-page" took the page's word, any other id came from elsewhere. Members of `extra`
    // replace those of the same name.
    static json page_playlist(const std::string& name, json extra = json::object())
    {
        json out = { { "name", name }, { "type", "M3U" }, { "url", "http://a/" + name + ".m3u" },
            { "hasPin", true }, { "remoteId", "from-page" } };
        out.update(extra);
        return out;
    }

    // The rejection record's JSON.
    json rejection(const std::string& name, const json& args)
    {
        // Fails the test when the command succeeds, but still returns the value so that the
        // caller's comparison shows what came back.
        auto answer = m_lib.call(name, args);
        EXPECT_FALSE(answer.ok) << answer.json_text;
        return answer.value();
    }

    // Members are built in the order they are declared. The initializer of `m_account` reads the
    // database of `m_lib`, so `m_lib` must stay above it.
    test::CommandLibrary m_lib;
    FakeDeviceService m_service;
    std::shared_ptr<AccountState> m_account = [this] {
        auto account = std::make_shared<AccountState>();
        account->db_path = m_lib.database().db_path;
        account->writer = m_lib.database().writer;
        return account;
    }();
};

TEST_F(AccountCommands, IdentityAndKeyReset)
{
    // Compared as text, so the order of the keys is checked as well.
    EXPECT_EQ(m_lib.call("account_identity").json_text,
        R"({"mac":"0A:1B:2C:3D:4E:5F","deviceKey":"KEY23456","model":"Test Machine","system":"Debian GNU/Linux 12","country":"US","appVersion":"1.0.4"})");

    // A new key has to arrive in four places: the answer, the panel, the identity in memory and
    // the stored setting. If one of them kept the old key, later requests or the next start would
    // use the wrong one.
    const std::string key = m_lib.ok("account_reset_key").get<std::string>();
    EXPECT_EQ(key.size(), 8u);
    EXPECT_EQ(m_service.device_key(MAC), key);
    EXPECT_EQ(m_lib.ok("account_identity")["deviceKey"], key);
    EXPECT_EQ(m_lib.database().writer->with_lock(
                  [](data::Connection& db) { return data::load_setting(db, "device_key").value(); }),
        json(key).dump());
    const auto sent = m_service.requests_for("PUT", "/api/device/{}/key");
    ASSERT_EQ(sent.size(), 1u);
    // The request carries the old key next to the new one, so the panel can check who asks for the
    // change.
    EXPECT_EQ(json::parse(sent[0].body), (json { { "old_key", KEY }, { "new_key", key } }));
    EXPECT_EQ(sent[0].target, "/api/device/0A:1B:2C:3D:4E:5F/key");

    // The body is no JSON, so the message comes from the status alone and there is no code.
    m_service.answer("PUT", "/api/device/{}/key", FakeReply::text("<html>denied</html>", 401));
    EXPECT_EQ(rejection("account_reset_key", json::object()),
        (json { { "message", "Access denied. Please verify your device key." }, { "code", nullptr },
            { "transient", false } }));
    // The refused reset leaves the key of the successful one in use.
    EXPECT_EQ(m_lib.ok("account_identity")["deviceKey"], key);
}

TEST_F(AccountCommands, RefreshRejectsWithTheServicesError)
{
    // The refresh works first, which shows that the rejection below comes from the canned answer
    // and not from the setup.
    m_lib.ok("account_refresh");
    m_service.answer(
        "GET", "/api/device/{}", FakeReply::json(R"({"error":"BANNED","message":"Blocked"})", 403));
    // The panel's "error" becomes the code and its "message" the text shown.
    EXPECT_EQ(rejection("account_refresh", json::object()),
        (json { { "message", "Blocked" }, { "code", "BANNED" }, { "transient", false } }));
}

TEST_F(AccountCommands, AddGoesToThePanelFirst)
{
    const auto id
        = m_lib.ok("playlist_add_remote", { { "playlist", page_playlist("One") }, { "pin", "1234" } });
    auto row = playlist(id.get<std::int64_t>()).value();
    const auto panel = m_service.playlists(MAC);
    ASSERT_EQ(panel.size(), 1u);
    // The panel's id is stored, not the "from-page" the page sent.
    EXPECT_EQ(row.remote_id, panel[0].id);
    EXPECT_TRUE(row.has_pin);
    EXPECT_EQ(panel[0].pin, "1234");
    // Parsing and printing again sorts the keys, so the order in which they were sent does not
    // matter. The page's "hasPin" and "remoteId" are not passed on, and "live_only" is filled in
    // although the page left it out.
    EXPECT_EQ(json::parse(m_service.requests_for("POST", "/api/device/{}/playlist")[0].body).dump(),
        R"({"live_only":false,"m3u_url":"http://a/One.m3u","name":"One","pin":"1234","type":"M3U"})");

    struct Case {
        std::string name;
        std::optional<FakeReply> reply; // none: the panel's own answer
        json pin;
        std::optional<std::string> remote_id; // of the stored row
        bool has_pin;
    };
    // The flag follows the PIN entered: an empty or null one clears it although the page says
    // true. Either "success" or a "playlist" in the reply is enough for acceptance, and without a
    // playlist the row has no panel id. The ids pl-2 and pl-3 follow on from the playlist added
    // above, so the order of the cases matters.
    const Case cases[] = {
        { "empty pin", std::nullopt, "", "pl-2", false },
        { "null pin", std::nullopt, nullptr, "pl-3", false },
        { "success without playlist", FakeReply::json(R"({"success":true})"), "9", std::nullopt, true },
        { "playlist without success", FakeReply::json(R"({"playlist":{"id":"p-x"}})"), nullptr, "p-x",
            false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.reply)
            m_service.answer("POST", "/api/device/{}/playlist", *c.reply);
        const auto added
            = m_lib.ok("playlist_add_remote", { { "playlist", page_playlist(c.name) }, { "pin", c.pin } });
        row = playlist(added.get<std::int64_t>()).value();
        EXPECT_EQ(row.remote_id, c.remote_id);
        EXPECT_EQ(row.has_pin, c.has_pin);
        // A case without a reply relies on the panel's own answer, so a canned one must not
        // outlast its case.
        m_service.clear_answers();
    }
}

TEST_F(AccountCommands, AddStoresLocallyOnlyWhenThePanelCannotBeReached)
{
    const auto rows = [&] { return m_lib.query_int("SELECT COUNT(*) FROM playlists"); };
    struct Case {
        std::string name;
        FakeReply reply;
        json rejected;
    };
    // In these cases the panel did answer, and its refusal is final. An empty object counts as a
    // refusal here, because it has neither "success" nor a playlist.
    const Case cases[] = {
        { "empty answer", FakeReply::json("{}"),
            { { "message", "The panel rejected the playlist" }, { "code", nullptr },
                { "transient", false } } },
        { "refused with a text", FakeReply::json(R"({"success":false,"error":"A playlist needs a name"})"),
            { { "message", "A playlist needs a name" }, { "code", nullptr }, { "transient", false } } },
        { "refused by status", FakeReply::json(R"({"message":"Bad","code":"BAD"})", 400),
            { { "message", "Bad" }, { "code", "BAD" }, { "transient", false } } },
        { "refused with megabytes of text",
            FakeReply::json(json({ { "success", false }, { "error", HUGE_TEXT } }).dump()),
            { { "message", CUT_TEXT }, { "code", nullptr }, { "transient", false } } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m_service.answer("POST", "/api/device/{}/playlist", c.reply);
        const auto before = rows();
        EXPECT_EQ(
            rejection("playlist_add_remote", { { "playlist", page_playlist("X") }, { "pin", nullptr } }),
            c.rejected);
        // The refused playlist must not be left behind as a local row.
        EXPECT_EQ(rows(), before);
    }

    // Down, busy or unreadable: the playlist is kept here as the page sent it.
    for (const auto& reply : { FakeReply::text("", 503), FakeReply::text("", 429), FakeReply::text("OK") }) {
        // The third reply has a good status but is not JSON; it is treated like a panel that could
        // not be reached.
        m_service.answer("POST", "/api/device/{}/playlist", reply);
        const auto id
            = m_lib.ok("playlist_add_remote", { { "playlist", page_playlist("Local") }, { "pin", "1" } });
        const auto row = playlist(id.get<std::int64_t>()).value();
        // No panel id was given out, so the row keeps what the page sent.
        EXPECT_EQ(row.remote_id, "from-page");
        EXPECT_TRUE(row.has_pin);
    }
    unreachable();
    const auto id = m_lib.ok("playlist_add_remote",
        { { "playlist", page_playlist("Away", { { "remoteId", nullptr } }) }, { "pin", nullptr } });
    EXPECT_FALSE(playlist(id.get<std::int64_t>()).value().remote_id.has_value());

    // Nor with no service set up at all.
    m_lib.exec("DELETE FROM settings WHERE key = 'device_service_origin'");
    const auto before = sent();
    EXPECT_TRUE(playlist(
        m_lib.ok("playlist_add_remote", { { "playlist", page_playlist("Alone") }, { "pin", nullptr } })
            .get<std::int64_t>())
                    .has_value());
    // With no address set up the playlist is stored without an attempt to send it.
    EXPECT_EQ(sent(), before);
}

TEST_F(AccountCommands, AddressesNoLoadCanReadReachNeitherThePanelNorTheLibrary)
{
    const std::string remote = m_service.add_playlist(MAC, { .name = "Web", .m3u_url = "http://a/Web.m3u" });
    // The row is tied to a playlist the panel has, so an update with a good address would be sent.
    // That makes the unchanged request count below meaningful.
    const auto stored = add_local("Web", remote);
    const auto rows = [&] { return m_lib.query_int("SELECT COUNT(*) FROM playlists"); };
    const json refused
        = { { "message", data::INVALID_PLAYLIST_ADDRESS_TEXT }, { "code", nullptr }, { "transient", false } };
    // Web addresses without a host, and schemes that are neither http nor https.
    for (const std::string url :
        { "http://", "http:///x", "javascript:alert(1)", "ftp://h.test/list.m3u", "data:,%23EXTM3U" }) {
        SCOPED_TRACE(url);
        const auto before = sent();
        const auto count = rows();
        const json bad = page_playlist("Bad", { { "url", url } });
        EXPECT_EQ(rejection("playlist_add_remote", { { "playlist", bad }, { "pin", nullptr } }), refused);
        EXPECT_EQ(rejection("playlist_update_remote",
                      { { "id", stored }, { "playlist", bad }, { "pin", nullptr } }),
            refused);
        // The address is checked before anything else happens: no request, no new row, and the
        // existing row keeps its address.
        EXPECT_EQ(sent(), before);
        EXPECT_EQ(rows(), count);
        EXPECT_EQ(playlist(stored).value().url, "http://a/Web.m3u");
    }

    // The page's own kinds: a web address, and the path of a file it imported.
    for (const std::string url :
        { "HTTPS://a/Secure.m3u", "/home/me/.local/share/playlists/0123456789abcdef.m3u" }) {
        SCOPED_TRACE(url);
        const auto id = m_lib.ok("playlist_add_remote",
            { { "playlist", page_playlist("Good", { { "url", url } }) }, { "pin", nullptr } });
        // Accepted addresses are stored letter for letter, with the capital scheme kept.
        EXPECT_EQ(playlist(id.get<std::int64_t>()).value().url, url);
    }
}

TEST_F(AccountCommands, AnXtreamServerWithACapitalSchemeIsSentAndStoredWithItsScheme)
{
    // The server is typed with a capital scheme and a trailing slash. Addresses are built by
    // putting text behind the server, so the slash has to go.
    const json typed = { { "name", "Box" }, { "type", "XTREAM" },
        { "xtreamServer", "HTTPS://box.test:8443/" }, { "xtreamUsername", "u" }, { "xtreamPassword", "p" } };
    const auto id = m_lib.ok("playlist_add_remote", { { "playlist", typed }, { "pin", nullptr } });
    // The scheme is now in small letters and the slash is gone, while host and port are unchanged.
    EXPECT_EQ(playlist(id.get<std::int64_t>()).value().xtream_server, "https://box.test:8443");
    const auto posted = m_service.requests_for("POST", "/api/device/{}/playlist");
    ASSERT_EQ(posted.size(), 1u);
    // The panel gets the same cleaned text that is stored here, so both sides hold one form.
    EXPECT_EQ(json::parse(posted[0].body)["xtream_server"], "https://box.test:8443");
}

TEST_F(AccountCommands, UpdateKeepsThePanelIdAndPinFlag)
{
    const std::string remote = m_service.add_playlist(MAC, { .name = "Old", .m3u_url = "http://a/Old.m3u" });
    const auto panel_id = add_local("Old", remote, true);
    const auto local_id = add_local("Local", std::nullopt);

    // The page claims no PIN and another panel id. Neither reaches the row, as an edit without a
    // PIN must not unlock a playlist or detach it from the panel.
    m_lib.ok("playlist_update_remote",
        { { "id", panel_id }, { "playlist", page_playlist("New", { { "hasPin", false } }) },
            { "pin", nullptr } });
    auto row = playlist(panel_id).value();
    EXPECT_EQ(row.name, "New");
    EXPECT_EQ(row.remote_id, remote);
    EXPECT_TRUE(row.has_pin);
    EXPECT_EQ(m_service.playlists(MAC)[0].name, "New");

    const auto before = sent();
    // The page sends the id "from-page" here too, but the stored row decides whether the panel is
    // asked, and this row has no id.
    m_lib.ok("playlist_update_remote",
        { { "id", local_id }, { "playlist", page_playlist("Local 2") }, { "pin", nullptr } });
    EXPECT_EQ(sent(), before) << "a playlist without panel id is changed here only";
    EXPECT_EQ(playlist(local_id).value().name, "Local 2");
    EXPECT_FALSE(playlist(local_id).value().remote_id.has_value());

    // An unknown id is refused before the panel is asked.
    EXPECT_EQ(rejection("playlist_update_remote",
                  { { "id", 999 }, { "playlist", page_playlist("N") }, { "pin", nullptr } }),
        (json { { "message", "no such playlist" }, { "code", nullptr }, { "transient", false } }));
    EXPECT_EQ(sent(), before);

    struct Case {
        std::string name;
        FakeReply reply;
        json rejected; // null: the change is saved
    };
    // An update is more forgiving than an add: an empty object counts as accepted, and a failing
    // panel does not stop the local change. Only a clear refusal, by "success": false or by a
    // status such as 404, keeps the old row.
    const Case cases[] = {
        { "empty answer", FakeReply::json("{}"), nullptr },
        { "refused", FakeReply::json(R"({"success":false})"),
            { { "message", "The panel rejected the change" }, { "code", nullptr }, { "transient", false } } },
        { "not on the panel",
            FakeReply::json(R"({"error":"PLAYLIST_NOT_FOUND","message":"Playlist not found"})", 404),
            { { "message", "Playlist not found" }, { "code", "PLAYLIST_NOT_FOUND" },
                { "transient", false } } },
        { "down", FakeReply::text("", 500), nullptr },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m_service.answer("PUT", "/api/device/{}/playlist/{}", c.reply);
        const json args = { { "id", panel_id }, { "playlist", page_playlist(c.name) }, { "pin", nullptr } };
        if (c.rejected.is_null()) {
            m_lib.ok("playlist_update_remote", args);
            EXPECT_EQ(playlist(panel_id).value().name, c.name);
        } else {
            // The name saved by an earlier case, read again because the accepted cases change it.
            const auto name = playlist(panel_id).value().name;
            EXPECT_EQ(rejection("playlist_update_remote", args), c.rejected);
            EXPECT_EQ(playlist(panel_id).value().name, name);
        }
    }
}

TEST_F(AccountCommands, DeleteWaitsForThePanel)
{
    // Three situations: a playlist on both sides, one whose panel id the panel does not know, and
    // one that exists only here.
    const std::string remote = m_service.add_playlist(MAC, { .name = "P", .m3u_url = "http://a/P.m3u" });
    const auto panel_id = add_local("P", remote);
    const auto gone_id = add_local("Gone", "pl-gone-already");
    const auto local_id = add_local("Local", std::nullopt);

    unreachable();
    // Unlike an add or an update, a delete is not done locally when the panel cannot be reached.
    // The row stays and the error is marked transient, so the user can try again.
    const auto refused = rejection("playlist_delete_remote", { { "id", panel_id } });
    EXPECT_EQ(refused["transient"], true);
    EXPECT_TRUE(playlist(panel_id).has_value());

    set_origin(m_service.origin());
    m_lib.ok("playlist_delete_remote", { { "id", panel_id } });
    EXPECT_FALSE(playlist(panel_id).has_value());
    EXPECT_TRUE(m_service.playlists(MAC).empty());
    // The panel no longer has it: it goes here as well.
    m_lib.ok("playlist_delete_remote", { { "id", gone_id } });
    EXPECT_FALSE(playlist(gone_id).has_value());

    // The answer has no "message", so the word in "error" serves as text and code alike. A refusal
    // that does not mean "not found" keeps the row.
    m_service.answer("DELETE", "/api/device/{}/playlist/{}", FakeReply::json(R"({"error":"LOCKED"})", 409));
    const auto locked_id = add_local("Locked", "pl-locked");
    EXPECT_EQ(rejection("playlist_delete_remote", { { "id", locked_id } }),
        (json { { "message", "LOCKED" }, { "code", "LOCKED" }, { "transient", false } }));
    EXPECT_TRUE(playlist(locked_id).has_value());

    const auto before = sent();
    m_lib.ok("playlist_delete_remote", { { "id", local_id } });
    EXPECT_FALSE(playlist(local_id).has_value());
    // A playlist without a panel id is deleted without a request.
    EXPECT_EQ(sent(), before);
    // A second delete finds no row and says so, rather than passing silently.
    EXPECT_EQ(rejection("playlist_delete_remote", { { "id", local_id } })["message"], "no such playlist");
}

TEST_F(AccountCommands, RemoteIdsAreSentAsOnePathSegment)
{
    // Unencoded, the slash would add a path segment, the "?" would begin the query and the "#"
    // would cut the rest off.
    const auto id = add_local("Odd", "a/b?c#d");
    m_service.add_playlist(MAC, { .id = "a/b?c#d", .name = "Odd", .m3u_url = "http://a/Odd.m3u" });
    m_lib.ok("playlist_delete_remote", { { "id", id } });
    const auto sent = m_service.requests_for("DELETE", "/api/device/{}/playlist/{}");
    ASSERT_EQ(sent.size(), 1u);
    // The target also carries a query, which is cut off for the comparison. The "?" inside the id
    // is encoded as %3F, so the first plain one is where the query begins.
    EXPECT_EQ(sent[0].target.substr(0, sent[0].target.find('?')),
        "/api/device/0A:1B:2C:3D:4E:5F/playlist/a%2Fb%3Fc%23d");
    EXPECT_TRUE(m_service.playlists(MAC).empty());
}

// The local copy of a playlist's PIN as stored; "<none>" when there is none.
std::string stored_pin(test::CommandLibrary& lib, std::int64_t id)
{
    // The first value() unwraps the database result, value_or then the optional setting. The text
    // is returned as stored, so a JSON string still has its quotes.
    return lib.database()
        .writer->with_lock([&](data::Connection& db) { return data::playlist_pref_get(db, id, "pin"); })
        .value()
        .value_or("<none>");
}

TEST_F(AccountCommands, PinOfAPanelPlaylistGoesThroughThePanel)
{
    const std::string remote = m_service.add_playlist(MAC, { .name = "P", .m3u_url = "http://a/P.m3u" });
    const auto id = add_local("P", remote);
    const auto verify = [&](const std::string& pin) {
        return m_lib.ok("playlist_pin_verify", { { "id", id }, { "pin", pin } }).get<bool>();
    };

    // The first PIN needs no current one. It is set on the panel, and the row's flag and a local
    // copy follow.
    m_lib.ok("playlist_pin_set", { { "id", id }, { "pin", "1234" } });
    EXPECT_EQ(m_service.playlists(MAC)[0].pin, "1234");
    EXPECT_TRUE(playlist(id)->has_pin);
    // The copy is a hash in a JSON string, hence the leading quote; the PIN itself is not stored.
    EXPECT_TRUE(stored_pin(m_lib, id).starts_with("\"$argon2id$")) << stored_pin(m_lib, id);
    const auto sent = m_service.requests_for("POST", "/api/device/{}/playlist/pin");
    ASSERT_EQ(sent.size(), 1u);
    // Compared as text: an absent current PIN is sent as null, not left out.
    EXPECT_EQ(sent[0].body, R"({"action":"set","current_pin":null,"pin":"1234","playlist_id":")" + remote + R"("})");
    EXPECT_EQ(sent[0].param("key"), KEY);
    EXPECT_TRUE(verify("1234"));
    EXPECT_FALSE(verify("9999"));
    // The wrong PIN was checked by the panel as well, although the local copy could have answered.
    EXPECT_EQ(m_service.requests_for("POST", "/api/device/{}/playlist/pin").back().body,
        R"({"action":"verify","current_pin":null,"pin":"9999","playlist_id":")" + remote + R"("})");

    // The panel refuses a change without the right current PIN; nothing changes here either.
    const std::string copy = stored_pin(m_lib, id);
    EXPECT_EQ(rejection("playlist_pin_set", { { "id", id }, { "pin", "5555" }, { "currentPin", "0000" } }),
        (json { { "message", "The current PIN is not correct" }, { "code", nullptr }, { "transient", false } }));
    EXPECT_EQ(stored_pin(m_lib, id), copy);
    m_lib.ok("playlist_pin_set", { { "id", id }, { "pin", "5555" }, { "currentPin", "1234" } });
    EXPECT_EQ(m_service.playlists(MAC)[0].pin, "5555");

    // Unreachable, busy or failing: a change is refused as transient, a check uses the local copy.
    const FakeReply transient[] = { FakeReply::text("", 503), FakeReply::text("", 429), FakeReply::text("OK") };
    for (const auto& reply : transient) {
        SCOPED_TRACE(reply.status);
        m_service.answer("POST", "/api/device/{}/playlist/pin", reply);
        // A change cannot wait for later, because the panel would keep the old PIN while this side
        // used the new one. It is refused, and the copy stays as it was.
        EXPECT_EQ(rejection("playlist_pin_set", { { "id", id }, { "pin", "7777" }, { "currentPin", "5555" } })
                      ["transient"],
            true);
        // The panel gives no usable answer, so the copy decides. It holds 5555, the last PIN the
        // panel accepted, which also shows that the refused 7777 was not stored.
        EXPECT_TRUE(verify("5555"));
        EXPECT_FALSE(verify("1234"));
    }
    unreachable();
    EXPECT_TRUE(verify("5555"));
    EXPECT_TRUE(playlist(id)->has_pin);

    // A refusal by status is the panel's answer: no local check.
    set_origin(m_service.origin());
    m_service.answer(
        "POST", "/api/device/{}/playlist/pin", FakeReply::json(R"({"error":"INVALID_KEY","message":"No"})", 401));
    const json refused = { { "message", "No" }, { "code", "INVALID_KEY" }, { "transient", false } };
    // 5555 would match the local copy, but a 401 is an answer, so the check ends in an error and
    // does not fall back.
    EXPECT_EQ(rejection("playlist_pin_verify", { { "id", id }, { "pin", "5555" } }), refused);
    EXPECT_EQ(rejection("playlist_pin_set", { { "id", id }, { "pin", "1" } }), refused);

    struct Case {
        std::string name;
        std::string reply;
        json set_rejected; // null: accepted
        bool valid;
    };
    // A check passes only on a "valid" that is the JSON value true; the text "true" does not
    // count. A change fails only on a "success" that is false, so the text "no" and an empty body
    // are both accepted.
    const Case cases[] = {
        { "refused without text", R"({"success":false})",
            { { "message", "Could not set the PIN" }, { "code", nullptr }, { "transient", false } }, false },
        { "refused with megabytes of text", json({ { "success", false }, { "error", HUGE_TEXT } }).dump(),
            { { "message", CUT_TEXT }, { "code", nullptr }, { "transient", false } }, false },
        { "valid as text", R"({"valid":"true","success":"no"})", nullptr, false },
        { "empty body", "", nullptr, false },
        { "valid", R"({"valid":true,"success":true})", nullptr, true },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m_service.answer("POST", "/api/device/{}/playlist/pin", FakeReply::json(c.reply));
        EXPECT_EQ(verify("anything"), c.valid);
        const json args = { { "id", id }, { "pin", "2468" }, { "currentPin", nullptr } };
        if (c.set_rejected.is_null())
            m_lib.ok("playlist_pin_set", args);
        else
            EXPECT_EQ(rejection("playlist_pin_set", args), c.set_rejected);
    }
}

TEST_F(AccountCommands, PinOfALocalPlaylistIsCheckedHere)
{
    const auto id = add_local("Local", std::nullopt);
    const auto before = sent();
    const auto verify = [&](const std::string& pin) {
        return m_lib.ok("playlist_pin_verify", { { "id", id }, { "pin", pin } }).get<bool>();
    };
    // With no copy stored even the empty PIN is refused, in contrast to the state after a lock was
    // removed, further below.
    EXPECT_FALSE(verify("")) << "no copy: nothing matches";

    m_lib.ok("playlist_pin_set", { { "id", id }, { "pin", "1234" } });
    EXPECT_TRUE(playlist(id)->has_pin);
    const std::string first = stored_pin(m_lib, id);
    EXPECT_TRUE(verify("1234"));
    EXPECT_FALSE(verify("1235"));

    // Changing needs the current PIN.
    const json not_set = { { "message", "Could not set the PIN" }, { "code", nullptr }, { "transient", false } };
    // Once a PIN is set, a missing current PIN is refused just like a wrong one, and with the same
    // message.
    EXPECT_EQ(rejection("playlist_pin_set", { { "id", id }, { "pin", "9999" } }), not_set);
    EXPECT_EQ(rejection("playlist_pin_set", { { "id", id }, { "pin", "9999" }, { "currentPin", "4321" } }),
        not_set);
    EXPECT_TRUE(verify("1234"));
    // Setting the same PIN again shows that the stored text changes although the PIN does not.
    m_lib.ok("playlist_pin_set", { { "id", id }, { "pin", "1234" }, { "currentPin", "1234" } });
    EXPECT_NE(stored_pin(m_lib, id), first) << "every store has a fresh salt";
    EXPECT_TRUE(verify("1234"));

    // The empty PIN removes the lock and is itself what then matches.
    m_lib.ok("playlist_pin_set", { { "id", id }, { "pin", "" }, { "currentPin", "1234" } });
    EXPECT_FALSE(playlist(id)->has_pin);
    EXPECT_TRUE(verify(""));
    EXPECT_FALSE(verify("1234"));
    // After the removal a new PIN can be set without naming a current one.
    m_lib.ok("playlist_pin_set", { { "id", id }, { "pin", "8080" } });
    EXPECT_TRUE(verify("8080"));
    EXPECT_EQ(sent(), before) << "a local playlist's PIN never goes to the panel";

    // An older copy kept the PIN itself; anything but a JSON string is no copy.
    struct Case {
        std::string stored;
        std::string entered;
        bool matches;
    };
    // A plain stored PIN must match as a whole: "43210" begins with the right digits but is
    // refused. A damaged hash matches nothing, and a bare number or null counts as no copy, so not
    // even the empty PIN passes.
    const Case cases[] = {
        { R"("4321")", "4321", true },
        { R"("4321")", "4322", false },
        { R"("4321")", "43210", false },
        { R"( "$argon2id$v=19$m=65536,t=2,p=1$broken" )", "4321", false },
        { "4321", "4321", false },
        { "null", "", false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        // Written directly to the database, because playlist_pin_set would store a hash.
        m_lib.database().writer->with_lock(
            [&](data::Connection& db) { ASSERT_TRUE(data::playlist_pref_set(db, id, "pin", c.stored)); });
        EXPECT_EQ(verify(c.entered), c.matches);
    }

    // Both commands look the playlist up first and refuse an unknown id in the same way.
    for (const char* name : { "playlist_pin_set", "playlist_pin_verify" })
        EXPECT_EQ(rejection(name, { { "id", 999 }, { "pin", "1" } }),
            (json { { "message", "no such playlist" }, { "code", nullptr }, { "transient", false } }));
}

TEST_F(AccountCommands, APinSetWhileLocalStaysThroughTheUploadAndLaterRefreshes)
{
    // Saved while the panel could not be reached, then locked here.
    const auto id = add_local("Kept", std::nullopt);
    // Stored here only, so the panel does not learn that this playlist is locked.
    m_lib.ok("playlist_pin_set", { { "id", id }, { "pin", "2468" } });
    const auto verify = [&](const std::string& pin) {
        return m_lib.ok("playlist_pin_verify", { { "id", id }, { "pin", pin } }).get<bool>();
    };

    // The first refresh uploads it without a PIN; the next ones list it back with has_pin false.
    for (int refresh = 0; refresh < 3; ++refresh) {
        SCOPED_TRACE(refresh);
        m_lib.ok("account_refresh");
        EXPECT_TRUE(playlist(id)->remote_id.has_value());
        // The panel reports no PIN for this playlist. Taking over that flag would unlock it, so a
        // PIN set here has to outlive the refresh.
        EXPECT_TRUE(playlist(id)->has_pin) << "still locked";
        EXPECT_TRUE(verify("2468"));
        EXPECT_FALSE(verify("1357"));
    }
    const auto remote_id = *playlist(id)->remote_id;
    EXPECT_EQ(m_service.playlists(MAC).at(0).pin, "") << "the upload carried no PIN";
    // The checks in the loop were answered from the local copy, although the playlist has had a
    // panel id since the first refresh.
    EXPECT_TRUE(m_service.requests_for("POST", "/api/device/{}/playlist/pin").empty())
        << "the panel knows no PIN to check";

    // Changing it needs the current PIN as before; the new one goes to the panel, which then
    // decides, also when it removes it.
    const json not_set
        = { { "message", "Could not set the PIN" }, { "code", nullptr }, { "transient", false } };
    // The panel holds no PIN to compare with, so the current one is checked here, before anything
    // is sent.
    EXPECT_EQ(rejection("playlist_pin_set", { { "id", id }, { "pin", "1111" } }), not_set);
    m_lib.ok("playlist_pin_set", { { "id", id }, { "pin", "1111" }, { "currentPin", "2468" } });
    EXPECT_EQ(m_service.playlists(MAC).at(0).pin, "1111");
    m_lib.ok("account_refresh");
    EXPECT_TRUE(playlist(id)->has_pin);
    EXPECT_TRUE(verify("1111"));
    // One request for the accepted change and one for the check after it. The refused change was
    // not sent.
    EXPECT_EQ(m_service.requests_for("POST", "/api/device/{}/playlist/pin").size(), 2u);
    auto panel = m_service.playlists(MAC).at(0);
    // Removes the PIN on the panel's side only. From the change above on, the panel holds this
    // PIN, so the next refresh takes over its removal, unlike in the loop above.
    panel.pin = "";
    m_service.replace_playlist(MAC, panel);
    m_lib.ok("account_refresh");
    EXPECT_FALSE(playlist(id)->has_pin) << "a PIN the panel held and removed";
    // Losing the lock does not detach the playlist from the panel.
    EXPECT_EQ(playlist(id)->remote_id, remote_id);
}

TEST_F(AccountCommands, UpdateCheckReadsTheLinuxOffer)
{
    const std::string sha(64, 'b');
    const json release = { { "url", "https://dl.example/vexa-1.0.5.tar" }, { "sha256", sha },
        { "notes", "Fixes" }, { "version", "1.0.5" }, { "minVersion", nullptr }, { "extra", 1 } };
    // The answer when there is nothing to install: the version in use is still given, the rest is
    // empty or false.
    const json none = { { "available", false }, { "version", "" }, { "current", "1.0.4" }, { "notes", "" },
        { "critical", false }, { "canInstall", false }, { "url", "" } };

    EXPECT_EQ(m_lib.ok("update_check"), none);
    const auto sent = m_service.requests_for("GET", "/api/update");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].target, "/api/update?platform=linux");

    struct Case {
        std::string name;
        json answer;
        json info;
    };
    json critical = release;
    // The running 1.0.4 is below this minimum of 1.0.5, which makes the update critical.
    critical["minVersion"] = "1.0.5";
    // "canInstall" stays false although an update is available; the page gets the address of the
    // file instead.
    json offered = { { "available", true }, { "version", "1.0.5" }, { "current", "1.0.4" }, { "notes", "Fixes" },
        { "critical", false }, { "canInstall", false }, { "url", "https://dl.example/vexa-1.0.5.tar" } };
    json offered_critical = offered;
    offered_critical["critical"] = true;
    json old = release;
    old["version"] = "1.0.3";
    // The minimum lies above the running version, but the offer itself is older than 1.0.4. An
    // offer that is not newer counts as none, whatever minimum it names.
    old["minVersion"] = "2.0";
    const Case cases[] = {
        { "desktop null", { { "desktop", nullptr } }, none },
        { "available", { { "desktop", release }, { "other", "x" } }, offered },
        { "critical", { { "desktop", critical } }, offered_critical },
        { "older", { { "desktop", old } }, none },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m_service.set_update_offer("linux", c.answer);
        EXPECT_EQ(m_lib.ok("update_check"), c.info);
    }
    // Only the platform's own offer counts.
    m_service.set_update_offer("linux", json::object());
    m_service.set_update_offer("macos", { { "desktop", release } });
    EXPECT_EQ(m_lib.ok("update_check"), none);

    const json unexpected
        = { { "message", "Unexpected response from the server" }, { "code", nullptr }, { "transient", true } };
    // A release with a wrong type and missing fields, a text in its place, an array, and a body
    // that is no JSON. All four give the same transient error and not "no update", which would
    // hide the failure.
    for (const std::string body : { R"({"desktop":{"url":5}})", R"({"desktop":"1.0.5"})", "[1]", "OK" }) {
        SCOPED_TRACE(body);
        m_service.answer("GET", "/api/update", FakeReply::json(body));
        EXPECT_EQ(rejection("update_check", json::object()), unexpected);
    }

    // With no service set up nothing is asked.
    m_lib.exec("DELETE FROM settings WHERE key = 'device_service_origin'");
    // The local variable `sent` hides the fixture's method of that name, hence `this->`.
    const auto before = this->sent();
    // Unlike adding a playlist, an update check has no local result to fall back on, so a missing
    // service is an error.
    EXPECT_EQ(rejection("update_check", json::object()),
        (json { { "message", "No device service is set up." }, { "code", nullptr }, { "transient", true } }));
    EXPECT_EQ(this->sent(), before);

    // Refused with a lasting error, as trying again would not help; this agrees with the
    // "canInstall" of false above.
    EXPECT_EQ(rejection("update_install", json::object()),
        (json { { "message", "Updates install from the downloaded file on this system." }, { "code", nullptr },
            { "transient", false } }));
}

} // namespace
} // namespace vexa::account
