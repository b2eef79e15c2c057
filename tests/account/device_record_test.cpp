/*
 * Checks how a refresh brings the local playlists, the device identity and the sync membership in
 * step with the record a device service holds. Most tests put rows in the local store and a record
 * in an in-process fake service, refresh, then compare both sides, including the requests the fake
 * has logged. The fixture stores the fake's origin as a setting and registers the device's MAC and
 * key there, so a refresh goes through the real client code. A few tests call the record reader
 * and the address parser directly, without a service.
 */
#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "account/account_state.h"
#include "account/device_record.h"
#include "account/panel_client.h"
#include "account/panel_playlists.h"
#include "account/sync_membership.h"
#include "app/account_hooks.h"
#include "data/local_playlist_copy.h"
#include "data/playlist_store.h"
#include "data/settings_store.h"
#include "data/store_fixture.h"
#include "demo/demo_catalog.h"
#include "fakes/channel_summary_check.h"
#include "fakes/fake_device_service.h"
#include "guide/epg_source_store.h"

namespace vexa::account {
namespace {

using nlohmann::json;
using test::FakeDeviceService;
using test::FakeReply;
using test::PanelPlaylist;

constexpr const char* MAC = "0A:1B:2C:3D:4E:5F";
constexpr const char* KEY = "KEY23456";

TEST(DeviceRecord, ReadsOnlyRecordsOfTheRightShape)
{
    struct Case {
        std::string text;
        bool readable;
    };
    // The sections may be absent or null and unknown members are ignored, but a value of the wrong
    // type rejects the whole record. Within a playlist, `data` may be null while `has_pin` may be
    // left out but not null, and a missing `type` is an error.
    const Case cases[] = {
        { R"({})", true },
        { R"({"playlists":[{"id":"1","name":"A","type":"m3u","data":{"m3u_url":"http://a"}}],)"
          R"("sync":{"in_group":true,"role":null},"canonical_mac":"M","canonical_key":"K","other":[1]})",
            true },
        { R"({"playlists":null,"sync":null,"canonical_mac":null})", true },
        { R"({"playlists":[{"id":"1","name":"A","type":"x","data":null,"has_pin":true}]})", true },
        { R"({"playlists":[{"id":1,"name":"A","type":"x"}]})", false },
        { R"({"playlists":[{"id":"1","name":"A"}]})", false },
        { R"({"playlists":[{"id":"1","name":"A","type":"x","has_pin":null}]})", false },
        { R"({"playlists":[{"id":"1","name":"A","type":"x","data":{"epg_url":5}}]})", false },
        { R"({"playlists":{}})", false },
        { R"({"sync":{"in_group":"yes"}})", false },
        { R"({"canonical_key":7})", false },
        { R"([])", false },
        { R"(null)", false },
    };
    for (const auto& c : cases) {
        // The rows share one expectation, so the trace is what tells which text failed.
        SCOPED_TRACE(c.text);
        EXPECT_EQ(read_device_record(json::parse(c.text)).has_value(), c.readable);
    }
}

// Gives each test a registered device and a store whose settings already point at the fake
// service. The helpers take the writer for their own scope and release it on return, so a test can
// mix them freely with refreshes.
class DeviceRecordTest : public test::StoreTest {
protected:
    DeviceRecordTest()
    {
        // The identity is shared state behind a lock. It must be the pair registered with the fake
        // below, or the requests would be refused for a wrong key.
        m_account.identity.with_lock([](DeviceIdentity& identity) {
            identity.mac = MAC;
            identity.key = KEY;
        });
        set_origin(m_service.origin());
        m_service.add_device(MAC, KEY);
    }

    // Settings hold JSON text, so the origin is dumped with its quotes. A refresh reads the
    // setting anew each time, which lets a test move the same account to another origin halfway.
    void set_origin(const std::string& origin)
    {
        auto held = writer();
        EXPECT_TRUE(data::store_setting(held, SERVICE_ORIGIN_SETTING, json(origin).dump()));
    }

    std::vector<data::Playlist> playlists()
    {
        auto held = writer();
        return data::list_playlists(held).value();
    }

    // Two layers: the inner `value()` unwraps the outcome of the read, and the optional that is
    // returned says whether the row exists.
    std::optional<data::Playlist> playlist(std::int64_t id)
    {
        auto held = writer();
        return data::get_playlist(held, id).value();
    }

    // Returns the row's local id, which stays the same when the panel id changes, so tests can
    // follow one row through a refresh.
    std::int64_t add_local(data::NewPlaylist playlist)
    {
        auto held = writer();
        return data::insert_playlist(held, playlist).value();
    }

    // Without a remote id the playlist is purely local and is due for upload. An empty string is
    // not the same as none: it counts as a panel id.
    static data::NewPlaylist m3u(std::string name, std::string url, std::optional<std::string> remote_id = {})
    {
        data::NewPlaylist playlist;
        playlist.name = std::move(name);
        playlist.url = std::move(url);
        playlist.remote_id = std::move(remote_id);
        return playlist;
    }

