/*
 * Runs the playlist store against a library database, from its text and JSON helpers to insert,
 * update, get, list and delete. A password is sealed on its way into the row and opened again when
 * the playlist is read. Storing a playlist also makes its login known to the diagnostics masking,
 * and deleting it lets that knowledge lapse. Several tests go past the store with raw SQL, either
 * to see what a column really holds or to set up a state the store itself does not write.
 */
#include "data/playlist_store.h"
#include "data/statement.h"
#include "diagnostics/known_secrets.h"
#include "diagnostics/known_secrets_support.h"
#include "diagnostics/log.h"
#include "store_fixture.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace vexa::data {
namespace {

using test::exec;
using test::query_int;

TEST(PlaylistRecords, EnsureHttpScheme)
{
    struct Case {
        std::string_view input;
        std::string_view expected;
    };
    const Case cases[] = {
        { " example.test:8080/ ", "http://example.test:8080" },
        { "https://example.test///", "https://example.test" },
        { "http://example.test", "http://example.test" },
        { "", "http://" },
        { "///", "http://" },
        { "http://", "http://http:" },
        // A scheme in any letter case is the scheme, written in lower case; the rest stays.
        { "HTTP://example.test", "http://example.test" },
        { " HTTPS://Example.TEST:8443/ ", "https://Example.TEST:8443" },
        { "hTtPs://example.test/x", "https://example.test/x" },
        { "HTTPX://example.test", "http://HTTPX://example.test" },
        { "HTTP:/example.test", "http://HTTP:/example.test" },
        { "\u00a0example.test\u3000", "http://example.test" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(ensure_http_scheme(c.input), c.expected);
    }
}

TEST(PlaylistRecords, KindFromColumnIgnoresOnlyAsciiCase)
{
    struct Case {
        std::string_view column;
        PlaylistKind kind;
    };
    // Only the whole word counts as Xtream. Anything else, such as an empty column or a trailing
    // space, falls back to M3U instead of failing.
    const Case cases[] = {
        { "XTREAM", PlaylistKind::Xtream },
        { "xtream", PlaylistKind::Xtream },
        { "XtReAm", PlaylistKind::Xtream },
        { "M3U", PlaylistKind::M3U },
        { "m3u", PlaylistKind::M3U },
        { "", PlaylistKind::M3U },
        { "XTREAM ", PlaylistKind::M3U },
        { "XTREEM", PlaylistKind::M3U },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.column);
        EXPECT_EQ(playlist_kind_from_column(c.column), c.kind);
    }
}

TEST(PlaylistRecords, ReadsNewPlaylistJson)
{
    struct Case {
        std::string json;
        std::optional<NewPlaylist> expected; // nothing: the reading fails
        std::string error_part;
    };
    // What the second case must produce: a null url reads as absent, while the empty password
    // stays a present, empty string. The unknown key "other" is ignored.
    NewPlaylist full { "Full", PlaylistKind::Xtream, std::nullopt, "srv", "me", "", "http://g", true, "r1",
        true };
    // Unlike the column reading, the JSON type must match in letter case, so "m3u" is refused. The
    // two flags may be left out and are then false, but an explicit null or a number in their
    // place is an error.
    const Case cases[] = {
        { R"({"name":"A","type":"M3U"})", NewPlaylist { "A", PlaylistKind::M3U }, "" },
        { R"({"name":"Full","type":"XTREAM","url":null,"xtreamServer":"srv","xtreamUsername":"me",
             "xtreamPassword":"","epgUrl":"http://g","hasPin":true,"remoteId":"r1","liveOnly":true,"other":[1]})",
            full, "" },
        { R"({"type":"M3U"})", std::nullopt, "missing field `name`" },
        { R"({"name":"A"})", std::nullopt, "missing field `type`" },
        { R"({"name":"A","type":"m3u"})", std::nullopt, "unknown variant `m3u`" },
        { R"({"name":"A","type":"M3U","hasPin":1})", std::nullopt, "invalid type: integer 1" },
        { R"({"name":"A","type":"M3U","url":5})", std::nullopt, "invalid type" },
        { R"({"name":"A","type":"M3U","liveOnly":null})", std::nullopt, "invalid type: null" },
        { R"(["A","M3U"])", std::nullopt, "invalid type" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        auto read = deserialize_new_playlist(nlohmann::json::parse(c.json));
        if (c.expected) {
            ASSERT_TRUE(read.has_value()) << read.error();
            EXPECT_EQ(*read, *c.expected);
        } else {
            ASSERT_FALSE(read.has_value());
            // Only a part of the message is compared, so the text around it can change without
            // breaking the test.
            EXPECT_NE(read.error().find(c.error_part), std::string::npos) << read.error();
        }
    }
}

