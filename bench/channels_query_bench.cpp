// channels_query over a library of 100,000 channels imported from the real iptv-org playlist:
// one page of 200 rows, without a search and with two (one that fills its page early, one that
// reads the whole library), answered through the command table as the page calls it
// (arguments read, rows mapped, JSON written), beside a bare SELECT of the same statement on an
// open connection, and beside the floor: that SELECT on an open connection writing the same
// JSON text with SQLite's own calls and a plain escaper. The command's ratio to the floor is
// the figure to keep low; the rows mapped into records (no JSON) and the opening of a read
// connection are timed too, to show where the difference goes.
//
// Live TV asks for its groups (`channel_groups`) and for the count of its list
// (`channels_count_q`) before and beside its first rows: both are timed through the command
// table beside the scan of the playlist's rows that the same answers take in SQLite (the
// GROUP BY and COUNT(*) statements on an open connection).
#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include "app/command_table.h"
#include "library/channel_query.h"
#include "commands/state_registry.h"
#include "data/app_state.h"
#include "data/library_database.h"
#include "data/read_connection.h"
#include "data/statement.h"
#include "fakes/call_recorder.h"
#include "fakes/m3u_library.h"
#include "test_support.h"

namespace vexa::bench {
namespace {

// Ten copies of the real playlist: a little over 100,000 channels.
constexpr int PLAYLIST_COPIES = 10;
constexpr int REPETITIONS = 300;

struct Library {
    test::TempDir dir;
    data::LibraryDatabase db;
    commands::StateRegistry states;
};

Library* s_library = nullptr;

void build_library()
{
    s_library = new Library { {}, {}, {} };
    s_library->db = data::open_library_database(s_library->dir.path()).value();
    s_library->states.manage(data::make_app_state(s_library->db));
    const auto channels = s_library->db.writer->with_lock([&](data::Connection& writer) {
        (void)writer.execute_batch("INSERT INTO playlists (id, name, type) VALUES (1, 'iptv-org', 'M3U')");
        return test::import_m3u_channels(
            writer, 1, test::testdata("m3u/iptv-org-index-2021-06.m3u"), PLAYLIST_COPIES);
    });
    std::printf("library: %lld channels\n", static_cast<long long>(channels));
}

nlohmann::json query_args(const std::string& search)
{
    nlohmann::json query = { { "playlistId", 1 }, { "offset", 0 }, { "limit", 200 } };
    if (!search.empty())
        query["search"] = search;
    return { { "query", query } };
}

void run_command(benchmark::State& state, const std::string& search)
{
    const auto args = query_args(search);
    commands::CallContext context;
    context.states = &s_library->states;
    std::size_t bytes = 0;
    for (auto _ : state) {
        auto answer = test::invoke_and_wait(app::command_table(), "channels_query", args, context);
        if (!answer.ok)
            state.SkipWithError(answer.json_text.c_str());
        bytes = answer.json_text.size();
    }
    state.counters["answer_bytes"] = static_cast<double>(bytes);
}

void run_bare_select(benchmark::State& state, const std::string& search)
{
    library::ChannelQuery query;
    query.playlist_id = 1;
    if (!search.empty())
        query.search = search;
    const auto composed = library::channel_list_statement(query);
    auto read = data::open_read_connection(s_library->db.db_path, *s_library->db.writer).value();
    std::int64_t rows = 0;
    for (auto _ : state) {
        auto stmt = data::Statement::prepare(read, composed.sql).value();
        (void)data::bind_params(stmt, composed.params);
        rows = 0;
        while (stmt.step().value_or(data::Step::Done) == data::Step::Row)
            ++rows;
        benchmark::DoNotOptimize(rows);
    }
    state.counters["rows"] = static_cast<double>(rows);
}

// The floor's JSON string: quotes, backslashes and control characters escaped, the rest as is
// (the library's texts are UTF-8 already).
void append_escaped(std::string& out, const unsigned char* text, int size)
{
    static constexpr char HEX[] = "0123456789abcdef";
    out += '"';
    for (int i = 0; i < size; ++i) {
        const unsigned char c = text[i];
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            switch (c) {
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                out += "\\u00";
                out += HEX[c >> 4];
                out += HEX[c & 0xF];
            }
        } else {
            out += static_cast<char>(c);
        }
    }
    out += '"';
}

// One page as the floor writes it: the command's keys and value forms, column by column.
std::string select_json(sqlite3* db, const library::ChannelStatement& composed)
{
    enum Form { Integer, Text, Bool };
    struct Key {
        const char* key;
        Form form;
    };
    static constexpr Key KEYS[] = { { "id", Integer }, { "playlistId", Integer }, { "streamId", Text },
        { "name", Text }, { "logoUrl", Text }, { "streamUrl", Text }, { "groupName", Text }, { "tvgId", Text },
        { "tvgChno", Integer }, { "catchup", Text }, { "catchupSource", Text }, { "catchupDays", Integer },
        { "sortOrder", Integer }, { "isFavorite", Bool }, { "lastWatched", Integer }, { "watchCount", Integer } };
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db, composed.sql.c_str(), static_cast<int>(composed.sql.size()), &stmt, nullptr);
    int index = 1;
    for (const auto& param : composed.params) {
        if (const auto* number = std::get_if<std::int64_t>(&param))
            sqlite3_bind_int64(stmt, index, *number);
        else if (const auto* text = std::get_if<std::string>(&param))
            sqlite3_bind_text(stmt, index, text->data(), static_cast<int>(text->size()), SQLITE_STATIC);
        ++index;
    }
    std::string out = "[";
    while (sqlite3_step(stmt) == SQLITE_ROW) {
        if (out.size() > 1)
            out += ',';
        out += '{';
        for (int column = 0; column < 16; ++column) {
            if (column > 0)
                out += ',';
            out += '"';
            out += KEYS[column].key;
            out += "\":";
            if (sqlite3_column_type(stmt, column) == SQLITE_NULL) {
                out += "null";
            } else if (KEYS[column].form == Text) {
                append_escaped(out, sqlite3_column_text(stmt, column), sqlite3_column_bytes(stmt, column));
            } else if (KEYS[column].form == Bool) {
                out += sqlite3_column_int64(stmt, column) != 0 ? "true" : "false";
            } else {
                out += std::to_string(sqlite3_column_int64(stmt, column));
            }
        }
        out += '}';
    }
    out += ']';
    sqlite3_finalize(stmt);
    return out;
}

