#include <gtest/gtest.h>

#include "account/account_state.h"
#include "account/panel_client.h"
#include "data/playlist_store.h"
#include "data/settings_store.h"
#include "fakes/command_library.h"
#include "fakes/fake_device_service.h"

namespace vexa::account {
namespace {

using nlohmann::json;
using test::FakeDeviceService;
using test::FakeReply;

constexpr const char* MAC = "0A:1B:2C:3D:4E:5F";
constexpr const char* KEY = "KEY23456";

class AccountCommands : public ::testing::Test {
protected:
    AccountCommands()
    {
        m_account->identity.with_lock([](DeviceIdentity& identity) {
            identity = { MAC, KEY, "Test Machine", "Debian GNU/Linux 12", "US", "1.0.4" };
        });
        m_lib.states().manage(m_account);
        set_origin(m_service.origin());
        m_service.add_device(MAC, KEY);
    }

    void set_origin(const std::string& origin)
    {
        m_lib.exec(
            "INSERT OR REPLACE INTO settings (key, value, updated_at) VALUES ('device_service_origin', '"
            + json(origin).dump() + "', 0)");
    }
    void unreachable() { set_origin("https://127.0.0.1:" + std::to_string(test::closed_port())); }

    std::optional<data::Playlist> playlist(std::int64_t id)
    {
        return m_lib.database().writer->with_lock(
            [&](data::Connection& db) { return data::get_playlist(db, id).value(); });
    }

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

    std::size_t sent() { return m_service.http().requests().size(); }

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
        auto answer = m_lib.call(name, args);
        EXPECT_FALSE(answer.ok) << answer.json_text;
        return answer.value();
    }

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
    EXPECT_EQ(m_lib.call("account_identity").json_text,
        R"({"mac":"0A:1B:2C:3D:4E:5F","deviceKey":"KEY23456","model":"Test Machine","system":"Debian GNU/Linux 12","country":"US","appVersion":"1.0.4"})");

    const std::string key = m_lib.ok("account_reset_key").get<std::string>();
    EXPECT_EQ(key.size(), 8u);
    EXPECT_EQ(m_service.device_key(MAC), key);
    EXPECT_EQ(m_lib.ok("account_identity")["deviceKey"], key);
    EXPECT_EQ(m_lib.database().writer->with_lock(
                  [](data::Connection& db) { return data::load_setting(db, "device_key").value(); }),
        json(key).dump());
    const auto sent = m_service.requests_for("PUT", "/api/device/{}/key");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(json::parse(sent[0].body), (json { { "old_key", KEY }, { "new_key", key } }));
    EXPECT_EQ(sent[0].target, "/api/device/0A:1B:2C:3D:4E:5F/key");

