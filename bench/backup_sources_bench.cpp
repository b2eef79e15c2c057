// Alternative sources over a library made from the real iptv-org playlist: playlist 1 holds
// 100,000 channels (the list repeated), playlist 2 the list once. Prints p50 and p99 of
//   - the channel index build of playlist 1 (every round a new load time forces a rebuild),
//   - a bare "SELECT id, name, group_name, tvg_id" of the same rows on an open read
//     connection (the floor of any build: reading the rows),
//   - backup_sources for live channels of playlist 2, through the command table as the page
//     calls it, with the indexes warm (every call scores all 110,000 indexed channels),
// and the ratio of the build to the floor.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "backup/channel_index.h"
#include "backup/playlist_health.h"
#include "data/read_connection.h"
#include "data/statement.h"
#include "fakes/command_library.h"
#include "fakes/m3u_library.h"
#include "test_support.h"

namespace vexa::bench {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::int64_t INDEXED_CHANNELS = 100'000;
constexpr int BUILD_ROUNDS = 15;
constexpr int SOURCE_CALLS = 300;

struct Percentiles {
    double p50 = 0;
    double p99 = 0;
};

Percentiles percentiles(std::vector<double> ms)
{
    std::sort(ms.begin(), ms.end());
    const auto at = [&](double fraction) {
        const auto index = static_cast<std::size_t>(fraction * static_cast<double>(ms.size() - 1) + 0.5);
        return ms[std::min(index, ms.size() - 1)];
    };
    return { at(0.5), at(0.99) };
}

double process_cpu_ms()
{
    timespec now {};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1000.0 + static_cast<double>(now.tv_nsec) / 1e6;
}

template <typename Fn> double time_ms(Fn&& fn)
{
    const auto start = Clock::now();
    fn();
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

void print(const char* what, const Percentiles& p, std::size_t samples)
{
    std::printf("%-44s p50 %9.2f ms   p99 %9.2f ms   (%zu samples)\n", what, p.p50, p.p99, samples);
}

void fill(test::CommandLibrary& lib)
{
    lib.exec("INSERT INTO playlists (id, name, type, last_synced) VALUES (1, 'big', 'M3U', 1), "
             "(2, 'iptv-org', 'M3U', 1)");
    const auto file = test::testdata("m3u/iptv-org-index-2021-06.m3u");
    lib.database().writer->with_lock([&](data::Connection& db) {
        test::import_m3u_channels(db, 1, file, 10);
        test::import_m3u_channels(db, 2, file);
    });
    lib.exec(fmt::format("DELETE FROM channels WHERE playlist_id = 1 AND id NOT IN (SELECT id FROM channels "
                         "WHERE playlist_id = 1 ORDER BY id LIMIT {})",
        INDEXED_CHANNELS));
    // The rows deleted by hand leave the playlist's counts by group as a write of the
    // application's own would.
    lib.recount_channel_summaries();
}

} // namespace
} // namespace vexa::bench