class PlaylistStore : public test::StoreTest { };

TEST_F(PlaylistStore, RoundTripsAndWritesAllThirteenKeys)
{
    NewPlaylist m3u { "Plain", PlaylistKind::M3U, "http://example.test/a.m3u" };
    // The server is given with spaces, slashes and no scheme to show that inserting normalizes it.
    // The quote in the password shows that the value survives storage unchanged.
    NewPlaylist xtream { "Box", PlaylistKind::Xtream, std::nullopt, " box.test:80// ", "user", "pa ss\"word",
        "http://g", true, "remote-7", true };
    std::int64_t first = 0;
    std::int64_t second = 0;
    {
        auto held = writer();
        first = insert_playlist(held, m3u).value();
        second = insert_playlist(held, xtream).value();
    }
    auto read = reader();
    auto listed = list_playlists(read).value();
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0].id, first);
    EXPECT_EQ(listed[1].id, second);

    // The comparison is on the dumped text, so key order and the explicit nulls count as well as
    // the values. The id is 1 because this is the first row of a fresh database.
    EXPECT_EQ(serialize_playlist(listed[0]).dump(),
        R"({"id":1,"name":"Plain","type":"M3U","url":"http://example.test/a.m3u","xtreamServer":null,)"
        R"("xtreamUsername":null,"xtreamPassword":null,"epgUrl":null,"lastSynced":null,"channelCount":0,)"
        R"("hasPin":false,"remoteId":null,"liveOnly":false})");

    const Playlist& box = listed[1];
    EXPECT_EQ(box.kind, PlaylistKind::Xtream);
    EXPECT_EQ(box.xtream_server, "http://box.test:80");
    EXPECT_EQ(box.xtream_password, "pa ss\"word");
    EXPECT_TRUE(box.has_pin);
    EXPECT_TRUE(box.live_only);
    EXPECT_EQ(box.remote_id, "remote-7");
    EXPECT_EQ(get_playlist(read, second).value(), box);
    // An unknown id is not an error: the call succeeds and holds no playlist.
    EXPECT_FALSE(get_playlist(read, 99).value().has_value());
}

TEST_F(PlaylistStore, EmptyServerBecomesHttpAndAbsentStaysNull)
{
    auto held = writer();
    auto empty = insert_playlist(held, NewPlaylist { "E", PlaylistKind::Xtream, {}, "" }).value();
    auto absent = insert_playlist(held, NewPlaylist { "N", PlaylistKind::Xtream }).value();
    EXPECT_EQ(get_playlist(held, empty).value()->xtream_server, "http://");
    EXPECT_EQ(
        query_int(held, "SELECT xtream_server IS NULL FROM playlists WHERE id=" + std::to_string(absent)), 1);
}