void run_select_json(benchmark::State& state, const std::string& search)
{
    library::ChannelQuery query;
    query.playlist_id = 1;
    if (!search.empty())
        query.search = search;
    const auto composed = library::channel_list_statement(query);
    auto read = data::open_read_connection(s_library->db.db_path, *s_library->db.writer).value();
    // The floor must write what the command answers, or it measures something else.
    commands::CallContext context;
    context.states = &s_library->states;
    const auto answer = test::invoke_and_wait(app::command_table(), "channels_query", query_args(search), context);
    if (select_json(read.connection().handle(), composed) != answer.json_text)
        state.SkipWithError("the floor's JSON differs from the command's answer");
    std::size_t bytes = 0;
    for (auto _ : state) {
        auto text = select_json(read.connection().handle(), composed);
        bytes = text.size();
        benchmark::DoNotOptimize(text);
    }
    state.counters["answer_bytes"] = static_cast<double>(bytes);
}

void run_mapped(benchmark::State& state, const std::string& search)
{
    library::ChannelQuery query;
    query.playlist_id = 1;
    if (!search.empty())
        query.search = search;
    auto read = data::open_read_connection(s_library->db.db_path, *s_library->db.writer).value();
    for (auto _ : state) {
        auto rows = library::query_channels(read, query).value();
        benchmark::DoNotOptimize(rows);
    }
}

void run_open(benchmark::State& state, const std::string&)
{
    for (auto _ : state) {
        auto read = data::open_read_connection(s_library->db.db_path, *s_library->db.writer).value();
        benchmark::DoNotOptimize(read);
    }
}

// The two calls that open Live TV beside them. The count is the page's own query: the
// playlist, no filter, an empty list of hidden groups.
const char* const LIVE_OPEN_COMMANDS[] = { "channel_groups", "channels_count_q" };

nlohmann::json live_open_args(const std::string& command)
{
    if (command == "channel_groups")
        return { { "playlistId", 1 } };
    return { { "query", { { "playlistId", 1 }, { "hiddenGroups", nlohmann::json::array() } } } };
}

void run_live_open_command(benchmark::State& state, const std::string& command)
{
    const auto args = live_open_args(command);
    commands::CallContext context;
    context.states = &s_library->states;
    for (auto _ : state) {
        auto answer = test::invoke_and_wait(app::command_table(), command, args, context);
        if (!answer.ok)
            state.SkipWithError(answer.json_text.c_str());
        benchmark::DoNotOptimize(answer);
    }
}

// What SQLite needs for the same answer from the playlist's rows.
void run_live_open_scan(benchmark::State& state, const std::string& command)
{
    const std::string sql = command == "channel_groups"
        ? "SELECT COALESCE(group_name, '') AS g, COUNT(*) AS n, MIN(sort_order) AS first FROM channels "
          "INDEXED BY idx_channels_group_sort WHERE playlist_id=?1 AND is_hidden=0 GROUP BY group_name "
          "ORDER BY first, g"
        : "SELECT COUNT(*) FROM channels WHERE playlist_id = ?1 AND is_hidden = 0";
    auto read = data::open_read_connection(s_library->db.db_path, *s_library->db.writer).value();
    for (auto _ : state) {
        auto stmt = data::Statement::prepare(read, sql).value();
        (void)stmt.bind(1, 1);
        std::int64_t rows = 0;
        while (stmt.step().value_or(data::Step::Done) == data::Step::Row)
            ++rows;
        benchmark::DoNotOptimize(rows);
    }
}

double percentile(std::vector<double> values, double fraction)
{
    std::sort(values.begin(), values.end());
    const auto at = static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1) + 0.5);
    return values[std::min(at, values.size() - 1)];
}