int main()
{
    using namespace vexa;
    test::CommandLibrary lib;
    bench::fill(lib);
    const auto big = lib.query_int("SELECT COUNT(*) FROM channels WHERE playlist_id = 1");
    const auto small = lib.query_int("SELECT COUNT(*) FROM channels WHERE playlist_id = 2");
    std::printf("library: %lld channels in playlist 1, %lld in playlist 2\n", static_cast<long long>(big),
        static_cast<long long>(small));

    // On a busy machine the processor time (all threads) shows the work when the wall time
    // mostly shows the wait.
    std::vector<double> builds;
    std::vector<double> build_cpu;
    std::size_t entries = 0;
    for (int round = 0; round < bench::BUILD_ROUNDS; ++round) {
        lib.exec(fmt::format("UPDATE playlists SET last_synced = {} WHERE id = 1", 100 + round));
        auto read = data::open_read_connection(lib.app_state()).value();
        const double cpu_start = bench::process_cpu_ms();
        builds.push_back(
            bench::time_ms([&] { entries = backup::build_channel_index(read, 1).value()->entries.size(); }));
        build_cpu.push_back(bench::process_cpu_ms() - cpu_start);
    }

    std::vector<double> floors;
    std::vector<double> floor_cpu;
    std::size_t rows = 0;
    for (int round = 0; round < bench::BUILD_ROUNDS; ++round) {
        auto read = data::open_read_connection(lib.app_state()).value();
        const double cpu_start = bench::process_cpu_ms();
        floors.push_back(bench::time_ms([&] {
            auto stmt = data::Statement::prepare(read,
                "SELECT id, name, group_name, tvg_id FROM channels WHERE playlist_id=?1 AND is_hidden=0")
                            .value();
            (void)stmt.bind_all(1);
            rows = 0;
            while (stmt.step().value_or(data::Step::Done) == data::Step::Row) {
                // The reads a build makes of each row, without the analysis.
                auto id = stmt.int64(0);
                auto name = stmt.text(1);
                auto group = stmt.optional_text(2);
                auto tvg_id = stmt.optional_text(3);
                benchmark::DoNotOptimize(id);
                benchmark::DoNotOptimize(name);
                benchmark::DoNotOptimize(group);
                benchmark::DoNotOptimize(tvg_id);
                ++rows;
            }
        }));
        floor_cpu.push_back(bench::process_cpu_ms() - cpu_start);
    }

    // The playing channels: a fixed sample of playlist 2, indexes warm.
    std::vector<std::int64_t> playing;
    {
        auto read = data::open_read_connection(lib.app_state()).value();
        auto stmt
            = data::Statement::prepare(read, "SELECT id FROM channels WHERE playlist_id = 2 ORDER BY id")
                  .value();
        while (stmt.step().value_or(data::Step::Done) == data::Step::Row)
            playing.push_back(stmt.int64(0));
    }
    std::mt19937 random(7);
    std::shuffle(playing.begin(), playing.end(), random);
    playing.resize(std::min<std::size_t>(playing.size(), bench::SOURCE_CALLS));
    (void)lib.call("backup_warm", { { "exclude", nlohmann::json::array() } });

    std::vector<double> calls;
    std::size_t found = 0;
    std::size_t failed = 0;
    for (const auto id : playing) {
        calls.push_back(bench::time_ms([&] {
            auto answer = lib.call("backup_sources",
                { { "kind", "live" }, { "id", id }, { "exclude", nlohmann::json::array() } });
            if (answer.ok)
                found += answer.value().size();
            else
                ++failed;
        }));
    }

    // Where a call's time goes besides scoring: the health of every playlist (three counts
    // each) and the current-index check of each searched playlist (one count).
    std::vector<double> health;
    std::vector<double> lookups;
    {
        auto read = data::open_read_connection(lib.app_state()).value();
        for (int round = 0; round < bench::BUILD_ROUNDS; ++round) {
            health.push_back(bench::time_ms([&] { (void)backup::classify_playlist_health(read); }));
            lookups.push_back(bench::time_ms([&] { (void)backup::build_channel_index(read, 1); }));
        }
    }

    std::printf("index: %zu matchable of %lld channels; bare select: %zu rows\n", entries,
        static_cast<long long>(big), rows);
    const auto build = bench::percentiles(builds);
    const auto floor = bench::percentiles(floors);
    bench::print("channel index build, 100,000 channels", build, builds.size());
    bench::print("  processor time of the build", bench::percentiles(build_cpu), build_cpu.size());
    bench::print("bare SELECT id, name, group_name, tvg_id", floor, floors.size());
    bench::print("  processor time of the select", bench::percentiles(floor_cpu), floor_cpu.size());
    std::printf("%-44s p50 %9.1fx   p99 %9.1fx\n", "build / bare select", build.p50 / floor.p50,
        build.p99 / floor.p99);
    bench::print("backup_sources (live, indexes warm)", bench::percentiles(calls), calls.size());
    bench::print("  of which: playlist health", bench::percentiles(health), health.size());
    bench::print("  of which: current index of playlist 1", bench::percentiles(lookups), lookups.size());
    std::printf("backup_sources: %.1f sources per call, %zu failed\n",
        static_cast<double>(found) / static_cast<double>(std::max<std::size_t>(1, calls.size())), failed);
    return failed == 0 ? 0 : 1;
}
