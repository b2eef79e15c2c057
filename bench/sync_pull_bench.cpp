// A device-sync pull of 10,000 favourite records (20 pages of 500) from the loopback device
// service into a library holding the real iptv-org playlist as an M3U playlist: each record
// names one channel by the digest of its address, as another device sends it. Against it runs
// the floor: the same 20 pages fetched through the same client and the same rows marked in one
// transaction by id, with the ids known beforehand. Rounds alternate which of the two goes
// first; it prints both medians, the median of the round-by-round ratios and the processor
// time of each.
//
//     vexa_sync_pull_bench [rounds] [copies of the playlist]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "account/account_state.h"
#include "account/panel_client.h"
#include "data/library_database.h"
#include "data/settings_store.h"
#include "data/statement.h"
#include "data/transaction.h"
#include "fakes/fake_device_service.h"
#include "fakes/m3u_library.h"
#include "sync/sync_exchange.h"
#include "sync/sync_handle.h"
#include "sync/sync_records.h"
#include "test_support.h"
#include "util/digest.h"
#include "util/white_space.h"

namespace {

using namespace vexa;
using Clock = std::chrono::steady_clock;
using Json = nlohmann::json;

// The playlist must hold at least this many distinct addresses, or main stops before measuring.
// The page count, the cursors and both received checks follow from it.
constexpr std::size_t RECORDS = 10'000;
constexpr const char* MAC = "0A:1B:2C:3D:4E:5F";
constexpr const char* KEY = "KEY23456";
// Goes both into the playlists row and into playlist_sync_identity, so the record keys are built
// from the address the library holds. The channels themselves come from a test data file.
constexpr const char* PLAYLIST_URL = "http://example.test/iptv-org.m3u";

// Counts the processor time of all threads in the process, so it can exceed the wall time of the
// same stretch.
double process_cpu_ms()
{
    timespec now {};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1000.0 + static_cast<double>(now.tv_nsec) / 1e6;
}

// Takes a copy, so sorting leaves the caller's round order alone. The list must not be empty. With
// 1, 2, 3 and 10 the middle index is 2 and the result is (2 + 3) / 2 = 2.5.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2.0;
}

// Ends the whole program on an SQL error, since no figure means anything over a half-built
// library.
void run(data::Connection& conn, const std::string& sql)
{
    if (auto done = conn.execute_batch(sql); !done) {
        std::fprintf(stderr, "%s: %s\n", sql.c_str(), data::app_error_text(done.error()).c_str());
        std::exit(1);
    }
}

struct Timed {
    double wall_ms = 0;
    double cpu_ms = 0;
};

// The processor clock is read first and last, as the braces evaluate left to right, so its span
// encloses the wall span.
template <typename Fn> Timed timed(Fn&& fn)
{
    const double cpu = process_cpu_ms();
    const auto start = Clock::now();
    fn();
    return { std::chrono::duration<double, std::milli>(Clock::now() - start).count(),
        process_cpu_ms() - cpu };
}

} // namespace

