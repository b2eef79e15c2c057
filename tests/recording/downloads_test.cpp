/*
 * These tests drive the download code end to end: a fake HTTP server scripts the answers, a
 * recorder rig supplies the database, media folder and clock, and assertions read rows, files and
 * recorded requests. A typical case routes an address, queues a download, waits for its row to
 * reach COMPLETED or FAILED and then compares the bytes on disk with the served body. Setting
 * downloads_worker_running by hand keeps the worker from starting, so that rows stay queued or a
 * part file can be planted first. Writers and clocks passed to the rig replace the disk and time
 * where a test needs a failure or an exact pace. Later tests cover names, side files, deletion and
 * the commands the page calls.
 */
#include <atomic>
#include <filesystem>
#include <functional>
#include <mutex>
#include <set>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "commands/dispatcher.h"
#include "commands/state_registry.h"
#include "data/settings_store.h"
#include "fakes/call_recorder.h"
#include "fakes/fake_http_server.h"
#include "net/net_error.h"
#include "recording/download_side_files.h"
#include "recording/download_store.h"
#include "recording/download_worker.h"
#include "recording/downloads.h"
#include "recording/file_names.h"
#include "recording/recording_commands.h"
#include "recording_fixtures.h"
#include "util/folders.h"

namespace vexa::recording {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The text is the same on each run, so a test can compute it again to compare with what was saved.
std::string body_of(std::size_t size)
{
    std::string body(size, '\0');
    // Stepping by 7 modulo 26 gives a, h, o, v, c and so on, and i / 251 shifts the pattern by one
    // letter every 251 bytes. At index 251 the sum is 1757 + 1, which gives 'q' instead of 'p'. A
    // slice written at a wrong offset therefore shows up in a comparison, which a body of one
    // repeated letter would hide.
    for (std::size_t i = 0; i < size; ++i)
        body[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
    return body;
}

// A server of one file that honours "Range: bytes=N-" with 206 unless told to ignore it.
test::FakeReply ranged(const test::FakeRequest& request, const std::string& body, bool honour_range = true)
{
    // Without a range, or with honour_range false, the whole body goes out through FakeReply::text
    // with no status named, as from a server that does not know ranges.
    auto range = request.header("Range");
    if (!range || !honour_range) {
        auto reply = test::FakeReply::text(body);
        reply.scripted_ranges = true;
        return reply;
    }
    // Skips the six characters of "bytes=", and the number ends at the dash: "bytes=1000-" gives
    // 1000. An offset past the end of the body makes substr throw, so callers keep part files no
    // longer than the body.
    const auto from = std::stoull(range->substr(6));
    auto reply = test::FakeReply::text(body.substr(from), 206);
    reply.scripted_ranges = true;
    // The last position in Content-Range is inclusive, hence the minus one: offset 1000 of a
    // 1500-byte body is announced as "bytes 1000-1499/1500".
    reply.headers.push_back(
        { "Content-Range", fmt::format("bytes {}-{}/{}", from, body.size() - 1, body.size()) });
    return reply;
}

DownloadRow load(const test::RecorderRig& rig, std::int64_t id)
{
    // The result has two layers: the statement may fail, or it may succeed and find no row. Both
    // throw here, so a test stops with the id in the message instead of reading an empty optional.
    auto row = load_download(*rig.database.writer, id);
    if (!row || !*row)
        throw std::runtime_error("no download " + std::to_string(id));
    return **row;
}

// Polls the row until it is COMPLETED or FAILED and returns the last one read. The outcome of the
// wait is not checked, so after a timeout the caller's own check of the state reports the failure.
// PAUSED does not count as final. After a resume this relies on resume_download having already
// moved the row out of FAILED, or the old result would be returned.
DownloadRow wait_final(const test::RecorderRig& rig, std::int64_t id)
{
    DownloadRow row = load(rig, id);
    test::eventually([&] {
        row = load(rig, id);
        return row.state == "COMPLETED" || row.state == "FAILED";
    });
    return row;
}

// Looks for the id among the flags of running transfers, under their lock. The row can already say
// PAUSED while the transfer is still letting go, so tests that read the part file wait on this
// instead of on the state.
bool running(const test::RecorderRig& rig, std::int64_t id)
{
    return rig.recorder->running_downloads.with_lock(
        [&](const FlagMap& flags) { return flags.contains(id); });
}

// The ref_id is fixed at 7, so two calls describe the same item unless the test changes it. Tests
// that need separate rows give each download its own ref_id.
NewDownload movie(std::string title, std::string url, std::optional<nlohmann::json> meta = std::nullopt)
{
    return { .kind = "MOVIE",
        .ref_id = 7,
        .title = std::move(title),
        .url = std::move(url),
        .meta = std::move(meta) };
}

// Queues the download with a part file already beside its target, as an interrupted transfer
// leaves it (with the file's size an earlier answer gave, when `known_total` is above 0),
// then lets the worker take it.
std::int64_t queue_with_part(test::RecorderRig& rig, const NewDownload& download, const std::string& part,
    std::int64_t known_total = 0)
{
    // A worker still busy with an earlier download could pick up the new row before its part file
    // is in place, so the helper waits for it to stop first.
    EXPECT_TRUE(test::eventually([&] { return !rig.recorder->downloads_worker_running.load(); }));
    // With the flag raised, queueing takes a worker to be running already and starts none. The row
    // then stays QUEUED while the part file and the byte counts are prepared.
    rig.recorder->downloads_worker_running = true;
    const auto id = queue_download(*rig.recorder, download).value();
    // The target name is chosen when the download is queued, so the place of the part file is
    // known only after that.
    const fs::path file = load(rig, id).file_path;
    // Nothing has been transferred yet, so the folder may not exist.
    fs::create_directories(file.parent_path());
    test::write_file(file.string() + ".part", part);
    (void)run_download_statement(*rig.database.writer,
        "UPDATE downloads SET total_bytes=?2, done_bytes=?3 WHERE id=?1", id, known_total,
        static_cast<std::int64_t>(part.size()));
    // The flag has to drop before ensure_download_worker is called, as a raised flag would again
    // pass for a running worker and the row would never be taken.
    rig.recorder->downloads_worker_running = false;
    ensure_download_worker(*rig.recorder);
    return id;
}

// Fills the folder listing relative to `root`, files only.
std::set<std::string> files_below(const fs::path& root)
{
    std::set<std::string> found;
    std::error_code error;
    // Folders are listed too, with a trailing slash, as in "Season 01/". The error_code overloads
    // keep a missing root from throwing: it gives an empty set, and an error during the walk ends
    // it with what was found so far.
    for (fs::recursive_directory_iterator it(root, error), end; !error && it != end; it.increment(error))
        found.insert(fs::relative(it->path(), root).string() + (it->is_directory() ? "/" : ""));
    return found;
}

// Checks the pure naming and address functions from tables, without a recorder or server, so no
// file is created under "/m".
TEST(DownloadTargets, NamesFoldersAndExtensions)
{
    const fs::path media = "/m";
    struct Case {
        NewDownload download;
        std::string path;
    };
    const auto meta = [](nlohmann::json value) { return std::optional<nlohmann::json>(std::move(value)); };
    // The title in the metadata wins over the download's own, and the year is added unless the
    // title already ends with it: "Heat (1995)" with 1995 is not doubled. The string "1995" counts
    // as a year but the float 1995.0 does not, and without a metadata title the year is left out.
    // A colon or question mark turns into an underscore. Episode numbers are padded to two digits,
    // so 5 becomes E05 while 103 stays E103. An episode lacking its season goes straight under
    // Series, named by its title.
    const Case cases[] = {
        { movie("x", "http://cdn.example.com/v?id=1", meta({ { "title", "Heat" }, { "year", 1995 } })),
            "/m/Movies/Heat (1995).mp4" },
        { movie("x", "http://h/a.mkv", meta({ { "title", "Heat (1995)" }, { "year", 1995 } })),
            "/m/Movies/Heat (1995).mkv" },
        { movie("x", "http://h/a.MP4", meta({ { "title", " Heat " }, { "year", "1995" } })),
            "/m/Movies/Heat (1995).MP4" },
        { movie("x", "http://h/a.ts?token=abc", meta({ { "title", "Heat" }, { "year", 1995.0 } })),
            "/m/Movies/Heat.ts" },
        { movie("Heat: Cut?", "http://h/a.", meta({ { "year", 1995 } })), "/m/Movies/Heat_ Cut_.mp4" },
        { movie("x", "http://h/a.mkv?x=/../../e.sh", meta({ { "title", "Heat" } })), "/m/Movies/Heat.mkv" },
        { { .kind = "EPISODE",
              .title = "t",
              .url = "http://h/e.mp4",
              .meta = meta({ { "seriesName", " Dark " }, { "season", 1 }, { "episode", 5 } }) },
            "/m/Series/Dark/Season 01/S01E05.mp4" },
        { { .kind = "EPISODE",
              .title = "t",
              .url = "http://h/e.mp4",
              .meta = meta({ { "seriesName", "Dark" }, { "season", "12" }, { "episode", 103 },
                  { "episodeTitle", "Pilot" } }) },
            "/m/Series/Dark/Season 12/S12E103 - Pilot.mp4" },
        { { .kind = "EPISODE",
              .title = "Dark 1x5",
              .url = "http://h/e.mp4",
              .meta = meta({ { "seriesName", "Dark" }, { "episode", 5 } }) },
            "/m/Series/Dark 1x5.mp4" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(download_target(media, c.download).path().string(), c.path);
    }

    // Only the file name in the path gives the extension: a query or fragment is the
    // server's, and a name without a usable one is saved as mp4.
    const std::pair<std::string_view, std::string_view> extensions[] = {
        { "http://h/a.m3u8", "m3u8" },
        { "http://h/a.mkv?x=/../../e.sh", "mkv" },
        { "http://h/a.mkv#part.sh", "mkv" },
        { "http://h/a?name=b.avi", "mp4" },
        { "http://h/v.", "mp4" },
        { "http://h/v.?x=1.ts", "mp4" },
        { "http://h.example/v", "mp4" },
        { "http://h.tv", "mp4" },
        { "http://h.tv?x=a.avi", "mp4" },
        { "http://h/dir.avi/v", "mp4" },
        { "http://h/a.b.WebM", "WebM" },
        { "http://h/a.webm2", "mp4" },
        { "http://h/a.m%34v", "mp4" },
        { "http://h/a.../", "mp4" },
    };
    // An extension keeps its letter case, as WebM shows, while "webm2" and "m%34v" are refused and
    // fall back to mp4. Dots in the host or in a folder name, as in "h.tv" or "dir.avi/v", do not
    // count.
    for (const auto& [address, extension] : extensions)
        EXPECT_EQ(download_extension(address), extension) << address;
    // The scheme is matched without regard to case, and a path without an extension is still
    // accepted.
    for (auto address : { "http://h/a.mp4", "https://h/a", "HTTPS://h/a" })
        EXPECT_TRUE(is_download_address(address)) << address;
    // Besides other schemes and plain paths, addresses without a host are refused: nothing between
    // the slashes, a user name alone ("user@") or a port alone (":443").
    for (auto address : { "/home/u/a.mp4", "file:///etc/passwd", "rtmp://h/a", "ftp://h/a", "http:///a",
             "https:///etc/passwd", "http://user@/a", "https://:443/a", "" })
        EXPECT_FALSE(is_download_address(address)) << address;
    // The extension test ignores letter case and whatever follows "?" or "#".
    for (auto address : { "http://h/a.m3u8", "http://h/a.M3U8?token=1", "http://h/live.m3u8#x" })
        EXPECT_TRUE(is_hls_playlist_address(address)) << address;
    // Here the playlist name stands in the query, while the file in the path is an mp4, so the
    // address counts as an ordinary file.
    EXPECT_FALSE(is_hls_playlist_address("http://h/a.mp4?from=b.m3u8"));
}

// Queueing: refusals insert nothing; the same item reuses its row; two items with the same
// title get distinct files (and so distinct side files).
TEST(Downloads, QueueingRefusesReusesAndKeepsNamesApart)
{
    test::RecorderRig rig(std::make_shared<test::VirtualClock>());
    rig.recorder->downloads_worker_running = true; // no transfers: the rows stay as queued

    // The first address is plain http and is refused for being a playlist; the others are refused
    // for their scheme or for being a path. The two reasons have different texts, and the check
    // below picks the expected one by the .m3u8 ending.
    for (auto address :
        { "http://127.0.0.1:9/show.m3u8", "file:///etc/passwd", "/home/u/film.mp4", "rtsp://h/a" }) {
        auto refused = queue_download(*rig.recorder, movie("Film", address));
        ASSERT_FALSE(refused) << address;
        EXPECT_EQ(data::app_error_text(refused.error()),
            std::string_view(address).ends_with(".m3u8") ? HLS_NOT_DOWNLOADABLE_TEXT
                                                         : NOT_A_DOWNLOAD_ADDRESS_TEXT);
    }
    EXPECT_TRUE(list_downloads(*rig.database.writer).value().empty());

    const auto first = queue_download(*rig.recorder, movie("Film", "http://127.0.0.1:9/a.mp4")).value();
    auto other = movie("Film", "http://127.0.0.1:9/b.mkv");
    // A different ref_id makes this another item, although kind and title are the same as for the
    // first one.
    other.ref_id = 8;
    const auto second = queue_download(*rig.recorder, other).value();
    other.ref_id = 9;
    other.url = "http://127.0.0.1:9/c.mp4";
    const auto third = queue_download(*rig.recorder, other).value();
    EXPECT_EQ(load(rig, first).file_path, (rig.media() / "Movies" / "Film.mp4").string());
    // The number is added although the extension differs from the first file's, because the
    // metadata file and pictures are named from the stem alone: "Film.mp4" and "Film.mkv" would
    // share "Film.json".
    EXPECT_EQ(load(rig, second).file_path, (rig.media() / "Movies" / "Film (2).mkv").string());
    EXPECT_EQ(load(rig, third).file_path, (rig.media() / "Movies" / "Film (3).mp4").string());

    // The same item again: its queued row; once paused, that row resumed with its error cleared.
    EXPECT_EQ(queue_download(*rig.recorder, movie("Film", "http://127.0.0.1:9/a.mp4")).value(), first);
    (void)run_download_statement(
        *rig.database.writer, "UPDATE downloads SET state='FAILED', error='x' WHERE id=?1", first);
    // The row that was just set to FAILED is put back in the queue under its old id, not
    // duplicated.
    EXPECT_EQ(queue_download(*rig.recorder, movie("Film", "http://127.0.0.1:9/a.mp4")).value(), first);
    EXPECT_EQ(load(rig, first).state, "QUEUED");
    EXPECT_FALSE(load(rig, first).error);
    // A completed row whose file is gone is replaced by a new one, under the same name.
    (void)run_download_statement(
        *rig.database.writer, "UPDATE downloads SET state='COMPLETED' WHERE id=?1", first);
    // No worker ran, so "Film.mp4" was never written and the COMPLETED row points to nothing. Its
    // name is free again once that row is replaced.
    const auto again = queue_download(*rig.recorder, movie("Film", "http://127.0.0.1:9/a.mp4")).value();
    EXPECT_NE(again, first);
    EXPECT_EQ(load(rig, again).file_path, (rig.media() / "Movies" / "Film.mp4").string());
    // The rows are the replacement, the second and the third. A count of four would mean the stale
    // completed row had been left behind.
    EXPECT_EQ(list_downloads(*rig.database.writer).value().size(), 3u);
}

// Any file of a download left on disk without its row (kept by a delete, or left by an older
// version) keeps its stem taken: the new download gets the next numbered name.
TEST(Downloads, FilesLeftOnDiskKeepTheirNameTaken)
{
    test::RecorderRig rig(std::make_shared<test::VirtualClock>());
    rig.recorder->downloads_worker_running = true; // no transfers: the rows stay as queued
    const auto movies = rig.media() / "Movies";
    fs::create_directories(movies);
    const std::string left[] = { ".mp4", ".mp4.part", ".json", "-poster.jpg", "-thumb.jpg" };
    // Each round uses its own ref_id, so that queueing makes a new row and does not return the one
    // from the round before.
    std::int64_t ref = 100;
    for (const auto& suffix : left) {
        SCOPED_TRACE(suffix);
        // The suffix is made part of the title to give each round a stem of its own. For ".json"
        // the title is "Left.json", the file left behind is "Left.json.json" and the new download
        // must become "Left.json (2).mp4".
        const auto title = "Left" + suffix;
        test::write_file(movies / (title + suffix), "kept");
        auto download = movie(title, "http://127.0.0.1:9/a.mp4");
        download.ref_id = ++ref;
        const auto id = queue_download(*rig.recorder, download).value();
        EXPECT_EQ(load(rig, id).file_path, (movies / (title + " (2).mp4")).string());
        // The file left behind must also keep its contents, not only its name.
        EXPECT_EQ(test::read_file(movies / (title + suffix)), "kept");
    }
}

// Deleting a finished download but keeping its file, then downloading another title of the
// same name and year: the kept file and its poster stay byte for byte, and the new download
// gets files and pictures of its own.
TEST(Downloads, AKeptFileIsNeverOverwritten)
{
    test::FakeHttpServer server;
    const auto first = body_of(40'000);
    // The second film differs from the first in both length and bytes, and so do the posters, so
    // an overwrite or a mixture cannot pass the comparisons.
    const auto second = std::string(30'000, 'x');
    const auto first_poster = body_of(2000);
    const auto second_poster = std::string(3000, 'p');
    server.route("/first.mp4", test::FakeReply::text(first));
    server.route("/second.mp4", test::FakeReply::text(second));
    server.route("/first.jpg", test::FakeReply::text(first_poster));
    server.route("/second.jpg", test::FakeReply::text(second_poster));
    test::RecorderRig rig(std::make_shared<test::VirtualClock>());
    // Queues one film, waits for it to finish and returns its row with the poster recorded. The
    // title and year are the same for both calls, so the two compete for one file name.
    const auto film = [&](std::int64_t ref, std::string name) {
        auto download = movie("Test Film", server.url("/" + name + ".mp4"),
            nlohmann::json({ { "title", "Test Film" }, { "year", 2001 },
                { "poster", server.url("/" + name + ".jpg") } }));
        download.ref_id = ref;
        const auto id = queue_download(*rig.recorder, download).value();
        EXPECT_EQ(wait_final(rig, id).state, "COMPLETED");
        // The poster is fetched apart from the transfer, so a COMPLETED row may not name it yet.
        // The row is loaded again after the wait to include posterFile.
        EXPECT_TRUE(test::eventually([&] { return load(rig, id).meta.contains("posterFile"); }));
        return load(rig, id);
    };

    const auto kept = film(1, "first");
    // This has to come before the second film is queued: with the row gone, the files on disk
    // alone can keep the name taken.
    ASSERT_TRUE(delete_download(*rig.recorder, kept.id, false).has_value());
    const auto other = film(2, "second");
    const auto movies = rig.media() / "Movies";
    EXPECT_EQ(kept.file_path, (movies / "Test Film (2001).mp4").string());
    EXPECT_EQ(other.file_path, (movies / "Test Film (2001) (2).mp4").string());
    // Bodies are compared inside EXPECT_TRUE so that a mismatch does not print tens of thousands
    // of bytes.
    EXPECT_TRUE(test::read_file(kept.file_path) == first);
    EXPECT_TRUE(test::read_file(movies / "Test Film (2001)-poster.jpg") == first_poster);
    EXPECT_TRUE(test::read_file(other.file_path) == second);
    // The picture follows the numbered stem, so the number stands before "-poster.jpg".
    EXPECT_EQ(other.meta["posterFile"], (movies / "Test Film (2001) (2)-poster.jpg").string());
    EXPECT_TRUE(test::read_file(other.meta["posterFile"].get<std::string>()) == second_poster);
}

// Resuming sends a range from the part file's size: 206 appends, 200 starts the file again.
TEST(DownloadWorker, ResumesWithARange)
{
    test::FakeHttpServer server;
    const auto body = body_of(1500);
    server.route("/206.mp4", [&](const test::FakeRequest& r) { return ranged(r, body); });
    server.route("/200.mp4", [&](const test::FakeRequest& r) { return ranged(r, body, false); });
    test::RecorderRig rig(std::make_shared<test::VirtualClock>());

    // Both paths start from 1000 bytes on disk. For the 206 they are the true beginning of the
    // body and 500 more complete it. For the 200 they are all 'z', so any byte kept from the old
    // part file would break the comparison.
    for (const std::string path : { "/206.mp4", "/200.mp4" }) {
        SCOPED_TRACE(path);
        auto download = movie(path, server.url(path));
        download.ref_id = path == "/206.mp4" ? 1 : 2;
        const auto id = queue_with_part(
            rig, download, path == "/206.mp4" ? body.substr(0, 1000) : std::string(1000, 'z'));
        const fs::path target = load(rig, id).file_path;
        auto row = wait_final(rig, id);
        EXPECT_EQ(row.state, "COMPLETED") << row.error.value_or("");
        // The 206 carries just 500 bytes, so 1500 must come from the total in its Content-Range
        // and not from the length of the answer.
        EXPECT_EQ(row.total_bytes, 1500);
        EXPECT_EQ(row.done_bytes, 1500);
        EXPECT_TRUE(test::read_file(target) == body) << test::size_of(target);
        EXPECT_FALSE(fs::exists(target.string() + ".part"));
        // The 200 answer is used as it comes: the worker does not drop it and ask again without a
        // range.
        ASSERT_EQ(server.requests_for(path).size(), 1u);
        EXPECT_EQ(server.requests_for(path)[0].header("Range"), "bytes=1000-");
    }
}

// A 206 continues the part file only when it starts where the part file ends, runs to the
// end and names the size known before (or none); any other slice would be appended as if it
// followed. The download then fails without asking again, with the part file as it was, or
// without it when the answer names another size: that file has changed.
TEST(DownloadWorker, APartialAnswerThatDoesNotContinueTheFileFails)
{
    test::FakeHttpServer server;
    const auto body = body_of(1500);
    const auto kept = body.substr(0, 1000);
    const std::string wrong_part
        = "Download interrupted: the server sent a part of the file that does not fit";
    struct Case {
        std::string path;
        std::optional<std::string> content_range; // of the 206 answering "Range: bytes=1000-"
        std::size_t from; // where that 206's body starts
        std::int64_t known_total = 0; // the size an earlier answer gave
        std::string error; // empty: it continues the file, which completes
        bool part_removed = false;
    };
    // The part file holds 1000 of 1500 bytes. The refused answers start too early, lack or garble
    // the range, stop at byte 1199, or end at 1499 while naming 1600 bytes in all. "/changed.mp4"
    // has a fitting range but names 1500 where 3000 was known, so the part file belongs to another
    // file. The last three continue: with the known size confirmed, with "*" for the size and the
    // unit in capitals, and with a size learned for the first time.
    const Case cases[] = {
        { "/before.mp4", "bytes 500-1499/1500", 500, 0, wrong_part },
        { "/from-zero.mp4", "bytes 0-1499/1500", 0, 1500, wrong_part },
        { "/unnamed.mp4", std::nullopt, 1000, 1500, wrong_part },
        { "/capped.mp4", "bytes 1000-1199/1500", 1000, 0, wrong_part },
        { "/too-long.mp4", "bytes 1000-1499/1600", 1000, 0, wrong_part },
        { "/changed.mp4", "bytes 1000-1499/1500", 1000, 3000,
            "Download interrupted: the file on the server has changed", true },
        { "/garbled.mp4", "bytes 1000-/1500", 1000, 0, wrong_part },
        { "/continues.mp4", "bytes 1000-1499/1500", 1000, 1500 },
        { "/size-unknown.mp4", "BYTES 1000-1499/*", 1000 },
        { "/size-named.mp4", "bytes 1000-1499/1500", 1000 },
    };
    for (const auto& c : cases) {
        // The end is exclusive here: 1200 yields the 200 bytes that "bytes 1000-1199" announces.
        // The other bodies run to the end of the file.
        const auto end = c.path == "/capped.mp4" ? 1200 : body.size();
        // The case and its end are captured by copy, since they belong to this turn of the loop
        // while the handler is called later.
        server.route(c.path, [&, c, end](const test::FakeRequest&) {
            auto reply = test::FakeReply::text(body.substr(c.from, end - c.from), 206);
            reply.scripted_ranges = true;
            if (c.content_range)
                reply.headers.push_back({ "Content-Range", *c.content_range });
            return reply;
        });
    }
    test::RecorderRig rig(std::make_shared<test::VirtualClock>());
    std::int64_t ref = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        auto download = movie(c.path, server.url(c.path));
        download.ref_id = ++ref;
        const auto id = queue_with_part(rig, download, kept, c.known_total);
        const fs::path target = load(rig, id).file_path;
        const auto row = wait_final(rig, id);
        const auto requests = server.requests_for(c.path);
        // A refused slice must not lead to a second request. Stopping here also protects the index
        // below when no request arrived.
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].header("Range"), "bytes=1000-");
        if (c.error.empty()) {
            EXPECT_EQ(row.state, "COMPLETED") << row.error.value_or("");
            EXPECT_TRUE(test::read_file(target) == body) << test::size_of(target);
            EXPECT_EQ(row.total_bytes, 1500);
            EXPECT_EQ(row.done_bytes, 1500);
            continue;
        }
        EXPECT_EQ(row.state, "FAILED");
        EXPECT_EQ(row.error.value_or(""), c.error);
        EXPECT_FALSE(fs::exists(target));
        // Once the part file is dropped both counts return to 0, so nothing of the old file's size
        // is held against the next answer.
        if (c.part_removed) {
            EXPECT_FALSE(fs::exists(target.string() + ".part"));
            EXPECT_EQ(row.done_bytes, 0);
            EXPECT_EQ(row.total_bytes, 0);
            continue;
        }
        EXPECT_TRUE(test::read_file(target.string() + ".part") == kept);
        EXPECT_EQ(row.done_bytes, 1000);
        // A refused answer leaves the stored size alone: after "/too-long.mp4" it is still 0 and
        // not the 1600 that answer named.
        EXPECT_EQ(row.total_bytes, c.known_total);
    }
}

// Servers that lie about their ranges, asked to resume a first answer of 3,000,000 bytes that
// was cut after 1,000,000: each ends with exactly the file or fails with the part file as it
// was (a server naming another size has another file: the part file goes). The size known
// from the first answer outlives the failure and a restart, so the same download then
// completes from the kept bytes once the server answers honestly.
TEST(DownloadWorker, ServersLyingAboutRangesNeverCompleteAWrongFile)
{
    constexpr std::size_t SIZE = 3'000'000;
    constexpr std::size_t CUT = 1'000'000;
    const auto body = body_of(SIZE);
    const auto kept = body.substr(0, CUT);
    // Builds an answer with exactly the given content, status and range header, consistent or not.
    // Without a range the header is left out altogether.
    const auto partial = [](std::string content, std::optional<std::string> range, int status = 206) {
        auto reply = test::FakeReply::text(std::move(content), status);
        reply.scripted_ranges = true;
        if (range)
            reply.headers.push_back({ "Content-Range", *range });
        return reply;
    };
    const std::string wrong_part
        = "Download interrupted: the server sent a part of the file that does not fit";
    struct Case {
        std::string path;
        test::FakeReply resume; // the answer to every request after the first
        std::string error; // empty: COMPLETED with exactly the file
        bool part_removed = false;
    };
    // The right remainder is followed by 5000 bytes beyond the announced range. Being chunked, the
    // answer has no length to reveal them, so the worker has to stop at the end of the range by
    // itself.
    auto unbounded = partial(body.substr(CUT) + std::string(5000, '!'), "bytes 1000000-2999999/3000000");
    unbounded.chunked = true;
    auto unnamed_unbounded = unbounded;
    // Assigning the list replaces the copied header; adding to it would send two Content-Range
    // lines.
    unnamed_unbounded.headers = { { "Content-Range", "bytes 1000000-2999999/*" } };
    const Case cases[] = {
        { "/short-star.mp4", partial(body.substr(CUT, 1000), "bytes 1000000-1000999/*"), wrong_part },
        { "/from-zero.mp4", partial(body.substr(0, 1000), "bytes 0-999/*"), wrong_part },
        { "/more-than-range.mp4", unbounded, "" },
        { "/more-than-star-range.mp4", unnamed_unbounded, "" },
        { "/416-part-size.mp4", partial("", "bytes */1000000", 416), "Server returned error 416" },
        { "/other-total.mp4", partial(body.substr(CUT), "bytes 1000000-2999999/4000000"),
            "Download interrupted: the file on the server has changed", true },
        { "/no-range.mp4", partial(body.substr(CUT), std::nullopt), wrong_part },
        { "/204.mp4", partial("", std::nullopt, 204),
            "Download interrupted: the server did not send the rest of the file" },
        { "/whole-again.mp4", partial(body, std::nullopt, 200), "" },
    };
    // Atomic because the route handlers read it while the test changes it.
    std::atomic<bool> honest = false;
    test::FakeHttpServer server;
    for (const auto& c : cases) {
        server.route(c.path, [&, resume = c.resume](const test::FakeRequest& request) {
            // The first request has no range and gets the body cut after 1,000,000 bytes. Requests
            // with a range get the scripted answer, or a truthful one once honest is set.
            if (!request.header("Range")) {
                auto first = test::FakeReply::text(body);
                first.cut_after = CUT;
                return first;
            }
            return honest ? ranged(request, body) : resume;
        });
    }
    test::RecorderRig rig(std::make_shared<test::VirtualClock>());
    std::int64_t ref = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        // The previous case may have left this set, which would give the resume below a truthful
        // answer and test nothing.
        honest = false;
        auto download = movie(c.path, server.url(c.path));
        download.ref_id = ++ref;
        const auto id = queue_download(*rig.recorder, download).value();
        const fs::path target = load(rig, id).file_path;
        auto row = wait_final(rig, id);
        // The case has a meaning only if the first transfer stopped where planned, so these two
        // checks end the test when it did not.
        ASSERT_EQ(row.error.value_or(""), "Download ended early; resume to continue");
        ASSERT_TRUE(test::read_file(target.string() + ".part") == kept);

        resume_download(*rig.recorder, id);
        row = wait_final(rig, id);
        EXPECT_EQ(server.requests_for(c.path).back().header("Range"), "bytes=1000000-");
        if (c.error.empty()) {
            EXPECT_EQ(row.state, "COMPLETED") << row.error.value_or("");
            EXPECT_TRUE(test::read_file(target) == body) << test::size_of(target);
            EXPECT_EQ(row.total_bytes, static_cast<std::int64_t>(SIZE));
            continue;
        }
        EXPECT_EQ(row.state, "FAILED");
        EXPECT_EQ(row.error.value_or(""), c.error);
        EXPECT_FALSE(fs::exists(target));
        if (c.part_removed) {
            EXPECT_FALSE(fs::exists(target.string() + ".part"));
            continue;
        }
        EXPECT_TRUE(test::read_file(target.string() + ".part") == kept)
            << test::size_of(target.string() + ".part");

        // Stands in for a restart: a new recorder opens the same database, so what it knows of the
        // download comes from the row and the part file and not from the old recorder's memory.
        rig.recorder->shutdown();
        rig.recorder = std::make_shared<Recorder>(RecorderSetup { .db_path = rig.database.db_path,
            .db = rig.database.writer,
            .events = rig.events,
            .clock = std::make_shared<test::VirtualClock>() });
        // Set before the resume, as the worker may send its request at once.
        honest = true;
        resume_download(*rig.recorder, id);
        row = wait_final(rig, id);
        EXPECT_EQ(row.state, "COMPLETED") << row.error.value_or("");
        EXPECT_TRUE(test::read_file(target) == body) << test::size_of(target);
        // The range shows that the kept million bytes were used; a fresh download of the whole
        // file would also have passed the comparison above.
        EXPECT_EQ(server.requests_for(c.path).back().header("Range"), "bytes=1000000-");
    }
}

// A file replaced on the server fails the resume that finds it, once: the next start fetches
// the new file from its first byte.
TEST(DownloadWorker, AFileChangedOnTheServerStartsAgainFromZero)
{
    // The old file has 3000 bytes and the new one 4000, and the difference in size is what tells
    // them apart: the resume is answered with "bytes 1000-3999/4000".
    const auto before = body_of(3000);
    const std::string after(4000, 'n');
    std::atomic<bool> replaced = false;
    test::FakeHttpServer server;
    server.route("/film.mp4", [&](const test::FakeRequest& request) {
        if (replaced)
            return ranged(request, after);
        // Until the swap the answer breaks off after 1000 bytes, which leaves the part file and a
        // known size of 3000 for the resume to work with.
        auto first = test::FakeReply::text(before);
        first.cut_after = 1000;
        return first;
    });
    test::RecorderRig rig(std::make_shared<test::VirtualClock>());
    const auto id = queue_download(*rig.recorder, movie("Film", server.url("/film.mp4"))).value();
    const fs::path target = load(rig, id).file_path;
    ASSERT_EQ(wait_final(rig, id).error.value_or(""), "Download ended early; resume to continue");
    replaced = true;

    resume_download(*rig.recorder, id);
    auto row = wait_final(rig, id);
    EXPECT_EQ(row.error.value_or(""), "Download interrupted: the file on the server has changed");
    EXPECT_EQ(server.requests_for("/film.mp4").back().header("Range"), "bytes=1000-");
    // With the part file gone, the next start has no offset to ask from, which is why the last
    // request below carries no Range header.
    EXPECT_FALSE(fs::exists(target.string() + ".part"));

    // The second resume needs nothing but the FAILED row; the new file is then fetched whole.
    resume_download(*rig.recorder, id);
    row = wait_final(rig, id);
    EXPECT_EQ(row.state, "COMPLETED") << row.error.value_or("");
    EXPECT_EQ(server.requests_for("/film.mp4").back().header("Range"), std::nullopt);
    EXPECT_TRUE(test::read_file(target) == after) << test::size_of(target);
    EXPECT_EQ(row.total_bytes, 4000);
}

// Downloads ask for the file as it is. A server that compresses all the same gives the file
// whole, decoded; a compressed slice is never appended to the part file, whether its range
// counts compressed bytes or the file's own, and the whole file is asked for instead.
TEST(DownloadWorker, CompressedAnswersNeverMixIntoTheFile)
{
    // Bytes that do not compress, so that the compressed form reaches past the part file.
    std::string body(1500, '\0');
    // A fixed seed gives the same bytes in each run. The unsigned arithmetic wraps modulo 2^32,
    // and the top byte is taken because the low bits of such a generator repeat after short
    // periods.
    std::uint32_t seed = 12345;
    for (auto& c : body) {
        seed = seed * 1'103'515'245u + 12'345u;
        c = static_cast<char>(seed >> 24);
    }
    const auto compressed = test::gzip_compress(body);
    // The second case cuts the compressed form at offset 1000, so there must be bytes beyond it.
    ASSERT_GT(compressed.size(), 1000u);
    const auto gzip_whole = [&] {
        auto reply = test::FakeReply::text(body);
        reply.gzip = true;
        reply.scripted_ranges = true;
        return reply;
    };
    // Builds a 206 with a gzip header whose range runs from the offset to the end of the given
    // size. The caller chooses whether offset and size count compressed bytes or bytes of the
    // file.
    const auto gzip_slice = [&](std::string content, std::size_t from, std::size_t size) {
        auto reply = test::FakeReply::text(std::move(content), 206);
        reply.scripted_ranges = true;
        reply.headers = { { "Content-Encoding", "gzip" },
            { "Content-Range", fmt::format("bytes {}-{}/{}", from, size - 1, size) } };
        return reply;
    };
    struct Case {
        std::string path;
        std::string part; // kept from an earlier answer
        std::int64_t known_total = 0;
        std::function<test::FakeReply()> resume; // the answer to a range request
    };
    // The first case has no part file and gets the whole file compressed. In the second the range
    // counts compressed bytes, so its total is not the file's size. The third is the hardest to
    // tell: "bytes 1000-1499/1500" matches both the part file and the known size, and nothing but
    // the Content-Encoding header shows that the body cannot be appended.
    const Case cases[] = {
        { "/whole.mp4", "", 0, nullptr },
        { "/compressed-offsets.mp4", body.substr(0, 1000), 0,
            [&] { return gzip_slice(compressed.substr(1000), 1000, compressed.size()); } },
        { "/own-offsets.mp4", body.substr(0, 1000), 1500,
            [&] { return gzip_slice(test::gzip_compress(body.substr(1000)), 1000, body.size()); } },
    };
    test::FakeHttpServer server;
    for (const auto& c : cases)
        server.route(c.path, [&, resume = c.resume](const test::FakeRequest& request) {
            // A slice goes out just for a range request in a case that has one; the repeated
            // request without a range gets the whole file.
            return request.header("Range") && resume ? resume() : gzip_whole();
        });
    test::RecorderRig rig(std::make_shared<test::VirtualClock>());
    std::int64_t ref = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        auto download = movie(c.path, server.url(c.path));
        download.ref_id = ++ref;
        const auto id = c.part.empty() ? queue_download(*rig.recorder, download).value()
                                       : queue_with_part(rig, download, c.part, c.known_total);
        const fs::path target = load(rig, id).file_path;
        const auto row = wait_final(rig, id);
        EXPECT_EQ(row.state, "COMPLETED") << row.error.value_or("");
        EXPECT_TRUE(test::read_file(target) == body) << test::size_of(target);
        EXPECT_EQ(row.total_bytes, 1500);
        EXPECT_EQ(row.done_bytes, 1500);
        const auto requests = server.requests_for(c.path);
        // With a part file there are two requests: the range that brought a compressed slice, then
        // one for the whole file. Without one the first answer already suffices.
        ASSERT_EQ(requests.size(), c.part.empty() ? 1u : 2u);
        for (const auto& request : requests)
            EXPECT_EQ(request.header("Accept-Encoding"), "identity");
        // The last request must have dropped the range, as the kept 1000 bytes are given up along
        // with the slice.
        EXPECT_EQ(requests.back().header("Range"), std::nullopt);
    }
}