TEST_F(PlaylistStore, PasswordIsSealedAtRestAndLegacyPlainTextStillReads)
{
    auto held = writer();
    auto id
        = insert_playlist(held, NewPlaylist { "S", PlaylistKind::Xtream, {}, "h", "u", "hunter2" }).value();
    // Reads the raw column, because get_playlist would hand back the password already opened.
    auto stored = Statement::prepare(held, "SELECT xtream_password FROM playlists WHERE id=?1").value();
    ASSERT_TRUE(stored.bind(1, id).has_value());
    ASSERT_EQ(stored.step().value(), Step::Row);
    const auto column = stored.text(0);
    EXPECT_NE(column, "hunter2");
    EXPECT_EQ(open_secret(column), "hunter2");
    EXPECT_EQ(get_playlist(held, id).value()->xtream_password, "hunter2");

    // Puts an unsealed value straight into the row. Reading must return it as it stands, not fail
    // because it cannot be opened.
    exec(held, "UPDATE playlists SET xtream_password='plain-old' WHERE id=" + std::to_string(id));
    EXPECT_EQ(get_playlist(held, id).value()->xtream_password, "plain-old");
}

// A playlist without a password (every M3U playlist sends an empty one) is stored even when no
// key can be had on this device: there is nothing to seal. A real password still needs the key.
TEST_F(PlaylistStore, EmptyPasswordNeedsNoKey)
{
    // The counter is shared with the lambda, so it stays valid for as long as the installed
    // service keeps that lambda.
    auto lookups = std::make_shared<int>(0);
    // Both looking up and storing a key report failure, so any attempt to seal a password must end
    // in an error.
    set_secret_service_for_testing({
        [lookups] {
            ++*lookups;
            return KeyLookup { KeyLookup::Status::Failed, {}, "the collection is locked" };
        },
        [](std::span<const unsigned char>) {
            return KeyStoreResult { KeyStoreResult::Status::Failed, "the collection is locked" };
        },
    });
    auto held = writer();
    NewPlaylist m3u { "Plain", PlaylistKind::M3U, "http://example.test/a.m3u", {}, {}, "" };
    auto id = insert_playlist(held, m3u);
    ASSERT_TRUE(id.has_value()) << app_error_text(id.error());
    m3u.name = "Renamed";
    ASSERT_TRUE(update_playlist(held, *id, m3u).has_value());
    EXPECT_EQ(get_playlist(held, *id).value()->xtream_password, "");
    EXPECT_EQ(list_playlists(held).value().size(), 1u);
    EXPECT_EQ(*lookups, 0) << "nothing asked the key store";

    auto sealed = insert_playlist(held, NewPlaylist { "X", PlaylistKind::Xtream, {}, "h", "u", "secret" });
    ASSERT_FALSE(sealed.has_value());
    EXPECT_EQ(app_error_text(sealed.error()), SEAL_FAILED_TEXT);
    // The count goes from 0 to 1: the one insert with a real password asked the key store once and
    // did not retry.
    EXPECT_EQ(*lookups, 1);
}

TEST_F(PlaylistStore, UpdateReplacesEveryEditableColumn)
{
    auto held = writer();
    auto id = insert_playlist(
        held, NewPlaylist { "P", PlaylistKind::Xtream, {}, "h", "u", "pw", "g", true, "r", true })
                  .value();
    // A NewPlaylist does not carry these two columns, so they are set by hand to show that an
    // update leaves them alone.
    exec(held, "UPDATE playlists SET last_synced=5, channel_count=9 WHERE id=" + std::to_string(id));
    // Most fields are left unset here. They must overwrite the old values with NULL or false;
    // keeping the old value for an absent field would leave the former login in the row.
    ASSERT_TRUE(update_playlist(held, id, NewPlaylist { "Q", PlaylistKind::M3U, "http://new" }).has_value());
    auto after = get_playlist(held, id).value().value();
    EXPECT_EQ(after.name, "Q");
    EXPECT_EQ(after.kind, PlaylistKind::M3U);
    EXPECT_FALSE(after.remote_id.has_value());
    EXPECT_FALSE(after.xtream_password.has_value());
    EXPECT_FALSE(after.has_pin);
    EXPECT_FALSE(after.live_only);
    EXPECT_EQ(after.last_synced, 5);
    EXPECT_EQ(after.channel_count, 9);
    // Updating an id that has no row changes nothing and still counts as success.
    EXPECT_TRUE(update_playlist(held, 777, NewPlaylist { "none" }).has_value());
}

