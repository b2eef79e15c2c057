// An Xtream catalogue read and written as a load does: a get_live_streams body of 100,000
// rows (the iris provider's real rows repeated with new stream ids) and the largest real
// movie list, each read by the list reader and handed batch by batch to the Xtream writer
// thread over its channel into a fresh library. It prints rows per second of the whole and of
// the reading alone,
// the peak RSS that the work added beyond the body itself, and the floor: a short Python
// script (bench/xtream_import_floor.py) that parses the same bodies whole with json.load, turns
// their records into rows and inserts them in one transaction into the same schema. The
// figures to keep are the ratio to the floor and the RSS against the body's size.
//
//     vexa_xtream_import_bench
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include "data/app_state.h"
#include "data/library_database.h"
#include "data/load_checkpoints.h"
#include "data/playlist_store.h"
#include "playlist/xtream_catalogue.h"
#include "playlist/xtream_load.h"
#include "test_support.h"

namespace {

using namespace vexa;
using Clock = std::chrono::steady_clock;

constexpr std::size_t LIVE_ROWS = 100'000;

double peak_rss_mib()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

double seconds_since(Clock::time_point started)
{
    return std::chrono::duration<double>(Clock::now() - started).count();
}

// The provider's rows repeated until there are `rows` of them, each with a new stream id.
std::string build_live_body(std::size_t rows)
{
    const nlohmann::json real
        = nlohmann::json::parse(test::read_file(test::testdata("xtream/iris/get_live_streams.json")));
    std::string body = "[";
    for (std::size_t i = 0; i < rows; ++i) {
        nlohmann::json row = real[i % real.size()];
        row["stream_id"] = 1'000'000 + i;
        if (i > 0)
            body += ',';
        body += row.dump();
    }
    body += ']';
    return body;
}

struct Library {
    test::TempDir dir;
    data::LibraryDatabase database = data::open_library_database(dir.path()).value();
    std::int64_t playlist_id = 0;

    Library()
    {
        data::NewPlaylist added { .name = "Bench" };
        added.kind = data::PlaylistKind::Xtream;
        playlist_id = database.writer->with_lock(
            [&](data::Connection& db) { return data::insert_playlist(db, added).value(); });
    }
};

struct Lists {
    std::string live_body;
    std::string movie_body;
    playlist::XtreamCreds creds;
    playlist::CategoryNames live_names;
    playlist::CategoryNames movie_names;
};

// Reads the lists in batches and hands them to the writer thread, as a load does; seconds.
double load_through_writer(Library& library, const Lists& lists)
{
    using playlist::XtreamKind;
    std::atomic<bool> cancel { false };
    playlist::SyncProgress progress(library.playlist_id, [](const data::SyncState&) {});
    playlist::XtreamListChannel channel(playlist::XTREAM_QUEUE_PARTS);
    const auto started = Clock::now();
    // A load keeps checkpoints off its writer, and ends with one.
    auto checkpoints = data::LoadCheckpoints::start(*library.database.writer, library.database.db_path);
    std::vector<playlist::XtreamKindOutcome> outcomes;
    std::jthread writer([&] {
        outcomes = playlist::xtream_db_writer(
            channel, *library.database.writer, progress, cancel, library.playlist_id);
    });
    const auto hand_on = [&](XtreamKind kind) {
        return [&channel, kind](auto rows) {
            return channel.send(playlist::XtreamKindPart { kind, std::move(rows) });
        };
    };
    const auto end_kind = [&](XtreamKind kind, auto no_rows, const auto& count) {
        if (!count)
            std::fprintf(stderr, "a list did not parse\n");
        (void)channel.send(
            playlist::XtreamKindPart { kind, std::move(no_rows), true, count ? count->rows : 0 });
    };
    end_kind(XtreamKind::Live, std::vector<playlist::ChannelRow>(),
        playlist::read_live_streams(lists.live_body, lists.creds, lists.live_names,
            playlist::XTREAM_WRITE_CHUNK_ROWS, hand_on(XtreamKind::Live)));
    end_kind(XtreamKind::Vod, std::vector<playlist::VodRow>(),
        playlist::read_vod_streams(lists.movie_body, lists.creds, lists.movie_names,
            playlist::XTREAM_WRITE_CHUNK_ROWS, hand_on(XtreamKind::Vod)));
    channel.close();
    writer.join();
    if (checkpoints)
        checkpoints->reset();
    for (const auto& outcome : outcomes)
        if (!outcome.result)
            std::fprintf(stderr, "write failed: %s\n", outcome.result.error().c_str());
    return seconds_since(started);
}

double cpu_seconds(const rusage& usage)
{
    const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// The process's CPU time so far, every thread's.
double own_cpu_seconds()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return cpu_seconds(usage);
}

struct Timed {
    double wall_s = 0;
    double cpu_s = 0;
};

// The floor: bench/xtream_import_floor.py loads the same bodies into a fresh library.
Timed python_floor(const std::string& live_body, const playlist::XtreamCreds& creds)
{
    Library library;
    const std::filesystem::path live_file = library.dir.path() / "live.json";
    test::write_file(live_file, live_body);
    const std::string script = std::string(VEXA_TEST_SOURCE_DIR) + "/../bench/xtream_import_floor.py";
    const std::vector<std::string> args = { "python3", script, live_file.string(),
        test::testdata("xtream/iris/get_vod_streams.json").string(),
        test::testdata("xtream/iris/get_live_categories.json").string(),
        test::testdata("xtream/iris/get_vod_categories.json").string(), creds.server, creds.username,
        creds.password, library.database.db_path };
    const auto started = Clock::now();
    // What this process has printed must not be printed again by the child.
    std::fflush(stdout);
    const pid_t child = fork();
    if (child == 0) {
        std::vector<char*> argv;
        for (const auto& arg : args)
            argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        // Its count of rows is not needed.
        const int null = open("/dev/null", O_WRONLY);
        if (null < 0 || dup2(null, STDOUT_FILENO) < 0)
            _exit(126);
        execv("/usr/bin/python3", argv.data());
        _exit(127);
    }
    int status = 0;
    rusage usage {};
    wait4(child, &status, 0, &usage);
    const Timed timed { seconds_since(started), cpu_seconds(usage) };
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        std::fprintf(stderr, "the Python floor failed (status %d)\n", status);
    return timed;
}

} // namespace

