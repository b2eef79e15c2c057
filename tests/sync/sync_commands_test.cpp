#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "data/local_playlist_copy.h"
#include "data/playlist_store.h"
#include "sync/sync_fixture.h"

namespace vexa::sync {
namespace {

using nlohmann::json;
using test::FakeReply;

class SyncCommands : public SyncServiceTest {
protected:
    json ok(const std::string& name, json args = json::object())
    {
        auto answer = call(name, std::move(args));
        EXPECT_TRUE(answer.ok) << name << ": " << answer.json_text;
        return answer.ok ? answer.value() : json();
    }
    json rejected(const std::string& name, json args = json::object())
    {
        auto answer = call(name, std::move(args));
        EXPECT_FALSE(answer.ok) << name << ": " << answer.json_text;
        return answer.value();
    }
    std::vector<std::string> playlist_urls()
    {
        std::vector<std::string> out;
        const auto playlists = data::list_playlists(writer()).value();
        for (const auto& playlist : playlists)
            out.push_back(playlist.url.value_or("<none>"));
        return out;
    }
};

TEST_F(SyncCommands, EngineCommandsAnswerAtOnce)
{
    EXPECT_EQ(ok("sync_devices_foreground", { { "foreground", true } }), nullptr);
    EXPECT_EQ(ok("sync_devices_foreground", { { "foreground", false } }), nullptr);
    EXPECT_EQ(ok("sync_devices_foreground", { { "foreground", true } }), nullptr);
    rejected("sync_devices_foreground", { { "foreground", "true" } });
    rejected("sync_devices_foreground");
    EXPECT_EQ(ok("sync_devices_pull"), nullptr);
    EXPECT_EQ(ok("sync_devices_flush"), nullptr);
    EXPECT_EQ(codes(), (std::vector<int> { 1, 0, 1, 4, 3 }));
    EXPECT_EQ(ok("sync_devices_state"),
        json::parse(R"({"inGroup":false,"role":null,"groupId":null,"cursor":0,"pending":0,"lastPushAt":null,)"
                    R"("lastPullAt":null,"busy":false,"lastError":null})"));
    EXPECT_TRUE(m_service.http().requests().empty());
}

TEST_F(SyncCommands, CodeStoresTheNewMembership)
{
    const json reply = ok("sync_devices_code");
    EXPECT_EQ(reply["code"].get<std::string>().size(), 6u);
    EXPECT_EQ(membership(), (SyncMembership { true, "PARENT", reply["group_id"].get<std::string>(), 0, false }));
    EXPECT_EQ(codes(), std::vector<int> { 7 });
    EXPECT_EQ(events("sync-devices://state").back()["inGroup"], true);

    // A second code keeps the cursor and the seeded flag.
    auto stored = membership();
    stored.cursor = 12;
    stored.seeded = true;
    save_sync_membership(*m_db.writer, stored);
    m_service.answer("POST", "/api/sync/code", FakeReply::json(R"({"code":"ABCDEF","role":"CHILD"})"));
    ok("sync_devices_code");
    EXPECT_EQ(membership(), (SyncMembership { true, "CHILD", std::nullopt, 12, true }));
    m_service.answer("POST", "/api/sync/code", FakeReply::json(R"({"code":"ABCDEF","role":5,"group_id":"g"})"));
    ok("sync_devices_code");
    EXPECT_EQ(membership().role, "PARENT");
    // A replay due in the group stays with a code of the same group and goes with another.
    stored = membership();
    stored.replay = SyncReplay { { "p" }, 12, 3 };
    save_sync_membership(*m_db.writer, stored);
    ok("sync_devices_code");
    EXPECT_EQ(membership().replay, stored.replay);
    m_service.answer("POST", "/api/sync/code", FakeReply::json(R"({"code":"ABCDEF","group_id":"h"})"));
    ok("sync_devices_code");
    EXPECT_EQ(membership().replay, std::nullopt);
    EXPECT_EQ(membership().cursor, 12);

    m_service.answer("POST", "/api/sync/code", FakeReply::text("", 503));
    save_sync_membership(*m_db.writer, SyncMembership {});
    EXPECT_EQ(rejected("sync_devices_code"),
        (json { { "message", "Server error. Please try again later." }, { "code", nullptr }, { "transient", true } }));
    EXPECT_EQ(membership(), SyncMembership {});
}

TEST_F(SyncCommands, JoinReplacesTheLibrarysPlaylistsWithTheGroups)
{
    // The other device leads the group and has a playlist on the panel.
    test::PanelPlaylist shared;
    shared.name = "Shared";
    shared.m3u_url = "http://example.test/shared.m3u";
    m_service.add_playlist(OTHER_MAC, shared);
    const std::string code = other_sends("POST", "/api/sync/code").value()["code"].get<std::string>();

    add_playlist("Demo", "vexa://demo");
    add_playlist("Own", "http://example.test/own.m3u");
    insert("INSERT INTO playlists (name, type) VALUES ('No address', 'M3U')");
    queue("FAVORITE", "fav:x:live:1", "{}", 1);

    EXPECT_EQ(rejected("sync_devices_join", { { "code", "WRONG1" } }),
        (json { { "message", "The code is wrong or has expired" }, { "code", "CODE_INVALID" }, { "transient", false } }));
    EXPECT_EQ(playlist_urls().size(), 3u);
    EXPECT_EQ(count("SELECT COUNT(*) FROM sync_outbox"), 1);
    EXPECT_EQ(membership(), SyncMembership {});

    const json reply = ok("sync_devices_join", { { "code", " \t" + code + "\u00a0\n" } });
    EXPECT_EQ(json::parse(m_service.requests_for("POST", "/api/sync/join").back().body), (json { { "code", code } }));
    EXPECT_EQ(membership(), (SyncMembership { true, "CHILD", reply["group_id"].get<std::string>(), 0, true }));
    EXPECT_EQ(playlist_urls(), (std::vector<std::string> { "vexa://demo", "http://example.test/shared.m3u" }));
    EXPECT_EQ(count("SELECT COUNT(*) FROM sync_outbox"), 0);
    EXPECT_EQ(codes(), std::vector<int> { 4 });

    EXPECT_EQ(rejected("sync_devices_join", { { "code", code } })["code"], "ALREADY_SYNCED");
}

TEST_F(SyncCommands, JoinRemovesTheLocalCopiesOfThePlaylistsItDeletes)
{
    const std::string code = other_sends("POST", "/api/sync/code").value()["code"].get<std::string>();
    std::filesystem::create_directories(data::local_copies_dir());
    const auto copy = (data::local_copies_dir() / "00112233aabbccdd.m3u").string();
    std::ofstream(copy) << "#EXTM3U\n#EXTINF:-1,Channel\nhttp://user:secret@example.test/1.ts\n";
    add_playlist("From a file", copy);

    ok("sync_devices_join", { { "code", code } });
    EXPECT_TRUE(playlist_urls().empty());
    EXPECT_FALSE(std::filesystem::exists(copy));
}

TEST_F(SyncCommands, JoinRefusals)
{
    const std::string own = ok("sync_devices_code")["code"].get<std::string>();
    EXPECT_EQ(rejected("sync_devices_join", { { "code", own } })["code"], "SELF_PAIR");
    ASSERT_TRUE(other_sends("POST", "/api/sync/join", { { "code", own } }));
    const std::string other = other_sends("POST", "/api/sync/code").error().code.value_or("");
    EXPECT_EQ(other, "ALREADY_SYNCED");
    m_service.expire_pairing_codes();
    EXPECT_EQ(rejected("sync_devices_join", { { "code", own } })["code"], "CODE_INVALID");
}

TEST_F(SyncCommands, StatusAndUnlink)
{
    const std::string code = ok("sync_devices_code")["code"].get<std::string>();
    ASSERT_TRUE(other_sends("POST", "/api/sync/join", { { "code", code } }));
    const json status = ok("sync_devices_status");
    ASSERT_EQ(status["members"].size(), 2u);
    EXPECT_EQ(status["members"][0]["is_self"], true);
    EXPECT_TRUE(status["parent"]["system_info"].is_string());

    add_playlist("Own", "http://example.test/own.m3u");
    queue("FAVORITE", "fav:x:live:1", "{}", 1);
    const auto before = membership();
    forget_recorded();
    ok("sync_devices_unlink", { { "memberId", OTHER_MAC } });
    EXPECT_EQ(m_service.requests_for("DELETE", "/api/sync/member").back().param("member_id"), OTHER_MAC);
    EXPECT_EQ(membership(), before);
    EXPECT_EQ(count("SELECT COUNT(*) FROM sync_outbox"), 1);
    EXPECT_EQ(events("sync-devices://state").size(), 1u);
    EXPECT_FALSE(m_service.sync_group(OTHER_MAC));

    m_service.answer("DELETE", "/api/sync/member", FakeReply::json(R"({"error":"NOPE","message":"Not now"})", 409));
    EXPECT_EQ(rejected("sync_devices_unlink", { { "memberId", nullptr } })["message"], "Not now");
    EXPECT_EQ(membership(), before);
    m_service.clear_answers();

    ok("sync_devices_unlink");
    EXPECT_FALSE(m_service.requests_for("DELETE", "/api/sync/member").back().param("member_id"));
    EXPECT_EQ(membership(), SyncMembership {});
    EXPECT_EQ(count("SELECT COUNT(*) FROM sync_outbox"), 0);
    EXPECT_EQ(playlist_urls(), std::vector<std::string> { "http://example.test/own.m3u" });
    EXPECT_EQ(rejected("sync_devices_status")["code"], "NOT_IN_GROUP");
}

} // namespace
} // namespace vexa::sync