TEST_F(PlaylistStore, DeleteRemovesEverythingOfThePlaylistAndNothingElse)
{
    auto doomed = add_playlist("Doomed");
    auto kept = add_playlist("Kept", "http://example.test/kept.m3u");
    auto channel = add_channel(doomed, "C", "http://c");
    auto vod = add_vod(doomed, "M");
    auto series = add_series(doomed, "S");
    auto other_channel = add_channel(kept, "K", "http://k");
    // One history row for each kind of content, plus one that belongs to the kept playlist. The
    // last shows that the deletion picks rows by the playlist their content belongs to and does
    // not clear the whole table.
    add_history("LIVE", "channel_id", channel);
    add_history("VOD", "vod_id", vod);
    add_history("SERIES", "series_id", series, "'e1'");
    add_history("LIVE", "channel_id", other_channel);
    // The raw inserts name playlist 1, which is Doomed, because it was the first one added.
    insert("INSERT INTO epg_sources (id, playlist_id, name, url) VALUES ('auto_1', 1, 'g', 'http://g')");
    insert("INSERT INTO playlist_prefs (playlist_id, key, value, updated_at) VALUES (1, 'k', '1', 0)");

    {
        auto held = writer();
        ASSERT_TRUE(delete_playlist(held, doomed).has_value());
        // Deleting an id that is not stored succeeds and must not touch the other playlists.
        ASSERT_TRUE(delete_playlist(held, 12345).has_value());
    }
    EXPECT_EQ(count("SELECT COUNT(*) FROM playlists"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM channels"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM vod"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM series"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM epg_sources"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM playlist_prefs"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM watch_history"), 1);
    // With a single row left, this query returns that row's channel, which proves that the
    // survivor is the kept playlist's entry.
    EXPECT_EQ(count("SELECT channel_id FROM watch_history"), other_channel);
}

TEST_F(PlaylistStore, FailedDeleteLeavesEverythingAsItWas)
{
    auto playlist = add_playlist();
    auto channel = add_channel(playlist, "C", "http://c");
    add_history("LIVE", "channel_id", channel);
    add_history("VOD", "vod_id", add_vod(playlist, "M"));
    // The last of the deletion's statements fails, after the history statements ran.
    insert("CREATE TRIGGER refuse BEFORE DELETE ON playlists BEGIN SELECT RAISE(ABORT, 'refused'); END");

    // The first pass lets delete_playlist work on its own, the second runs it inside a transaction
    // the caller has opened. The second pass can use the same rows because the first must have
    // left them all in place.
    for (bool in_outer_transaction : { false, true }) {
        SCOPED_TRACE(in_outer_transaction);
        auto held = writer();
        if (in_outer_transaction)
            exec(held, "BEGIN");
        // RAISE(ABORT) undoes only the statement that failed, so the history rows deleted before
        // it come back only if delete_playlist undoes its own work. In the second pass it must do
        // so without ending the caller's transaction, or the COMMIT below would fail; without any
        // undoing, that COMMIT would make the loss of the history permanent.
        auto deleted = delete_playlist(held, playlist);
        ASSERT_FALSE(deleted.has_value());
        EXPECT_EQ(app_error_text(deleted.error()), "sqlite: refused");
        if (in_outer_transaction)
            exec(held, "COMMIT");
        EXPECT_EQ(query_int(held, "SELECT COUNT(*) FROM watch_history"), 2);
        EXPECT_EQ(query_int(held, "SELECT COUNT(*) FROM playlists"), 1);
        EXPECT_EQ(query_int(held, "SELECT COUNT(*) FROM channels"), 1);
    }
}

