// An Xtream catalogue read and written as a load does: a get_live_streams body of 100,000
// rows (the iris provider's real rows repeated with new stream ids) and the largest real
// movie list, each parsed by the list reader and handed to the Xtream writer thread over its
// channel into a fresh library. It prints rows per second of the parse, the write and both,
// the peak RSS that the work added beyond the body itself, and the floor: the same bodies
// parsed whole into a JSON tree (as a script's json.load does), then their records turned into
// rows and inserted with one prepared statement in one transaction. The figures to keep are
// the ratio to the floor and the RSS against the body's size.
//
//     vexa_xtream_import_bench
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <sys/resource.h>

#include "data/app_state.h"
#include "data/library_database.h"
#include "data/load_checkpoints.h"
#include "data/playlist_store.h"
#include "data/statement.h"
#include "data/transaction.h"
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

// Writes the lists through the writer thread, as a load does; seconds.
double write_through_writer(Library& library, std::vector<playlist::XtreamKindList> lists)
{
    std::atomic<bool> cancel { false };
    playlist::SyncProgress progress(library.playlist_id, [](const data::SyncState&) {});
    playlist::XtreamListChannel channel(1);
    const auto started = Clock::now();
    // A load keeps checkpoints off its writer, and ends with one.
    auto checkpoints = data::LoadCheckpoints::start(*library.database.writer, library.database.db_path);
    std::vector<playlist::XtreamKindOutcome> outcomes;
    std::jthread writer([&] {
        outcomes = playlist::xtream_db_writer(
            channel, *library.database.writer, progress, cancel, library.playlist_id);
    });
    for (auto& list : lists)
        (void)channel.send(std::move(list));
    channel.close();
    writer.join();
    if (checkpoints)
        checkpoints->reset();
    for (const auto& outcome : outcomes)
        if (!outcome.result)
            std::fprintf(stderr, "write failed: %s\n", outcome.result.error().c_str());
    return seconds_since(started);
}

// A field as text: strings as they are, numbers as JSON writes them, anything else none.
std::optional<std::string> text_of(const nlohmann::json& record, const char* key)
{
    const auto found = record.find(key);
    if (found == record.end() || found->is_null())
        return std::nullopt;
    if (found->is_string())
        return found->get<std::string>();
    return found->dump();
}

std::int64_t integer_of(const nlohmann::json& record, const char* key)
{
    const auto found = record.find(key);
    if (found == record.end())
        return 0;
    if (found->is_number())
        return found->get<std::int64_t>();
    if (found->is_string())
        return std::atoll(found->get_ref<const std::string&>().c_str());
    return 0;
}

std::optional<std::string> name_of(const playlist::CategoryNames& names, const std::optional<std::string>& id)
{
    if (!id)
        return std::nullopt;
    const auto found = names.find(*id);
    return found == names.end() ? std::nullopt : std::optional<std::string>(found->second);
}

// Parses both bodies whole, then inserts their records in one transaction; seconds.
double floor_parse_and_insert(const std::string& live_body, const std::string& movie_body,
    const playlist::XtreamCreds& creds, const playlist::CategoryNames& live_names,
    const playlist::CategoryNames& movie_names)
{
    Library library;
    const std::int64_t id = library.playlist_id;
    const std::string account = "/" + creds.username + "/" + creds.password + "/";
    const auto started = Clock::now();
    const nlohmann::json live = nlohmann::json::parse(live_body);
    const nlohmann::json movies = nlohmann::json::parse(movie_body);
    auto transaction = data::Transaction::begin(*library.database.writer).value();
    auto channel = data::Statement::prepare(transaction,
        "INSERT INTO channels (playlist_id, stream_id, name, logo_url, stream_url, group_name, tvg_id, "
        "tvg_chno, catchup, catchup_source, catchup_days, sort_order) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, "
        "?9, ?10, ?11, ?12)")
                       .value();
    for (const auto& record : live) {
        const auto stream_id = text_of(record, "stream_id");
        if (!stream_id)
            continue;
        const std::int64_t number = integer_of(record, "num");
        channel.reset();
        (void)channel.bind_all(id, stream_id, text_of(record, "name").value_or(""), text_of(record, "stream_icon"),
            creds.server + "/live" + account + *stream_id + ".ts", name_of(live_names, text_of(record, "category_id")),
            text_of(record, "epg_channel_id"), number > 0 ? std::optional<std::int64_t>(number) : std::nullopt,
            integer_of(record, "tv_archive") > 0 ? std::optional<std::string>("xc") : std::nullopt, nullptr,
            integer_of(record, "tv_archive_duration"), 0);
        (void)channel.execute();
    }
    auto movie = data::Statement::prepare(transaction,
        "INSERT INTO vod (playlist_id, stream_id, name, cover_url, plot, genre, rating, release_date, "
        "stream_url, sort_order, tmdb) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)")
                     .value();
    for (const auto& record : movies) {
        const auto stream_id = text_of(record, "stream_id");
        if (!stream_id)
            continue;
        auto genre = name_of(movie_names, text_of(record, "category_id"));
        movie.reset();
        (void)movie.bind_all(id, stream_id, text_of(record, "name").value_or(""), text_of(record, "stream_icon"),
            text_of(record, "plot"), genre ? genre : text_of(record, "genre"), text_of(record, "rating"),
            text_of(record, "releaseDate"),
            creds.server + "/movie" + account + *stream_id + "." + text_of(record, "container_extension").value_or("mp4"), 0,
            text_of(record, "tmdb"));
        (void)movie.execute();
    }
    (void)transaction.commit();
    return seconds_since(started);
}

} // namespace