// Failures each mark their row and let the next one go; the part file stays.
TEST(DownloadWorker, FailuresAndTheFinished416)
{
    test::FakeHttpServer server;
    const auto body = body_of(10'000);
    auto cut = test::FakeReply::text(body);
    // The server closes after 4000 of 10,000 bytes, so the part file must end at exactly 4000.
    cut.cut_after = 4000;
    server.route("/cut.mp4", cut);
    // Without a length the file's size is unknown, but a chunked body that stops before its
    // last chunk is cut all the same.
    auto cut_chunked = cut;
    cut_chunked.chunked = true;
    cut_chunked.content_type = "video/mp4"; // sent as it is, not compressed
    server.route("/cut-chunked.mp4", cut_chunked);
    auto whole = test::FakeReply::text("", 416);
    whole.scripted_ranges = true;
    whole.headers.push_back({ "Content-Range", "bytes */1500" });
    server.route("/whole.mp4", whole);
    auto other = test::FakeReply::text("", 416);
    other.scripted_ranges = true;
    other.headers.push_back({ "Content-Range", "bytes */2000" });
    server.route("/other416.mp4", other);
    for (int status : { 401, 403, 500, 503 })
        server.route(fmt::format("/{}.mp4", status), test::FakeReply::text("no", status));
    test::RecorderRig rig(std::make_shared<test::VirtualClock>());

    struct Case {
        std::string path;
        std::size_t part; // bytes in the part file before
        std::string state;
        std::string error;
        std::int64_t part_after; // -1: no part file
        std::int64_t known = 0; // the size the first answer gave
    };
    // A 416 completes the download only when the three sizes agree: part file, server and first
    // answer, here 1500 each. With 2000 known, with nothing known, or with a server naming 2000,
    // it is a failure and the part file stays. "/missing.mp4" has no route and gives the 404. The
    // last case has no server at all; its empty error means that some message is required but its
    // wording is left open.
    const Case cases[] = {
        { "/cut.mp4", 0, "FAILED", "Download ended early; resume to continue", 4000 },
        { "/cut-chunked.mp4", 0, "FAILED", "Download ended early; resume to continue", 4000 },
        { "/missing.mp4", 0, "FAILED", "File not found on the server (404).", -1 },
        { "/401.mp4", 0, "FAILED", "Access denied by the server. The link may have expired.", -1 },
        { "/403.mp4", 0, "FAILED", "Access denied by the server. The link may have expired.", -1 },
        { "/500.mp4", 0, "FAILED", "The server failed (500). Try again later.", -1 },
        { "/503.mp4", 0, "FAILED", "The server failed (503). Try again later.", -1 },
        { "/whole.mp4", 1500, "COMPLETED", "", -1, 1500 },
        // The part file holds all a server has, but not the size it named at first.
        { "/whole.mp4", 1500, "FAILED", "Server returned error 416", 1500, 2000 },
        { "/whole.mp4", 1500, "FAILED", "Server returned error 416", 1500 },
        { "/other416.mp4", 1500, "FAILED", "Server returned error 416", 1500, 1500 },
        { "http://127.0.0.1:" + std::to_string(test::closed_port()) + "/x.mp4", 0, "FAILED", "", -1 },
    };
    std::int64_t ref = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        // The numbered title gives each case its own files, which matters because "/whole.mp4"
        // appears three times. Entries that do not begin with a slash are already full addresses.
        auto download
            = movie("F" + std::to_string(++ref), c.path.starts_with("/") ? server.url(c.path) : c.path);
        download.ref_id = ref;
        // Cases with bytes on disk go through the helper; the others are queued directly and start
        // without a range.
        const auto id = c.part > 0 ? queue_with_part(rig, download, body.substr(0, c.part), c.known)
                                   : queue_download(*rig.recorder, download).value();
        const fs::path target = load(rig, id).file_path;
        const auto row = wait_final(rig, id);
        EXPECT_EQ(row.state, c.state);
        if (!c.error.empty()) {
            EXPECT_EQ(row.error.value_or(""), c.error);
        } else if (c.state == "FAILED") {
            EXPECT_TRUE(row.error && !row.error->empty());
        }
        // size_of gives -1 for a file that does not exist, so this one comparison covers both a
        // kept part file of a given size and an absent one.
        EXPECT_EQ(test::size_of(target.string() + ".part"), c.part_after);
        if (c.state == "COMPLETED") {
            // The finished file is the part file under its final name: nothing was added to its
            // 1500 bytes.
            EXPECT_EQ(test::size_of(target), 1500);
            EXPECT_EQ(row.done_bytes, 1500);
            EXPECT_EQ(row.total_bytes, 1500);
        }
    }
}