int main()
{
    Lists lists { build_live_body(LIVE_ROWS),
        test::read_file(test::testdata("xtream/iris/get_vod_streams.json")),
        { "http://127.0.0.1:8080", "user", "pass" }, {}, {} };
    for (const auto& category :
        nlohmann::json::parse(test::read_file(test::testdata("xtream/iris/get_live_categories.json"))))
        lists.live_names[category["category_id"].get<std::string>()]
            = category["category_name"].get<std::string>();
    for (const auto& category :
        nlohmann::json::parse(test::read_file(test::testdata("xtream/iris/get_vod_categories.json"))))
        lists.movie_names[category["category_id"].get<std::string>()]
            = category["category_name"].get<std::string>();

    Library library;
    const double rss_before = peak_rss_mib();
    const double cpu_before = own_cpu_seconds();
    const double load_s = load_through_writer(library, lists);
    const double load_cpu_s = own_cpu_seconds() - cpu_before;
    const double rss_after = peak_rss_mib();
    // The reading alone, whole lists into rows, after the memory figure was taken.
    const auto parse_started = Clock::now();
    const auto live = playlist::read_live_streams(lists.live_body, lists.creds, lists.live_names);
    const auto movies = playlist::read_vod_streams(lists.movie_body, lists.creds, lists.movie_names);
    const double parse_s = seconds_since(parse_started);
    if (!live || !movies) {
        std::fprintf(stderr, "the bodies did not parse\n");
        return 1;
    }
    const Timed floor = python_floor(lists.live_body, lists.creds);

    const double rows = static_cast<double>(live->size() + movies->size());
    const double body_mib = static_cast<double>(lists.live_body.size() + lists.movie_body.size()) / 1048576.0;
    fmt::print("lists:   {} live + {} movies, {:.1f} MiB of JSON\n", live->size(), movies->size(), body_mib);
    fmt::print("load:    {:.3f} s, {:.0f} rows/s (read in batches beside the writer thread, chunks of {}), "
               "{:.3f} s CPU\n",
        load_s, rows / load_s, playlist::XTREAM_WRITE_CHUNK_ROWS, load_cpu_s);
    fmt::print("parse:   {:.3f} s, {:.0f} rows/s ({:.0f} MiB/s) to read the lists alone\n", parse_s,
        rows / parse_s, body_mib / parse_s);
    fmt::print("floor:   {:.3f} s, {:.3f} s CPU: a Python script's json.load of the same bodies and their "
               "rows inserted in one transaction\n",
        floor.wall_s, floor.cpu_s);
    fmt::print("ratio:   load {:.2f}x the floor's wall time, {:.2f}x its CPU time\n", load_s / floor.wall_s,
        load_cpu_s / floor.cpu_s);
    fmt::print("memory:  peak RSS {:.1f} MiB with the body held, {:.1f} MiB after the load "
               "(+{:.1f} MiB, {:.2f}x the body)\n",
        rss_before, rss_after, rss_after - rss_before, (rss_after - rss_before) / body_mib);
    return 0;
}
