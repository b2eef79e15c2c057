// Background enrichment of 2,000 library movies against a loopback TMDB in a child process,
// with the pacing turned off so that the figure is the enrichment's own cost: per job the
// settings read, the library lookup, title cleaning, the search request and its matching,
// the cache writes, the match record, the meta_items row and the "meta://items" event.
// Beside it, the floor: the same 2,000 search answers fetched and parsed by the same HTTP
// client on as many threads, with nothing stored. Then the same items enriched again, by the
// id their stored match now gives (one request each), and once more with every answer in the
// cache. Prints jobs per second, the ratio to the floor, peak RSS and
// the load average (figures are noisy on a busy machine: compare ratios).
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <sys/resource.h>

#include "commands/event_sink.h"
#include "data/app_state.h"
#include "data/library_database.h"
#include "data/statement.h"
#include "data/transaction.h"
#include "fakes/fake_tmdb.h"
#include "loopback_child.h"
#include "meta/library/enrich_queue.h"
#include "meta/sources/meta_http.h"
#include "test_support.h"

namespace vexa::bench {
namespace {

using Clock = std::chrono::steady_clock;
using nlohmann::json;

constexpr std::size_t ITEM_COUNT = 2'000;

// Numbers outside the year range, so that cleaning keeps them in the title.
std::string clean_name(std::size_t i)
{
    return fmt::format("Northern Lights {}", 3'000 + i);
}

std::string provider_name(std::size_t i)
{
    static constexpr std::string_view PREFIXES[] = { "EN - ", "|FR| ", "[4K] ", "" };
    static constexpr std::string_view TAGS[] = { " 1080p", " x265 MULTI", "", " HDR" };
    return fmt::format("{}{} ({}){}", PREFIXES[i % 4], clean_name(i), 1960 + i % 60, TAGS[i % 4]);
}

// A TMDB movie answer for the title, its id the number in the title.
json movie_answer(const std::string& title, const std::string& year)
{
    const auto space = title.rfind(' ');
    const auto id = space == std::string::npos ? 0 : std::atoll(title.c_str() + space + 1);
    return { { "id", id }, { "title", title }, { "original_title", title },
        { "release_date", year + "-03-01" }, { "poster_path", "/poster.jpg" },
        { "backdrop_path", "/backdrop.jpg" }, { "vote_average", 7.1 }, { "vote_count", 420 },
        { "genre_ids", { 18, 80 } }, { "popularity", 12.5 },
        { "overview",
            "A long plot text of a few sentences, as the service sends for most titles. "
            "It is stored with the item and shown on the page." } };
}

// One search result per query, for the title and year asked.
test::FakeReply search_answer(const test::FakeRequest& request)
{
    const json result
        = movie_answer(request.param("query").value_or(""), request.param("year").value_or("2000"));
    return test::FakeReply::json(
        json { { "page", 1 }, { "results", { result } }, { "total_results", 1 } }.dump());
}

void serve_tmdb(test::FakeHttpServer& server)
{
    server.route("/3/search/movie", search_answer);
    for (std::size_t i = 0; i < ITEM_COUNT; ++i)
        server.route(fmt::format("/3/movie/{}", 3'000 + i),
            test::FakeReply::json(movie_answer(clean_name(i), std::to_string(1960 + i % 60)).dump()));
}

double peak_rss_mib()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

void set_setting(data::Writer& writer, std::string_view key, const std::string& value)
{
    writer.with_lock([&](data::Connection& db) {
        auto stmt = data::Statement::prepare(
            db, "INSERT OR REPLACE INTO settings(key, value, updated_at) VALUES(?1, ?2, 0)")
                        .value();
        (void)stmt.bind_all(key, json(value).dump());
        (void)stmt.execute();
    });
}

std::vector<std::int64_t> insert_movies(data::Writer& writer)
{
    auto tx = data::Transaction::begin(writer).value();
    (void)tx.connection().execute_batch("INSERT INTO playlists (id, name, type) VALUES (1, 'p', 'M3U')");
    auto stmt = data::Statement::prepare(tx,
        "INSERT INTO vod (id, playlist_id, stream_id, name, stream_url) VALUES (?1, 1, ?1, ?2, "
        "'http://x/m.mkv')")
                    .value();
    std::vector<std::int64_t> ids;
    for (std::size_t i = 0; i < ITEM_COUNT; ++i) {
        const auto id = static_cast<std::int64_t>(i + 1);
        (void)stmt.bind_all(id, provider_name(i));
        (void)stmt.execute();
        stmt.reset();
        ids.push_back(id);
    }
    (void)tx.commit();
    return ids;
}

// The floor: the same answers, fetched and parsed on ENRICH_WORKERS threads.
double floor_seconds(const meta::MetaServices& services)
{
    const auto auth = meta::build_tmdb_auth(services, std::nullopt, "en-US");
    std::atomic<std::size_t> next = 0;
    std::atomic<std::size_t> failed = 0;
    const auto started = Clock::now();
    {
        std::vector<std::jthread> threads;
        for (std::size_t t = 0; t < meta::ENRICH_WORKERS; ++t)
            threads.emplace_back([&] {
                for (std::size_t i = next++; i < ITEM_COUNT; i = next++) {
                    auto answer = meta::tmdb_get(services, auth.credentials, "/search/movie",
                        { { "query", clean_name(i) }, { "include_adult", "false" }, { "language", "en-US" },
                            { "year", std::to_string(1960 + i % 60) } });
                    if (!answer)
                        ++failed;
                }
            });
    }
    if (failed > 0)
        fmt::print("floor: {} requests failed\n", failed.load());
    return std::chrono::duration<double>(Clock::now() - started).count();
}

struct Round {
    double seconds = 0;
    std::size_t found = 0;
};

Round enrich_all(meta::EnrichQueue& queue, const data::AppState& st, const std::vector<std::int64_t>& ids,
    std::mutex& mutex, std::condition_variable& done, std::size_t& events, std::size_t& found)
{
    {
        std::lock_guard lock(mutex);
        events = 0;
        found = 0;
    }
    const meta::MetaConfig config { .tmdb = true, .language = "en" };
    const auto started = Clock::now();
    auto queued = meta::meta_enrich_blocking(queue, st, config, meta::MetaKind::Movie, ids, false, false);
    if (!queued || *queued != ITEM_COUNT)
        fmt::print("queued {} of {}\n", queued ? *queued : 0, ITEM_COUNT);
    std::unique_lock lock(mutex);
    if (!done.wait_for(lock, std::chrono::minutes(10), [&] { return events >= ITEM_COUNT; }))
        fmt::print("only {} of {} items arrived\n", events, ITEM_COUNT);
    return { std::chrono::duration<double>(Clock::now() - started).count(), found };
}

std::string load_average()
{
    const std::string text = test::read_file("/proc/loadavg");
    return text.substr(0, text.find(' ', text.find(' ', text.find(' ') + 1) + 1));
}

} // namespace
} // namespace vexa::bench

int main()
{
    using namespace vexa;
    pid_t child = 0;
    const std::uint16_t port = bench::serve_in_child(bench::serve_tmdb, child);
    if (port == 0) {
        std::fputs("the loopback TMDB did not start\n", stderr);
        return 1;
    }
    const std::string origin = fmt::format("http://127.0.0.1:{}", port);

    test::TempDir dir;
    auto database = data::open_library_database(dir.path()).value();
    auto st = data::make_app_state(database);
    bench::set_setting(*st->writer, meta::TMDB_API_ORIGIN_SETTING, origin);
    bench::set_setting(*st->writer, meta::DEFAULT_TMDB_TOKEN_SETTING, test::FakeTmdb::TOKEN);
    const auto ids = bench::insert_movies(*st->writer);
    const double rss_start = bench::peak_rss_mib();

    const double floor = bench::floor_seconds(meta::load_meta_services(*st));
    const double rss_floor = bench::peak_rss_mib();

    std::mutex mutex;
    std::condition_variable done;
    std::size_t events = 0;
    std::size_t found = 0;
    auto sink = std::make_shared<commands::EventSink>();
    sink->add_listener([&](std::string_view name, const nlohmann::ordered_json& payload) {
        if (name != meta::META_ITEMS_EVENT)
            return;
        std::lock_guard lock(mutex);
        ++events;
        for (const auto& item : payload["items"])
            found += item["found"].get<bool>() ? 1 : 0;
        done.notify_all();
    });
    meta::EnrichTiming no_pacing;
    no_pacing.tmdb_interval = no_pacing.cinemeta_interval = std::chrono::milliseconds(0);
    meta::EnrichQueue queue(meta::EnrichSetup { .st = st, .events = sink, .timing = no_pacing });

    // First by search, then (stale again) by the stored match's id, then with every answer cached.
    std::vector<bench::Round> rounds;
    std::vector<double> rss;
    for (int round = 0; round < 3; ++round) {
        st->writer->with_lock([](data::Connection& db) { (void)db.execute_batch("DELETE FROM meta_items"); });
        rounds.push_back(bench::enrich_all(queue, *st, ids, mutex, done, events, found));
        rss.push_back(bench::peak_rss_mib());
    }
    queue.stop();
    bench::end_child(child);

    const double n = static_cast<double>(bench::ITEM_COUNT);
    fmt::print("enrichment of {} movies, {} workers, pacing off (load average {})\n", bench::ITEM_COUNT,
        meta::ENRICH_WORKERS, bench::load_average());
    fmt::print(
        "  floor: the search answers fetched and parsed  {:6.0f} jobs/s  {:5.2f} s\n", n / floor, floor);
    constexpr std::string_view NAMES[]
        = { "by search over loopback", "by stored id over loopback", "from the cache" };
    for (std::size_t i = 0; i < rounds.size(); ++i)
        fmt::print("  enrichment {:<28}  {:6.0f} jobs/s  {:5.2f} s  {:4.2f}x the floor's time  {} found\n",
            NAMES[i], n / rounds[i].seconds, rounds[i].seconds, rounds[i].seconds / floor, rounds[i].found);
    fmt::print("  peak RSS: {:.1f} MiB at start, {:.1f} after the floor, {:.1f} / {:.1f} / {:.1f} after each "
               "round\n",
        rss_start, rss_floor, rss[0], rss[1], rss[2]);
    return 0;
}