    // The assertion covers the fetch and the reading of the record. A reconcile that fails in the
    // database still counts as a successful refresh here, so tests must check the rows too. A
    // fatal failure leaves this helper, not the calling test.
    void refresh()
    {
        auto refreshed = refresh_device_record(m_account);
        ASSERT_TRUE(refreshed.has_value()) << fmt_panel_error(refreshed.error());
    }

    // Declared before the account, so it is built first and destroyed last.
    FakeDeviceService m_service;
    AccountState m_account { m_db.db_path, m_db.writer };
};

// Covers each fate a row can have in one refresh: the demo is untouched, a listed row is updated,
// rows whose panel id is not listed are deleted, an unknown record is inserted and a row without a
// panel id is uploaded.
TEST_F(DeviceRecordTest, PanelPlaylistsAreAddedUpdatedAndRemovedAndTheDemoIsLeftAlone)
{
    const auto demo_id = demo::ensure_demo_playlist(*m_db.writer).value();
    // The whole row is kept for comparison, so a change to any compared field of the demo would
    // show.
    const auto demo_before = playlist(demo_id);
    const auto kept = add_local(m3u("Old name", "http://a/kept.m3u", "pl-kept"));
    const auto gone = add_local(m3u("Gone", "http://a/gone.m3u", "pl-gone"));
    const auto emptied = add_local(m3u("Empty id", "http://a/empty.m3u", ""));
    const auto mine = add_local(m3u("Mine", "http://a/mine.m3u"));
    // Both rows get a channel in a group, so that the counts table has one entry that must survive
    // and one that must go.
    for (const auto id : { kept, gone })
        add_channel(id, "C", "http://a/c", ", group_name", ", 'News'");
    m_service.add_playlist(
        MAC, { .id = "pl-kept", .name = "New name", .live_only = true, .m3u_url = "http://a/kept.m3u" });
    // The server has no scheme and ends in a slash, to show that the stored form differs from the
    // listed one.
    m_service.add_playlist(MAC,
        { .id = "pl-new",
            .name = "Fresh",
            .type = "XTREAM",
            .xtream_server = "panel.test:8080/",
            .xtream_username = "u",
            .xtream_password = "p",
            .pin = "1234" });

    refresh();

    EXPECT_EQ(playlist(demo_id), demo_before);
    EXPECT_FALSE(playlist(gone).has_value());
    EXPECT_FALSE(playlist(emptied).has_value()) << "an empty panel id is a panel id";
    {
        // A removed playlist's counts by group go with it; the kept one's stay.
        auto held = writer();
        test::expect_summary_matches_channels(held);
    }
    // One group was added to this playlist, so exactly one count row must remain: the update may
    // neither drop it nor add another.
    EXPECT_EQ(
        count("SELECT COUNT(*) FROM channel_group_counts WHERE playlist_id = " + std::to_string(kept)), 1);
    const auto updated = playlist(kept).value();
    EXPECT_EQ(updated.name, "New name");
    EXPECT_TRUE(updated.live_only);
    EXPECT_EQ(updated.remote_id, "pl-kept");

    const auto rows = playlists();
    const auto fresh
        = std::find_if(rows.begin(), rows.end(), [](const auto& p) { return p.remote_id == "pl-new"; });
    ASSERT_NE(fresh, rows.end());
    EXPECT_EQ(fresh->kind, data::PlaylistKind::Xtream);
    // `panel.test:8080/` gained the default scheme and lost its trailing slash.
    EXPECT_EQ(fresh->xtream_server, "http://panel.test:8080");
    EXPECT_EQ(fresh->xtream_password, "p");
    // The PIN 1234 on the panel shows up in the row as a flag.
    EXPECT_TRUE(fresh->has_pin);
    EXPECT_FALSE(fresh->url.has_value());

    // The local playlist went up to the panel and took the panel's id; the demo did not.
    const auto uploaded = playlist(mine).value();
    ASSERT_TRUE(uploaded.remote_id.has_value());
    const auto panel = m_service.playlists(MAC);
    // Two playlists were listed before the refresh and one was uploaded, so the upload sits at
    // index 2.
    ASSERT_EQ(panel.size(), 3u);
    EXPECT_EQ(panel[2].id, *uploaded.remote_id);
    EXPECT_EQ(panel[2].name, "Mine");
    EXPECT_EQ(panel[2].m3u_url, "http://a/mine.m3u");
    // Just the local playlist was posted. Updating, inserting and deleting rows on the panel's
    // word causes no uploads.
    EXPECT_EQ(m_service.requests_for("POST", "/api/device/{}/playlist").size(), 1u);

    // A second refresh finds everything in step.
    const auto before = playlists();
    // The uploaded row now has a panel id, so it is matched and not posted again. The request log
    // is cumulative, which is why the count below stays at 1 instead of starting over.
    refresh();
    EXPECT_EQ(playlists(), before);
    EXPECT_EQ(m_service.requests_for("POST", "/api/device/{}/playlist").size(), 1u);
}

// A record is matched by panel id first, then by the address or account it gives access to. Each
// row can be claimed by one record and each record claims one row, so duplicates do not share a
// match.
TEST_F(DeviceRecordTest, PanelPlaylistsMatchLocalOnesByIdThenByAccess)
{
    // Listed under another id with the same address: matched, and the id follows the panel.
    const auto moved = add_local(m3u("Moved", "http://a/list.m3u", "pl-old"));
    // An M3U playlist is never taken over by an Xtream record, even one with no access at all.
    const auto local_m3u = add_local(m3u("Local", "http://a/local.m3u", "pl-local"));
    // Two copies of one Xtream account: the first takes the record, the second (with a panel
    // id) is no longer on the panel.
    data::NewPlaylist account;
    account.name = "Account";
    account.kind = data::PlaylistKind::Xtream;
    account.xtream_server = "http://x.test";
    account.xtream_username = "u";
    account.xtream_password = "p";
    const auto first = add_local(account);
    // The first copy is already inserted without a panel id, so changing the struct now affects
    // the second copy alone.
    account.remote_id = "pl-copy";
    const auto second = add_local(account);

    m_service.add_playlist(MAC, { .id = "pl-moved", .name = "Moved", .m3u_url = "http://a/list.m3u" });
    m_service.add_playlist(MAC, { .id = "pl-local", .name = "Local", .m3u_url = "http://a/local.m3u" });
    // With no server, user or password there is nothing to match by. It must become a new row and
    // not attach itself to some row that also lacks those fields.
    m_service.add_playlist(MAC, { .id = "pl-bare", .name = "Bare", .type = "XTREAM" });
    m_service.add_playlist(MAC,
        { .id = "pl-x",
            .name = "X",
            .type = "XTREAM",
            .xtream_server = "x.test",
            .xtream_username = "u",
            .xtream_password = "p" });
    // Listed as M3U, but the address carries Xtream credentials, so it is stored as an Xtream
    // account with the escapes decoded.
    m_service.add_playlist(MAC,
        { .id = "pl-get",
            .name = "Get",
            .type = "m3u",
            .m3u_url = "http://h.test:8080/get.php?username=a%20b&password=c&type=m3u_plus" });

    refresh();

    EXPECT_EQ(playlist(moved).value().remote_id, "pl-moved");
    const auto kept = playlist(local_m3u).value();
    EXPECT_EQ(kept.kind, data::PlaylistKind::M3U);
    EXPECT_EQ(kept.url, "http://a/local.m3u");
    // Neither copy has the id `pl-x`, so the match falls to the account. The first copy takes the
    // id, and the second is left with `pl-copy`, which the panel does not list, and is deleted.
    EXPECT_EQ(playlist(first).value().remote_id, "pl-x");
    EXPECT_FALSE(playlist(second).has_value());

    const auto rows = playlists();
    const auto by_remote = [&](const std::string& id) {
        return *std::find_if(rows.begin(), rows.end(), [&](const auto& p) { return p.remote_id == id; });
    };
    const auto bare = by_remote("pl-bare");
    EXPECT_EQ(bare.kind, data::PlaylistKind::Xtream);
    EXPECT_FALSE(bare.xtream_server.has_value());
    const auto get = by_remote("pl-get");
    EXPECT_EQ(get.kind, data::PlaylistKind::Xtream);
    EXPECT_EQ(get.xtream_server, "http://h.test:8080");
    EXPECT_EQ(get.xtream_username, "a b");
    EXPECT_EQ(get.xtream_password, "c");
    // Once the server and credentials are taken out of the address, the address itself is not
    // kept.
    EXPECT_FALSE(get.url.has_value());
    // Moved, Local, the first account copy, Bare and Get make five; the second account copy is
    // gone.
    EXPECT_EQ(rows.size(), 5u);
}

TEST(DeviceRecordXtreamAddress, ReadsTheAccessOfPanelAddresses)
{
    struct Case {
        std::string address;
        std::optional<XtreamAccess> access;
    };
    // The host is lowercased, the scheme's default port is dropped and the path is left out of the
    // server. In the query the last of two equal names wins, so `username=a` followed by
    // `username=c` gives `c`; `+` becomes a space and `%26` becomes `&`. Both a username and a
    // password are needed, and a path such as `list.m3u` is not recognised even when it has them.
    const Case cases[] = {
        { "http://H.test:8080/get.php?username=a&password=b&type=m3u_plus",
            XtreamAccess { "http://h.test:8080", "a", "b" } },
        { "https://h.test:443/x/playlist.m3u8?username=a&password=b&username=c",
            XtreamAccess { "https://h.test", "c", "b" } },
        { "http://h.test/get.php?username=a+b&password=%26", XtreamAccess { "http://h.test", "a b", "&" } },
        { "http://h.test/playlist.m3u?password=b", std::nullopt },
        { "http://h.test/list.m3u?username=a&password=b", std::nullopt },
        { "not an address", std::nullopt },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        EXPECT_EQ(parse_xtream_url(c.address), c.access);
    }
}

TEST_F(DeviceRecordTest, TheServicesCanonicalMacAndKeyAreAdopted)
{
    // `KEY` in the second field means that the sent key is refused and the current one stays,
    // whatever it is by then.
    struct Case {
        std::optional<std::string> sent;
        std::string adopted;
    };
    // The sent key is trimmed first, so ` AB12 ` passes with four characters, while `ABC` with
    // three is refused. 64 characters are accepted and 65 are not, and the hyphen is refused.
    const Case keys[] = {
        { " AB12 ", "AB12" },
        { "ABC", KEY },
        { std::string(65, 'A'), KEY },
        { "AB-12", KEY },
        { std::string(64, 'z'), std::string(64, 'z') },
    };
    // Adoption carries over from one row to the next. After the first row the current key is
    // `AB12`, so the three refused rows must leave `AB12` in place and not return to the starting
    // key.
    std::string current = KEY;
    for (const auto& c : keys) {
        SCOPED_TRACE(c.sent.value_or("none"));
        // The client authenticates with the key it last adopted, so the fake has to know that key
        // before the next request.
        m_service.add_device(MAC, current);
        m_service.set_canonical(MAC, std::nullopt, c.sent);
        refresh();
        const std::string expected = c.adopted == KEY ? current : c.adopted;
        EXPECT_EQ(device_identity(m_account).key, expected);
        auto held = writer();
        // The key has to be in the settings as well as in memory, or a restart would bring back
        // the old one.
        EXPECT_EQ(data::load_setting(held, "device_key").value(), json(expected).dump());
        current = expected;
    }

    // A MAC that would change the request's address is refused; another is taken as sent.
    m_service.add_device(MAC, current);
    // A slash adds a path segment, a question mark starts the query, a hash starts a fragment and
    // `%2F` decodes to a slash. The line break and the length of 65 are refused as well.
    const std::string refused_macs[] = { "AA/BB", "AA?B", "AA#B", "AA%2F", "A\nB", std::string(65, 'A') };
    for (const auto& refused : refused_macs) {
        SCOPED_TRACE(refused);
        m_service.set_canonical(MAC, refused, std::nullopt);
        refresh();
        EXPECT_EQ(device_identity(m_account).mac, MAC);
    }
    // Registered before it is adopted, since the next refresh asks for the device under this MAC.
    m_service.add_device("mac:canonical", current);
    m_service.set_canonical(MAC, "mac:canonical", std::nullopt);
    refresh();
    EXPECT_EQ(device_identity(m_account).mac, "mac:canonical");
    {
        auto held = writer();
        EXPECT_EQ(data::load_setting(held, "device_mac").value(), "\"mac:canonical\"");
    }
    refresh();
    // The last request shows that the adopted MAC is used in the path, not just stored.
    EXPECT_EQ(m_service.requests_for("GET", "/api/device/{}").back().path, "/api/device/mac:canonical");
}

// Walks one membership through three records: the same group with a new role, another group, and
// no group.
TEST_F(DeviceRecordTest, TheSyncMembershipFollowsTheRecord)
{
    // The 42 and the final `true` are local state that the record does not carry, so what becomes
    // of them shows when local progress is kept.
    save_sync_membership(*m_db.writer, SyncMembership { true, "PARENT", "g1", 42, true });
    // The group is unchanged, so the role is updated and the local values stay.
    m_service.set_sync(MAC, json { { "in_group", true }, { "group_id", "g1" }, { "role", "CHILD" } });
    refresh();
    EXPECT_EQ(load_sync_membership(*m_db.writer), (SyncMembership { true, "CHILD", "g1", 42, true }));

    // Another group makes the old local values meaningless, so they fall back to 0 and false. The
    // role is missing from the record and becomes none; `CHILD` is not carried over.
    m_service.set_sync(MAC, json { { "in_group", true }, { "group_id", "g2" } });
    refresh();
    EXPECT_EQ(load_sync_membership(*m_db.writer), (SyncMembership { true, std::nullopt, "g2", 0, false }));

    // A pending change must not outlive the membership it was queued for.
    insert("INSERT INTO sync_outbox (kind, item_key, payload, updated_at) VALUES ('FAVORITE', 'k', '{}', 1)");
    m_service.set_sync(MAC, json { { "in_group", false } });
    refresh();
    EXPECT_EQ(load_sync_membership(*m_db.writer), SyncMembership {});
    EXPECT_EQ(count("SELECT COUNT(*) FROM sync_outbox"), 0);
}

TEST_F(DeviceRecordTest, GuideSourcesFollowAChangedGuideAddress)
{
    std::vector<std::int64_t> changed;
    auto follow = app::guide_address_hook(m_db.writer, {});
    // Wraps the real hook, so the test sees both how often the refresh reports a change and what
    // the hook does with it.
    m_account.guide_address_changed = [&](std::int64_t id) {
        changed.push_back(id);
        follow(id);
    };
    // The row starts without a guide address, which makes the first refresh a change.
    const auto id = add_local(m3u("List", "http://a/list.m3u", "pl-1"));
    m_service.add_playlist(
        MAC, { .id = "pl-1", .name = "List", .m3u_url = "http://a/list.m3u", .epg_url = "http://g/one.xml" });
    refresh();
    EXPECT_EQ(changed, std::vector<std::int64_t> { id }) << "from none to an address is a change";
    // The guide source of a playlist is found by a key built from its local id: row 7 would have
    // `custom_7`. None means that no such source exists.
    const auto source_url = [&] {
        auto held = writer();
        auto source = guide::get_epg_source(held, "custom_" + std::to_string(id)).value();
        return source ? std::optional(source->url) : std::nullopt;
    };
    EXPECT_EQ(source_url(), "http://g/one.xml");

    // The address is trimmed before it is compared with the stored one, so the count must stay at
    // 1.
    m_service.replace_playlist(MAC,
        { .id = "pl-1", .name = "List", .m3u_url = "http://a/list.m3u", .epg_url = "  http://g/one.xml " });
    refresh();
    EXPECT_EQ(changed.size(), 1u) << "white space around the same address is no change";

    m_service.replace_playlist(
        MAC, { .id = "pl-1", .name = "List", .m3u_url = "http://a/list.m3u", .epg_url = "http://g/two.xml" });
    refresh();
    // One more notification, and the existing source key now gives the new address.
    EXPECT_EQ(changed.size(), 2u);
    EXPECT_EQ(source_url(), "http://g/two.xml");
}

// A playlist file imported on this device: its copy in the data folder, as the import makes it.
std::string local_copy(const std::string& name)
{
    // Does nothing when the folder is already there, so a test can make several copies.
    std::filesystem::create_directories(data::local_copies_dir());
    const auto path = data::local_copies_dir() / name;
    // The temporary stream is closed at the end of the statement, so the file is complete before
    // its path is used.
    std::ofstream(path) << "#EXTM3U\n";
    return path.string();
}

TEST_F(DeviceRecordTest, OnlyWebAddressesComeFromThePanel)
{
    // A playlist imported from a file goes up with its copy's path and comes back listed so.
    const auto copy = local_copy("0123456789abcdef.m3u");
    // It has no panel id, so the first refresh uploads it with the path as its address.
    const auto imported = add_local(m3u("From a file", copy));
    // A panel playlist whose address the panel turned into a local one keeps its own.
    const auto kept = add_local(m3u("Web", "http://a/web.m3u", "pl-web"));
    m_service.add_playlist(MAC,
        { .id = "pl-web",
            .name = "Renamed",
            .live_only = true,
            .m3u_url = "file:///etc/passwd",
            .epg_url = "http://g/guide.xml" });
    // `taken` says whether a row with the record's id must exist after the refreshes.
    struct Case {
        PanelPlaylist playlist;
        bool taken;
    };
    // An address needs the scheme http or https, in either case, and a host. This holds for the
    // playlist, the guide and the Xtream server alike, and one bad address rejects the whole
    // record: `pl-guide` has a good playlist address but is refused for its guide. A server
    // without a scheme is accepted if a host remains, so `x.test:8080` passes and `:8080` does
    // not.
    const Case cases[] = {
        { { .id = "pl-file", .name = "File", .m3u_url = "file:///etc/passwd" }, false },
        { { .id = "pl-path", .name = "Path", .m3u_url = "/etc/passwd" }, false },
        { { .id = "pl-guide",
              .name = "Guide",
              .m3u_url = "http://a/ok.m3u",
              .epg_url = " FILE:///etc/shadow" },
            false },
        { { .id = "pl-server",
              .name = "Server",
              .type = "XTREAM",
              .xtream_server = "ftp://x.test",
              .xtream_username = "u",
              .xtream_password = "p" },
            false },
        { { .id = "pl-get", .name = "Get", .m3u_url = "ftp://h.test/get.php?username=a&password=b" }, false },
        // Web addresses without a host, which no load can ever fetch.
        { { .id = "pl-no-host", .name = "No host", .m3u_url = "https:///etc/passwd" }, false },
        { { .id = "pl-port-only",
              .name = "Port only",
              .m3u_url = "http://:8080/get.php?username=a&password=b" },
            false },
        { { .id = "pl-guide-no-host",
              .name = "Guide",
              .m3u_url = "http://a/ok2.m3u",
              .epg_url = "http://user@/g" },
            false },
        { { .id = "pl-server-no-host",
              .name = "Server",
              .type = "XTREAM",
              .xtream_server = "https://",
              .xtream_username = "u",
              .xtream_password = "p" },
            false },
        { { .id = "pl-bare-no-host",
              .name = "Bare",
              .type = "XTREAM",
              .xtream_server = ":8080",
              .xtream_username = "u",
              .xtream_password = "p" },
            false },
        { { .id = "pl-ipv6", .name = "IPv6", .m3u_url = "http://[::1]:8080/list.m3u" }, true },
        { { .id = "pl-https", .name = "Secure", .m3u_url = "HTTPS://a/secure.m3u", .epg_url = "" }, true },
        { { .id = "pl-bare",
              .name = "Bare server",
              .type = "XTREAM",
              .xtream_server = "x.test:8080",
              .xtream_username = "u",
              .xtream_password = "p" },
            true },
    };
    for (const auto& c : cases)
        m_service.add_playlist(MAC, c.playlist);

    // The first refresh uploads the imported file. The second finds it listed with a local path,
    // which would be refused for a new record but must not cost the existing row its address or
    // its place.
    refresh();
    refresh();

    const auto file_row = playlist(imported).value();
    EXPECT_EQ(file_row.url, copy);
    ASSERT_TRUE(file_row.remote_id.has_value());
    const auto listed = m_service.playlists(MAC);
    EXPECT_TRUE(std::any_of(listed.begin(), listed.end(),
        [&](const PanelPlaylist& p) { return p.id == *file_row.remote_id && p.m3u_url == copy; }));
    // The name and the live flag come from the record, but the addresses stand or fall together:
    // the guide address is valid on its own and is still not taken, because the playlist address
    // beside it was refused.
    const auto web = playlist(kept).value();
    EXPECT_EQ(web.url, "http://a/web.m3u");
    EXPECT_FALSE(web.epg_url.has_value());
    EXPECT_EQ(web.name, "Renamed");
    EXPECT_TRUE(web.live_only);

    const auto rows = playlists();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.playlist.id);
        EXPECT_EQ(std::any_of(
                      rows.begin(), rows.end(), [&](const auto& p) { return p.remote_id == c.playlist.id; }),
            c.taken);
    }
    // The imported file, the web playlist and the three accepted records make five.
    EXPECT_EQ(rows.size(), 5u);
}