// A full disk, through a writer that fails as the system does.
class FailingWriter : public DownloadFileWriter {
public:
    explicit FailingWriter(int error)
        : m_error(error)
    {
    }
    // Writes nothing and ignores its arguments; the stored errno value in the system category is
    // what a failed write would report.
    std::error_code write_all(int, std::string_view) const override
    {
        return { m_error, std::system_category() };
    }

private:
    int m_error;
};

// The writer is fixed when the rig is built, so each error code gets a rig of its own. A full disk
// has its own wording, while other codes show the system's message after "Write failed: ".
TEST(DownloadWorker, WriteFailuresAreNamed)
{
    test::FakeHttpServer server;
    server.route("/f.mp4", test::FakeReply::text(body_of(5000)));
    for (int error : { ENOSPC, EIO }) {
        test::RecorderRig rig(
            std::make_shared<test::VirtualClock>(), nullptr, {}, std::make_shared<FailingWriter>(error));
        const auto row
            = wait_final(rig, queue_download(*rig.recorder, movie("F", server.url("/f.mp4"))).value());
        EXPECT_EQ(row.state, "FAILED");
        EXPECT_EQ(row.error.value_or(""),
            error == ENOSPC ? std::string("Not enough disk space")
                            : "Write failed: " + std::system_category().message(EIO));
    }
}

