// Title cleaning and the title index over 100,000 provider titles made from the real
// iptv-org playlist's names, decorated the way IPTV catalogues name movies (language
// prefixes, bracketed years, release tags, season markers). Prints the throughput of
// clean_title + normalize_title, and the index build beside a bare scan of the same rows on
// a fresh read connection (the floor: what any build must pay to read them). The ratio of
// the two is the figure to keep low.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "data/app_state.h"
#include "data/library_database.h"
#include "data/read_connection.h"
#include "data/statement.h"
#include "data/transaction.h"
#include "fakes/m3u_library.h"
#include "meta/titles/clean_title.h"
#include "meta/titles/title_index.h"
#include "meta/titles/title_text.h"
#include "test_support.h"

namespace vexa::bench {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t TITLE_COUNT = 100'000;
constexpr int ROUNDS = 5;

constexpr std::string_view PREFIXES[] = { "", "EN - ", "|FR| ", "[4K] ", "DE: ", "", "(MULTI) ", "UK| " };

std::vector<std::string> real_names(data::Writer& writer)
{
    writer.with_lock([&](data::Connection& db) {
        (void)db.execute_batch("INSERT INTO playlists (id, name, type) VALUES (9, 'names', 'M3U')");
        return test::import_m3u_channels(db, 9, test::testdata("m3u/iptv-org-index-2021-06.m3u"));
    });
    std::vector<std::string> names;
    writer.with_lock([&](data::Connection& db) {
        auto stmt
            = data::Statement::prepare(db, "SELECT name FROM channels WHERE playlist_id = 9 ORDER BY id")
                  .value();
        while (stmt.step().value() == data::Step::Row)
            names.push_back(stmt.text(0));
    });
    return names;
}

// The i-th provider title: a real name with a prefix, sometimes a year, and release tags.
std::string provider_title(const std::vector<std::string>& names, std::size_t i)
{
    std::string title = std::string(PREFIXES[i % std::size(PREFIXES)]) + names[i % names.size()];
    if (i % 3 == 0)
        title += fmt::format(" ({})", 1950 + i % 70);
    if (i % 7 == 0)
        title += " S0" + std::to_string(1 + i % 9);
    title += " ";
    title += meta::RELEASE_TAGS[i % meta::RELEASE_TAGS.size()];
    if (i % 2 == 0) {
        title += " ";
        title += meta::RELEASE_TAGS[(i / 2 + 13) % meta::RELEASE_TAGS.size()];
    }
    return title;
}

void insert_movies(data::Writer& writer, const std::vector<std::string>& titles)
{
    auto tx = data::Transaction::begin(writer).value();
    (void)tx.connection().execute_batch(
        "INSERT INTO playlists (id, name, type, last_synced) VALUES (1, 'p', 'M3U', 1)");
    auto stmt = data::Statement::prepare(tx,
        "INSERT INTO vod (playlist_id, stream_id, name, genre, release_date, stream_url) VALUES (1, ?1, ?2, "
        "?3, ?4, ?5)")
                    .value();
    for (std::size_t i = 0; i < titles.size(); ++i) {
        stmt.reset();
        const std::optional<std::string> date
            = i % 4 == 0 ? std::optional<std::string>(fmt::format("{}-01-01", 1960 + i % 60)) : std::nullopt;
        (void)stmt.bind_all(std::to_string(i), titles[i], fmt::format("Genre {}", i % 40), date,
            fmt::format("http://h/{}.mp4", i));
        (void)stmt.execute();
    }
    (void)tx.commit();
}

double process_cpu_ms()
{
    timespec now {};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1000.0 + static_cast<double>(now.tv_nsec) / 1e6;
}

// The best wall time of a few rounds, and the processor time (all threads) of that round: on
// a busy machine the second shows the work when the first mostly shows the wait.
struct Timing {
    double wall_ms = 1e18;
    double cpu_ms = 0;
};

Timing best_of(const auto& run)
{
    Timing best;
    for (int round = 0; round < ROUNDS; ++round) {
        const double cpu_start = process_cpu_ms();
        const auto start = Clock::now();
        run();
        const double wall = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        if (wall < best.wall_ms)
            best = { wall, process_cpu_ms() - cpu_start };
    }
    return best;
}

} // namespace
} // namespace vexa::bench

int main()
{
    using namespace vexa;
    test::TempDir dir;
    auto database = data::open_library_database(dir.path()).value();
    const auto st = data::make_app_state(database);

    const auto names = bench::real_names(*database.writer);
    std::vector<std::string> titles;
    for (std::size_t i = 0; i < bench::TITLE_COUNT; ++i)
        titles.push_back(bench::provider_title(names, i));
    std::printf(
        "titles: %zu from %zu real names, e.g. \"%s\"\n", titles.size(), names.size(), titles[3].c_str());

    std::size_t keyed = 0;
    const auto clean = bench::best_of([&] {
        keyed = 0;
        for (const auto& title : titles)
            keyed += meta::normalize_title(meta::clean_title(title).title).empty() ? 0 : 1;
    });
    std::printf("clean_title + normalize_title: %.1f ms, %.0f titles/s (%zu with a key)\n", clean.wall_ms,
        static_cast<double>(titles.size()) / clean.wall_ms * 1000.0, keyed);

    bench::insert_movies(*database.writer, titles);
    std::size_t scanned = 0;
    const auto floor = bench::best_of([&] {
        auto read = data::open_read_connection(*st).value();
        auto stmt = data::Statement::prepare(
            read, "SELECT id, name, release_date, genre FROM vod WHERE playlist_id=?1")
                        .value();
        (void)stmt.bind_all(std::int64_t { 1 });
        scanned = 0;
        while (stmt.step().value() == data::Step::Row) {
            scanned += static_cast<std::size_t>(stmt.int64(0) != 0) + stmt.text_view(1).size() * 0
                + stmt.text_view(2).size() * 0 + stmt.text_view(3).size() * 0;
        }
    });
    std::size_t keys = 0;
    const auto build = bench::best_of([&] {
        meta::clear_title_index_cache();
        keys = meta::load_title_index_locked(*st, 1, meta::MetaKind::Movie, { "Genre 3" })
                   .value()
                   ->key_count();
    });
    const auto hit = bench::best_of(
        [&] { (void)meta::load_title_index_locked(*st, 1, meta::MetaKind::Movie, { "Genre 3" }).value(); });
    std::printf(
        "bare scan of %zu rows (floor): %.1f ms (%.1f ms processor)\n", scanned, floor.wall_ms, floor.cpu_ms);
    std::printf("title index build: %.1f ms (%.1f ms processor), %zu keys, %.2fx the floor\n", build.wall_ms,
        build.cpu_ms, keys, build.wall_ms / floor.wall_ms);
    std::printf("title index cache hit: %.3f ms\n", hit.wall_ms);
    return 0;
}