TEST_F(DeviceRecordTest, PanelAddressesAreStoredTrimmedAndWithTheirScheme)
{
    // Listed again under another id with blanks around its address: still this playlist.
    const auto local = add_local(m3u("Local", "http://a/local.m3u"));
    struct Case {
        PanelPlaylist playlist;
        data::PlaylistKind kind;
        std::optional<std::string> url;
        std::optional<std::string> epg_url;
        std::optional<std::string> server;
    };
    const Case cases[] = {
        { { .id = "pl-local", .name = "Local", .m3u_url = " http://a/local.m3u\t" }, data::PlaylistKind::M3U,
            "http://a/local.m3u", std::nullopt, std::nullopt },
        { { .id = "pl-spaced",
              .name = "Spaced",
              .m3u_url = "  http://a/spaced.m3u  ",
              .epg_url = " http://g/g.xml\n" },
            data::PlaylistKind::M3U, "http://a/spaced.m3u", "http://g/g.xml", std::nullopt },
        { { .id = "pl-get", .name = "Get", .m3u_url = " HTTPS://h.test/get.php?username=a&password=b " },
            data::PlaylistKind::Xtream, std::nullopt, std::nullopt, "https://h.test" },
        { { .id = "pl-secure",
              .name = "Secure",
              .type = "XTREAM",
              .xtream_server = " HTTPS://X.test:8443/ ",
              .xtream_username = "u",
              .xtream_password = "p" },
            data::PlaylistKind::Xtream, std::nullopt, std::nullopt, "https://X.test:8443" },
        { { .id = "pl-upper",
              .name = "Upper",
              .type = "XTREAM",
              .xtream_server = "HTTP://y.test",
              .xtream_username = "u",
              .xtream_password = "p" },
            data::PlaylistKind::Xtream, std::nullopt, std::nullopt, "http://y.test" },
    };
    for (const auto& c : cases)
        m_service.add_playlist(MAC, c.playlist);
    // Trimmed, a path is still no web address.
    m_service.add_playlist(MAC, { .id = "pl-path", .name = "Path", .m3u_url = "  /etc/passwd " });

    refresh();

    const auto rows = playlists();
    // As many rows as cases: `pl-local` reuses the row that was there, and the record with a path
    // adds none.
    EXPECT_EQ(rows.size(), std::size(cases));
    EXPECT_EQ(playlist(local).value().remote_id, "pl-local");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.playlist.id);
        const auto row = std::find_if(
            rows.begin(), rows.end(), [&](const auto& p) { return p.remote_id == c.playlist.id; });
        // Fatal on purpose, since the iterator is dereferenced below.
        ASSERT_NE(row, rows.end());
        EXPECT_EQ(row->kind, c.kind);
        EXPECT_EQ(row->url, c.url);
        EXPECT_EQ(row->epg_url, c.epg_url);
        EXPECT_EQ(row->xtream_server, c.server);
    }
}