// Keeps the p50 and p99 of every benchmark for the ratio table printed at the end.
class PercentileReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const auto& run : runs) {
            if (run.run_type == Run::RT_Aggregate
                && (run.aggregate_name == "p50" || run.aggregate_name == "p99"))
                m_times[run.run_name.function_name][run.aggregate_name] = run.GetAdjustedRealTime();
        }
        ConsoleReporter::ReportRuns(runs);
    }

    void print_ratios() const
    {
        std::printf("\n%-14s %9s %9s %9s %9s %9s %9s %8s %8s %8s %8s\n", "channels_query", "p50 us",
            "p99 us", "bare p50", "bare p99", "floor p50", "floor p99", "bare x50", "bare x99", "floor x50",
            "floor x99");
        for (const char* variant : { "plain", "search", "scan" }) {
            const auto command = m_times.find(std::string("command/") + variant);
            const auto bare = m_times.find(std::string("bare_select/") + variant);
            const auto floor = m_times.find(std::string("select_json/") + variant);
            if (command == m_times.end() || bare == m_times.end() || floor == m_times.end())
                continue;
            const double p50 = command->second.at("p50"), p99 = command->second.at("p99");
            const double bare50 = bare->second.at("p50"), bare99 = bare->second.at("p99");
            const double floor50 = floor->second.at("p50"), floor99 = floor->second.at("p99");
            std::printf("%-14s %9.1f %9.1f %9.1f %9.1f %9.1f %9.1f %8.2f %8.2f %8.2f %8.2f\n", variant, p50, p99,
                bare50, bare99, floor50, floor99, p50 / bare50, p99 / bare99, p50 / floor50, p99 / floor99);
        }
        std::printf("\n%-17s %9s %9s %9s %9s %8s %8s\n", "live tv opens on", "p50 us", "p99 us", "scan p50",
            "scan p99", "scan x50", "scan x99");
        for (const char* command : LIVE_OPEN_COMMANDS) {
            const auto called = m_times.find(std::string("live_open/") + command);
            const auto scan = m_times.find(std::string("live_open_scan/") + command);
            if (called == m_times.end() || scan == m_times.end())
                continue;
            const double p50 = called->second.at("p50"), p99 = called->second.at("p99");
            const double scan50 = scan->second.at("p50"), scan99 = scan->second.at("p99");
            std::printf("%-17s %9.1f %9.1f %9.1f %9.1f %8.2f %8.2f\n", command, p50, p99, scan50, scan99,
                p50 / scan50, p99 / scan99);
        }
    }

private:
    std::map<std::string, std::map<std::string, double>> m_times;
};

void repeat_single_calls(benchmark::internal::Benchmark* bench)
{
    // One call per repetition, so the percentiles are those of single calls.
    bench->Iterations(1)
        ->Repetitions(REPETITIONS)
        ->ReportAggregatesOnly(true)
        ->Unit(benchmark::kMicrosecond)
        ->ComputeStatistics("p50", [](const std::vector<double>& v) { return percentile(v, 0.50); })
        ->ComputeStatistics("p99", [](const std::vector<double>& v) { return percentile(v, 0.99); });
}

void register_all()
{
    // "search" fills its page early; "scan" (lower case, in Cyrillic, matching fewer channels
    // than a page) reads every row, so it shows what folding the case of each name costs.
    const std::pair<const char*, std::string> variants[]
        = { { "plain", "" }, { "search", "news" }, { "scan", "россия" } };
    for (const auto& [name, search] : variants) {
        for (auto* bench : {
                 benchmark::RegisterBenchmark((std::string("command/") + name).c_str(),
                     [search = search](benchmark::State& state) { run_command(state, search); }),
                 benchmark::RegisterBenchmark((std::string("bare_select/") + name).c_str(),
                     [search = search](benchmark::State& state) { run_bare_select(state, search); }),
                 benchmark::RegisterBenchmark((std::string("select_json/") + name).c_str(),
                     [search = search](benchmark::State& state) { run_select_json(state, search); }),
                 benchmark::RegisterBenchmark((std::string("mapped/") + name).c_str(),
                     [search = search](benchmark::State& state) { run_mapped(state, search); }),
                 benchmark::RegisterBenchmark((std::string("open/") + name).c_str(),
                     [search = search](benchmark::State& state) { run_open(state, search); }),
             })
            repeat_single_calls(bench);
    }
    for (const std::string command : LIVE_OPEN_COMMANDS) {
        repeat_single_calls(benchmark::RegisterBenchmark(("live_open/" + command).c_str(),
            [command](benchmark::State& state) { run_live_open_command(state, command); }));
        repeat_single_calls(benchmark::RegisterBenchmark(("live_open_scan/" + command).c_str(),
            [command](benchmark::State& state) { run_live_open_scan(state, command); }));
    }
}

} // namespace
} // namespace vexa::bench

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    vexa::bench::build_library();
    vexa::bench::register_all();
    vexa::bench::PercentileReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.print_ratios();
    benchmark::Shutdown();
    delete vexa::bench::s_library;
    return 0;
}
