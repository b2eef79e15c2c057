// Large playlists imported end to end: 52,625 and 210,500 entries built from the real
// iptv-org playlist (its header, then its entries 5 and 20 times), served from a loopback
// HTTP server and loaded into a fresh library through the load run, as sync_start does. For
// each size it prints wall time (to the "done" state the page sees, and to the end of the
// load's thread with its last checkpoint) and entries per second of the import and of a reload of the
// same playlist (every row matched, none changed), then the floor: the same rows inserted
// with one prepared statement in one transaction into the same schema. The figures to keep
// are the ratios to that floor. The server runs in a child process, so that the memory
// figures are the importer's own.
//
// A second floor is a plain importer in Python (bench/m3u_import_floor.py): it fetches the
// same playlist, reads its entries with a regular expression and inserts them in one
// transaction into a library of the same schema. Beside its wall time the import's and the
// floor's CPU time are printed: on a busy machine the import keeps its lead only as far as
// its CPU time per entry does.
//
//     vexa_playlist_import_bench [COPIES...]    (5, 20; both when none is named)
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include "commands/background_work.h"
#include "commands/event_sink.h"
#include "data/app_state.h"
#include "data/library_database.h"
#include "data/playlist_store.h"
#include "data/statement.h"
#include "data/transaction.h"
#include "fakes/fake_http_server.h"
#include "loopback_child.h"
#include "playlist/import_batch.h"
#include "playlist/m3u_reader.h"
#include "playlist/sync_run.h"
#include "test_support.h"