// A volume with room for so many more bytes: a write beyond them keeps what fits and fails as
// a full disk does, until room is made.
class FillingWriter : public DownloadFileWriter {
public:
    explicit FillingWriter(std::int64_t room)
        : m_room(room)
    {
    }
    // Passes on as much of the data as there is room for and reports ENOSPC when something was
    // left over. With 30,000 bytes of room and chunks of, say, 16,384, the first leaves 13,616;
    // the second writes those 13,616 bytes and then fails.
    std::error_code write_all(int fd, std::string_view data) const override
    {
        const auto fits = static_cast<std::size_t>(std::min<std::int64_t>(m_room, std::ssize(data)));
        // A real write error is returned before the room is reduced, so the count covers only
        // writes that succeeded.
        if (auto error = DownloadFileWriter::write_all(fd, data.substr(0, fits)))
            return error;
        m_room -= static_cast<std::int64_t>(fits);
        if (fits < data.size())
            return { ENOSPC, std::system_category() };
        return {};
    }
    // With the largest value as room, the minimum above is the size of the data, so later writes
    // go through in full.
    void make_room() { m_room = std::numeric_limits<std::int64_t>::max(); }

private:
    // Mutable because write_all is const in the base class, and atomic because the test makes room
    // from outside the worker.
    mutable std::atomic<std::int64_t> m_room;
};

