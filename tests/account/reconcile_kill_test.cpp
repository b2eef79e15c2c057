// A device record applied in a child process ended by SIGKILL: the library the next start finds
// is the one before the record or the one after it, never a mix.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include "account/account_state.h"
#include "account/device_record.h"
#include "account/sync_membership.h"
#include "data/playlist_store.h"
#include "data/store_fixture.h"

namespace vexa::account {
namespace {

class ReconcileKill : public test::StoreTest {
protected:
    std::vector<data::Playlist> playlists()
    {
        auto held = writer();
        return data::list_playlists(held).value();
    }

    void add_local(const std::string& name, const std::string& remote_id)
    {
        data::NewPlaylist playlist;
        playlist.name = name;
        playlist.url = "http://a/" + name + ".m3u";
        playlist.remote_id = remote_id;
        auto held = writer();
        ASSERT_TRUE(data::insert_playlist(held, playlist).has_value());
    }

    // Changes every local playlist and adds and removes some, so that a half-done reconcile
    // would show.
    static DeviceRecord record()
    {
        DeviceRecord out;
        out.playlists.emplace();
        for (int i = 0; i < 6; ++i)
            out.playlists->push_back({ .id = "pl-" + std::to_string(i),
                .name = "Renamed " + std::to_string(i),
                .type = "m3u",
                .data = RemotePlaylistData { .m3u_url = "http://a/" + std::to_string(i) + ".m3u" } });
        return out;
    }

    // Applies the record in a child that stops after `steps` rows written inside the reconcile
    // (or after the whole apply when steps is 0), tells the test, and waits to be killed.
    void kill_child_after(int steps)
    {
        int ready[2];
        ASSERT_EQ(pipe(ready), 0);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            close(ready[0]);
            const int signal_fd = ready[1];
            int written = 0;
            set_reconcile_step_hook_for_testing([&] {
                if (++written == steps) {
                    (void)!write(signal_fd, "r", 1);
                    for (;;)
                        pause();
                }
            });
            // A connection of its own: one carried across fork must not be used.
            auto database = data::open_library_database(m_xdg.data_dir());
            if (!database)
                _exit(3);
            AccountState state { database->db_path, database->writer };
            apply_device_record(state, DeviceIdentity { .mac = "M", .key = "K" }, record());
            (void)!write(signal_fd, "d", 1);
            for (;;)
                pause();
        }
        close(ready[1]);
        pollfd wait_for { ready[0], POLLIN, 0 };
        const int polled = poll(&wait_for, 1, 120'000);
        char seen = 0;
        const bool told = polled == 1 && read(ready[0], &seen, 1) == 1;
        kill(child, SIGKILL);
        int status = 0;
        waitpid(child, &status, 0);
        close(ready[0]);
        ASSERT_TRUE(told) << "the child did not reach its point";
        EXPECT_EQ(seen, steps == 0 ? 'd' : 'r');
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    }
};

TEST_F(ReconcileKill, LeavesTheLibraryAsBeforeOrAsAfter)
{
    for (int i = 0; i < 4; ++i)
        add_local(std::to_string(i), "pl-" + std::to_string(i));
    add_local("gone-a", "pl-gone-a");
    add_local("gone-b", "pl-gone-b");
    const auto before = playlists();

    for (const int steps : { 1, 4, 7 }) {
        SCOPED_TRACE(steps);
        kill_child_after(steps);
        EXPECT_EQ(playlists(), before);
    }

    kill_child_after(0);
    const auto after = playlists();
    ASSERT_EQ(after.size(), 6u);
    for (std::size_t i = 0; i < after.size(); ++i) {
        EXPECT_EQ(after[i].name, "Renamed " + std::to_string(i));
        EXPECT_EQ(after[i].remote_id, "pl-" + std::to_string(i));
    }
}

// The child stops inside the outbox's clearing, when a DELETE on it calls stop_here(); the
// parent's own connection never deletes from the outbox.
int s_stopped_fd = -1;

void stop_here(sqlite3_context* context, int, sqlite3_value**)
{
    (void)!write(s_stopped_fd, "r", 1);
    for (;;)
        pause();
    sqlite3_result_null(context);
}

TEST_F(ReconcileKill, LeavingTheGroupKeepsTheMembershipWithItsOutbox)
{
    const SyncMembership member { true, "PARENT", "grp-1", 12, true };
    save_sync_membership(*m_db.writer, member);
    insert("INSERT INTO sync_outbox (kind, item_key, payload, updated_at) VALUES "
           "('FAVORITE', 'fav:x:live:1', '{}', 1), ('WATCH', 'wh:x:vod:2', '{}', 2)");
    insert("CREATE TRIGGER stop_in_clearing BEFORE DELETE ON sync_outbox BEGIN SELECT stop_here(); END");

    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(ready[0]);
        s_stopped_fd = ready[1];
        auto database = data::open_library_database(m_xdg.data_dir());
        if (!database)
            _exit(3);
        database->writer->with_lock([](data::Connection& db) {
            sqlite3_create_function(
                db.handle(), "stop_here", 0, SQLITE_UTF8, nullptr, stop_here, nullptr, nullptr);
        });
        AccountState state { database->db_path, database->writer };
        apply_device_record(state, DeviceIdentity { .mac = "M", .key = "K" },
            DeviceRecord { .sync = SyncInfo { .in_group = false } });
        _exit(4); // the clearing never stopped
    }
    close(ready[1]);
    pollfd wait_for { ready[0], POLLIN, 0 };
    const bool told = poll(&wait_for, 1, 120'000) == 1;
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    close(ready[0]);
    ASSERT_TRUE(told && WIFSIGNALED(status)) << "the child did not stop inside the clearing";

    EXPECT_EQ(load_sync_membership(*m_db.writer), member);
    EXPECT_EQ(count("SELECT COUNT(*) FROM sync_outbox"), 2);
}

} // namespace
} // namespace vexa::account