namespace {

using namespace vexa;
using Clock = std::chrono::steady_clock;

// The bench's own process: the peak resident set so far, in MiB.
double peak_rss_mib()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

std::string build_playlist(int copies)
{
    const std::string real = test::read_file(test::testdata("m3u/iptv-org-index-2021-06.m3u"));
    const std::size_t first_line_end = real.find('\n') + 1;
    std::string text = real.substr(0, first_line_end);
    for (int copy = 0; copy < copies; ++copy)
        text += real.substr(first_line_end);
    return text;
}

// The sizes measured: copies of the real playlist's entries.
constexpr int SIZES[] = { 5, 20 };

std::string playlist_path(int copies)
{
    return fmt::format("/m3u-{}.m3u", copies);
}

std::vector<playlist::ChannelRow> parse_rows(const std::string& text)
{
    std::vector<playlist::ChannelRow> rows;
    playlist::M3uReader reader({ .on_item = [&](playlist::M3uItem item) {
        if (auto* row = std::get_if<playlist::ChannelRow>(&item))
            rows.push_back(std::move(*row));
        return true;
    } });
    if (reader.feed(text))
        reader.finish();
    return rows;
}

struct Library {
    test::TempDir dir;
    data::LibraryDatabase database = data::open_library_database(dir.path()).value();
    std::shared_ptr<data::AppState> state = data::make_app_state(database);
    playlist::SyncRunner runner { state->load };
};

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

struct LoadTimes {
    double done_s = 0; // start to the "done" state the page sees
    double ended_s = 0; // start to the end of the load's thread (after its last checkpoint)
    double cpu_s = 0; // CPU time of the whole process from start to the end of the load
};

// One load through the load run, as sync_start makes it.
LoadTimes timed_load(Library& library, std::int64_t playlist_id, const std::string& expected_status)
{
    auto background = std::make_shared<commands::BackgroundWork>();
    auto events = std::make_shared<commands::EventSink>();
    std::atomic<std::int64_t> done_at_ns { 0 };
    events->add_listener([&](std::string_view name, const nlohmann::ordered_json& payload) {
        if (name == "sync://state" && payload.value("status", "") == "done")
            done_at_ns = Clock::now().time_since_epoch().count();
    });
    playlist::SyncServices services;
    services.background = background;
    services.events = events;
    auto playlist = library.database.writer->with_lock(
        [&](data::Connection& db) { return data::get_playlist(db, playlist_id).value().value(); });
    const double cpu_before = own_cpu_seconds();
    const auto started = Clock::now();
    if (!library.runner.start(playlist, services))
        std::fprintf(stderr, "the load did not start\n");
    background->wait_idle_until(Clock::now() + std::chrono::minutes(10));
    LoadTimes times;
    times.ended_s = std::chrono::duration<double>(Clock::now() - started).count();
    times.cpu_s = own_cpu_seconds() - cpu_before;
    times.done_s
        = std::chrono::duration<double>(Clock::duration(done_at_ns.load()) - started.time_since_epoch())
              .count();
    const data::SyncState last = library.state->load->last_status.with_lock([](const auto& s) { return s; });
    const std::string status = last.status == data::SyncStatus::Done ? "done" : "error: " + last.message;
    if (status != expected_status)
        std::fprintf(stderr, "unexpected end of the load: %s\n", status.c_str());
    return times;
}

// The same rows inserted with one prepared statement; `rows_per_commit` 0 means one
// transaction for all of them, otherwise a commit after every that many rows.
double timed_floor(const std::vector<playlist::ChannelRow>& rows, std::size_t rows_per_commit)
{
    Library library;
    data::NewPlaylist target { .name = "Floor", .url = "http://127.0.0.1/floor.m3u" };
    const std::int64_t id = library.database.writer->with_lock(
        [&](data::Connection& db) { return data::insert_playlist(db, target).value(); });
    const auto started = Clock::now();
    auto lock = library.database.writer->lock();
    data::Connection& db = lock.connection();
    auto insert = data::Statement::prepare(db,
        "INSERT INTO channels (playlist_id, stream_id, name, logo_url, stream_url, group_name, tvg_id, "
        "tvg_chno, catchup, catchup_source, catchup_days, sort_order) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12)")
                      .value();
    std::optional<data::Transaction> transaction;
    std::size_t in_transaction = 0;
    for (const auto& row : rows) {
        if (!transaction)
            transaction.emplace(data::Transaction::begin(db).value());
        insert.reset();
        (void)insert.bind_all(id, row.stream_id, row.name, row.logo_url, row.stream_url, row.group_name,
            row.tvg_id, row.tvg_chno, row.catchup, row.catchup_source, row.catchup_days, row.sort_order);
        (void)insert.execute();
        if (rows_per_commit != 0 && ++in_transaction == rows_per_commit) {
            (void)transaction->commit();
            transaction.reset();
            in_transaction = 0;
        }
    }
    if (transaction)
        (void)transaction->commit();
    return std::chrono::duration<double>(Clock::now() - started).count();
}

struct ChildTimes {
    double wall_s = 0;
    double cpu_s = 0;
};

// The Python importer into a fresh library of the same schema; its wall and CPU time.
ChildTimes python_floor(const std::string& url)
{
    Library library;
    data::NewPlaylist target { .name = "Floor", .url = url };
    (void)library.database.writer->with_lock(
        [&](data::Connection& db) { return data::insert_playlist(db, target).value(); });
    const std::string script = std::string(VEXA_TEST_SOURCE_DIR) + "/../bench/m3u_import_floor.py";
    const auto started = Clock::now();
    // What this process has printed must not be printed again by the child.
    std::fflush(stdout);
    const pid_t child = fork();
    if (child == 0) {
        // Its count of rows is not needed.
        const int null = open("/dev/null", O_WRONLY);
        if (null < 0 || dup2(null, STDOUT_FILENO) < 0)
            _exit(126);
        execl("/usr/bin/python3", "python3", script.c_str(), url.c_str(), library.database.db_path.c_str(),
            static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    rusage usage {};
    wait4(child, &status, 0, &usage);
    ChildTimes times { std::chrono::duration<double>(Clock::now() - started).count(), cpu_seconds(usage) };
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        std::fprintf(stderr, "the Python floor failed (status %d)\n", status);
    return times;
}

// One size: import into a fresh library, reload, then the floor; prints the figures.
void measure(std::uint16_t port, int copies, const std::string& text)
{
    const double rss_before = peak_rss_mib();
    Library library;
    data::NewPlaylist added { .name = "Bench",
        .url = fmt::format("http://127.0.0.1:{}{}", port, playlist_path(copies)) };
    const std::int64_t id = library.database.writer->with_lock(
        [&](data::Connection& db) { return data::insert_playlist(db, added).value(); });

    const LoadTimes load = timed_load(library, id, "done");
    const double rss_after = peak_rss_mib();
    const LoadTimes reload = timed_load(library, id, "done");
    const double load_s = load.done_s;
    const double reload_s = reload.done_s;
    const std::vector<playlist::ChannelRow> rows = parse_rows(text);
    const double floor_s = timed_floor(rows, 0);
    const double batched_floor_s = timed_floor(rows, playlist::IMPORT_BATCH_ROWS);
    const ChildTimes python = python_floor(added.url.value_or(""));

    const double entries = static_cast<double>(rows.size());
    fmt::print("playlist: {} entries, {:.1f} MiB over loopback HTTP\n", rows.size(), text.size() / 1048576.0);
    fmt::print("import:   {:.3f} s wall to done, {:.0f} entries/s ({:.3f} s with the last checkpoint)\n",
        load_s, entries / load_s, load.ended_s);
    fmt::print("reload:   {:.3f} s wall to done, {:.0f} entries/s, every row matched, none changed ({:.3f} s "
               "with the last checkpoint)\n",
        reload_s, entries / reload_s, reload.ended_s);
    fmt::print("floor:    {:.3f} s to insert the same rows with one statement in one transaction\n", floor_s);
    fmt::print("floor:    {:.3f} s for the same inserts committed every {} rows, as the load commits\n",
        batched_floor_s, playlist::IMPORT_BATCH_ROWS);
    fmt::print("ratio:    import {:.2f}x the floor, reload {:.2f}x; the batched floor is {:.2f}x the floor\n",
        load_s / floor_s, reload_s / floor_s, batched_floor_s / floor_s);
    fmt::print("python:   {:.3f} s wall, {:.3f} s CPU for the Python importer of the same playlist\n",
        python.wall_s, python.cpu_s);
    fmt::print("cpu:      import {:.3f} s ({:.2f} us per entry), reload {:.3f} s\n", load.cpu_s,
        load.cpu_s / entries * 1e6, reload.cpu_s);
    fmt::print("ratio:    import {:.2f}x the Python floor's wall time, {:.2f}x its CPU time\n",
        load_s / python.wall_s, load.cpu_s / python.cpu_s);
    fmt::print(
        "memory:   peak RSS {:.1f} MiB before the import, {:.1f} MiB after it\n\n", rss_before, rss_after);
}

} // namespace

int main(int argc, char** argv)
{
    // The sizes to measure: all, or those named by their copies ("20" for 210,500 entries).
    std::vector<int> sizes;
    for (int i = 1; i < argc; ++i)
        for (int copies : SIZES)
            if (std::to_string(copies) == argv[i])
                sizes.push_back(copies);
    if (sizes.empty())
        sizes.assign(std::begin(SIZES), std::end(SIZES));
    // Forked before any thread exists.
    std::vector<std::string> texts;
    for (int copies : sizes)
        texts.push_back(build_playlist(copies));
    pid_t child = 0;
    const std::uint16_t port = bench::serve_in_child(
        [&](test::FakeHttpServer& server) {
            for (std::size_t i = 0; i < texts.size(); ++i)
                server.route(playlist_path(sizes[i]), test::FakeReply::text(texts[i]));
        },
        child);
    if (port == 0) {
        std::fprintf(stderr, "the server did not start\n");
        return 1;
    }
    for (std::size_t i = 0; i < texts.size(); ++i)
        measure(port, sizes[i], texts[i]);
    bench::end_child(child);
    return 0;
}
