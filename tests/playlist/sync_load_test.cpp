/*
 * Runs whole playlist loads, from a local HTTP server or from files on disk, and checks what they
 * report and what they store. A test routes a reply, adds a playlist with that address and loads
 * it. The load returns its last state, while the library records the states on the way and the
 * notifications sent. Rows are then read back by plain SQL, usually filtered by playlist id
 * because several playlists can share one library. Reloads, failures and cancels are tested on a
 * playlist that has already loaded well, so there is something to keep or lose.
 */
#include <string>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "fakes/fake_http_server.h"
#include "load_fixture.h"
#include "playlist/sync_run.h"

namespace vexa::test {
namespace {

using Json = nlohmann::ordered_json;
using namespace std::string_literals;

// Loads as 10525 live channels with no films or series. The cancel test relies on the same number
// as its upper bound.
const std::string REAL_PLAYLIST = "m3u/iptv-org-index-2021-06.m3u";

// A small playlist of every kind: two channels, a movie, two episodes of one series.
const std::string SMALL_V1 = "#EXTM3U url-tvg=\"http://127.0.0.1:9/guide.xml\"\n"
                             "#EXTINF:-1 tvg-id=\"one.uk\" group-title=\"News\",One\nhttp://h/live/1.ts\n"
                             "#EXTINF:-1 group-title=\"News\",Two\nhttp://h/live/2.ts\n"
                             "#EXTINF:-1,Three\nhttp://h/live/3.ts\n"
                             "#EXTINF:-1,Film\nhttp://h/movie/u/p/4.mp4\n"
                             "#EXTINF:-1,Show S01E01 Pilot\nhttp://h/series/u/p/5.mkv\n"
                             "#EXTINF:-1,Show S01E02 Next\nhttp://h/series/u/p/6.mkv\n";
// The next day: One renamed, Two gone, a new Four, the movie and the series unchanged.
const std::string SMALL_V2 = "#EXTM3U\n"
                             "#EXTINF:-1 tvg-id=\"one.uk\" group-title=\"World\",One HD\nhttp://h/live/1.ts\n"
                             "#EXTINF:-1,Three\nhttp://h/live/3.ts\n"
                             "#EXTINF:-1,Four\nhttp://h/live/4.ts\n"
                             "#EXTINF:-1,Film\nhttp://h/movie/u/p/4.mp4\n"
                             "#EXTINF:-1,Show S01E01 Pilot\nhttp://h/series/u/p/5.mkv\n"
                             "#EXTINF:-1,Show S01E02 Next\nhttp://h/series/u/p/6.mkv\n";

// What was running and what had finished at one moment. Equality compares both lists, which lets
// phase_steps drop repeats.
struct Phases {
    std::vector<std::string> running;
    std::vector<std::string> finished;
    bool operator==(const Phases&) const = default;
};

// The distinct phase lists of the Syncing states, in order.
std::vector<Phases> phase_steps(const std::vector<Json>& states)
{
    std::vector<Phases> steps;
    for (const auto& state : states) {
        // The closing done or error state has no running or finished list to read, so it is passed
        // over.
        if (state["status"] != "syncing")
            continue;
        Phases phases { state["running"].get<std::vector<std::string>>(),
            state["finished"].get<std::vector<std::string>>() };
        // Only neighbours are compared. Progress updates within a phase collapse into one step,
        // but a load that went back to an earlier phase would still show it twice.
        if (steps.empty() || !(steps.back() == phases))
            steps.push_back(phases);
    }
    return steps;
}

class SyncLoad : public ::testing::Test {
protected:
    // Failed loads are tried three times with a pause before each retry. A millisecond keeps the
    // failure cases quick.
    void SetUp() override { playlist::set_retry_pause_for_testing(std::chrono::milliseconds(1)); }
    // The pause is set by a free function and so outlives the fixture. It has to be put back for
    // tests that run later in the same process.
    void TearDown() override { playlist::set_retry_pause_for_testing(std::chrono::seconds(2)); }