    m_service.answer("PUT", "/api/device/{}/key", FakeReply::text("<html>denied</html>", 401));
    EXPECT_EQ(rejection("account_reset_key", json::object()),
        (json { { "message", "Access denied. Please verify your device key." }, { "code", nullptr },
            { "transient", false } }));
    EXPECT_EQ(m_lib.ok("account_identity")["deviceKey"], key);
}

TEST_F(AccountCommands, RefreshRejectsWithTheServicesError)
{
    m_lib.ok("account_refresh");
    m_service.answer(
        "GET", "/api/device/{}", FakeReply::json(R"({"error":"BANNED","message":"Blocked"})", 403));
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
    EXPECT_EQ(row.remote_id, panel[0].id);
    EXPECT_TRUE(row.has_pin);
    EXPECT_EQ(panel[0].pin, "1234");
    EXPECT_EQ(json::parse(m_service.requests_for("POST", "/api/device/{}/playlist")[0].body).dump(),
        R"({"live_only":false,"m3u_url":"http://a/One.m3u","name":"One","pin":"1234","type":"M3U"})");

    struct Case {
        std::string name;
        std::optional<FakeReply> reply; // none: the panel's own answer
        json pin;
        std::optional<std::string> remote_id; // of the stored row
        bool has_pin;
    };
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
    const Case cases[] = {
        { "empty answer", FakeReply::json("{}"),
            { { "message", "The panel rejected the playlist" }, { "code", nullptr },
                { "transient", false } } },
        { "refused with a text", FakeReply::json(R"({"success":false,"error":"A playlist needs a name"})"),
            { { "message", "A playlist needs a name" }, { "code", nullptr }, { "transient", false } } },
        { "refused by status", FakeReply::json(R"({"message":"Bad","code":"BAD"})", 400),
            { { "message", "Bad" }, { "code", "BAD" }, { "transient", false } } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m_service.answer("POST", "/api/device/{}/playlist", c.reply);
        const auto before = rows();
        EXPECT_EQ(
            rejection("playlist_add_remote", { { "playlist", page_playlist("X") }, { "pin", nullptr } }),
            c.rejected);
        EXPECT_EQ(rows(), before);
    }

    // Down, busy or unreadable: the playlist is kept here as the page sent it.
    for (const auto& reply : { FakeReply::text("", 503), FakeReply::text("", 429), FakeReply::text("OK") }) {
        m_service.answer("POST", "/api/device/{}/playlist", reply);
        const auto id
            = m_lib.ok("playlist_add_remote", { { "playlist", page_playlist("Local") }, { "pin", "1" } });
        const auto row = playlist(id.get<std::int64_t>()).value();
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
    EXPECT_EQ(sent(), before);
}

TEST_F(AccountCommands, UpdateKeepsThePanelIdAndPinFlag)
{
    const std::string remote = m_service.add_playlist(MAC, { .name = "Old", .m3u_url = "http://a/Old.m3u" });
    const auto panel_id = add_local("Old", remote, true);
    const auto local_id = add_local("Local", std::nullopt);

    m_lib.ok("playlist_update_remote",
        { { "id", panel_id }, { "playlist", page_playlist("New", { { "hasPin", false } }) },
            { "pin", nullptr } });
    auto row = playlist(panel_id).value();
    EXPECT_EQ(row.name, "New");
    EXPECT_EQ(row.remote_id, remote);
    EXPECT_TRUE(row.has_pin);
    EXPECT_EQ(m_service.playlists(MAC)[0].name, "New");

    const auto before = sent();
    m_lib.ok("playlist_update_remote",
        { { "id", local_id }, { "playlist", page_playlist("Local 2") }, { "pin", nullptr } });
    EXPECT_EQ(sent(), before) << "a playlist without panel id is changed here only";
    EXPECT_EQ(playlist(local_id).value().name, "Local 2");
    EXPECT_FALSE(playlist(local_id).value().remote_id.has_value());

    EXPECT_EQ(rejection("playlist_update_remote",
                  { { "id", 999 }, { "playlist", page_playlist("N") }, { "pin", nullptr } }),
        (json { { "message", "no such playlist" }, { "code", nullptr }, { "transient", false } }));
    EXPECT_EQ(sent(), before);

    struct Case {
        std::string name;
        FakeReply reply;
        json rejected; // null: the change is saved
    };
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
            const auto name = playlist(panel_id).value().name;
            EXPECT_EQ(rejection("playlist_update_remote", args), c.rejected);
            EXPECT_EQ(playlist(panel_id).value().name, name);
        }
    }
}

TEST_F(AccountCommands, DeleteWaitsForThePanel)
{
    const std::string remote = m_service.add_playlist(MAC, { .name = "P", .m3u_url = "http://a/P.m3u" });
    const auto panel_id = add_local("P", remote);
    const auto gone_id = add_local("Gone", "pl-gone-already");
    const auto local_id = add_local("Local", std::nullopt);

    unreachable();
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

    m_service.answer("DELETE", "/api/device/{}/playlist/{}", FakeReply::json(R"({"error":"LOCKED"})", 409));
    const auto locked_id = add_local("Locked", "pl-locked");
    EXPECT_EQ(rejection("playlist_delete_remote", { { "id", locked_id } }),
        (json { { "message", "LOCKED" }, { "code", "LOCKED" }, { "transient", false } }));
    EXPECT_TRUE(playlist(locked_id).has_value());

    const auto before = sent();
    m_lib.ok("playlist_delete_remote", { { "id", local_id } });
    EXPECT_FALSE(playlist(local_id).has_value());
    EXPECT_EQ(sent(), before);
    EXPECT_EQ(rejection("playlist_delete_remote", { { "id", local_id } })["message"], "no such playlist");
}

TEST_F(AccountCommands, RemoteIdsAreSentAsOnePathSegment)
{
    const auto id = add_local("Odd", "a/b?c#d");
    m_service.add_playlist(MAC, { .id = "a/b?c#d", .name = "Odd", .m3u_url = "http://a/Odd.m3u" });
    m_lib.ok("playlist_delete_remote", { { "id", id } });
    const auto sent = m_service.requests_for("DELETE", "/api/device/{}/playlist/{}");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].target.substr(0, sent[0].target.find('?')),
        "/api/device/0A:1B:2C:3D:4E:5F/playlist/a%2Fb%3Fc%23d");
    EXPECT_TRUE(m_service.playlists(MAC).empty());
}

} // namespace
} // namespace vexa::account
