#include <gtest/gtest.h>

#include "account/device_record.h"
#include "data/prefs_store.h"
#include "data/read_connection.h"
#include "sync/sync_engine.h"
#include "sync/sync_exchange.h"
#include "sync/sync_fixture.h"
#include "sync/sync_records.h"
#include "util/digest.h"

namespace vexa::sync {
namespace {

using nlohmann::json;
using test::FakeReply;
using test::FakeRequest;

class SyncExchange : public SyncServiceTest {
protected:
    std::vector<json> pushed_batches()
    {
        std::vector<json> out;
        for (const auto& request : m_service.requests_for("POST", "/api/sync/push"))
            out.push_back(json::parse(request.body));
        return out;
    }
    std::int64_t outbox() { return count("SELECT COUNT(*) FROM sync_outbox"); }
};

TEST_F(SyncExchange, PushedRecordForms)
{
    struct Case {
        std::string payload;
        std::string sent;
    };
    const Case cases[] = {
        { R"({"__deleted":true})", R"({"key":"k","kind":"WATCH","payload":{},"deleted":true,"client_updated_at":7,"seq":null,"origin_self":false})" },
        { R"({"__deleted":false})", R"({"key":"k","kind":"WATCH","payload":{"__deleted":false},"deleted":false,"client_updated_at":7,"seq":null,"origin_self":false})" },
        { R"({"__deleted":"yes"})", R"({"key":"k","kind":"WATCH","payload":{"__deleted":"yes"},"deleted":false,"client_updated_at":7,"seq":null,"origin_self":false})" },
        { "not json", R"({"key":"k","kind":"WATCH","payload":null,"deleted":false,"client_updated_at":7,"seq":null,"origin_self":false})" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.payload);
        EXPECT_EQ(pushed_record("k", "WATCH", c.payload, 7).dump(), c.sent);
    }
}

TEST_F(SyncExchange, PushWhileNotInAGroupSendsNothing)
{
    queue("FAVORITE", "fav:x:live:1", R"({"isFavorite":true})", 1);
    EXPECT_EQ(push_outbox_batch(*m_handle).outcome, PushOutcome::NotInGroup);
    EXPECT_EQ(sync_pull_changes(*m_handle), 0u);
    EXPECT_TRUE(m_service.http().requests().empty());
    EXPECT_TRUE(events("sync-devices://state").empty());
}

TEST_F(SyncExchange, PushSendsTheOldestFiveHundredAndAsksForMore)
{
    make_group();
    for (int i = 0; i < 501; ++i)
        queue("FAVORITE", "fav:x:live:" + std::to_string(i), R"({"isFavorite":true})", 1000 + i);

    auto first = push_outbox_batch(*m_handle);
    EXPECT_EQ(first.outcome, PushOutcome::Success);
    EXPECT_EQ(first.latest_seq, 500);
    auto batches = pushed_batches();
    ASSERT_EQ(batches.size(), 1u);
    EXPECT_EQ(batches[0]["records"].size(), 500u);
    EXPECT_EQ(batches[0]["records"][0]["key"], "fav:x:live:0");
    EXPECT_TRUE(batches[0]["client_now"].is_number_integer());
    const auto request = m_service.requests_for("POST", "/api/sync/push").at(0);
    EXPECT_EQ(request.target.substr(request.target.find('?')), "?mac=0A%3A1B%3A2C%3A3D%3A4E%3A5F&key=KEY23456");
    EXPECT_EQ(outbox(), 1);
    EXPECT_EQ(codes(), std::vector<int> { 3 });
    EXPECT_GT(m_handle->last_push_at.load(), 0);

    forget_recorded();
    EXPECT_EQ(push_outbox_batch(*m_handle).outcome, PushOutcome::Success);
    EXPECT_EQ(outbox(), 0);
    EXPECT_TRUE(codes().empty());
    // busy on, then off with the result.
    auto states = events("sync-devices://state");
    ASSERT_EQ(states.size(), 2u);
    EXPECT_EQ(states[0]["busy"], true);
    EXPECT_EQ(states[1]["busy"], false);
    EXPECT_EQ(states[1]["pending"], 0);
    EXPECT_EQ(push_outbox_batch(*m_handle).outcome, PushOutcome::NothingToSend);
}

TEST_F(SyncExchange, OversizeRowsAreDroppedAndDoNotCountTowardsAFullBatch)
{
    make_group();
    for (int i = 0; i < 497; ++i)
        queue("FAVORITE", "fav:x:live:" + std::to_string(i), "{}", 1000 + i);
    queue("FAVORITE", std::string(257, 'k'), "{}", 1);
    queue("WATCH", "big", R"({"n":")" + std::string(8193 - 8, 'x') + R"("})", 2);
    queue("WATCH", "exact", R"({"n":")" + std::string(8192 - 8, 'x') + R"("})", 3);
    queue("WATCH", "late", "{}", 5000); // the 501st row: left for the next push

    EXPECT_EQ(push_outbox_batch(*m_handle).outcome, PushOutcome::Success);
    auto batches = pushed_batches();
    ASSERT_EQ(batches.size(), 1u);
    EXPECT_EQ(batches[0]["records"].size(), 498u);
    EXPECT_EQ(batches[0]["records"][0]["key"], "exact");
    EXPECT_TRUE(codes().empty()) << "498 sent: no immediate further push";
    EXPECT_EQ(count("SELECT COUNT(*) FROM sync_outbox WHERE item_key IN ('big', 'exact')"), 0);
    EXPECT_EQ(outbox(), 1);
}

TEST_F(SyncExchange, ARowRewrittenDuringThePushStays)
{
    make_group();
    queue("FAVORITE", "fav:x:live:1", R"({"isFavorite":true})", 1000);
    m_service.answer("POST", "/api/sync/push", [this](const FakeRequest&, const auto&) {
        insert("UPDATE sync_outbox SET payload='{\"isFavorite\":false}', updated_at=2000");
        return FakeReply::json(R"({"accepted":1,"stale":0,"latest_seq":1})");
    });
    EXPECT_EQ(push_outbox_batch(*m_handle).outcome, PushOutcome::Success);
    EXPECT_EQ(count("SELECT updated_at FROM sync_outbox"), 2000);
}

TEST_F(SyncExchange, PushFailures)
{
    struct Case {
        std::string name;
        FakeReply reply;
        PushOutcome outcome;
        bool membership_ends;
        std::int64_t left; // rows afterwards (of 3)
        std::optional<std::string> last_error;
        std::vector<int> codes;
    };
    const std::vector<Case> cases = {
        { "gone", FakeReply::json(R"({"error":"GONE","message":"Gone"})", 410), PushOutcome::Settled, true, 0,
            std::nullopt, {} },
        { "not in group", FakeReply::json(R"({"code":"NOT_IN_GROUP","message":"No"})", 403), PushOutcome::Settled,
            true, 0, std::nullopt, {} },
        { "refused key", FakeReply::json(R"({"error":"BAD","message":"Too long","key":"dup"})", 400),
            PushOutcome::Settled, false, 1, "dup: Too long", { 3 } },
        { "400 without key", FakeReply::json(R"({"error":"BAD","message":"Bad batch"})", 400), PushOutcome::Failed,
            false, 3, "Bad batch", {} },
        { "server error", FakeReply::text("", 503), PushOutcome::Failed, false, 3,
            "Server error. Please try again later.", {} },
        { "empty reply", FakeReply::text("", 200), PushOutcome::Failed, false, 3,
            "Unexpected response from the server", {} },
        { "reply not numbers", FakeReply::json(R"({"accepted":"1"})"), PushOutcome::Failed, false, 3,
            "Unexpected response from the server", {} },
        { "empty object", FakeReply::json("{}"), PushOutcome::Success, false, 0, std::nullopt, {} },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        insert("DELETE FROM sync_outbox");
        make_group();
        m_handle->set_last_error(std::nullopt);
        queue("FAVORITE", "dup", "{}", 1);
        queue("WATCH", "dup", "{}", 2);
        queue("WATCH", "other", "{}", 3);
        forget_recorded();
        m_service.answer("POST", "/api/sync/push", c.reply);

        const auto attempt = push_outbox_batch(*m_handle);
        EXPECT_EQ(attempt.outcome, c.outcome);
        EXPECT_EQ(attempt.latest_seq, 0);
        EXPECT_EQ(membership().in_group, !c.membership_ends);
        EXPECT_EQ(outbox(), c.left);
        EXPECT_EQ(m_handle->last_error(), c.last_error);
        EXPECT_EQ(codes(), c.codes);
        if (c.outcome == PushOutcome::Failed) {
            EXPECT_EQ(count("SELECT MIN(attempts) FROM sync_outbox"), 1);
        }
        EXPECT_FALSE(m_handle->busy.load());
    }
}

TEST_F(SyncExchange, PullSkipsOwnRecordsAndOnesOlderThanAQueuedChange)
{
    make_group();
    const auto playlist = add_playlist("L", "http://example.test/list.m3u");
    const auto a = add_channel(playlist, "A", "http://example.test/a");
    const auto b = add_channel(playlist, "B", "http://example.test/b");
    const auto c = add_channel(playlist, "C", "http://example.test/c");
    const auto identity = *playlist_sync_identity(data::Playlist { .id = playlist, .url = "http://example.test/list.m3u" });
    auto key = [&](const std::string& url) {
        return "fav:" + identity + ":live:" + util::short_digest_hex(url);
    };
    queue("FAVORITE", key("http://example.test/b"), R"({"isFavorite":false})", 1001);
    queue("FAVORITE", key("http://example.test/c"), R"({"isFavorite":false})", 1000);

    json own = record(key("http://example.test/a"), "FAVORITE", { { "isFavorite", true } });
    own["origin_self"] = true;
    json page = { { "records",
                      { own, record(key("http://example.test/b"), "FAVORITE", { { "isFavorite", true } }, 1000),
                          record(key("http://example.test/c"), "FAVORITE", { { "isFavorite", true } }, 1000) } },
        { "next_cursor", 9 }, { "has_more", false } };
    m_service.answer("GET", "/api/sync/changes", FakeReply::json(page.dump()));

    EXPECT_EQ(sync_pull_changes(*m_handle), 3u);
    const auto favorite = [&](std::int64_t id) {
        return count("SELECT is_favorite FROM channels WHERE id=" + std::to_string(id));
    };
    EXPECT_EQ(favorite(a), 0) << "written by this device";
    EXPECT_EQ(favorite(b), 0) << "a newer change waits in the outbox";
    EXPECT_EQ(favorite(c), 1) << "the queued change is not newer";
    EXPECT_EQ(membership().cursor, 9);
    EXPECT_EQ(events("sync-devices://applied"), std::vector<json> { json(3) });
    EXPECT_GT(m_handle->last_pull_at.load(), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM sync_outbox"), 2) << "applying queues nothing";

    const auto sent = m_service.requests_for("GET", "/api/sync/changes");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].target, "/api/sync/changes?mac=0A%3A1B%3A2C%3A3D%3A4E%3A5F&key=KEY23456&since=0&limit=500");
}

TEST_F(SyncExchange, PullPagesAndTheirEnds)
{
    // Pages by cursor: "since" → reply.
    struct Case {
        std::string name;
        std::map<std::string, std::pair<int, std::string>> pages;
        std::uint64_t received;
        std::int64_t cursor;
        std::size_t requests;
        bool in_group;
        std::int64_t start = 0; // the stored cursor before
    };
    const std::string empty_more = R"({"records":[],"next_cursor":5,"has_more":true})";
    const std::string one_record
        = R"({"records":[{"key":"x","kind":"NONE","payload":{},"client_updated_at":1,"seq":6}],"next_cursor":6})";
    const std::vector<Case> cases = {
        { "empty page with more moves on", { { "0", { 200, empty_more } }, { "5", { 200, one_record } } }, 1,
            6, 2, true },
        { "410 on the second page",
            { { "0",
                  { 200,
                      R"({"records":[{"key":"x","kind":"NONE","payload":{},"client_updated_at":1}],"next_cursor":5,"has_more":true})" } },
                { "5", { 410, R"({"error":"GONE"})" } } },
            0, 0, 2, false },
        { "unreadable second page",
            { { "0",
                  { 200,
                      R"({"records":[{"key":"x","kind":"NONE","payload":{},"client_updated_at":1}],"next_cursor":5,"has_more":true})" } },
                { "5", { 200, R"({"records":{"key":"x"},"next_cursor":9})" } } },
            1, 5, 2, true },
        { "more without a moving cursor", { { "0", { 200, empty_more } }, { "5", { 200, empty_more } } }, 0,
            5, 2, true },
        // A page that names no cursor leaves it; one that names 0 starts again from the beginning.
        { "no cursor named",
            { { "5",
                { 200, R"({"records":[{"key":"x","kind":"NONE","payload":{},"client_updated_at":1}]})" } } },
            1, 5, 1, true, 5 },
        { "a null cursor", { { "5", { 200, R"({"records":[],"next_cursor":null,"has_more":false})" } } }, 0,
            5, 1, true, 5 },
        { "cursor 0", { { "5", { 200, R"({"records":[],"next_cursor":0})" } } }, 0, 0, 1, true, 5 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        make_group();
        auto started = membership();
        started.cursor = c.start;
        save_sync_membership(*m_db.writer, started);
        m_handle->last_pull_at = 0;
        forget_recorded();
        const auto before = m_service.requests_for("GET", "/api/sync/changes").size();
        m_service.answer("GET", "/api/sync/changes", [pages = c.pages](const FakeRequest& request, const auto&) {
            auto found = pages.find(request.param("since").value_or(""));
            if (found == pages.end())
                return FakeReply::json(R"({"error":"UNEXPECTED"})", 418);
            return FakeReply::json(found->second.second, found->second.first);
        });
        EXPECT_EQ(sync_pull_changes(*m_handle), c.received);
        EXPECT_EQ(membership().in_group, c.in_group);
        EXPECT_EQ(membership().cursor, c.cursor);
        EXPECT_EQ(m_service.requests_for("GET", "/api/sync/changes").size() - before, c.requests);
        EXPECT_EQ(events("sync-devices://applied").size(), c.received > 0 ? 1u : 0u);
        EXPECT_EQ(m_handle->last_pull_at.load() > 0, c.in_group);
        EXPECT_FALSE(m_handle->busy.load());
    }
}

TEST_F(SyncExchange, AnUnreadableRecordIsPassedOverAndTheRestApplied)
{
    make_group();
    const auto playlist = add_playlist("L", "http://example.test/list.m3u");
    const auto channel = add_channel(playlist, "A", "http://example.test/a");
    const auto identity
        = *playlist_sync_identity(data::Playlist { .id = playlist, .url = "http://example.test/list.m3u" });
    const json good = record("fav:" + identity + ":live:" + util::short_digest_hex("http://example.test/a"),
        "FAVORITE", { { "isFavorite", true } });
    json page = { { "records", { { { "key", 7 }, { "kind", "FAVORITE" } }, "not a record", good } },
        { "next_cursor", 12 }, { "has_more", false } };
    m_service.answer("GET", "/api/sync/changes", FakeReply::json(page.dump()));

    EXPECT_EQ(sync_pull_changes(*m_handle), 3u);
    EXPECT_EQ(count("SELECT is_favorite FROM channels WHERE id=" + std::to_string(channel)), 1);
    EXPECT_EQ(membership().cursor, 12) << "the next pull goes on after the bad record";
    EXPECT_EQ(m_handle->last_error(), std::nullopt);
}

TEST_F(SyncExchange, AFailingRecordKeepsThePageButALostPageKeepsTheCursorBeforeIt)
{
    const auto playlist = add_playlist("L", "http://example.test/list.m3u");
    const auto identity
        = *playlist_sync_identity(data::Playlist { .id = playlist, .url = "http://example.test/list.m3u" });
    std::vector<std::int64_t> channels;
    std::vector<json> records;
    for (const std::string name : { "a", "x", "b" }) {
        channels.push_back(add_channel(playlist, name, "http://example.test/" + name));
        records.push_back(
            json(record("fav:" + identity + ":live:" + util::short_digest_hex("http://example.test/" + name),
                "FAVORITE", { { "isFavorite", true } })));
    }
    // Two pages by "since": a, then x and b.
    const std::map<std::string, std::string> pages = {
        { "0", json { { "records", { records[0] } }, { "next_cursor", 5 }, { "has_more", true } }.dump() },
        { "5",
            json { { "records", { records[1], records[2] } }, { "next_cursor", 9 }, { "has_more", false } }
                .dump() },
        { "9", R"({"records":[],"next_cursor":9,"has_more":false})" },
    };
    m_service.answer("GET", "/api/sync/changes", [&pages](const FakeRequest& request, const auto&) {
        auto found = pages.find(request.param("since").value_or(""));
        if (found == pages.end())
            return FakeReply::json(R"({"error":"UNEXPECTED"})", 418);
        return FakeReply::json(found->second);
    });
    const auto marked = [&] { return count("SELECT COUNT(*) FROM channels WHERE is_favorite=1"); };

    struct Case {
        std::string name;
        std::string raise; // what writing x meets
        std::uint64_t received;
        std::int64_t marked;
        std::int64_t cursor;
        bool error;
        // The next pull, once x can be written.
        std::uint64_t next_received;
        std::int64_t next_marked;
    };
    const Case cases[] = {
        // The statement fails and the transaction goes on: the rest of the page is stored and
        // x is passed over for good.
        { "the record fails", "RAISE(ABORT, 'constraint failed')", 3, 2, 9, false, 0, 2 },
        // The database gives the whole transaction up (a full disk does): nothing of the second
        // page was stored, so its cursor is not either, and the next pull brings it again.
        { "the transaction is lost", "RAISE(ROLLBACK, 'database or disk is full')", 1, 1, 5, true, 2, 3 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        make_group();
        insert("UPDATE channels SET is_favorite=0");
        m_handle->set_last_error(std::nullopt);
        forget_recorded();
        insert("CREATE TEMP TRIGGER refuse BEFORE UPDATE OF is_favorite ON channels WHEN NEW.id="
            + std::to_string(channels[1]) + " BEGIN SELECT " + c.raise + "; END");

        EXPECT_EQ(sync_pull_changes(*m_handle), c.received);
        EXPECT_EQ(marked(), c.marked);
        EXPECT_EQ(membership().cursor, c.cursor);
        EXPECT_EQ(events("sync-devices://applied").size(), 1u);
        EXPECT_EQ(m_handle->last_error().has_value(), c.error);

        insert("DROP TRIGGER refuse");
        EXPECT_EQ(sync_pull_changes(*m_handle), c.next_received);
        EXPECT_EQ(marked(), c.next_marked);
        EXPECT_EQ(membership().cursor, 9);
    }
}

TEST_F(SyncExchange, ThePageHearsOfAppliedChangesOnlyOnceTheyAreStored)
{
    make_group();
    const auto playlist = add_playlist("L", "http://example.test/list.m3u");
    const auto identity
        = *playlist_sync_identity(data::Playlist { .id = playlist, .url = "http://example.test/list.m3u" });
    // What a read of the page's own finds as each event arrives.
    std::vector<std::string> seen;
    m_events->add_listener([&](std::string_view name, const nlohmann::ordered_json&) {
        auto read = reader();
        if (name == "sync-devices://prefs")
            seen.push_back(
                data::playlist_pref_get(read, playlist, "live_category_order").value().value_or("<none>"));
        if (name == "sync-devices://settings")
            seen.push_back(data::load_setting(read, "app").value().value_or("<none>"));
    });
    m_service.answer("GET", "/api/sync/changes",
        FakeReply::json(json {
            { "records",
                { record("order:" + identity + ":live", "ORDER", { { "values", { "News" } } }),
                    record("settings:user", "SETTINGS", { { "timeFormat", "12h" } }) } },
            { "next_cursor",
                2 } }.dump()));

    EXPECT_EQ(sync_pull_changes(*m_handle), 2u);
    EXPECT_EQ(seen, (std::vector<std::string> { R"(["News"])", R"({"timeFormat":"12h"})" }));
}

TEST_F(SyncExchange, ThisDevicesLaterRecordOfAnItemWins)
{
    // The other device chose French before this one chose German; both records come back.
    other_joins();
    insert(R"(INSERT INTO settings (key, value, updated_at) VALUES ('app', '{"language":"de"}', 1))");
    other_pushes({ record("settings:user", "SETTINGS", { { "appLanguage", "fr" } }, 1000) });
    queue("SETTINGS", "settings:user", R"({"appLanguage":"de"})", 2000);
    ASSERT_EQ(push_outbox_batch(*m_handle).outcome, PushOutcome::Success);
    other_pushes({ record("settings:user", "SETTINGS", { { "timeFormat", "12h" } }, 3000) });

    EXPECT_EQ(sync_pull_changes(*m_handle), 3u);
    EXPECT_EQ(json::parse(data::load_setting(writer(), "app").value().value()),
        (json { { "language", "de" }, { "timeFormat", "12h" } }))
        << "only the record after this device's own applies";
    // Just as when the other device's record is on an earlier page than this device's.
    save_sync_membership(*m_db.writer, SyncMembership { true, "PARENT", membership().group_id, 0, true });
    m_service.answer("GET", "/api/sync/changes", [this](const FakeRequest& request, const auto&) {
        const auto changes = m_service.sync_changes(*membership().group_id);
        const std::size_t since = std::stoul(request.param("since").value_or("0"));
        json record = changes.at(since);
        record["seq"] = since + 1;
        record["origin_self"] = since == 1;
        return FakeReply::json(json { { "records", { record } }, { "next_cursor", since + 1 },
            { "has_more", since + 1 < changes.size() } }
                                   .dump());
    });
    insert(R"(UPDATE settings SET value='{"language":"de"}' WHERE key='app')");
    EXPECT_EQ(sync_pull_changes(*m_handle), 3u);
    EXPECT_EQ(m_service.requests_for("GET", "/api/sync/changes").size(), 4u);
    EXPECT_EQ(json::parse(data::load_setting(writer(), "app").value().value())["language"], "de");
}

TEST_F(SyncExchange, AReplayAfterALoadAppliesOldRecordsToTheLoadedPlaylistOnly)
{
    other_joins();
    const auto loaded = add_playlist("Loaded", "http://example.test/loaded.m3u");
    const auto kept = add_playlist("Kept", "http://example.test/kept.m3u");
    const auto a = add_channel(loaded, "A", "http://example.test/a");
    const auto b = add_channel(kept, "B", "http://example.test/b");
    const auto c = add_channel(kept, "C", "http://example.test/c");
    const auto identity = [&](std::int64_t id, const std::string& url) {
        return *playlist_sync_identity(data::Playlist { .id = id, .url = url });
    };
    const auto fav = [&](std::int64_t playlist, const std::string& url, const std::string& channel, bool on) {
        return record("fav:" + identity(playlist, url) + ":live:" + util::short_digest_hex(channel),
            "FAVORITE", { { "isFavorite", on } });
    };
    // Pulled before the load: A marked (its row came only with the load), B marked (since
    // unmarked here) and French (since German here).
    other_pushes({ fav(loaded, "http://example.test/loaded.m3u", "http://example.test/a", true),
        fav(kept, "http://example.test/kept.m3u", "http://example.test/b", true),
        record("settings:user", "SETTINGS", { { "appLanguage", "fr" } }, 1000) });
    const auto group_cursor
        = static_cast<std::int64_t>(m_service.sync_changes(*membership().group_id).size());
    auto stored = membership();
    stored.cursor = group_cursor;
    save_sync_membership(*m_db.writer, stored);
    insert(R"(INSERT INTO settings (key, value, updated_at) VALUES ('app', '{"language":"de"}', 1))");
    // After it: C marked on the other device.
    other_pushes({ fav(kept, "http://example.test/kept.m3u", "http://example.test/c", true) });

    begin_pull_replay(*m_handle, { identity(loaded, "http://example.test/loaded.m3u") });
    EXPECT_EQ(pull_changes(*m_handle).received, 4u);
    const auto is_favourite = [&](std::int64_t id) {
        return count("SELECT is_favorite FROM channels WHERE id=" + std::to_string(id));
    };
    EXPECT_EQ(is_favourite(a), 1) << "the loaded playlist's new row";
    EXPECT_EQ(is_favourite(b), 0) << "an old record of a playlist that was not loaded";
    EXPECT_EQ(is_favourite(c), 1) << "a new record";
    EXPECT_EQ(json::parse(data::load_setting(writer(), "app").value().value())["language"], "de");
    EXPECT_EQ(membership().cursor, group_cursor + 1);
    EXPECT_EQ(membership().replay, std::nullopt) << "reached";
}

TEST_F(SyncExchange, AReplayCutShortGoesOnAtTheNextPull)
{
    other_joins();
    const auto first = add_playlist("First", "http://example.test/first.m3u");
    const auto second = add_playlist("Second", "http://example.test/second.m3u");
    const auto kept = add_playlist("Kept", "http://example.test/kept.m3u");
    const auto a = add_channel(first, "A", "http://example.test/a");
    const auto b = add_channel(second, "B", "http://example.test/b");
    const auto c = add_channel(kept, "C", "http://example.test/c");
    const auto fav = [&](std::int64_t playlist, const std::string& url, const std::string& channel) {
        const auto identity = *playlist_sync_identity(data::Playlist { .id = playlist, .url = url });
        return record("fav:" + identity + ":live:" + util::short_digest_hex(channel), "FAVORITE",
            { { "isFavorite", true } });
    };
    // All pulled before the loads, when A and B had no rows yet; C was unmarked here since.
    other_pushes({ fav(kept, "http://example.test/kept.m3u", "http://example.test/c"),
        fav(first, "http://example.test/first.m3u", "http://example.test/a"),
        fav(second, "http://example.test/second.m3u", "http://example.test/b") });
    auto stored = membership();
    stored.cursor = 3;
    save_sync_membership(*m_db.writer, stored);
    // One record a page; the page at `failing` fails once.
    std::vector<std::string> asked;
    std::string failing;
    m_service.answer("GET", "/api/sync/changes", [&](const FakeRequest& request, const auto&) {
        const std::string since = request.param("since").value_or("");
        asked.push_back(since);
        if (since == failing) {
            failing.clear();
            return FakeReply::text("", 503);
        }
        const auto changes = m_service.sync_changes(*membership().group_id);
        const std::size_t at = std::stoul(since);
        json page = { { "records", json::array() }, { "next_cursor", at + 1 },
            { "has_more", at + 1 < changes.size() } };
        if (at < changes.size())
            page["records"].push_back(changes[at]);
        return FakeReply::json(page.dump());
    });
    const auto favourite = [&](std::int64_t id) {
        return count("SELECT is_favorite FROM channels WHERE id=" + std::to_string(id));
    };
    const auto replay_stored = [&] {
        return data::load_setting(writer(), "sync_membership").value().value().find("replay")
            != std::string::npos;
    };
    auto steps = engine_steps(m_handle, {});

    // The first playlist is loaded; its replay fails at the page of A's record.
    failing = "1";
    m_handle->playlist_imported(first);
    (void)steps.playlist_imported();
    EXPECT_EQ(asked, (std::vector<std::string> { "0", "1" }));
    EXPECT_EQ(favourite(a), 0);
    EXPECT_EQ(membership().cursor, 3);
    EXPECT_TRUE(replay_stored());

    // The next pull goes on where it stopped and ends the replay at the old cursor.
    asked.clear();
    (void)steps.pull();
    EXPECT_EQ(asked, (std::vector<std::string> { "1", "2" }));
    EXPECT_EQ(favourite(a), 1);
    EXPECT_EQ(favourite(b), 0) << "the second playlist was not loaded";
    EXPECT_EQ(favourite(c), 0) << "an old record of a playlist that was not loaded";
    EXPECT_EQ(membership().cursor, 3);
    EXPECT_FALSE(replay_stored());

    // Two loads, the first one's replay cut at once: the second replays for both.
    insert("UPDATE channels SET is_favorite=0");
    failing = "0";
    m_handle->playlist_imported(first);
    (void)steps.playlist_imported();
    m_handle->playlist_imported(second);
    (void)steps.playlist_imported();
    EXPECT_EQ(favourite(a), 1);
    EXPECT_EQ(favourite(b), 1);
    EXPECT_EQ(favourite(c), 0);
    EXPECT_EQ(membership().cursor, 3);
    EXPECT_FALSE(replay_stored());
}

TEST_F(SyncExchange, PagesOverTheBoundAreAppliedInPartsAndThisDevicesLaterRecordStillWins)
{
    make_group();
    const std::string url = "http://example.test/list.m3u";
    const auto playlist = add_playlist("L", url);
    const auto identity = *playlist_sync_identity(data::Playlist { .id = playlist, .url = url });
    const auto a = add_channel(playlist, "A", "http://example.test/a");
    const auto b = add_channel(playlist, "B", "http://example.test/b");
    const auto movie = add_vod(playlist, "M");
    add_history("VOD", "vod_id", movie, "NULL", 3000);
    insert("UPDATE watch_history SET progress_ms=100");
    const auto fav = [&](const std::string& channel, bool on, bool own) {
        json out = record("fav:" + identity + ":live:" + util::short_digest_hex(channel), "FAVORITE",
            { { "isFavorite", on } });
        out["origin_self"] = own;
        return out;
    };
    const auto watch = [&](std::int64_t progress, std::int64_t at, bool own) {
        json out
            = record("wh:" + identity + ":vod:" + util::short_digest_hex("http://example.test/movie/M.mp4"),
                "WATCH", { { "progressMs", progress }, { "durationMs", 1000 }, { "watchedAt", at } });
        out["origin_self"] = own;
        return out;
    };
    // The other device's changes of A and the movie come first; this device's own later records
    // of both, which set what it shows now, come on the next page, beyond the bound.
    const std::map<std::string, json> pages = {
        { "0",
            { { "records",
                  { fav("http://example.test/a", true, false), watch(900, 5000, false),
                      fav("http://example.test/b", true, false) } },
                { "next_cursor", 1 }, { "has_more", true } } },
        { "1",
            { { "records", { fav("http://example.test/a", false, true), watch(100, 3000, true) } },
                { "next_cursor", 2 }, { "has_more", false } } },
    };
    std::optional<std::int64_t> b_when_asked_for_more;
    m_service.answer("GET", "/api/sync/changes", [&](const FakeRequest& request, const auto&) {
        const std::string since = request.param("since").value_or("");
        if (since == "1")
            b_when_asked_for_more = count("SELECT is_favorite FROM channels WHERE id=" + std::to_string(b));
        return FakeReply::json(pages.at(since).dump());
    });
    struct HoldBound {
        HoldBound() { set_pull_hold_bytes_for_testing(1); }
        ~HoldBound() { set_pull_hold_bytes_for_testing(0); }
    } bound;

    EXPECT_EQ(sync_pull_changes(*m_handle), 5u);
    EXPECT_EQ(b_when_asked_for_more, 1) << "the first page is applied before the next is fetched";
    EXPECT_EQ(count("SELECT is_favorite FROM channels WHERE id=" + std::to_string(b)), 1);
    EXPECT_EQ(count("SELECT is_favorite FROM channels WHERE id=" + std::to_string(a)), 0);
    EXPECT_EQ(count("SELECT progress_ms FROM watch_history WHERE vod_id=" + std::to_string(movie)), 100);
    EXPECT_EQ(count("SELECT watched_at FROM watch_history WHERE vod_id=" + std::to_string(movie)), 3000);
    EXPECT_EQ(membership().cursor, 2);
    EXPECT_EQ(count("SELECT COUNT(*) FROM sync_outbox"), 0) << "applying queues nothing";
}

TEST_F(SyncExchange, APullNeverUndoesAMembershipChangedMeanwhile)
{
    make_group();
    m_service.answer("GET", "/api/sync/changes", [this](const FakeRequest&, const auto&) {
        // A join of another group lands while the page is under way.
        save_sync_membership(*m_db.writer, SyncMembership { true, "CHILD", "grp-other", 0, true });
        return FakeReply::json(R"({"records":[],"next_cursor":77,"has_more":true})");
    });
    EXPECT_EQ(sync_pull_changes(*m_handle), 0u);
    EXPECT_EQ(membership(), (SyncMembership { true, "CHILD", "grp-other", 0, true }));
    EXPECT_EQ(m_service.requests_for("GET", "/api/sync/changes").size(), 1u);
}

TEST_F(SyncExchange, ALeaveWhileThePushPreparesItsBatchKeepsTheRowsFromTheOldGroup)
{
    // The leave runs on the push's own thread when the push announces that it is busy: after it
    // has read its batch, before the request goes out.
    auto leave = std::make_shared<std::function<void()>>();
    m_events->add_listener([leave](std::string_view name, const nlohmann::ordered_json& payload) {
        if (name == "sync-devices://state" && payload["busy"] == true && *leave)
            std::exchange(*leave, nullptr)();
    });
    struct Case {
        const char* name;
        std::function<void()> leave;
    };
    const Case cases[] = {
        { "the device record says the device is in no group",
            [this] {
                m_service.set_sync(MAC, { { "in_group", false } });
                ASSERT_TRUE(account::refresh_device_record(*m_account).has_value());
            } },
        { "this device leaves with the command", [this] { ASSERT_TRUE(call("sync_devices_unlink").ok); } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        make_group();
        const std::string group = membership().group_id.value();
        queue("FAVORITE", "fav:x:live:1", R"({"isFavorite":true})", 1);
        queue("WATCH", "wh:x:vod:2", R"({"progressMs":5})", 2);
        *leave = c.leave;
        EXPECT_EQ(push_outbox_batch(*m_handle).outcome, PushOutcome::NotInGroup);
        EXPECT_FALSE(*leave) << "the push never announced that it was busy";
        EXPECT_TRUE(pushed_batches().empty());
        EXPECT_TRUE(m_service.sync_changes(group).empty());
        EXPECT_EQ(membership(), SyncMembership {});
        EXPECT_EQ(outbox(), 0);
        EXPECT_FALSE(m_handle->busy);
    }
}

TEST_F(SyncExchange, ThroughTheGroupStore)
{
    other_joins();
    other_pushes({ record("settings:user", "SETTINGS", { { "timeFormat", "12h" } }, 5),
        record("unknown:1", "ORDER", { { "values", json::array() } }, 6) });
    EXPECT_EQ(sync_pull_changes(*m_handle), 2u);
    EXPECT_EQ(membership().cursor, 2);
    auto stored = json::parse(data::load_setting(writer(), "app").value().value());
    EXPECT_EQ(stored["timeFormat"], "12h");
    EXPECT_EQ(events("sync-devices://settings").size(), 1u);

    // This device's own push comes back marked as its own and is passed over.
    queue("SETTINGS", "settings:user", R"({"timeFormat":"24h"})", 10);
    EXPECT_EQ(push_outbox_batch(*m_handle).latest_seq, 3);
    insert("UPDATE settings SET value='{}' WHERE key='app'");
    EXPECT_EQ(sync_pull_changes(*m_handle), 1u);
    EXPECT_EQ(data::load_setting(writer(), "app").value().value(), "{}");
    EXPECT_EQ(membership().cursor, 3);
}

TEST_F(SyncExchange, TheServiceRefusesARecordAndEndsAMembership)
{
    // The fake refuses a batch over a record it cannot take, naming the record's key.
    other_joins();
    queue("FAVORITE", "fav:x:live:1", R"({"isFavorite":true})", 1);
    queue("GADGET", "gadget:1", "{}", 2);
    EXPECT_EQ(push_outbox_batch(*m_handle).outcome, PushOutcome::Settled);
    EXPECT_EQ(m_handle->last_error(), "gadget:1: The record is not valid");
    EXPECT_EQ(codes(), std::vector<int> { 3 });
    EXPECT_EQ(push_outbox_batch(*m_handle).outcome, PushOutcome::Success);
    EXPECT_EQ(m_service.sync_changes(*membership().group_id).size(), 1u);
    EXPECT_EQ(m_handle->last_error(), std::nullopt);

    // The group's parent ends the group: the next push hears 410 and the membership ends.
    queue("FAVORITE", "fav:x:live:2", "{}", 3);
    auto request = account::panel_request("DELETE", "/api/sync/member");
    account::with_query_pairs(request, { "mac", MAC }, { "key", KEY });
    ASSERT_TRUE(account::panel_send_to(m_service.origin(), request).has_value());
    EXPECT_EQ(push_outbox_batch(*m_handle).outcome, PushOutcome::Settled);
    EXPECT_EQ(membership(), SyncMembership {});
    EXPECT_EQ(outbox(), 0);
    EXPECT_EQ(events("sync-devices://state").back()["inGroup"], false);
}

} // namespace
} // namespace vexa::sync
