/*
 * Checks that a sync handle forwards commands to an engine's channel, and that the membership,
 * outbox and error state it can reach come back as one status. The second test fills that state by
 * hand, reads the status, then ends the membership and looks at both the emitted event and the
 * tables.
 */
#include <gtest/gtest.h>

#include "commands/event_sink.h"
#include "data/settings_store.h"
#include "data/store_fixture.h"
#include "sync/sync_handle.h"

namespace vexa::sync {
namespace {

class SyncHandleTest : public test::StoreTest {
protected:
    std::shared_ptr<commands::EventSink> m_events = std::make_shared<commands::EventSink>();
    SyncHandle m_handle { m_db.db_path, m_db.writer, m_events, nullptr };
};

TEST_F(SyncHandleTest, NotifyWithoutAnEngineOrAfterItEndedDoesNothing)
{
    m_handle.notify(SyncCommand::LocalChange);
    auto engine = std::make_shared<SyncCommandChannel>();
    m_handle.set_sender(engine);
    sync_engine_notify(m_handle, SyncCommand::PushNow);
    EXPECT_EQ(engine->try_receive(), SyncCommand::PushNow);
    // The handle is not told of the close, so the next notify meets a channel that has ended and
    // must leave no command in it.
    engine->close();
    m_handle.notify(SyncCommand::LocalChange);
    EXPECT_FALSE(engine->try_receive().has_value());
}

TEST_F(SyncHandleTest, StatusAndTheEndOfAMembership)
{
    EXPECT_EQ(serialize_sync_status(sync_status(m_handle)).dump(),
        R"({"inGroup":false,"role":null,"groupId":null,"cursor":0,"pending":0,"lastPushAt":null,)"
        R"("lastPullAt":null,"busy":false,"lastError":null})");

    save_sync_membership(*m_db.writer, SyncMembership { true, "PARENT", "g7", 42, true });
    insert("INSERT INTO sync_outbox (kind, item_key, payload, updated_at) VALUES ('FAVORITE', 'k', '{}', 1)");
    auto channel = add_channel(add_playlist(), "C", "http://c", ", is_favorite", ", 1");
    m_handle.last_push_at = 1234;
    m_handle.set_last_error("offline");
    auto status = sync_status(m_handle);
    EXPECT_EQ(status, (SyncStatus { true, "PARENT", "g7", 42, 1, 1234, std::nullopt, false, "offline" }));

    std::vector<nlohmann::json> emitted;
    // Listening starts after the setup, so the single event expected below is the one that ending
    // the membership emits.
    m_events->add_listener([&](std::string_view name, const nlohmann::json& payload) {
        if (name == "sync-devices://state")
            emitted.push_back(payload);
    });
    end_sync_membership(m_handle);
    ASSERT_EQ(emitted.size(), 1u);
    EXPECT_EQ(emitted[0]["inGroup"], false);
    EXPECT_EQ(emitted[0]["pending"], 0);
    // The last error outlives the membership, while the pending count falls from 1 to 0.
    EXPECT_EQ(emitted[0]["lastError"], "offline");
    EXPECT_EQ(load_sync_membership(*m_db.writer), SyncMembership {});
    // Leaving a group resets the sync state but not the user's own data: the favourite flag stays
    // set.
    EXPECT_EQ(count("SELECT is_favorite FROM channels WHERE id=" + std::to_string(channel)), 1);
}

} // namespace
} // namespace vexa::sync