    LoadLibrary lib;
    FakeHttpServer server;
};

TEST_F(SyncLoad, LoadsTheRealPlaylistOverHttpWithTheStatesInOrder)
{
    server.route("/index.m3u", FakeReply::text(read_file(testdata(REAL_PLAYLIST))));
    const std::int64_t id = lib.add_playlist(server.url("/index.m3u"));
    // Before the first load the state is idle and names no playlist.
    EXPECT_EQ(lib.call("sync_state").json_text, R"({"status":"idle"})");

    const Json done = lib.load(id);
    // Compared as text, and ordered_json keeps keys in the order they were added, so the order of
    // the keys is checked along with their values.
    EXPECT_EQ(done.dump(),
        Json({ { "status", "done" }, { "playlistId", id }, { "live", 10525 }, { "vod", 0 }, { "series", 0 },
                 { "guide", false } })
            .dump());
    const auto states = lib.states_seen();
    // Seven is the six distinct steps expected below plus the closing done state. Progress updates
    // may add more.
    ASSERT_GE(states.size(), 7u);
    EXPECT_EQ(states.front()["phase"], "Downloading playlist...");
    // Each phase shows up twice: first as running, then as finished with nothing running, before
    // the next one starts. Download, parse and save therefore give six steps.
    EXPECT_EQ(phase_steps(states),
        (std::vector<Phases> { { { "download" }, {} }, { {}, { "download" } },
            { { "parse" }, { "download" } }, { {}, { "download", "parse" } },
            { { "save" }, { "download", "parse" } }, { {}, { "download", "parse", "save" } } }));
    // Every Syncing state has the keys in their order.
    std::vector<std::string> keys;
    for (const auto& item : states.front().items())
        keys.push_back(item.key());
    EXPECT_EQ(keys,
        (std::vector<std::string> {
            "status", "playlistId", "phase", "live", "vod", "series", "progress", "running", "finished" }));

    EXPECT_EQ(lib.query_int("SELECT COUNT(*) FROM channels WHERE playlist_id=" + std::to_string(id)), 10525);
    // The count kept in the playlist row must agree with the channel rows themselves.
    EXPECT_EQ(lib.query_int("SELECT channel_count FROM playlists WHERE id=" + std::to_string(id)), 10525);
    EXPECT_GT(lib.query_int("SELECT last_synced FROM playlists WHERE id=" + std::to_string(id)), 0);
    // The final state stays readable after the load has ended; it does not fall back to idle.
    EXPECT_EQ(lib.call("sync_state").json_text, done.dump());
    // A successful load notifies exactly once. The failing loads further down expect no
    // notification at all.
    EXPECT_EQ(lib.notified(), std::vector<int> { 5 });
}

TEST_F(SyncLoad, LoadsLocalFilesByPathOrFileAddress)
{
    // The space in the name is deliberate: the plain path carries it as it is, the file address as
    // %20, and both must open the same file.
    write_file(lib.folder() / "my list.m3u", SMALL_V1);
    for (const std::string& address :
        { (lib.folder() / "my list.m3u").string(), "file://" + (lib.folder() / "my%20list.m3u").string() }) {
        SCOPED_TRACE(address);
        const std::int64_t id = lib.add_playlist(address);
        const Json done = lib.load(id);
        EXPECT_EQ(done["status"], "done") << done.dump();
        // One, Two and Three are the live channels and Film is the movie. The two Show episodes
        // count as one series, whose episode_count is 2.
        EXPECT_EQ(done["live"], 3);
        EXPECT_EQ(done["vod"], 1);
        EXPECT_EQ(done["series"], 1);
        EXPECT_EQ(done["guide"], true) << "the header names a guide";
        // The guide named in the header is stored as a source whose id is built from the
        // playlist's: playlist 2 gets "auto_2".
        EXPECT_EQ(lib.query_text("SELECT id FROM epg_sources WHERE playlist_id=" + std::to_string(id)),
            "auto_" + std::to_string(id));
        EXPECT_EQ(
            lib.query_int("SELECT episode_count FROM series WHERE playlist_id=" + std::to_string(id)), 2);
    }
}

TEST_F(SyncLoad, RemotePlaylistMayNameOnlyAWebGuide)
{
    struct Case {
        std::string guide;
        bool kept;
    };
    const Case cases[] = {
        { "file:///etc/shadow", false },
        { "/etc/shadow", false },
        { "ftp://h/guide.xml", false },
        { "HTTPS://h/guide.xml", true },
        { "http://h/guide.xml", true },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.guide);
        // The same route is replaced for each case, so the guide address is all that changes
        // between loads.
        server.route("/list.m3u", FakeReply::text("#EXTM3U url-tvg=\"" + c.guide + "\"\n#EXTINF:-1,One\nhttp://h/1\n"));
        const std::int64_t id = lib.add_playlist(server.url("/list.m3u"));
        const Json done = lib.load(id);
        ASSERT_EQ(done["status"], "done") << done.dump();
        // A guide that is refused does not fail the load. It ends as done with guide false, and no
        // epg_sources row is written.
        EXPECT_EQ(done["guide"], c.kept);
        EXPECT_EQ(lib.query_int("SELECT count(*) FROM epg_sources WHERE playlist_id=" + std::to_string(id)),
            c.kept ? 1 : 0);
    }
}

TEST_F(SyncLoad, RemotePlaylistMayNameOnlyNetworkStreams)
{
    struct Case {
        std::string address;
        bool kept;
    };
    const Case cases[] = {
        { "http://h/live/1.ts", true },
        { "HTTPS://h/2.m3u8", true },
        { "rtmp://h/app/3", true },
        { "rtsp://h/4", true },
        { "udp://@239.0.0.1:1234", true },
        { "rtp://239.0.0.2:5004", true },
        { "srt://h:9000", true },
        { "file:///etc/passwd", false },
        { "/etc/passwd", false },
        { "movies/film.mkv", false },
        { "edl://%10%/etc/passwd,0,1", false },
        { "av://lavfi:testsrc", false },
        { "memory://secret", false },
        { "ytdl://h", false },
        { "ftp://h/x.ts", false },
    };
    // Every address becomes one entry that is also named after it. The first seven cases are kept,
    // so the remote load must report 7 live channels.
    std::string m3u = "#EXTM3U\n";
    int kept = 0;
    for (const auto& c : cases) {
        m3u += "#EXTINF:-1," + c.address + "\n" + c.address + "\n";
        kept += c.kept ? 1 : 0;
    }
    // A film among them: dropped too when it names a local file.
    m3u += "#EXTINF:-1,Film\nfile:///home/me/movie/u/p/film.mkv\n";
    // The same text is written to disk and served over HTTP, so any difference between the two
    // loads comes from where the playlist was read.
    write_file(lib.folder() / "mine.m3u", m3u);
    server.route("/list.m3u", FakeReply::text(m3u));

    const std::int64_t remote = lib.add_playlist(server.url("/list.m3u"));
    const Json done = lib.load(remote);
    ASSERT_EQ(done["status"], "done") << done.dump();
    EXPECT_EQ(done["live"], kept);
    EXPECT_EQ(done["vod"], 0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        // Looks up each address by itself, since a matching total could hide one wrongly kept
        // entry and one wrongly dropped.
        EXPECT_EQ(lib.query_int("SELECT COUNT(*) FROM channels WHERE playlist_id=" + std::to_string(remote)
                      + " AND stream_url='" + c.address + "'"),
            c.kept ? 1 : 0);
    }

    // A playlist the user chose on disk keeps what it names.
    const std::int64_t local = lib.add_playlist((lib.folder() / "mine.m3u").string());
    const Json local_done = lib.load(local);
    ASSERT_EQ(local_done["status"], "done") << local_done.dump();
    // All 15 cases count as live here, even "movies/film.mkv". Only the entry added after the
    // loop, with /movie/u/p/ in its address, counts as a film.
    EXPECT_EQ(local_done["live"], static_cast<int>(std::size(cases)));
    EXPECT_EQ(local_done["vod"], 1);

    // A remote playlist of local files only holds nothing to play.
    server.route("/local.m3u", FakeReply::text("#EXTM3U\n#EXTINF:-1,Passwords\nfile:///etc/passwd\n"));
    // When the filter drops every entry the load ends in an error, not as done with zero channels.
    const Json empty = lib.load(lib.add_playlist(server.url("/local.m3u")));
    EXPECT_EQ(empty["status"], "error");
    EXPECT_EQ(empty["message"], "The playlist is empty or not a valid M3U file.");
}

TEST_F(SyncLoad, EntriesWithANulInTheirAddressAreSkippedNotCut)
{
    // The s suffix makes this a std::string of the full length. As a plain literal it would end at
    // the first NUL, and the film entry would never reach the load.
    const std::string m3u = "#EXTM3U\n#EXTINF:-1,One\nhttp://h/live/1.ts\n"
                            "#EXTINF:-1,Two\nhttp://h/live/2\0.ts\n"
                            "#EXTINF:-1,Film\nhttp://h/movie/u/p/3\0.mp4\n"s;
    server.route("/list.m3u", FakeReply::text(m3u));
    write_file(lib.folder() / "mine.m3u", m3u);
    for (const std::string& address : { server.url("/list.m3u"), (lib.folder() / "mine.m3u").string() }) {
        SCOPED_TRACE(address);
        const std::int64_t id = lib.add_playlist(address);
        const Json done = lib.load(id);
        ASSERT_EQ(done["status"], "done") << done.dump();
        EXPECT_EQ(done["live"], 1);
        EXPECT_EQ(done["vod"], 0);
        EXPECT_EQ(
            lib.query_text("SELECT group_concat(name || '=' || stream_url) FROM channels WHERE playlist_id="
                + std::to_string(id)),
            "One=http://h/live/1.ts");
    }

    // With every entry skipped there is nothing to play.
    server.route("/nul.m3u", FakeReply::text("#EXTM3U\n#EXTINF:-1,Two\nhttp://h/live/2\0.ts\n"s));
    const Json empty = lib.load(lib.add_playlist(server.url("/nul.m3u")));
    EXPECT_EQ(empty["status"], "error");
    EXPECT_EQ(empty["message"], "The playlist is empty or not a valid M3U file.");
}

TEST_F(SyncLoad, PlaylistDeletedDuringItsLoadEndsAsMissing)
{
    // Declared before the route because the handler refers to it, and filled in after. The handler
    // runs only when the load makes its request, and by then the id is set.
    std::int64_t id = 0;
    server.route("/list.m3u", [&](const FakeRequest&) {
        // Deleted after the load has looked it up, before it writes a row.
        lib.exec("DELETE FROM playlists WHERE id=" + std::to_string(id));
        return FakeReply::text(SMALL_V1);
    });
    id = lib.add_playlist(server.url("/list.m3u"));
    const Json failed = lib.load(id);
    EXPECT_EQ(failed["status"], "error");
    // The error is the one given for an unknown id, although the playlist still existed when the
    // load began.
    EXPECT_EQ(failed["message"], "no such playlist") << failed.dump();
}

TEST_F(SyncLoad, ReloadKeepsWhatTheUserMarkedAndDropsWhatVanished)
{
    std::string body = SMALL_V1;
    // The handler reads body by reference at each request, so assigning SMALL_V2 later changes
    // what the same address serves.
    server.route("/list.m3u", [&body](const FakeRequest&) { return FakeReply::text(body); });
    const std::int64_t id = lib.add_playlist(server.url("/list.m3u"));
    ASSERT_EQ(lib.load(id)["status"], "done");
    // The ids are noted before the reload, because what must survive is the row itself and not
    // just a row with the same content.
    const std::int64_t one = lib.query_int("SELECT id FROM channels WHERE name='One'");
    const std::int64_t two = lib.query_int("SELECT id FROM channels WHERE name='Two'");
    const std::int64_t film = lib.query_int("SELECT id FROM vod");
    const std::int64_t show = lib.query_int("SELECT id FROM series");
    lib.expect_summary_matches();
    // Marks that no playlist text carries, so after the reload they can only come from the old
    // row. Hiding a channel by plain SQL is why the summaries are recounted next.
    lib.exec("UPDATE channels SET is_favorite=1, is_hidden=1, watch_count=3 WHERE id=" + std::to_string(one));
    lib.recount_channel_summaries();
    lib.exec("UPDATE vod SET is_favorite=1 WHERE id=" + std::to_string(film));
    // One history row for a channel that stays and one for a channel that vanishes.
    lib.exec("INSERT INTO watch_history (channel_id, watched_at, type) VALUES (" + std::to_string(one)
        + ", 1, 'LIVE'), (" + std::to_string(two) + ", 1, 'LIVE')");

    body = SMALL_V2;
    const Json done = lib.load(id);
    EXPECT_EQ(done["live"], 3);
    // The row is found by its stream address, since name and group have changed. The columns are
    // joined without separators: with id 1 the text is "1One HDWorld113", where 113 is favorite 1,
    // hidden 1 and watch count 3.
    EXPECT_EQ(lib.query_text(
                  "SELECT id || name || group_name || is_favorite || is_hidden || watch_count FROM channels "
                  "WHERE stream_url='http://h/live/1.ts'"),
        std::to_string(one) + "One HDWorld113");
    EXPECT_EQ(lib.query_int("SELECT COUNT(*) FROM channels WHERE id=" + std::to_string(two)), 0);
    // History goes with the channel it belongs to, and the history of the channel that stays is
    // untouched.
    EXPECT_EQ(lib.query_int("SELECT COUNT(*) FROM watch_history WHERE channel_id=" + std::to_string(two)), 0);
    EXPECT_EQ(lib.query_int("SELECT COUNT(*) FROM watch_history WHERE channel_id=" + std::to_string(one)), 1);
    EXPECT_EQ(lib.query_int("SELECT id FROM vod WHERE is_favorite=1"), film);
    EXPECT_EQ(lib.query_int("SELECT id FROM series"), show);
    // The order is numbered afresh from the new text. Three moves up from 2 to 1 because Two is
    // gone, and Four takes 2.
    EXPECT_EQ(
        lib.query_text("SELECT group_concat(name || sort_order, ',') FROM channels ORDER BY sort_order"),
        "One HD0,Three1,Four2");
    // A channel renamed into another group, one gone, new ones in their places.
    lib.expect_summary_matches();
}

TEST_F(SyncLoad, BadInputFailsWithItsTextAndLeavesTheLibraryAsItWas)
{
    std::string big_without_marker;
    // Each line is 1024 bytes with its newline, and 8192 of them make exactly 8 MiB, so the loop
    // adds one more to pass the limit. Short lines keep this case apart from the over-long line
    // below.
    while (big_without_marker.size() <= 8 * 1024 * 1024)
        big_without_marker += std::string(1023, 'x') + "\n";
    FakeReply cut = FakeReply::text(SMALL_V1);
    // Half the body is sent, so the load has received valid entries by the time the connection
    // ends.
    cut.cut_after = SMALL_V1.size() / 2;
    FakeReply html = FakeReply::text("<!DOCTYPE html>\n<html><body>Welcome</body></html>\n");
    html.content_type = "text/html";

    // arrange sets up the failure and writes the address to load into its argument. message is
    // only the start of the expected text, as "Download interrupted: " is followed by a reason
    // that can vary.
    struct Case {
        std::string name;
        std::function<void(std::string& address)> arrange;
        std::string message;
        bool retried = true;
    };
    const Case cases[] = {
        { "404", [&](std::string& a) { a = server.url("/missing.m3u"); },
            "Playlist not found. Check the URL." },
        { "refused",
            [&](std::string& a) { a = "http://127.0.0.1:" + std::to_string(closed_port()) + "/list.m3u"; },
            "Connection refused. The server may be down or the URL is wrong." },
        { "HTML page",
            [&](std::string& a) {
                server.route("/page", html);
                a = server.url("/page");
            },
            "The playlist is empty or not a valid M3U file." },
        { "8 MiB without a marker",
            [&](std::string& a) {
                server.route("/big", FakeReply::text(big_without_marker));
                a = server.url("/big");
            },
            "This address is not a playlist (it may be a single stream)." },
        { "over-long line",
            [&](std::string& a) {
                // The marker comes first, so it is the second line, one byte over 1 MiB, that
                // makes the load give up.
                server.route("/stream", FakeReply::text("#EXTM3U\n" + std::string(1024 * 1024 + 1, 's')));
                a = server.url("/stream");
            },
            "This address is not a playlist (it may be a single stream)." },
        { "oversized response header",
            [&](std::string& a) {
                FakeReply big = FakeReply::text(SMALL_V1);
                // The body is a good playlist; 200 KiB of header alone must fail the load.
                big.headers.emplace_back("X-Padding", std::string(200 * 1024, 'p'));
                server.route("/big-head", big);
                a = server.url("/big-head");
            },
            "Network error: the server sent an oversized response header" },
        // Local files that never end or block the open: only regular files are read.
        { "device", [&](std::string& a) { a = "/dev/zero"; }, "Cannot open file: not a regular file" },
        { "FIFO",
            [&](std::string& a) {
                a = (lib.folder() / "pipe.m3u").string();
                ::mkfifo(a.c_str(), 0600);
            },
            "Cannot open file: not a regular file" },
        { "body cut off",
            [&](std::string& a) {
                server.route("/cut", cut);
                a = server.url("/cut");
            },
            "Download interrupted: " },
        { "full disk",
            [&](std::string& a) {
                std::string more = SMALL_V1;
                // 400 names of 300 bytes come to at least 120,000 bytes of new rows, which cannot
                // fit into the pages the database already has.
                for (int i = 0; i < 400; ++i)
                    more += "#EXTINF:-1," + std::string(300, 'n') + "\nhttp://h/live/new/" + std::to_string(i)
                        + "\n";
                server.route("/more", FakeReply::text(more));
                // Caps the database at its present size, so the next page it needs is refused as
                // if the disk were full. It has to be read here, after the good load has written
                // its rows.
                lib.exec("PRAGMA max_page_count = " + std::to_string(lib.query_int("PRAGMA page_count")));
                a = server.url("/more");
            },
            "Storage is full. Free up space on this disk and try again." },
    };

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.route("/good", FakeReply::text(SMALL_V1));
        const std::int64_t id = lib.add_playlist(server.url("/good"));
        // Every case starts from a playlist that has loaded well, so there are rows and a load
        // time that the failure could damage.
        ASSERT_EQ(lib.load(id)["status"], "done");
        // The ids are part of the text, so rows that were deleted and written again with equal
        // content would still be noticed.
        const std::string before = lib.query_text(
            "SELECT group_concat(id || name || stream_url, ',') FROM channels WHERE playlist_id="
            + std::to_string(id));
        const std::int64_t stamped
            = lib.query_int("SELECT last_synced FROM playlists WHERE id=" + std::to_string(id));

        std::string address;
        c.arrange(address);
        lib.exec("UPDATE playlists SET url='" + address + "' WHERE id=" + std::to_string(id));
        // Drops what the good load reported, so that the retries counted below belong to the
        // failing load.
        lib.clear_states();
        const Json failed = lib.load(id);
        // Lifts the cap of the full disk case. The library is shared by all the cases, so a cap
        // left in place would break any load that follows.
        lib.exec("PRAGMA max_page_count = 1073741823");

        EXPECT_EQ(failed["status"], "error");
        EXPECT_EQ(failed["playlistId"], id);
        EXPECT_TRUE(failed["message"].get<std::string>().starts_with(c.message)) << failed.dump();
        std::vector<std::string> retries;
        for (const auto& state : lib.states_seen())
            if (state["status"] == "syncing"
                && state["phase"].get<std::string>().find("Retrying") != std::string::npos)
                retries.push_back(state["phase"]);
        // Three attempts give two retry notices, numbered 2/3 and 3/3, for every case in the
        // table, even a 404. This is an ASSERT because the next lines index the list.
        ASSERT_EQ(retries.size(), 2u);
        EXPECT_TRUE(retries[0].ends_with(" \u2192 Retrying (2/3)...")) << retries[0];
        EXPECT_TRUE(retries[1].ends_with(" \u2192 Retrying (3/3)...")) << retries[1];
        EXPECT_TRUE(lib.notified().empty()) << "only a successful load tells device sync";
        EXPECT_EQ(lib.query_text(
                      "SELECT group_concat(id || name || stream_url, ',') FROM channels WHERE playlist_id="
                      + std::to_string(id)),
            before);
        // last_synced marks the last good load, so a failed one must not move it.
        EXPECT_EQ(lib.query_int("SELECT last_synced FROM playlists WHERE id=" + std::to_string(id)), stamped);
    }
}