int main()
{
    const std::string live_body = build_live_body(LIVE_ROWS);
    const std::string movie_body = test::read_file(test::testdata("xtream/iris/get_vod_streams.json"));
    const playlist::XtreamCreds creds { "http://127.0.0.1:8080", "user", "pass" };
    playlist::CategoryNames live_names, movie_names;
    for (const auto& category :
        nlohmann::json::parse(test::read_file(test::testdata("xtream/iris/get_live_categories.json"))))
        live_names[category["category_id"].get<std::string>()] = category["category_name"].get<std::string>();
    for (const auto& category :
        nlohmann::json::parse(test::read_file(test::testdata("xtream/iris/get_vod_categories.json"))))
        movie_names[category["category_id"].get<std::string>()]
            = category["category_name"].get<std::string>();

    Library library;
    const double rss_before = peak_rss_mib();
    const auto parse_started = Clock::now();
    auto live = playlist::read_live_streams(live_body, creds, live_names);
    auto movies = playlist::read_vod_streams(movie_body, creds, movie_names);
    const double parse_s = seconds_since(parse_started);
    if (!live || !movies) {
        std::fprintf(stderr, "the bodies did not parse\n");
        return 1;
    }
    const std::size_t live_count = live->size();
    const std::size_t movie_count = movies->size();
    std::vector<playlist::XtreamKindList> lists;
    lists.push_back({ playlist::XtreamKind::Live, std::move(*live), {} });
    lists.push_back({ playlist::XtreamKind::Vod, std::move(*movies), {} });
    const double write_s = write_through_writer(library, std::move(lists));
    const double rss_after = peak_rss_mib();
    const double floor_s = floor_parse_and_insert(live_body, movie_body, creds, live_names, movie_names);

    const double rows = static_cast<double>(live_count + movie_count);
    const double body_mib = static_cast<double>(live_body.size() + movie_body.size()) / 1048576.0;
    fmt::print("lists:   {} live + {} movies, {:.1f} MiB of JSON\n", live_count, movie_count, body_mib);
    fmt::print(
        "parse:   {:.3f} s, {:.0f} rows/s ({:.0f} MiB/s)\n", parse_s, rows / parse_s, body_mib / parse_s);
    fmt::print("write:   {:.3f} s, {:.0f} rows/s (writer thread, chunks of 1000)\n", write_s, rows / write_s);
    fmt::print("total:   {:.3f} s, {:.0f} rows/s\n", parse_s + write_s, rows / (parse_s + write_s));
    fmt::print("floor:   {:.3f} s to parse the same bodies whole and insert their rows with one statement in "
               "one transaction\n",
        floor_s);
    fmt::print("ratio:   parse and write {:.2f}x the floor, write alone {:.2f}x\n",
        (parse_s + write_s) / floor_s, write_s / floor_s);
    fmt::print("memory:  peak RSS {:.1f} MiB with the body held, {:.1f} MiB after parse and write "
               "(+{:.1f} MiB, {:.2f}x the body)\n",
        rss_before, rss_after, rss_after - rss_before, (rss_after - rss_before) / body_mib);
    return 0;
}