// Its login and the credentials of its addresses are known for as long as it is stored, however
// many others are seen meanwhile, and forgotten once it goes.
TEST_F(PlaylistStore, ItsSecretsAreKnownWhileItIsStored)
{
    // The known secrets are shared by the whole process, so they are cleared at the start and
    // again at the end to keep tests from affecting each other.
    diagnostics::forget_known_secrets_for_testing();
    std::int64_t gone = 0, kept = 0;
    {
        auto held = writer();
        gone = insert_playlist(held,
            NewPlaylist { "Gone", PlaylistKind::Xtream, {}, "http://h.test", "goneUser01", "GonePw0001",
                "http://g.test/epg.xml?token=GoneToken9" })
                   .value();
        kept = insert_playlist(held,
            NewPlaylist { "Kept", PlaylistKind::Xtream, {}, "http://h.test", "keptUser01", "KeptPw0001" })
                   .value();
        // Replaces KeptPw0001 with KeptPw0002. The old password then belongs to no stored playlist
        // and is forgotten like any other secret that was merely seen.
        ASSERT_TRUE(update_playlist(held, kept,
            NewPlaylist { "Kept", PlaylistKind::Xtream, {}, "http://h.test", "keptUser01", "KeptPw0002" })
                        .has_value());
    }
    // Pushes out what was merely seen, so that whatever is still masked afterwards is held by a
    // stored playlist. That leaves KeptPw0001 as the only word in the clear.
    test::push_out_seen_secrets("a");
    const std::string text = "goneUser01 GonePw0001 GoneToken9 keptUser01 KeptPw0001 KeptPw0002";
    EXPECT_EQ(test::masked_by_known_secrets(text), "*** *** *** *** KeptPw0001 ***");
    {
        auto held = writer();
        ASSERT_TRUE(delete_playlist(held, gone).has_value());
    }
    // Deleting does not unmask at once, as the secrets may still count as seen. This second flood
    // removes them, and only the kept playlist's current login stays masked.
    test::push_out_seen_secrets("b");
    EXPECT_EQ(test::masked_by_known_secrets(text), "goneUser01 GonePw0001 GoneToken9 *** KeptPw0001 ***");
    diagnostics::forget_known_secrets_for_testing();
}

// A deletion inside a transaction that then rolls back leaves the playlist stored: its login
// stays known until a read holds it again. One that commits forgets it once newer seen ones
// push it out.
TEST_F(PlaylistStore, ADeletionThatRollsBackKeepsItsSecretsKnown)
{
    diagnostics::forget_known_secrets_for_testing();
    std::int64_t id = 0;
    {
        auto held = writer();
        id = insert_playlist(held,
            NewPlaylist { "Back", PlaylistKind::Xtream, {}, "http://h.test", "backUser01", "BackPw0001" })
                 .value();
    }
    test::push_out_seen_secrets("a");
    const std::string text = "backUser01 BackPw0001";
    // Deletes inside a transaction opened here, so delete_playlist has succeeded before it is
    // settled whether the deletion lasts; the given end statement decides that. A failed
    // ASSERT_TRUE leaves only this lambda, not the test.
    auto delete_and = [&](const char* end) {
        auto held = writer();
        exec(held, "BEGIN");
        ASSERT_TRUE(delete_playlist(held, id).has_value());
        exec(held, end);
    };
    delete_and("ROLLBACK");
    // Half as many new seen ones as are kept: enough to rebuild the matcher, so that what was
    // forgotten shows, and too few to push out what is kept as seen.
    for (std::size_t i = 0; i < diagnostics::MAX_SEEN_SECRETS / 2; ++i)
        diagnostics::remember_secret("half-flood-" + std::to_string(i));
    EXPECT_EQ(test::masked_by_known_secrets(text), "*** ***");
    // This read does more than count: finding the row again makes its login held once more, and
    // that is why the next flood cannot push it out.
    ASSERT_EQ(list_playlists(reader()).value().size(), 1u);
    test::push_out_seen_secrets("b");
    EXPECT_EQ(test::masked_by_known_secrets(text), "*** ***");

    delete_and("COMMIT");
    // The row is gone for good, yet its login is still masked, because it now counts as seen and
    // nothing newer has displaced it.
    EXPECT_EQ(test::masked_by_known_secrets(text), "*** ***");
    // The same kind of read as after the rollback, but with no row left there is nothing to hold
    // the login again, so the following flood drops it.
    ASSERT_TRUE(list_playlists(reader()).value().empty());
    test::push_out_seen_secrets("c");
    EXPECT_EQ(test::masked_by_known_secrets(text), "backUser01 BackPw0001");
    diagnostics::forget_known_secrets_for_testing();
}