// A download that fills the disk keeps the bytes that reached its part file, says so in the
// row, and continues from them once there is room again.
TEST(DownloadWorker, AFullDiskKeepsTheBytesWritten)
{
    test::FakeHttpServer server;
    const auto body = body_of(100'000);
    server.route("/f.mp4", [&](const test::FakeRequest& r) { return ranged(r, body); });
    // The test holds on to the writer so that it can make room later, while the recorder goes on
    // using the same object.
    auto disk = std::make_shared<FillingWriter>(30'000);
    test::RecorderRig rig(std::make_shared<test::VirtualClock>(), nullptr, {}, disk);
    const auto id = queue_download(*rig.recorder, movie("F", server.url("/f.mp4"))).value();
    auto row = wait_final(rig, id);
    EXPECT_EQ(row.state, "FAILED");
    EXPECT_EQ(row.error, "Not enough disk space");
    EXPECT_EQ(test::size_of(row.file_path + ".part"), 30'000);
    // The count in the row must include the piece of the last chunk that still fitted, or the
    // resume would ask from an offset that does not match the part file.
    EXPECT_EQ(row.done_bytes, 30'000);
    EXPECT_EQ(row.total_bytes, 100'000);

    // Room has to exist before the resume, or its first write would fail again.
    disk->make_room();
    resume_download(*rig.recorder, id);
    row = wait_final(rig, id);
    EXPECT_EQ(row.state, "COMPLETED") << row.error.value_or("");
    EXPECT_TRUE(test::read_file(row.file_path) == body);
    const auto requests = server.requests_for("/f.mp4");
    ASSERT_EQ(requests.size(), 2u);
    // The second request starts at the byte after the last one written, so none of the first
    // 30,000 bytes is sent twice.
    EXPECT_EQ(requests[1].header("Range"), "bytes=30000-");
}

// A monotonic clock that moves only when the test's writer says so.
class WriteClock : public RecorderClock {
public:
    std::chrono::steady_clock::time_point steady() const override
    {
        // The stored count is read as milliseconds since the clock's epoch, so two readings differ
        // by exactly what was advanced between them.
        return std::chrono::steady_clock::time_point(std::chrono::milliseconds(m_ms.load()));
    }
    void advance(std::chrono::milliseconds by) { m_ms += by.count(); }

private:
    // The test compares differences between readings, so the starting value itself does not matter
    // to it. Atomic, since the writer advances it while other code reads it.
    std::atomic<std::int64_t> m_ms = 1'000'000;
};

// Each write takes 300 ms of the clock: progress is stored and announced at the first write
// more than 0.7 s after the last, that is every third write.
class SlowWriter : public DownloadFileWriter {
public:
    explicit SlowWriter(std::shared_ptr<WriteClock> clock)
        : m_clock(std::move(clock))
    {
    }
    std::error_code write_all(int fd, std::string_view data) const override
    {
        // The clock moves before the data is written, so a reading taken after the write already
        // includes its 300 ms.
        m_clock->advance(300ms);
        return DownloadFileWriter::write_all(fd, data);
    }

private:
    std::shared_ptr<WriteClock> m_clock;
};

// Real time plays no part in the result: the recorder and the writer share one clock, and the time
// of each event is exact to the millisecond.
TEST(DownloadWorker, ProgressAtMostEverySevenTenths)
{
    test::FakeHttpServer server;
    // At 64 KiB a piece the 6 MiB arrive in 96 pieces, enough for several progress events after
    // the first.
    const auto body = body_of(6 * 1024 * 1024);
    auto reply = test::FakeReply::text(body);
    reply.trickle_bytes = 64 * 1024; // many reads, whatever the buffers
    reply.trickle_pause = 1ms;
    server.route("/f.mp4", reply);
    auto clock = std::make_shared<WriteClock>();
    test::RecorderRig rig(clock, nullptr, {}, std::make_shared<SlowWriter>(clock));
    // The listener is called while the transfer runs, so the list of times needs a lock on both
    // sides.
    std::mutex mutex;
    std::vector<std::int64_t> at; // clock milliseconds of each event
    // The listener sees events of other names too, and those must not be counted.
    rig.events->add_listener([&](std::string_view name, const nlohmann::ordered_json&) {
        if (name != "downloads://changed")
            return;
        std::lock_guard lock(mutex);
        at.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(clock->steady().time_since_epoch())
                         .count());
    });
    const auto row = wait_final(rig, queue_download(*rig.recorder, movie("F", server.url("/f.mp4"))).value());
    ASSERT_EQ(row.state, "COMPLETED") << row.error.value_or("");
    // The row becomes final before the worker is done, so waiting for the worker gives the last
    // event time to arrive before the list is read.
    ASSERT_TRUE(test::eventually([&] { return !rig.recorder->downloads_worker_running; }));
    std::lock_guard lock(mutex);
    // Queued, taken, the progress events, finished.
    ASSERT_GE(at.size(), 5u);
    // The first two entries are for queueing and taking the row, and the last is for finishing, so
    // the loop covers the progress events between them. At 300 and 600 ms since the last event
    // nothing is announced; 900 is the first value above 700.
    for (std::size_t i = 2; i + 1 < at.size(); ++i)
        EXPECT_EQ(at[i] - at[i - 1], 900) << "event " << i;
    // The end of the file can come after any number of writes since the last progress event, so
    // this gap has an upper bound and no exact value.
    EXPECT_LE(at.back() - at[at.size() - 2], 900);
}

// Pausing stops the transfer and keeps its part file; resuming continues from it.
TEST(DownloadWorker, PauseResumeAndCancel)
{
    test::FakeHttpServer server;
    const auto body = body_of(2 * 1024 * 1024);
    server.route("/f.mp4", [&](const test::FakeRequest& r) {
        auto reply = ranged(r, body);
        // The first answer is slowed to 16 KiB every 50 ms, over six seconds for the 2 MiB, which
        // leaves time to pause in the middle. The resumed request has a range and is served at
        // full speed.
        if (!r.header("Range")) {
            reply.trickle_bytes = 16 * 1024;
            reply.trickle_pause = 50ms;
        }
        return reply;
    });
    test::RecorderRig rig(std::make_shared<test::VirtualClock>());
    const auto id = queue_download(*rig.recorder, movie("F", server.url("/f.mp4"))).value();
    const auto target = fs::path(load(rig, id).file_path);
    const auto part = target.string() + ".part";
    // Pausing before any byte has arrived would leave nothing to resume from.
    ASSERT_TRUE(test::eventually([&] { return test::size_of(part) > 0; }));
    pause_download(*rig.recorder, id);
    EXPECT_EQ(load(rig, id).state, "PAUSED");
    // The row says PAUSED at once, but bytes may still be written until the transfer has ended.
    // Reading the size of the part file earlier could give a number that is out of date.
    ASSERT_TRUE(test::eventually([&] { return !running(rig, id); }));
    const auto kept = test::size_of(part);
    EXPECT_GT(kept, 0);
    EXPECT_LT(kept, static_cast<std::int64_t>(body.size()));
    // The stored count has to equal the size on disk, because the range of the resume is checked
    // against that size below.
    EXPECT_EQ(load(rig, id).done_bytes, kept);
    // Checked a second time because the worker, in storing its last count, must not have replaced
    // the state.
    EXPECT_EQ(load(rig, id).state, "PAUSED");

    resume_download(*rig.recorder, id);
    const auto row = wait_final(rig, id);
    EXPECT_EQ(row.state, "COMPLETED") << row.error.value_or("");
    EXPECT_TRUE(test::read_file(target) == body) << test::size_of(target);
    const auto requests = server.requests_for("/f.mp4");
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].header("Range"), fmt::format("bytes={}-", kept));

    // Deleting a running download stops it and removes its part file and row.
    auto second = movie("G", server.url("/f.mp4"));
    // With the same ref_id this could be taken for the first item instead of a new download.
    second.ref_id = 99;
    const auto gone = queue_download(*rig.recorder, second).value();
    const auto gone_part = load(rig, gone).file_path + ".part";
    ASSERT_TRUE(test::eventually([&] { return test::size_of(gone_part) > 0; }));
    ASSERT_TRUE(delete_download(*rig.recorder, gone, false));
    // No waiting here: when delete_download returns, the transfer must already have ended.
    // Otherwise it could write the part file again after its removal.
    EXPECT_FALSE(running(rig, gone));
    EXPECT_FALSE(fs::exists(gone_part));
    EXPECT_FALSE(load_download(*rig.database.writer, gone).value());
    // Both downloads had no metadata, so no json or picture belongs here and the finished first
    // file is the one entry left.
    EXPECT_EQ(files_below(rig.media() / "Movies"), (std::set<std::string> { "F.mp4" }));
}

// A row paused between the worker's read and its taking the row stays paused.
TEST(DownloadWorker, TakesOnlyRowsStillQueued)
{
    test::FakeHttpServer server;
    server.route("/f.mp4", test::FakeReply::text(body_of(100)));
    test::RecorderRig rig(std::make_shared<test::VirtualClock>());
    // The hook runs after the worker has read the row and before it takes it, which places the
    // pause exactly in that gap without relying on timing.
    rig.recorder->after_download_read_for_testing
        = [&](std::int64_t id) { pause_download(*rig.recorder, id); };
    const auto id = queue_download(*rig.recorder, movie("F", server.url("/f.mp4"))).value();
    ASSERT_TRUE(test::eventually([&] { return !rig.recorder->downloads_worker_running; }));
    EXPECT_EQ(load(rig, id).state, "PAUSED");
    // The worker must notice the pause before it connects, so not even one request may be
    // recorded.
    EXPECT_TRUE(server.requests().empty());
}

// Titles of 200 CJK characters or emoji are downloaded under names cut to fit: every file of
// a download (numbered or not, with its part file, metadata file and pictures) and the series
// folder stay within a path component's 255 bytes.
TEST(Downloads, LongNonLatinNamesAreDownloaded)
{
    test::FakeHttpServer server;
    const auto body = body_of(20'000);
    const auto picture = body_of(2000);
    server.route("/f.mp4", test::FakeReply::text(body));
    server.route("/poster.jpg", test::FakeReply::text(picture));
    server.route("/still.jpg", test::FakeReply::text(picture));
    test::RecorderRig rig(std::make_shared<test::VirtualClock>());
    // The two characters take three bytes each in UTF-8, so 100 repetitions are 600 bytes, far
    // over the limit of 255.
    const auto cjk = test::repeated("電影", 100);
    // Each repetition is a four-byte character and a three-byte variation selector, 700 bytes in
    // all. A cut must not fall inside either of them.
    const auto emoji = test::repeated("🎞️", 100);
    // The two films differ in ref_id alone, so the second needs a numbered name and has less room
    // for its title.
    const auto film = [&](std::int64_t ref) {
        auto download = movie(cjk, server.url("/f.mp4"),
            nlohmann::json({ { "title", cjk }, { "year", 2020 }, { "poster", server.url("/poster.jpg") } }));
        download.ref_id = ref;
        return download;
    };
    const NewDownload episode { .kind = "EPISODE",
        .ref_id = 3,
        .episode_id = "1",
        .title = cjk,
        .url = server.url("/f.mp4"),
        .meta = nlohmann::json(
            { { "seriesName", emoji }, { "season", 1 }, { "episode", 1 }, { "episodeTitle", cjk },
                { "poster", server.url("/poster.jpg") }, { "still", server.url("/still.jpg") } }) };

    std::vector<DownloadRow> rows;
    for (const auto& download : { film(1), film(2), episode }) {
        const auto id = queue_download(*rig.recorder, download).value();
        EXPECT_EQ(wait_final(rig, id).state, "COMPLETED") << load(rig, id).error.value_or("");
        ASSERT_TRUE(test::eventually([&] { return load(rig, id).meta.contains("posterFile"); }));
        rows.push_back(load(rig, id));
    }
    const auto movies = rig.media() / "Movies";
    // The longest ending is "-poster.jpg" with 11 bytes, which leaves 244; 243 is the largest
    // multiple of three within that, 81 characters. The " (2)" of the second film takes four more
    // and leaves exactly 240. The year falls away with the cut.
    EXPECT_EQ(rows[0].file_path, (movies / (cjk.substr(0, 243) + ".mp4")).string());
    EXPECT_EQ(rows[1].file_path, (movies / (cjk.substr(0, 240) + " (2).mp4")).string());
    // A folder needs no room for endings, so it can use 252 of the 255 bytes, which is 36 whole
    // repetitions of seven bytes.
    const auto season = rig.media() / "Series" / emoji.substr(0, 252) / "Season 01";
    // The nine bytes of "S01E01 - " come off the same 244, leaving 235 and so 78 characters, or
    // 234 bytes. The episode number stands first and survives the cut.
    const auto stem = "S01E01 - " + cjk.substr(0, 234);
    EXPECT_EQ(rows[2].file_path, (season / (stem + ".mp4")).string());
    EXPECT_EQ(rows[2].meta["stillFile"], (season / (stem + "-thumb.jpg")).string());
    for (const auto& row : rows) {
        SCOPED_TRACE(row.file_path);
        EXPECT_TRUE(test::read_file(row.file_path) == body);
        const fs::path file = row.file_path;
        EXPECT_TRUE(fs::exists(file.parent_path() / (file.stem().string() + ".json")));
    }
    std::error_code error;
    // Walks folders as well as files. The length of the string is its count of bytes, which is
    // what the limit is about, and not its count of characters.
    for (fs::recursive_directory_iterator it(rig.media(), error), end; !error && it != end;
         it.increment(error))
        EXPECT_LE(it->path().filename().string().size(), MAX_NAME_BYTES) << it->path();
}

// Pictures and the metadata file beside the download, written whole, keys sorted.
TEST(DownloadSideFiles, PicturesAndSortedJson)
{
    test::FakeHttpServer server;
    const std::string picture = body_of(2000);
    server.route("/poster.jpg", test::FakeReply::text(picture));
    server.route("/still.jpg", test::FakeReply::text(picture));
    server.route("/tiny.jpg", test::FakeReply::text(body_of(400)));
    test::RecorderRig rig(std::make_shared<test::VirtualClock>());
    rig.recorder->downloads_worker_running = true; // only the side files

    // The keys are given out of order on purpose, title before poster, so that the sorted result
    // below is not just the input order.
    const nlohmann::ordered_json sent
        = { { "title", "Heat" }, { "year", 1995 }, { "poster", server.url("/poster.jpg") } };
    const auto id
        = queue_download(*rig.recorder, movie("Heat", "http://127.0.0.1:9/h.mp4", nlohmann::json(sent)))
              .value();
    const auto folder = rig.media() / "Movies";
    ASSERT_TRUE(test::eventually([&] { return load(rig, id).meta.contains("posterFile"); }));
    const auto poster_file = (folder / "Heat (1995)-poster.jpg").string();
    EXPECT_EQ(test::read_file(poster_file), picture);
    // The text is compared and not the parsed object, because order is part of the expectation:
    // posterFile must land between poster and title.
    const auto stored = nlohmann::ordered_json(load(rig, id).meta).dump();
    EXPECT_EQ(stored,
        nlohmann::ordered_json({ { "poster", server.url("/poster.jpg") }, { "posterFile", poster_file },
                                   { "title", "Heat" }, { "year", 1995 } })
            .dump());
    // The file holds the same object as the row, posterFile included, indented by two spaces.
    EXPECT_EQ(test::read_file(folder / "Heat (1995).json"), nlohmann::ordered_json::parse(stored).dump(2));
    // Waits on the number of names and then compares the whole set, so a failure shows which name
    // is unexpected.
    ASSERT_TRUE(test::eventually([&] { return files_below(folder).size() == 2; }));
    EXPECT_EQ(files_below(folder), (std::set<std::string> { "Heat (1995)-poster.jpg", "Heat (1995).json" }));

    // Two episodes of one series share the series poster, fetched once; a small still is a
    // placeholder and is not kept; a local path is never read.
    const auto episode = [&](int number, std::string still) {
        // The three episodes share a ref_id and series name but differ in episode_id, so they get
        // separate rows in one series folder.
        return NewDownload { .kind = "EPISODE",
            .ref_id = 3,
            .episode_id = std::to_string(number),
            .title = "Dark",
            .url = "http://127.0.0.1:9/e.mp4",
            .meta = nlohmann::json({ { "seriesName", "Dark" }, { "season", 1 }, { "episode", number },
                { "poster", server.url("/poster.jpg") }, { "still", std::move(still) } }) };
    };
    const auto one = queue_download(*rig.recorder, episode(1, server.url("/still.jpg"))).value();
    // The first episode's pictures must be in place before the others are queued, so that those
    // find the series poster already on disk and the count of requests below is fixed.
    ASSERT_TRUE(test::eventually([&] { return load(rig, one).meta.contains("stillFile"); }));
    const auto two = queue_download(*rig.recorder, episode(2, server.url("/tiny.jpg"))).value();
    const auto three = queue_download(*rig.recorder, episode(3, "/etc/hostname")).value();
    for (auto id : { two, three })
        ASSERT_TRUE(test::eventually([&] { return load(rig, id).meta.contains("posterFile"); }));
    const auto series = rig.media() / "Series" / "Dark";
    // The series poster lies in the series folder itself, above the seasons, while a still lies
    // next to its episode.
    EXPECT_EQ(load(rig, two).meta["posterFile"], (series / "poster.jpg").string());
    EXPECT_FALSE(load(rig, two).meta.contains("stillFile"));
    EXPECT_FALSE(load(rig, three).meta.contains("stillFile"));
    EXPECT_EQ(server.requests_for("/poster.jpg").size(), 2u); // the movie's and the series'
    // Six entries: the poster, the season folder, one still and three json files. The 400-byte
    // still and the local path left no file.
    ASSERT_TRUE(test::eventually([&] { return files_below(series).size() == 6; }));
    EXPECT_EQ(files_below(series),
        (std::set<std::string> { "poster.jpg", "Season 01/", "Season 01/S01E01-thumb.jpg",
            "Season 01/S01E01.json", "Season 01/S01E02.json", "Season 01/S01E03.json" }));
}

// Two shows of one name, or one show from two playlists, keep their folders and posters apart:
// a series folder is its own series', and one holding files without a download is nobody's to
// take over.
TEST(DownloadSideFiles, SeriesOfOneNameKeepTheirOwnFolderAndPoster)
{
    test::FakeHttpServer server;
    const auto poster_a = body_of(2000);
    const auto poster_b = std::string(3000, 'b');
    server.route("/a.jpg", test::FakeReply::text(poster_a));
    server.route("/b.jpg", test::FakeReply::text(poster_b));
    test::RecorderRig rig(std::make_shared<test::VirtualClock>());
    rig.recorder->downloads_worker_running = true; // only the side files
    // Queues one episode of a series and returns its row once the poster is recorded. The
    // episode_id is built from ref and number, so two shows do not share one even for the same
    // episode number.
    const auto added = [&](std::string series, std::int64_t ref, int number, std::string poster) {
        const auto id = queue_download(*rig.recorder,
            NewDownload { .kind = "EPISODE",
                .ref_id = ref,
                .episode_id = fmt::format("{}-{}", ref, number),
                .title = series,
                .url = "http://127.0.0.1:9/e.mp4",
                .meta = nlohmann::json({ { "seriesName", series }, { "season", 1 }, { "episode", number },
                    { "poster", server.url(poster) } }) })
                            .value();
        EXPECT_TRUE(test::eventually([&] { return load(rig, id).meta.contains("posterFile"); }));
        return load(rig, id);
    };
    const auto a1 = added("The Office", 101, 1, "/a.jpg");
    const auto b1 = added("The Office", 202, 1, "/b.jpg");
    // Queued after the second show on purpose: the episode must find its way back to its own "The
    // Office", though a folder "The Office (2)" exists by now.
    const auto a2 = added("The Office", 101, 2, "/a.jpg");
    const auto series = rig.media() / "Series";
    EXPECT_EQ(a1.file_path, (series / "The Office" / "Season 01" / "S01E01.mp4").string());
    EXPECT_EQ(b1.file_path, (series / "The Office (2)" / "Season 01" / "S01E01.mp4").string());
    EXPECT_EQ(a2.file_path, (series / "The Office" / "Season 01" / "S01E02.mp4").string());
    EXPECT_EQ(b1.meta["posterFile"], (series / "The Office (2)" / "poster.jpg").string());
    const std::pair<DownloadRow, std::string> posters[]
        = { { a1, poster_a }, { b1, poster_b }, { a2, poster_a } };
    // Each row's poster is read through its own metadata, so a row pointing to the other show's
    // picture would fail as well.
    for (const auto& [row, poster] : posters) {
        SCOPED_TRACE(row.file_path);
        EXPECT_TRUE(test::read_file(row.meta["posterFile"].get<std::string>()) == poster);
    }

    // No row refers to this folder, so its contents must be someone else's.
    test::write_file(series / "Lost" / "Season 01" / "notes.txt", "mine");
    const auto lost = added("Lost", 303, 1, "/b.jpg");
    EXPECT_EQ(lost.file_path, (series / "Lost (2)" / "Season 01" / "S01E01.mp4").string());
    EXPECT_EQ(test::read_file(series / "Lost" / "Season 01" / "notes.txt"), "mine");
    // Nothing may be added to the folder either: the poster goes to "Lost (2)" with the episode.
    EXPECT_FALSE(fs::exists(series / "Lost" / "poster.jpg"));
}

// Deleting removes exactly the download's files and the folders it leaves empty.
TEST(Downloads, DeleteRemovesItsFilesAndEmptyFolders)
{
    test::RecorderRig rig(std::make_shared<test::VirtualClock>());
    rig.recorder->downloads_worker_running = true;
    // Queues a download and creates by hand the five files that can belong to it: the target, its
    // part file, the json and two pictures. The last three are named from the target without its
    // extension.
    const auto add = [&](NewDownload download) {
        const auto id = queue_download(*rig.recorder, download).value();
        const fs::path file = load(rig, id).file_path;
        fs::create_directories(file.parent_path());
        const auto stem = (file.parent_path() / file.stem()).string();
        for (const auto& name : { file.string(), file.string() + ".part", stem + ".json", stem + "-thumb.jpg",
                 stem + "-poster.jpg" })
            test::write_file(name, "x");
        return id;
    };
    const auto episode = [](int season, int number) {
        return NewDownload { .kind = "EPISODE",
            .ref_id = 3,
            .episode_id = fmt::format("{}-{}", season, number),
            .title = "Dark",
            .url = "http://127.0.0.1:9/e.mp4",
            .meta
            = nlohmann::json({ { "seriesName", "Dark" }, { "season", season }, { "episode", number } }) };
    };
    // Added without their side-file threads' work mattering: the files are made here.
    rig.recorder->shutdown(); // no side-file threads start; statements still work
    const auto s1e1 = add(episode(1, 1));
    const auto s1e2 = add(episode(1, 2));
    const auto s2e1 = add(episode(2, 1));
    const auto film = add(movie("Film", "http://127.0.0.1:9/f.mp4"));
    // Its title matches the first film, so it becomes "Film (2).mkv", a name that also begins with
    // "Film".
    auto other = movie("Film", "http://127.0.0.1:9/f.mkv");
    other.ref_id = 70;
    const auto film2 = add(other);
    const auto series = rig.media() / "Series" / "Dark";
    // This poster belongs to the series as a whole and not to any one episode, so it should
    // outlast the single deletions below.
    test::write_file(series / "poster.jpg", "p");
    test::write_file(rig.media() / "Movies" / "mine.txt", "kept");

    // The rows are still queued and not finished, so their files go even though deleting the file
    // was not asked for.
    ASSERT_TRUE(delete_download(*rig.recorder, s1e1, false));
    EXPECT_EQ(files_below(series / "Season 01"),
        (std::set<std::string> {
            "S01E02.mp4", "S01E02.mp4.part", "S01E02.json", "S01E02-thumb.jpg", "S01E02-poster.jpg" }));
    ASSERT_TRUE(delete_download(*rig.recorder, s1e2, false));
    // With its last episode gone the season folder is empty and is removed. The series folder
    // stays, as it still holds the poster and the second season.
    EXPECT_FALSE(fs::exists(series / "Season 01"));
    EXPECT_TRUE(fs::exists(series / "poster.jpg"));
    ASSERT_TRUE(delete_download(*rig.recorder, s2e1, false));
    // The last episode takes the series poster and the folder with it, but the common "Series"
    // folder above is kept.
    EXPECT_FALSE(fs::exists(series));
    EXPECT_TRUE(fs::exists(rig.media() / "Series"));

    // A finished movie deleted without its file keeps every file; with it, loses exactly its own.
    (void)run_download_statement(
        *rig.database.writer, "UPDATE downloads SET state='COMPLETED' WHERE id IN (?1, ?2)", film, film2);
    // Taken before the deletion, so that a file lost or added by it shows as a difference.
    const auto before = files_below(rig.media() / "Movies");
    ASSERT_TRUE(delete_download(*rig.recorder, film2, false));
    EXPECT_EQ(files_below(rig.media() / "Movies"), before);
    // The names of the second film start with the same word, so matching files by the prefix
    // "Film" would remove them as well. The user's "mine.txt" has no row and must stay too.
    ASSERT_TRUE(delete_download(*rig.recorder, film, true));
    EXPECT_EQ(files_below(rig.media() / "Movies"),
        (std::set<std::string> { "mine.txt", "Film (2).mkv", "Film (2).mkv.part", "Film (2).json",
            "Film (2)-thumb.jpg", "Film (2)-poster.jpg" }));
    // Every row is gone, also that of the film whose files were kept: the last argument decides
    // about files and not about the row.
    EXPECT_TRUE(list_downloads(*rig.database.writer).value().empty());
}

// The media folder opened for the user is the one the page may read: the default in place of
// a folder too broad to show.
TEST(Downloads, OpenFolderAvoidsTooBroadFolders)
{
    test::RecorderRig rig(std::make_shared<test::VirtualClock>());
    // Checked first without any change, so that the default expected below can be put down to the
    // stored setting.
    EXPECT_EQ(folder_to_open(*rig.recorder), rig.media());
    for (const std::string broad : { "/", "/tmp" }) {
        // The folder is stored as the page's settings would hold it, a JSON text under "app" with
        // mediaDir inside. Each round overwrites the value of the one before.
        const nlohmann::json app = { { "mediaDir", broad } };
        rig.database.writer->with_lock(
            [&](data::Connection& writer) { (void)data::store_setting(writer, "app", app.dump()); });
        EXPECT_EQ(folder_to_open(*rig.recorder), util::default_media_dir()) << broad;
    }
}

// The commands as the page calls them.
TEST(DownloadCommands, AnswerAndRejectAsThePageExpects)
{
    test::RecorderRig rig(std::make_shared<test::VirtualClock>());
    rig.recorder->downloads_worker_running = true;
    commands::StateRegistry states;
    // The commands reach the recorder through this registry and not through an argument, so it has
    // to be registered before the first call.
    states.manage(rig.recorder);
    const commands::CommandTable table(recording_commands());
    commands::CallContext context;
    // The context keeps only a pointer, so the registry must live as long as calls are made.
    context.states = &states;
    // Runs a command by name and waits for its answer. Commands without arguments get an empty
    // object, not null.
    auto call = [&](const std::string& name, nlohmann::json args = nlohmann::json::object()) {
        return test::invoke_and_wait(table, name, std::move(args), context);
    };
    const nlohmann::json download = { { "kind", "MOVIE" }, { "refId", 4 }, { "title", "Film" },
        { "url", "http://127.0.0.1:9/f.mp4" }, { "meta", nullptr } };
    auto added = call("download_add", { { "download", download } });
    // The id from this answer is needed for the deletion at the end, so the test cannot go on
    // without it.
    ASSERT_TRUE(added.ok) << added.text();
    const auto id = added.value().get<std::int64_t>();
    // A copy with only the address changed, so the refusal can have no other reason than the
    // playlist.
    auto hls = download;
    hls["url"] = "http://127.0.0.1:9/f.m3u8";
    auto refused = call("download_add", { { "download", hls } });
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.text(), HLS_NOT_DOWNLOADABLE_TEXT);

    // The answer is compared below as text, because comparing parsed objects could hide a
    // different order of keys. createdAt cannot be known beforehand and is copied from the answer
    // itself; absent values must appear as null and not be left out.
    auto listed = call("downloads_list");
    ASSERT_EQ(listed.value().size(), 1u);
    // The keys in the order the page's record lists them.
    EXPECT_EQ(listed.json_text,
        "["
            + nlohmann::ordered_json(
                { { "id", id }, { "kind", "MOVIE" }, { "refId", 4 }, { "episodeId", nullptr },
                    { "title", "Film" }, { "coverUrl", nullptr }, { "url", "http://127.0.0.1:9/f.mp4" },
                    { "filePath", (rig.media() / "Movies" / "Film.mp4").string() }, { "state", "QUEUED" },
                    { "totalBytes", 0 }, { "doneBytes", 0 }, { "error", nullptr },
                    { "createdAt", listed.value()[0]["createdAt"] }, { "meta", nullptr } })
                  .dump()
            + "]");
    // Commands with nothing to return answer with the JSON null, which the page sees as text.
    EXPECT_EQ(call("downloads_pause_all").json_text, "null");
    EXPECT_EQ(call("downloads_list").value()[0]["state"], "PAUSED");
    EXPECT_EQ(call("downloads_resume_all").json_text, "null");
    EXPECT_EQ(call("downloads_list").value()[0]["state"], "QUEUED");
    // The download is queued and has no file yet, so there is nothing to play locally.
    EXPECT_EQ(call("download_local_file", { { "kind", "MOVIE" }, { "refId", 4 }, { "episodeId", nullptr } })
                  .json_text,
        "null");
    (void)run_download_statement(*rig.database.writer, "UPDATE downloads SET state='COMPLETED'");
    // Both conditions are met now: the row is COMPLETED and a file lies at its path.
    test::write_file(rig.media() / "Movies" / "Film.mp4", "film");
    EXPECT_EQ(call("download_local_file", { { "kind", "MOVIE" }, { "refId", 4 }, { "episodeId", nullptr } })
                  .value(),
        (rig.media() / "Movies" / "Film.mp4").string());
    // An episode_id that the row does not have makes it another item, even with the same kind and
    // ref_id.
    EXPECT_EQ(
        call("download_local_file", { { "kind", "MOVIE" }, { "refId", 4 }, { "episodeId", "1" } }).json_text,
        "null");
    // The ids come as a list, so one call can delete several downloads. With deleteFiles set the
    // finished film is removed from the disk along with its row.
    EXPECT_EQ(call("downloads_delete", { { "ids", { id } }, { "deleteFiles", true } }).json_text, "null");
    EXPECT_EQ(call("downloads_list").json_text, "[]");
    EXPECT_FALSE(fs::exists(rig.media() / "Movies" / "Film.mp4"));
}

} // namespace
} // namespace vexa::recording