// Deleting a row also deletes the file it reads from the data folder, unless a remaining row uses
// the same file.
TEST_F(DeviceRecordTest, PlaylistsTheReconcileRemovesTakeTheirLocalCopies)
{
    const auto copy = local_copy("fedcba9876543210.m3u");
    const auto shared = local_copy("1111222233334444.m3u");
    const auto gone = add_local(m3u("Gone", copy, "pl-gone"));
    add_local(m3u("Gone too", shared, "pl-gone-too"));
    // Has no panel id, so it survives the reconcile and keeps the shared file in use.
    add_local(m3u("Same file, local", shared));
    // No playlist was added to the panel for this device, so both rows with a panel id are
    // unlisted and must go.
    m_service.set_lists_playlists(MAC, true);

    refresh();

    EXPECT_FALSE(playlist(gone).has_value());
    EXPECT_FALSE(std::filesystem::exists(copy));
    EXPECT_TRUE(std::filesystem::exists(shared)) << "another playlist still reads it";
}

// Both answers say `success: false`; what decides is whether a playlist id comes back.
TEST_F(DeviceRecordTest, UploadsTakeTheIdOfAnyAnswerThatHasAPlaylist)
{
    const auto taken = add_local(m3u("Taken", "http://a/1.m3u"));
    const auto refused = add_local(m3u("Refused", "http://a/2.m3u"));
    // The handler replaces the fake's own answer for this route and tells the two uploads apart by
    // the name in the body.
    m_service.answer("POST", "/api/device/{}/playlist", [](const test::FakeRequest& request, const auto&) {
        if (request.body.find("Taken") != std::string::npos)
            return FakeReply::json(R"({"success":false,"playlist":{"id":"pl-77"}})");
        return FakeReply::json(R"({"success":false,"error":"Full"})");
    });
    // A refused upload does not make the refresh itself fail, as the helper would report it.
    refresh();
    EXPECT_EQ(playlist(taken).value().remote_id, "pl-77");
    EXPECT_FALSE(playlist(refused).value().remote_id.has_value());
}