int main(int argc, char** argv)
{
    // atoi gives 0 for text that is not a number, and max lifts that to 1, so the medians have at
    // least one value.
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 9;
    const int copies = argc > 2 ? std::max(1, std::atoi(argv[2])) : 1;

    test::TempDir dir;
    test::FakeDeviceService service;
    auto db = data::open_library_database(dir.path()).value();
    auto account = std::make_shared<account::AccountState>();
    account->db_path = db.db_path;
    account->writer = db.writer;
    account->identity.with_lock([](account::DeviceIdentity& identity) {
        identity = { MAC, KEY, "Bench Machine", "Debian GNU/Linux 12", "US", "1.0.4" };
    });
    // The same pair as in the identity above; run_floor sends it with each request.
    service.add_device(MAC, KEY);
    auto handle = std::make_shared<sync::SyncHandle>(db.db_path, db.writer, nullptr, account);

    // The library: one M3U playlist of the real channels, and this device in a group.
    std::int64_t channels = 0;
    std::map<std::string, std::vector<std::int64_t>> rows_by_ref;
    std::vector<std::string> refs; // distinct addresses in row order
    db.writer->with_lock([&](data::Connection& conn) {
        run(conn,
            fmt::format("INSERT INTO playlists (id, name, type, url) VALUES (1, 'iptv-org', 'M3U', '{}')",
                PLAYLIST_URL));
        // The value is stored as JSON text, so the origin keeps its double quotes inside the
        // column.
        run(conn,
            fmt::format("INSERT INTO settings (key, value, updated_at) VALUES ('{}', '{}', 0)",
                account::SERVICE_ORIGIN_SETTING, Json(service.origin()).dump()));
        channels
            = test::import_m3u_channels(conn, 1, test::testdata("m3u/iptv-org-index-2021-06.m3u"), copies);
        auto statement = data::Statement::prepare(
            conn, "SELECT id, stream_url FROM channels WHERE playlist_id=1 ORDER BY id")
                             .value();
        while (statement.step().value() == data::Step::Row) {
            // Rows whose trimmed addresses are equal share one digest. If rows 1 and 4 do, the map
            // holds 1 and 4 under it.
            const std::string ref = util::short_digest_hex(util::trim_white_space(statement.text(1)));
            auto& ids = rows_by_ref[ref];
            // An empty list means the lookup has just created the entry, so each digest enters
            // refs once, at its first row.
            if (ids.empty())
                refs.push_back(ref);
            ids.push_back(statement.int64(0));
        }
    });
    // Must come before the resize, which would otherwise pad a short list with empty digests.
    if (refs.size() < RECORDS) {
        std::fprintf(stderr, "only %zu distinct addresses\n", refs.size());
        return 1;
    }
    refs.resize(RECORDS);
    const std::string identity
        = *sync::playlist_sync_identity(data::Playlist { .id = 1, .url = PLAYLIST_URL });

    // The pages as the service would send them, served from memory by "since".
    std::map<std::string, std::string> pages;
    std::vector<std::int64_t> floor_ids;
    for (std::size_t start = 0; start < RECORDS; start += sync::SYNC_BATCH) {
        Json records = Json::array();
        const std::size_t end = std::min(RECORDS, start + sync::SYNC_BATCH);
        for (std::size_t i = start; i < end; ++i) {
            // For i = 500, the first record of the second page, seq is 501 and the client time is
            // 500 ms after the first record's.
            records.push_back({ { "key", fmt::format("fav:{}:live:{}", identity, refs[i]) },
                { "kind", "FAVORITE" }, { "payload", { { "isFavorite", true } } }, { "deleted", false },
                { "client_updated_at", 1'700'000'000'000 + static_cast<std::int64_t>(i) },
                { "seq", static_cast<std::int64_t>(i + 1) }, { "origin_self", false } });
            const auto& ids = rows_by_ref[refs[i]];
            // Takes every row that shares the address, so the floor may update more rows than
            // there are records.
            floor_ids.insert(floor_ids.end(), ids.begin(), ids.end());
        }
        // Each page is filed under the cursor that the page before it returns: the first, under 0,
        // gives next_cursor 500, the key of the second. Only the last has has_more false.
        pages[std::to_string(start)]
            = Json { { "records", records }, { "next_cursor", end }, { "has_more", end < RECORDS } }.dump();
    }
    service.answer("GET", "/api/sync/changes", [&pages](const test::FakeRequest& request, const auto&) {
        auto found = pages.find(request.param("since").value_or(""));
        return found == pages.end() ? test::FakeReply::json(R"({"records":[],"next_cursor":0})")
                                    : test::FakeReply::json(found->second);
    });

    // Runs before each side, outside the timing. Without it the second side would find its rows
    // already marked, and marked() would count the first side's work.
    const auto reset = [&] {
        db.writer->with_lock([](data::Connection& conn) {
            run(conn, "UPDATE channels SET is_favorite=0 WHERE is_favorite=1");
        });
        // Saved anew each time, so nothing a pull changed in the membership carries over into the
        // next run.
        sync::save_sync_membership(
            *db.writer, sync::SyncMembership { true, "PARENT", "bench-group", 0, true });
    };
    const auto marked = [&] {
        return db.writer->with_lock([](data::Connection& conn) {
            return data::query_int64(conn, "SELECT COUNT(*) FROM channels WHERE is_favorite=1").value();
        });
    };

    // A wrong count is reported but does not stop the run, so look at stderr before trusting the
    // figures.
    const auto run_pull = [&] {
        const auto result = sync::pull_changes(*handle);
        if (result.received != RECORDS)
            std::fprintf(
                stderr, "the pull received %llu records\n", static_cast<unsigned long long>(result.received));
    };
    // The floor: the same requests through the same client, then the rows by id in one transaction.
    const auto run_floor = [&] {
        const auto device = account::device_identity(*account);
        std::size_t received = 0;
        std::int64_t cursor = 0;
        // The cursor goes 0, 500, 1000 and so on, until has_more is false. A failed request also
        // ends the loop, and the received check below then reports the shortfall.
        while (true) {
            auto request = account::panel_request("GET", "/api/sync/changes");
            account::with_query_pairs(request, { "mac", device.mac }, { "key", device.key });
            account::with_query_pair(request, "since", std::to_string(cursor));
            account::with_query_pair(request, "limit", std::to_string(sync::SYNC_BATCH));
            auto page = account::panel_send(*account, request);
            if (!page)
                break;
            received += (*page)["records"].size();
            cursor = (*page)["next_cursor"].get<std::int64_t>();
            if (!(*page)["has_more"].get<bool>())
                break;
        }
        // Begun only after the last page has arrived, so no request is made while the transaction
        // is open.
        auto transaction = data::Transaction::begin(*db.writer).value();
        auto update
            = data::Statement::prepare(transaction, "UPDATE channels SET is_favorite=1 WHERE id=?1").value();
        for (const std::int64_t id : floor_ids) {
            (void)update.bind(1, id);
            (void)update.execute();
            // One prepared statement serves all the ids, and it must be reset before the next id
            // can be bound.
            update.reset();
        }
        (void)transaction.commit();
        if (received != RECORDS)
            std::fprintf(stderr, "the floor received %zu records\n", received);
    };

    std::printf("library: %lld channels, %zu records naming %zu rows, load: ",
        static_cast<long long>(channels), RECORDS, floor_ids.size());
    // uptime writes straight to the same output, so the buffered text has to go out first to stay
    // ahead of it.
    std::fflush(stdout);
    (void)std::system("uptime");

    // One of each to warm the caches and check that both mark the same rows.
    reset();
    run_pull();
    const auto pulled_marks = marked();
    reset();
    run_floor();
    const auto floor_marks = marked();
    // Compares the number of marked rows, not which rows they are. Unequal counts would mean the
    // ratio sets different amounts of work against each other.
    if (pulled_marks != floor_marks) {
        std::fprintf(stderr, "the pull marked %lld rows, the floor %lld\n",
            static_cast<long long>(pulled_marks), static_cast<long long>(floor_marks));
        return 1;
    }

    std::vector<double> pull_ms, floor_ms, pull_cpu, floor_cpu, ratios;
    for (int round = 0; round < rounds; ++round) {
        Timed pull;
        Timed floor;
        // The reset stays outside timed(), so clearing the old marks is not charged to either
        // side.
        const auto measure_pull = [&] {
            reset();
            pull = timed(run_pull);
        };
        const auto measure_floor = [&] {
            reset();
            floor = timed(run_floor);
        };
        // Even rounds start with the pull and odd ones with the floor, so neither side always
        // gains from what the other left warm.
        if (round % 2 == 0) {
            measure_pull();
            measure_floor();
        } else {
            measure_floor();
            measure_pull();
        }
        pull_ms.push_back(pull.wall_ms);
        floor_ms.push_back(floor.wall_ms);
        pull_cpu.push_back(pull.cpu_ms);
        floor_cpu.push_back(floor.cpu_ms);
        // Divides two runs made back to back, so a busy spell on the machine tends to weigh on
        // both. A pull of 60 ms over a floor of 40 ms gives 1.50.
        ratios.push_back(pull.wall_ms / floor.wall_ms);
        std::printf("round %2d: pull %8.1f ms (cpu %8.1f)   floor %8.1f ms (cpu %8.1f)   ratio %5.2fx\n",
            round + 1, pull.wall_ms, pull.cpu_ms, floor.wall_ms, floor.cpu_ms, ratios.back());
        std::fflush(stdout);
    }
    std::printf("median: pull %.1f ms (cpu %.1f), floor %.1f ms (cpu %.1f)\n", median(pull_ms),
        median(pull_cpu), median(floor_ms), median(floor_cpu));
    // The first figure is a median of ratios, the second a ratio of medians, and they can differ.
    // Pulls of 10, 20 and 60 over floors of 10, 5 and 20 give ratios 1, 4 and 3, median 3, while
    // the medians give 20 / 10 = 2.
    std::printf("median of round ratios: %.2fx the floor (processor time %.2fx); load: ", median(ratios),
        median(pull_cpu) / median(floor_cpu));
    std::fflush(stdout);
    (void)std::system("uptime");
    return 0;
}