TEST_F(SyncLoad, CancelMidLoadStopsAtOnceWithoutRetries)
{
    // A slow server: the load is cancelled while it parses.
    std::string text = read_file(testdata(REAL_PLAYLIST));
    FakeReply slow = FakeReply::text(text);
    // Sending the body in pieces with pauses leaves time for the cancel to land before the load is
    // complete.
    slow.trickle_bytes = 64 * 1024;
    slow.trickle_pause = std::chrono::milliseconds(20);
    server.route("/slow.m3u", slow);
    server.route("/good.m3u", FakeReply::text(SMALL_V1));
    // The good load stores a film and a series that the slow playlist does not contain. They show
    // below whether a cancelled load removes rows it never got to see.
    const std::int64_t id = lib.add_playlist(server.url("/good.m3u"));
    ASSERT_EQ(lib.load(id)["status"], "done");
    lib.exec("UPDATE playlists SET url='" + server.url("/slow.m3u") + "' WHERE id=" + std::to_string(id));
    lib.clear_states();

    data::PlaylistLoadControl& control = *lib.state().load;
    // The flag is set from inside the state callback, at the first state where parsing is running,
    // so the moment of the cancel does not depend on timing. Setting it again on later states
    // changes nothing.
    lib.on_state([&control](const Json& state) {
        if (state["status"] == "syncing" && state["running"] == Json::array({ "parse" }))
            control.cancel->store(true);
    });
    const Json failed = lib.load(id);
    // A cancel ends in the error status with its own message, but unlike the failures above it
    // must not lead to another attempt.
    EXPECT_EQ(failed.dump(),
        Json({ { "status", "error" }, { "playlistId", id }, { "message", "Cancelled" } }).dump());
    for (const auto& state : lib.states_seen()) {
        if (state["status"] == "syncing") {
            EXPECT_EQ(state["phase"].get<std::string>().find("Retrying"), std::string::npos);
        }
    }
    // The old rows that the cut load did not see remain, and the load time is unchanged.
    EXPECT_EQ(lib.query_int("SELECT COUNT(*) FROM vod WHERE playlist_id=" + std::to_string(id)), 1);
    EXPECT_EQ(lib.query_int("SELECT COUNT(*) FROM series WHERE playlist_id=" + std::to_string(id)), 1);
    // How many channels were stored before the cancel can vary, so the check is only that the full
    // list was not.
    EXPECT_LT(lib.query_int("SELECT COUNT(*) FROM channels WHERE playlist_id=" + std::to_string(id)), 10525);

    // A cancel given while nothing runs does not stop the next load.
    lib.on_state({});
    // With no load running the command still replies null and is not an error. The good load after
    // it must finish, so the request may not linger.
    EXPECT_EQ(lib.call("sync_cancel").json_text, "null");
    lib.exec("UPDATE playlists SET url='" + server.url("/good.m3u") + "' WHERE id=" + std::to_string(id));
    EXPECT_EQ(lib.load(id)["status"], "done");
}