// Fails the fetch in three ways, by connection, by content and by status, and compares the store
// and identity once at the end, so a change made by any of them would show.
TEST_F(DeviceRecordTest, AFailedFetchOrAnUnreadableRecordChangesNothing)
{
    // Not listed on the panel, so a refresh that went through would delete it. Together with the
    // canonical MAC and key below, this makes a wrongly applied record visible.
    const auto local = add_local(m3u("Gone", "http://a/gone.m3u", "pl-gone"));
    m_service.set_canonical(MAC, "NEW:MAC", "NEWKEY99");
    const auto before = playlists();

    // Nothing listens on this port, so the connection fails before there is any answer to read.
    set_origin("https://127.0.0.1:" + std::to_string(test::closed_port()));
    auto refused = refresh_device_record(m_account);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().kind, PanelError::Kind::Network);

    set_origin(m_service.origin());
    // The numeric id makes the record unreadable. Its canonical MAC is well formed but must not be
    // adopted either, so nothing may be applied before the whole record has been read.
    m_service.answer("GET", "/api/device/{}",
        FakeReply::json(R"({"playlists":[{"id":7,"name":"A","type":"m3u"}],"canonical_mac":"NEW:MAC"})"));
    auto unreadable = refresh_device_record(m_account);
    ASSERT_FALSE(unreadable.has_value());
    EXPECT_EQ(unreadable.error(), PanelError::unexpected());

    // The service's error code is used for both text fields of the error, since the answer has no
    // separate message.
    m_service.answer("GET", "/api/device/{}", FakeReply::json(R"({"error":"INVALID_KEY"})", 401));
    auto denied = refresh_device_record(m_account);
    ASSERT_FALSE(denied.has_value());
    EXPECT_EQ(denied.error(), PanelError::api(401, "INVALID_KEY", "INVALID_KEY"));

    EXPECT_EQ(playlists(), before);
    EXPECT_TRUE(playlist(local).has_value());
    EXPECT_EQ(device_identity(m_account).mac, MAC);
    EXPECT_EQ(device_identity(m_account).key, KEY);
}

