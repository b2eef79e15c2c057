// Large playlists imported end to end: 52,625 and 210,500 entries built from the real
// iptv-org playlist (its header, then its entries 5 and 20 times), served from a loopback
// HTTP server and loaded into a fresh library through the load run, as sync_start does. For
// each size it prints wall time and entries per second of the import and of a reload of the
// same playlist (every row matched, none changed), then the floor: the same rows inserted
// with one prepared statement in one transaction into the same schema. The figures to keep
// are the ratios to that floor. The server runs in a child process, so that the memory
// figures are the importer's own.
//
//     vexa_playlist_import_bench
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "commands/background_work.h"
#include "data/app_state.h"
#include "data/library_database.h"
#include "data/playlist_store.h"
#include "data/statement.h"
#include "data/transaction.h"
#include "fakes/fake_http_server.h"
#include "loopback_child.h"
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

// One load through the load run; seconds from start to its end.
double timed_load(Library& library, std::int64_t playlist_id, const std::string& expected_status)
{
    auto background = std::make_shared<commands::BackgroundWork>();
    playlist::SyncServices services;
    services.background = background;
    auto playlist = library.database.writer->with_lock(
        [&](data::Connection& db) { return data::get_playlist(db, playlist_id).value().value(); });
    const auto started = Clock::now();
    if (!library.runner.start(playlist, services))
        std::fprintf(stderr, "the load did not start\n");
    background->wait_idle_until(Clock::now() + std::chrono::minutes(10));
    const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
    const data::SyncState last = library.state->load->last_status.with_lock([](const auto& s) { return s; });
    const std::string status = last.status == data::SyncStatus::Done ? "done" : "error: " + last.message;
    if (status != expected_status)
        std::fprintf(stderr, "unexpected end of the load: %s\n", status.c_str());
    return seconds;
}

double timed_floor(const std::vector<playlist::ChannelRow>& rows)
{
    Library library;
    data::NewPlaylist target { .name = "Floor", .url = "http://127.0.0.1/floor.m3u" };
    const std::int64_t id = library.database.writer->with_lock(
        [&](data::Connection& db) { return data::insert_playlist(db, target).value(); });
    const auto started = Clock::now();
    auto transaction = data::Transaction::begin(*library.database.writer).value();
    auto insert = data::Statement::prepare(transaction,
        "INSERT INTO channels (playlist_id, stream_id, name, logo_url, stream_url, group_name, tvg_id, "
        "tvg_chno, "
        "catchup, catchup_source, catchup_days, sort_order) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, "
        "?11, "
        "?12)")
                      .value();
    for (const auto& row : rows) {
        insert.reset();
        (void)insert.bind(1, id);
        (void)insert.bind(2, row.stream_id);
        (void)insert.bind(3, row.name);
        (void)insert.bind(4, row.logo_url);
        (void)insert.bind(5, row.stream_url);
        (void)insert.bind(6, row.group_name);
        (void)insert.bind(7, row.tvg_id);
        (void)insert.bind(8, row.tvg_chno);
        (void)insert.bind(9, row.catchup);
        (void)insert.bind(10, row.catchup_source);
        (void)insert.bind(11, row.catchup_days);
        (void)insert.bind(12, row.sort_order);
        (void)insert.execute();
    }
    (void)transaction.commit();
    return std::chrono::duration<double>(Clock::now() - started).count();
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

    const double load_s = timed_load(library, id, "done");
    const double rss_after = peak_rss_mib();
    const double reload_s = timed_load(library, id, "done");
    const std::vector<playlist::ChannelRow> rows = parse_rows(text);
    const double floor_s = timed_floor(rows);

    const double entries = static_cast<double>(rows.size());
    fmt::print("playlist: {} entries, {:.1f} MiB over loopback HTTP\n", rows.size(), text.size() / 1048576.0);
    fmt::print("import:   {:.3f} s wall, {:.0f} entries/s\n", load_s, entries / load_s);
    fmt::print("reload:   {:.3f} s wall, {:.0f} entries/s (every row matched, none changed)\n", reload_s,
        entries / reload_s);
    fmt::print("floor:    {:.3f} s to insert the same rows with one statement in one transaction\n", floor_s);
    fmt::print("ratio:    import {:.2f}x the floor, reload {:.2f}x\n", load_s / floor_s, reload_s / floor_s);
    fmt::print(
        "memory:   peak RSS {:.1f} MiB before the import, {:.1f} MiB after it\n\n", rss_before, rss_after);
}

} // namespace

int main()
{
    // Forked before any thread exists.
    std::vector<std::string> texts;
    for (int copies : SIZES)
        texts.push_back(build_playlist(copies));
    pid_t child = 0;
    const std::uint16_t port = bench::serve_in_child(
        [&](test::FakeHttpServer& server) {
            for (std::size_t i = 0; i < texts.size(); ++i)
                server.route(playlist_path(SIZES[i]), test::FakeReply::text(texts[i]));
        },
        child);
    if (port == 0) {
        std::fprintf(stderr, "the server did not start\n");
        return 1;
    }
    for (std::size_t i = 0; i < texts.size(); ++i)
        measure(port, SIZES[i], texts[i]);
    bench::end_child(child);
    return 0;
}
