#include <atomic>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <future>
#include <string_view>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <pthread.h>

#include "commands/event_sink.h"
#include "data/statement.h"
#include "fakes/fake_http_server.h"
#include "fakes/fake_stream_server.h"
#include "player/player_fixtures.h"
#include "recording/file_names.h"
#include "recording/recording_pieces.h"
#include "recording/recordings.h"
#include "recording_fixtures.h"
#include "util/asset_scope.h"
#include "util/folders.h"

namespace vexa::recording {
namespace {

using namespace std::chrono_literals;

constexpr std::int64_t FAR_AHEAD = 4'000'000'000'000; // a start the tests never reach

using test::repeated;

// Names are cut to 120 characters, and to a path component's 255 bytes at a character
// boundary; blanks and dots that the byte cut leaves at the end go too.
TEST(RecordingFiles, NamesAreCleanedForEveryFileSystem)
{
    struct Case {
        std::string name;
        std::string cleaned;
    };
    const Case cases[] = {
        { "a/b:c?", "a_b_c_" },
        { "x\"*<>\\|y", "x______y" },
        { "tab\there\x7f", "tab_here_" },
        { "\xc2\x85next", "_next" }, // U+0085, a C1 control
        { "  ...  ", "untitled" },
        { ". . ..", "_ . " }, // white space that the dots uncover stays
        { "...And Justice for All", "_..And Justice for All" }, // never a hidden name
        { " .hidden", "_hidden" },
        { "", "untitled" },
        { "name. ", "name" },
        { "name .", "name " },
        { "Ünïcödé 日本", "Ünïcödé 日本" },
        { std::string(200, 'x'), std::string(120, 'x') },
        { std::string(119, 'x') + "日本", std::string(119, 'x') + "日" },
        { repeated("日", 200), repeated("日", 85) },
        { repeated("😀", 120), repeated("😀", 63) },
        { repeated("日", 84) + " . 日", repeated("日", 84) },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(sanitize_file_name(c.name), c.cleaned);
    }
}

// Every name tried for the files of a download or a recording, numbered or not, stays within
// a path component's 255 bytes with the longest suffix its files add; a name that fits is
// kept exactly.
TEST(RecordingFiles, CandidateNamesFitEveryFileBesideThem)
{
    struct Case {
        std::string base;
        std::vector<std::string> suffixes;
        int n;
        std::string stem;
    };
    const auto mp4 = download_file_suffixes("mp4");
    const auto ts = recording_file_suffixes();
    const Case cases[] = {
        { std::string(120, 'x'), mp4, 1, std::string(120, 'x') },
        { std::string(120, 'x'), ts, 2, std::string(120, 'x') + " (2)" },
        { repeated("日", 81), mp4, 1, repeated("日", 81) }, // 243 bytes and "-poster.jpg": 254
        { repeated("日", 82), mp4, 1, repeated("日", 81) },
        { repeated("日", 81), mp4, 2, repeated("日", 80) + " (2)" },
        { repeated("日", 78), ts, 1, repeated("日", 78) }, // 234 bytes and ".ts.part999999999.ts"
        { repeated("日", 79), ts, 1, repeated("日", 78) },
        { repeated("😀", 85), mp4, 10, repeated("😀", 59) + " (10)" },
        { repeated("日", 81) + " 日", mp4, 1, repeated("日", 81) }, // no blank left at the end
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.base + " " + std::to_string(c.n));
        EXPECT_EQ(candidate_stem(c.base, c.suffixes, c.n), c.stem);
    }
    for (const auto& base :
        { repeated("é", 120), repeated("日", 120), repeated("😀", 120), repeated("a日😀", 40) })
        for (const auto& suffixes : { mp4, download_file_suffixes("webm"), download_file_suffixes(""), ts })
            for (int n : { 1, 2, 99, 1000 }) {
                const auto stem = candidate_stem(base, suffixes, n);
                for (const auto& suffix : suffixes)
                    EXPECT_LE(stem.size() + suffix.size(), MAX_NAME_BYTES) << stem << suffix;
                const auto cut = n == 1 ? stem : stem.substr(0, stem.rfind(" ("));
                EXPECT_TRUE(base.starts_with(cut)) << stem;
            }
}

TEST(RecordingFiles, TheNameCarriesChannelLocalTimeAndTitle)
{
    test::ScopedEnv tz("TZ", "UTC");
    tzset();
    EXPECT_EQ(recording_file_name("News: 24/7", 1'740'859'500'000, "Late Show"),
        "News_ 24_7 - 2025-03-01 20-05 - Late Show.ts");
    EXPECT_EQ(recording_file_name("News", 1'740'859'500'000, std::nullopt), "News - 2025-03-01 20-05.ts");
    EXPECT_EQ(recording_file_name("News", 1'740'859'500'000, ""), "News - 2025-03-01 20-05 -.ts");
}

TEST(Recorder, TheMediaFolderComesFromTheSettingOrTheDefault)
{
    test::ScopedXdg xdg;
    test::RecorderRig rig(std::make_shared<test::VirtualClock>());
    struct Case {
        std::string app;
        std::filesystem::path folder;
    };
    const Case cases[] = {
        { R"({"mediaDir":"/srv/media/tv"})", "/srv/media/tv" },
        { R"({"mediaDir":"relative/~x "})", "relative/~x " },
        { R"({"mediaDir":""})", util::default_media_dir() },
        { R"({"mediaDir":5})", util::default_media_dir() },
        { R"({"other":1})", util::default_media_dir() },
        { R"([1,2])", util::default_media_dir() },
        { "not json", util::default_media_dir() },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.app);
        rig.database.writer->with_lock(
            [&](data::Connection& db) { (void)data::store_setting(db, "app", c.app); });
        EXPECT_EQ(media_dir(*rig.recorder), c.folder);
    }
    EXPECT_EQ(util::default_media_dir(), xdg.root() / "Videos" / "Vexa Player");
}