// The reconcile is all or nothing: if one row cannot be written, the changes made before it are
// undone as well.
TEST_F(DeviceRecordTest, AFailedReconcileLeavesTheLibraryAsItWas)
{
    const auto kept = add_local(m3u("Old name", "http://a/kept.m3u", "pl-kept"));
    const auto gone = add_local(m3u("Gone", "http://a/gone.m3u", "pl-gone"));
    // Makes the database itself refuse one insert, while the other statements of the reconcile
    // would succeed.
    insert("CREATE TRIGGER refuse_bad BEFORE INSERT ON playlists WHEN NEW.name = 'Bad' "
           "BEGIN SELECT RAISE(ABORT, 'refused'); END");
    m_service.add_playlist(MAC, { .id = "pl-kept", .name = "New name", .m3u_url = "http://a/kept.m3u" });
    m_service.add_playlist(MAC, { .id = "pl-bad", .name = "Bad", .m3u_url = "http://a/bad.m3u" });
    std::vector<std::int64_t> changed;
    m_account.guide_address_changed = [&](std::int64_t id) { changed.push_back(id); };
    const auto before = playlists();

    // Still reported as a success, because the record was fetched and read.
    refresh();

    EXPECT_EQ(playlists(), before);
    // Without the rollback this row would have its new name, and the unlisted one might already be
    // gone.
    EXPECT_EQ(playlist(kept).value().name, "Old name");
    EXPECT_TRUE(playlist(gone).has_value());
    EXPECT_TRUE(changed.empty());
}