TEST_F(PlaylistStore, RowOfWrongStorageClassFailsTheList)
{
    add_playlist();
    // Unless a table is STRICT, SQLite keeps text that is not a number as text even in an integer
    // column. The update therefore succeeds and the mismatch only shows when the row is read.
    insert("UPDATE playlists SET channel_count='many'");
    auto read = reader();
    auto listed = list_playlists(read);
    // One unreadable row fails the whole list; it is neither skipped nor read as zero. The error
    // names the column at fault.
    ASSERT_FALSE(listed.has_value());
    EXPECT_NE(app_error_text(listed.error()).find("channel_count"), std::string::npos);
}

// The sealed password must appear neither in the database files nor in the log, must open
// again after a restart, and with no Secret Service the key lives in a 0600 file that the next
// start reuses.
TEST_F(PlaylistStore, SealedPasswordSurvivesRestartAndNeverLeaksInTheClear)
{
    // Logging is started anew after the variable is cleared, so that the log goes to the file
    // searched at the end of the test.
    test::ScopedEnv log_to_file("VEXA_LOG_STDERR", std::nullopt);
    diagnostics::reinit_logging_for_testing();
    const std::string password = "Secret-Pass-0451";
    std::int64_t id = 0;
    {
        auto held = writer();
        id = insert_playlist(
            held, NewPlaylist { "S", PlaylistKind::Xtream, {}, "http://h.test", "u", password })
                 .value();
        // The update writes the password a second time, so the search below covers both ways it
        // can reach the disk.
        ASSERT_TRUE(update_playlist(
            held, id, NewPlaylist { "S2", PlaylistKind::Xtream, {}, "http://h.test", "u", password })
                        .has_value());
    }
    // A line that must turn up in the log later. Without it, a log that was never written would
    // also pass the search for the password.
    diagnostics::log_info("vizuzidevadovizud_eri::test", "stored playlist {}", id);

    const auto key_file = m_xdg.data_dir() / "secret-key";
    // The word struct is needed because stat is also the name of the function called below.
    struct stat info { };
    ASSERT_EQ(::stat(key_file.c_str(), &info), 0);
    // The mask keeps only the permission bits, since st_mode also holds the file type. 0600 lets
    // the owner read and write and gives others nothing.
    EXPECT_EQ(info.st_mode & 0777, 0600);
    EXPECT_EQ(info.st_size, 32);
    // Kept for comparison after the restart: a key made anew would show up as different bytes.
    const auto key_bytes = test::read_file(key_file);

    // A restart: the key is looked up again and the database opened anew.
    m_state.reset();
    // The state made from the database is dropped before the database itself, and both are gone
    // before the folder is opened again.
    m_db = {};
    // Clears the key held in memory, so the read below has to get it from the key file as a new
    // process would.
    data::reset_secret_key_for_testing();
    m_db = open_library_database(m_xdg.data_dir()).value();
    m_state = make_app_state(m_db);
    {
        auto read = reader();
        EXPECT_EQ(get_playlist(read, id).value()->xtream_password, password);
    }
    EXPECT_EQ(test::read_file(key_file), key_bytes);

    // Searches each regular file under the test's root, so the log and any WAL file beside the
    // database are covered too. The key file is the one exception.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(m_xdg.root())) {
        if (!entry.is_regular_file() || entry.path() == key_file)
            continue;
        SCOPED_TRACE(entry.path().string());
        EXPECT_EQ(test::read_file(entry.path()).find(password), std::string::npos);
    }
    const auto log = test::read_file(m_xdg.log_dir() / "vexa.log");
    EXPECT_NE(log.find("stored playlist"), std::string::npos);
    diagnostics::reinit_logging_for_testing();
}

} // namespace
} // namespace vexa::data
