/*
 * Reads programmes back from the database and turns the answers into JSON. The queries select
 * programmes that overlap a time window, using the same column list, and map_programme_row turns
 * each row into a record. Lists of tvg ids are split into chunks, one statement per chunk, and the
 * results are joined in the order of the chunks. A failing database step ends the query with its
 * error, and what was gathered until then is dropped. The serializers work on finished records and
 * touch no database.
 */
#include "guide/programme_queries.h"

#include <algorithm>
#include <unordered_map>

#include <fmt/format.h>

#include "data/connection.h"
#include "data/prefs_store.h"
#include "data/statement.h"
#include "util/expected.h"
#include "util/sql_marks.h"

namespace vexa::guide {
namespace {

using data::AppError;
using data::Statement;
using data::Step;

// The window statement shared by now/next and the range query, for one chunk of ids, with the
// chunk's ids and the two bounds bound.
Result<Statement, AppError> prepare_window(
    data::Connection& db, std::span<const std::string> chunk, std::int64_t after_ms, std::int64_t before_ms)
{
    // The two comparisons select overlap, with both edges exclusive. For a window of 100 to 200, a
    // programme from 50 to 100 is out, 50 to 101 is in, and 200 to 250 is out. Sorting by start
    // within a tvg id is what query_now_next relies on.
    auto stmt = VEXA_TRY(Statement::prepare(db,
        fmt::format("SELECT {} FROM epg_programs WHERE channel_tvg_id IN ({}) AND end_time > ? AND "
                    "start_time < ? ORDER BY channel_tvg_id, start_time",
            PROGRAMME_COLUMNS, util::sql_marks(chunk.size()))));
    // Plain ? marks are numbered from left to right, so the ids come first and the bounds last:
    // with three ids the bounds are parameters 4 and 5.
    int index = 1;
    for (const auto& id : chunk)
        VEXA_TRY_VOID(stmt.bind(index++, id));
    VEXA_TRY_VOID(stmt.bind(index++, after_ms));
    VEXA_TRY_VOID(stmt.bind(index, before_ms));
    return stmt;
}

// 900 ids make chunks of 400, 400 and 100. For an empty list fn is not called, so no statement
// with an empty IN list is built.
template <typename Fn> Result<void, AppError> for_each_chunk(std::span<const std::string> ids, Fn&& fn)
{
    for (std::size_t at = 0; at < ids.size(); at += TVG_IDS_PER_STATEMENT)
        VEXA_TRY_VOID(fn(ids.subspan(at, std::min(TVG_IDS_PER_STATEMENT, ids.size() - at))));
    return {};
}

// Both branches are JSON values, so an absent text becomes an explicit null and the key stays in
// the object.
nlohmann::ordered_json optional_text_json(const std::optional<std::string>& text)
{
    return text ? nlohmann::ordered_json(*text) : nlohmann::ordered_json(nullptr);
}

nlohmann::ordered_json optional_programme_json(const std::optional<EpgProgram>& programme)
{
    return programme ? serialize_programme(*programme) : nlohmann::ordered_json(nullptr);
}

} // namespace

// Columns are found by name, so the order of the select list does not matter, but the statement
// must select each column named here.
Result<EpgProgram, AppError> map_programme_row(const Statement& row)
{
    EpgProgram programme;
    programme.id = VEXA_TRY(row.get<std::int64_t>("id"));
    programme.channel_tvg_id = VEXA_TRY(row.get<std::string>("channel_tvg_id"));
    programme.title = VEXA_TRY(row.get<std::string>("title"));
    programme.description = VEXA_TRY(row.get<std::optional<std::string>>("description"));
    programme.start_time = VEXA_TRY(row.get<std::int64_t>("start_time"));
    programme.end_time = VEXA_TRY(row.get<std::int64_t>("end_time"));
    programme.category = VEXA_TRY(row.get<std::optional<std::string>>("category"));
    return programme;
}

Result<std::vector<EpgProgram>, AppError> query_programmes(Statement& statement)
{
    std::vector<EpgProgram> programmes;
    // Each row is copied into a record before the next step, which moves the statement on to
    // another row.
    while (VEXA_TRY(statement.step()) == Step::Row)
        programmes.push_back(VEXA_TRY(map_programme_row(statement)));
    return programmes;
}

Result<std::vector<EpgProgram>, AppError> query_channel_programmes(
    data::Connection& db, std::string_view tvg_id, std::int64_t from_ms, std::int64_t to_ms)
{
    // Uses the same overlap test as prepare_window; a single id needs no chunks.
    auto stmt = VEXA_TRY(Statement::prepare(db,
        fmt::format("SELECT {} FROM epg_programs WHERE channel_tvg_id=?1 AND end_time > ?2 AND start_time < "
                    "?3 ORDER BY start_time",
            PROGRAMME_COLUMNS)));
    VEXA_TRY_VOID(stmt.bind(1, tvg_id));
    VEXA_TRY_VOID(stmt.bind(2, from_ms));
    VEXA_TRY_VOID(stmt.bind(3, to_ms));
    return query_programmes(stmt);
}

Result<std::vector<EpgProgram>, AppError> query_programme_range(
    data::Connection& db, std::span<const std::string> tvg_ids, std::int64_t from_ms, std::int64_t to_ms)
{
    std::vector<EpgProgram> all;
    VEXA_TRY_VOID(
        for_each_chunk(tvg_ids, [&](std::span<const std::string> chunk) -> Result<void, AppError> {
            auto stmt = VEXA_TRY(prepare_window(db, chunk, from_ms, to_ms));
            auto rows = VEXA_TRY(query_programmes(stmt));
            // rows is local to the chunk, so its strings are moved out instead of copied.
            all.insert(all.end(), std::make_move_iterator(rows.begin()), std::make_move_iterator(rows.end()));
            return {};
        }));
    return all;
}

Result<std::vector<std::pair<std::string, NowNext>>, AppError> query_now_next(
    data::Connection& db, std::span<const std::string> tvg_ids, std::int64_t now_ms)
{
    std::vector<std::pair<std::string, NowNext>> entries;
    // Maps a tvg id to its position in entries. A position stays right when the vector grows,
    // where a pointer would not.
    std::unordered_map<std::string, std::size_t> index_of;
    VEXA_TRY_VOID(
        for_each_chunk(tvg_ids, [&](std::span<const std::string> chunk) -> Result<void, AppError> {
            // The lower bound leaves out programmes that ended at or before now_ms, so a row that
            // started by then is on air.
            auto stmt = VEXA_TRY(prepare_window(db, chunk, now_ms, now_ms + NOW_NEXT_LOOKAHEAD_MS));
            while (VEXA_TRY(stmt.step()) == Step::Row) {
                auto programme = VEXA_TRY(map_programme_row(stmt));
                // entries.size() is the position the new entry is about to take. An id repeated in
                // a later chunk finds its existing entry, so it is not listed twice.
                auto [it, added] = index_of.try_emplace(programme.channel_tvg_id, entries.size());
                if (added)
                    entries.emplace_back(programme.channel_tvg_id, NowNext {});
                NowNext& slots = entries[it->second].second;
                // Rows come by start time, so the first row of a slot is the earliest-starting one.
                auto& slot = programme.start_time > now_ms ? slots.next : slots.now;
                // With now at 1000 and rows 900-1100, 950-1200 and 1300-1400, the first fills now,
                // the second is ignored and the third fills next. A start of exactly 1000 counts
                // as now.
                if (!slot)
                    slot = std::move(programme);
            }
            return {};
        }));
    return entries;
}

Result<GuideCoverage, AppError> query_guide_coverage(
    data::Connection& db, std::int64_t playlist_id, std::int64_t now_ms)
{
    // EXISTS counts a channel once however many programmes it has, and two channels sharing a tvg
    // id both count.
    auto stmt = VEXA_TRY(Statement::prepare(db,
        "SELECT COUNT(*),\n"
        "                SUM(CASE WHEN tvg_id IS NOT NULL AND tvg_id <> '' AND EXISTS\n"
        "                    (SELECT 1 FROM epg_programs p WHERE p.channel_tvg_id = c.tvg_id AND p.end_time "
        "> "
        "?2) THEN 1 ELSE 0 END)\n"
        "         FROM channels c WHERE c.playlist_id = ?1"));
    VEXA_TRY_VOID(stmt.bind(1, playlist_id));
    VEXA_TRY_VOID(stmt.bind(2, now_ms));
    GuideCoverage coverage;
    // An aggregate without GROUP BY gives one row even for a playlist without channels.
    if (VEXA_TRY(stmt.step()) == Step::Row) {
        coverage.channels = VEXA_TRY(stmt.get<std::int64_t>(0));
        // SUM over no rows is NULL.
        coverage.with_guide = VEXA_TRY(stmt.get<std::optional<std::int64_t>>(1)).value_or(0);
    }
    coverage.fill_gaps = data::epg_fill_gaps_enabled(db, playlist_id);
    return coverage;
}

nlohmann::ordered_json serialize_programme(const EpgProgram& programme)
{
    // ordered_json keeps insertion order, so the assignments below fix the order of the keys in
    // the output.
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    json["id"] = programme.id;
    json["channelTvgId"] = programme.channel_tvg_id;
    json["title"] = programme.title;
    json["description"] = optional_text_json(programme.description);
    json["startTime"] = programme.start_time;
    json["endTime"] = programme.end_time;
    json["category"] = optional_text_json(programme.category);
    return json;
}

nlohmann::ordered_json serialize_programmes(const std::vector<EpgProgram>& programmes)
{
    // Starting from an explicit array makes an empty list come out as [] and not null.
    nlohmann::ordered_json array = nlohmann::ordered_json::array();
    for (const auto& programme : programmes)
        array.push_back(serialize_programme(programme));
    return array;
}

nlohmann::ordered_json serialize_now_next(const NowNext& now_next)
{
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    json["now"] = optional_programme_json(now_next.now);
    json["next"] = optional_programme_json(now_next.next);
    return json;
}

nlohmann::ordered_json serialize_now_next_map(const std::vector<std::pair<std::string, NowNext>>& entries)
{
    // Created as an object so that no entries give {}. The tvg ids are the keys, so a repeated one
    // would overwrite the earlier value; query_now_next gives each id once.
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    for (const auto& [tvg_id, now_next] : entries)
        json[tvg_id] = serialize_now_next(now_next);
    return json;
}

nlohmann::ordered_json serialize_guide_coverage(const GuideCoverage& coverage)
{
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    json["channels"] = coverage.channels;
    json["withGuide"] = coverage.with_guide;
    json["fillGaps"] = coverage.fill_gaps;
    return json;
}

} // namespace vexa::guide