// Two refreshes are started together. The handler holds the first answer until the second refresh
// has shown itself, so the test does not depend on lucky timing.
TEST_F(DeviceRecordTest, RefreshesRunOneAtATime)
{
    // Handlers may run on different threads, so these are atomic: requests so far, handlers
    // running now, and the highest number seen running at once.
    std::atomic<int> calls = 0;
    std::atomic<int> running = 0;
    std::atomic<int> most = 0;
    // The first answer is held until the other refresh has certainly come: its request is
    // here (the fault), or it waits on the refresh lock, which glibc marks as contended (2)
    // once a thread sleeps on it.
    const auto other_came = [&] {
        // Looks into glibc's mutex, so this builds and works only there. The word is read
        // atomically because the refreshing threads change it meanwhile.
        const int& lock = m_account.refresh_mutex.native_handle()->__data.__lock;
        return running.load() > 1 || __atomic_load_n(&lock, __ATOMIC_RELAXED) == 2;
    };
    m_service.answer("GET", "/api/device/{}", [&](const test::FakeRequest&, const auto&) {
        const bool first = ++calls == 1;
        const int now = ++running;
        int seen = most.load();
        // Raises the maximum without a lock. A failed exchange reloads `seen`, and the loop ends
        // once the stored value is at least `now`; with `now` 2 and `seen` 1 it stores 2.
        while (now > seen && !most.compare_exchange_weak(seen, now)) { }
        // Bounds the wait, so a second refresh that does not come gives a failed expectation
        // instead of a hanging test.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
        while (first && !other_came() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_TRUE(!first || other_came()) << "the second refresh never came";
        // Must come before the answer is returned: the answer lets the first refresh finish, and
        // the second handler could otherwise start while this one still counts as running.
        --running;
        return FakeReply::json(R"({"playlists":[]})");
    });
    // The async policy gives each refresh its own thread. A deferred one would run inside `get()`,
    // and the two would not meet.
    auto first = std::async(std::launch::async, [&] { return refresh_device_record(m_account); });
    auto second = std::async(std::launch::async, [&] { return refresh_device_record(m_account); });
    EXPECT_TRUE(first.get().has_value());
    EXPECT_TRUE(second.get().has_value());
    EXPECT_EQ(most.load(), 1);
    // The second refresh waits its turn and then fetches for itself; it is neither dropped nor
    // merged into the first.
    EXPECT_EQ(m_service.requests_for("GET", "/api/device/{}").size(), 2u);
}

TEST_F(DeviceRecordTest, WithoutAServiceTheStartUpRefreshSendsNothing)
{
    // Takes back the origin that the fixture's constructor stored.
    insert("DELETE FROM settings WHERE key = 'device_service_origin'");
    // A row without a panel id would be uploaded if a service were configured, so it gives the
    // refresh something to send.
    add_local(m3u("Mine", "http://a/mine.m3u"));
    refresh_device_record_at_start(m_account, {});
    EXPECT_TRUE(m_service.http().requests().empty());
    // A direct refresh reports the missing service as a network error with its own text.
    EXPECT_EQ(refresh_device_record(m_account).error(), PanelError::network(std::string(NO_SERVICE_TEXT)));
}

} // namespace
} // namespace vexa::account