// The page may read the media folder, but never one that would expose the home folder, the
// whole disk, the application's own files, hidden folders or the system's: then the default
// folder is exposed in its place. A change of the folder takes the old one out of reach.
TEST(Recorder, TheScopeTakesTheDefaultInPlaceOfAFolderThePageMayNotRead)
{
    test::ScopedXdg xdg;
    const std::string home = xdg.root().string();
    struct Case {
        std::string media;
        std::filesystem::path exposed;
    };
    const Case cases[] = {
        { "/", util::default_media_dir() },
        { "/srv", util::default_media_dir() },
        { "/srv/", util::default_media_dir() },
        { home, util::default_media_dir() },
        { home + "/", util::default_media_dir() },
        { xdg.data_dir().string(), util::default_media_dir() },
        { (xdg.root() / "data").string(), util::default_media_dir() },
        { (xdg.root() / "cache" / "vuv.irurudodov.irireva" / "thumbs").string(), util::default_media_dir() },
        { home + "/.ssh", util::default_media_dir() },
        { "/etc/ssl", util::default_media_dir() },
        { "/srv/media", util::default_media_dir() },
        { "/run/media/me/Disk", "/run/media/me/Disk" },
        { "/media/films", "/media/films" },
        { home + "/Films", home + "/Films" },
    };
    test::TempDir dir;
    auto database = data::open_library_database(dir.path()).value();
    auto scope = std::make_shared<util::AssetScope>();
    Recorder recorder({ .db_path = database.db_path, .db = database.writer, .asset_scope = scope });
    for (const auto& c : cases) {
        SCOPED_TRACE(c.media);
        const nlohmann::json app = { { "mediaDir", c.media } };
        database.writer->with_lock(
            [&](data::Connection& db) { (void)data::store_setting(db, "app", app.dump()); });
        allow_media_dir_scope(recorder);
        EXPECT_EQ(scope->folder(), c.exposed.lexically_normal());
        // Files are still written where the setting says.
        EXPECT_EQ(media_dir(recorder), std::filesystem::path(c.media));
    }
}