TEST_F(SyncLoad, StartRulesAndLoadsThatNeedNoDownload)
{
    // An unknown id fails the command itself, where the cases below start a load that then reports
    // an error.
    EXPECT_EQ(lib.call("sync_start", { { "playlistId", 999 } }).text(), "no such playlist");
    // A failed start must not leave the running flag set, or every later start would be turned
    // away.
    EXPECT_FALSE(lib.state().load->running.load());

    struct Case {
        std::string name;
        std::optional<std::string> url;
        data::PlaylistKind kind;
        std::string message;
    };
    // A missing address and an empty one are told apart: NULL reports that no URL is configured,
    // while "" is an invalid address.
    const Case cases[] = {
        { "no address", std::nullopt, data::PlaylistKind::M3U, "No URL configured for this playlist" },
        { "xtream without a server", "http://h", data::PlaylistKind::Xtream,
            "No server configured for this playlist" },
        // Addresses stored before adds were checked: no request can be made of them, so no
        // attempt is made and none is retried.
        { "web address without a host", "http://", data::PlaylistKind::M3U,
            std::string(data::INVALID_PLAYLIST_ADDRESS_TEXT) },
        { "path after an empty host", "http:///x", data::PlaylistKind::M3U,
            std::string(data::INVALID_PLAYLIST_ADDRESS_TEXT) },
        { "script", "javascript:alert(1)", data::PlaylistKind::M3U,
            std::string(data::INVALID_PLAYLIST_ADDRESS_TEXT) },
        { "ftp", "ftp://127.0.0.1/list.m3u", data::PlaylistKind::M3U,
            std::string(data::INVALID_PLAYLIST_ADDRESS_TEXT) },
        { "data", "data:,%23EXTM3U", data::PlaylistKind::M3U,
            std::string(data::INVALID_PLAYLIST_ADDRESS_TEXT) },
        { "empty address", "", data::PlaylistKind::M3U, std::string(data::INVALID_PLAYLIST_ADDRESS_TEXT) },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::int64_t id = lib.add_playlist(c.url.value_or(""), false, c.kind);
        // The helper takes a plain string, so a playlist without an address is first stored with
        // "" and then set to NULL.
        if (!c.url)
            lib.exec("UPDATE playlists SET url=NULL WHERE id=" + std::to_string(id));
        lib.clear_states();
        const Json failed = lib.load(id);
        EXPECT_EQ(failed["message"], c.message);
        // The single state is the error itself, which also shows that no retry was announced.
        EXPECT_EQ(lib.states_seen().size(), 1u) << "no progress before the error";
    }

    // Two starts at once: exactly one load runs.
    FakeReply slow = FakeReply::text(SMALL_V1);
    // Holds back the reply for 300 ms so that the first load is still running when the second
    // start arrives.
    slow.head_delay = std::chrono::milliseconds(300);
    server.route("/slow", slow);
    const std::int64_t a = lib.add_playlist(server.url("/slow"));
    const std::int64_t b = lib.add_playlist(server.url("/slow"));
    EXPECT_EQ(lib.call("sync_start", { { "playlistId", a } }).json_text, "true");
    // A start during another load is turned down with false, not with an error. The same playlist
    // can be started once the first load has ended.
    EXPECT_EQ(lib.call("sync_start", { { "playlistId", b } }).json_text, "false");
    lib.wait_idle();
    EXPECT_EQ(lib.call("sync_start", { { "playlistId", b } }).json_text, "true");
    // Lets the last load finish before the fixture, with its server and library, is destroyed.
    lib.wait_idle();
}

} // namespace
} // namespace vexa::test