TEST(Recordings, AddListStopAndTheChangeEvents)
{
    test::RecorderRig rig(std::make_shared<test::VirtualClock>());
    std::atomic<int> changes = 0;
    rig.events->add_listener([&](std::string_view name, const nlohmann::ordered_json& payload) {
        EXPECT_TRUE(payload.is_null());
        changes += name == "recordings://changed";
    });
    const auto later = insert_recording(*rig.recorder,
        { .channel_id = 4,
            .channel_name = "Later",
            .logo_url = "http://h/l.png",
            .stream_url = "http://127.0.0.1:9/l.ts",
            .title = "Film",
            .start = FAR_AHEAD,
            .end = FAR_AHEAD + 60'000 })
                           .value();
    EXPECT_EQ(changes, 1);
    auto row = rig.row(later);
    EXPECT_EQ(row.state, "SCHEDULED");
    EXPECT_EQ(row.scheduled_start, FAR_AHEAD);
    EXPECT_EQ(std::filesystem::path(row.file_path).parent_path(), rig.media() / "Recordings");
    EXPECT_FALSE(std::filesystem::exists(row.file_path));
    const auto json = recording_json(row);
    std::vector<std::string> keys;
    for (const auto& [key, value] : json.items())
        keys.push_back(key);
    EXPECT_EQ(keys,
        (std::vector<std::string> { "id", "channelId", "channelName", "logoUrl", "streamUrl", "title",
            "filePath", "state", "scheduledStart", "scheduledEnd", "startedAt", "stoppedAt", "sizeBytes",
            "error" }));
    EXPECT_TRUE(json["startedAt"].is_null());

    // Cancelled before its start: STOPPED, never started. A second stop changes nothing
    // but is still announced.
    stop_recording(*rig.recorder, later);
    row = rig.row(later);
    EXPECT_EQ(row.state, "STOPPED");
    EXPECT_TRUE(row.stopped_at.has_value());
    EXPECT_EQ(row.started_at, std::nullopt);
    stop_recording(*rig.recorder, later);
    EXPECT_EQ(rig.row(later).stopped_at, row.stopped_at);
    EXPECT_EQ(changes, 3);

    // Newest first by the start or the scheduled start; rows with neither come last.
    const auto earlier = insert_recording(*rig.recorder,
        { .channel_name = "Earlier", .stream_url = "http://127.0.0.1:9/e.ts", .start = FAR_AHEAD - 60'000 })
                             .value();
    rig.database.writer->with_lock([](data::Connection& db) {
        (void)db.execute_batch("INSERT INTO recordings (channel_name, stream_url, file_path, state) "
                               "VALUES ('Bare', 'http://h/b.ts', '/x/b.ts', 'STOPPED')");
    });
    auto rows = list_recordings(*rig.database.writer).value();
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].id, later);
    EXPECT_EQ(rows[1].id, earlier);
    EXPECT_EQ(rows[2].channel_name, "Bare");
}

// Two recordings of one channel in the same minute would otherwise share one file.
TEST(Recordings, OneChannelTwiceInAMinuteGetsTwoFiles)
{
    test::RecorderRig rig(std::make_shared<test::VirtualClock>());
    const NewRecording rec {
        .channel_name = "Same", .stream_url = "http://127.0.0.1:9/s.ts", .start = FAR_AHEAD
    };
    const auto first = rig.row(insert_recording(*rig.recorder, rec).value()).file_path;
    const auto second = rig.row(insert_recording(*rig.recorder, rec).value()).file_path;
    // A file of that name left on disk (its row deleted) is not appended to either.
    const std::filesystem::path third_wanted = std::filesystem::path(first).parent_path()
        / (std::filesystem::path(first).stem().string() + " (3).ts");
    test::write_file(third_wanted, "old");
    const auto third = rig.row(insert_recording(*rig.recorder, rec).value()).file_path;
    EXPECT_NE(first, second);
    EXPECT_EQ(std::filesystem::path(second).filename().string(),
        std::filesystem::path(first).stem().string() + " (2).ts");
    EXPECT_EQ(std::filesystem::path(third).filename().string(),
        std::filesystem::path(first).stem().string() + " (4).ts");
}

TEST(Recordings, OnlyNetworkStreamsCanBeRecorded)
{
    test::RecorderRig rig(std::make_shared<test::VirtualClock>());
    struct Case {
        std::string url;
        bool accepted;
    };
    const Case cases[] = {
        { "http://h/live/1.ts", true },
        { "HTTPS://h/live/1.m3u8", true },
        { "rtmp://h/live/1", true },
        { "rtsp://h/cam", true },
        { "/home/me/.ssh/id_rsa", false },
        { "file:///etc/passwd", false },
        { "FILE:///etc/passwd", false },
        { "ftp://h/x.ts", false },
        { "data:video/mp2t;base64,AAAA", false },
        { "concat:/a|/b", false },
        { "http://", false },
        { "", false },
        // A host is required: without one the address would name a local file to some readers.
        { "https:///etc/passwd", false },
        { "http://user:pass@/live/1.ts", false },
        { "rtsp://:554/cam", false },
        { "http://[]/x", false },
        { "http://[::1]:8080/live/1.ts", true },
        { "http://user:pass@h:8080/live/1.ts", true },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        auto added = insert_recording(
            *rig.recorder, { .channel_name = "C", .stream_url = c.url, .start = FAR_AHEAD });
        EXPECT_EQ(added.has_value(), c.accepted);
        if (!added) {
            EXPECT_EQ(data::app_error_text(added.error()), NOT_A_STREAM_TEXT);
        }
    }
    EXPECT_EQ(list_recordings(*rig.database.writer).value().size(), 6u);
}

// A channel and programme named in 200 CJK characters and emoji: the recording is written
// under a name cut to fit, and a second one of the same minute gets its own numbered name.
TEST(Recordings, LongNonLatinNamesAreRecorded)
{
    const auto bytes
        = test::read_file(test::make_clip("rec-channel.ts", "green", 4.0, "-c:v mpeg2video -c:a mp2"));
    test::FakeStreamServer server(bytes);
    test::RecorderRig rig(std::make_shared<RecorderClock>());
    const NewRecording rec { .channel_name = repeated("頻道", 100),
        .stream_url = server.url("/live/cjk.ts"),
        .title = repeated("🎬", 200) };
    std::vector<RecordingRow> rows;
    for (int i = 0; i < 2; ++i) {
        const auto id = insert_recording(*rig.recorder, rec).value();
        const auto started = rig.wait_for(id, [](const auto& r) { return r.size_bytes > 0 || r.stopped_at; });
        ASSERT_GT(started.size_bytes, 0) << started.error.value_or("");
        stop_recording(*rig.recorder, id);
        rows.push_back(rig.wait_final(id));
    }
    for (const auto& row : rows) {
        SCOPED_TRACE(row.file_path);
        EXPECT_EQ(row.state, "STOPPED") << row.error.value_or("");
        EXPECT_EQ(row.size_bytes, test::size_of(row.file_path));
        const auto name = std::filesystem::path(row.file_path).filename().string();
        EXPECT_TRUE(name.starts_with(repeated("頻道", 38))) << name;
        EXPECT_LE(name.size() + recording_file_suffixes().back().size() - 3, MAX_NAME_BYTES);
    }
    EXPECT_EQ(std::filesystem::path(rows[1].file_path).stem().string(),
        std::filesystem::path(rows[0].file_path).stem().string().substr(0, 231) + " (2)");
}

// Deleting a running recording waits for its worker, then removes the file and the row.
// Pieces left beside the file of an ended recording go with it.
TEST(Recordings, DeleteRemovesTheFileAndItsPieces)
{
    const auto bytes
        = test::read_file(test::make_clip("rec-channel.ts", "green", 4.0, "-c:v mpeg2video -c:a mp2"));
    test::FakeStreamServer server(bytes);
    test::RecorderRig rig(std::make_shared<RecorderClock>());
    const auto running
        = insert_recording(*rig.recorder, { .channel_name = "Run", .stream_url = server.url("/r.ts") })
              .value();
    const std::filesystem::path running_file = rig.row(running).file_path;
    ASSERT_TRUE(test::eventually([&] { return test::size_of(running_file) > 0; }));
    ASSERT_TRUE(recording_delete_blocking(*rig.recorder, running, true).has_value());
    EXPECT_FALSE(rig.worker_running(running));
    EXPECT_FALSE(std::filesystem::exists(running_file));
    EXPECT_TRUE(list_recordings(*rig.database.writer).value().empty());

    const auto ended = insert_recording(*rig.recorder,
        { .channel_name = "Ended", .stream_url = "http://127.0.0.1:9/e.ts", .start = FAR_AHEAD })
                           .value();
    stop_recording(*rig.recorder, ended);
    const std::filesystem::path file = rig.row(ended).file_path;
    test::write_file(file, "main");
    test::write_file(file.string() + ".part1.ts", "piece");
    test::write_file(file.string() + ".hls.ts", "piece");
    const auto kept = file.parent_path() / "Other.ts.part1.ts";
    test::write_file(kept, "another recording's piece");
    ASSERT_TRUE(recording_delete_blocking(*rig.recorder, ended, true).has_value());
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_TRUE(leftover_pieces(file).empty());
    EXPECT_TRUE(std::filesystem::exists(kept));

    // Without deleteFile the files stay; an unknown id is no error.
    const auto keep = insert_recording(*rig.recorder,
        { .channel_name = "Keep", .stream_url = "http://127.0.0.1:9/k.ts", .start = FAR_AHEAD })
                          .value();
    test::write_file(rig.row(keep).file_path, "kept");
    const auto keep_file = rig.row(keep).file_path;
    ASSERT_TRUE(recording_delete_blocking(*rig.recorder, keep, false).has_value());
    EXPECT_TRUE(std::filesystem::exists(keep_file));
    EXPECT_TRUE(recording_delete_blocking(*rig.recorder, 999, true).has_value());
}

// Virtual time, except that a pause of a recording's worker lasts until the test lets it go:
// a worker as slow to end as a loaded machine can make it.
class HeldWorkerClock : public test::VirtualClock {
public:
    bool sleep(std::chrono::milliseconds wait, std::stop_token stop) const override
    {
        char name[16] = {};
        pthread_getname_np(pthread_self(), name, sizeof name);
        if (std::string_view(name).starts_with("rec-")) {
            held = true;
            released.wait_for(test::ROW_CEILING);
        }
        return VirtualClock::sleep(wait, stop);
    }

    mutable std::atomic<bool> held = false;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
};

// The delete removes the row and the file only once the worker has ended, however long that
// takes and however many of the recorder's pauses pass meanwhile.
TEST(Recordings, DeleteWaitsForTheWorkerToEnd)
{
    auto clock = std::make_shared<HeldWorkerClock>();
    test::RecorderRig rig(clock);
    const auto url = fmt::format("http://127.0.0.1:{}/held.ts", test::closed_port());
    const auto id = insert_recording(*rig.recorder, { .channel_name = "Held", .stream_url = url }).value();
    ASSERT_TRUE(test::eventually([&] { return clock->held.load(); }));

    std::atomic<bool> ended_first = false;
    auto deleted = std::async(std::launch::async, [&] {
        auto result = recording_delete_blocking(*rig.recorder, id, true);
        ended_first = !rig.worker_running(id);
        return result;
    });
    // Room for a delete that does not wait to return while the worker is held.
    (void)deleted.wait_for(3s);
    clock->release.set_value();
    ASSERT_EQ(deleted.wait_for(test::ROW_CEILING), std::future_status::ready);
    EXPECT_TRUE(deleted.get().has_value());
    EXPECT_TRUE(ended_first);
    EXPECT_TRUE(list_recordings(*rig.database.writer).value().empty());
}

// At shutdown every running recording is stopped and its thread joined; the row is final.
TEST(Recordings, ShutdownStopsRunningRecordings)
{
    const auto bytes
        = test::read_file(test::make_clip("rec-channel.ts", "green", 4.0, "-c:v mpeg2video -c:a mp2"));
    test::FakeStreamServer server(bytes);
    test::RecorderRig rig(std::make_shared<RecorderClock>());
    rig.recorder->start_background();
    const auto id
        = insert_recording(*rig.recorder, { .channel_name = "Run", .stream_url = server.url("/s.ts") })
              .value();
    ASSERT_TRUE(test::eventually([&] { return test::size_of(rig.row(id).file_path) > 0; }));
    rig.recorder->shutdown();
    auto row = rig.row(id);
    EXPECT_EQ(row.state, "STOPPED");
    EXPECT_EQ(row.size_bytes, test::size_of(row.file_path));
    EXPECT_FALSE(rig.worker_running(id));
    // Nothing starts any more.
    EXPECT_FALSE(rig.recorder->start_thread("rec-late", [](std::stop_token) {}).has_value());
}

} // namespace
} // namespace vexa::recording
