/*
 * Writes imported programmes so that a new guide replaces the old one channel by channel. For each
 * source of a run, begin_guide_source resets the per-source state and flush_programmes then stores
 * batches; finish_guide_replacement afterwards clears channels the run did not cover.
 * GuideRunContext carries the state between these calls, above all which tvg ids already had their
 * old programmes removed. The remaining functions work directly on a writer connection.
 */
#include "guide/programme_store.h"

#include <algorithm>

#include <fmt/format.h>

#include "data/connection.h"
#include "data/statement.h"
#include "data/transaction.h"
#include "data/writer.h"
#include "util/expected.h"
#include "util/sql_marks.h"
#include "util/unix_time.h"

namespace vexa::guide {
namespace {

using data::AppError;
using data::Statement;

// Keeps a DELETE well under SQLite's limit on bound parameters.
constexpr std::size_t TVG_IDS_PER_DELETE = 500;

Result<void, AppError> delete_chunk(data::Connection& writer, std::span<const std::string> chunk)
{
    auto stmt = VEXA_TRY(Statement::prepare(writer,
        fmt::format("DELETE FROM epg_programs WHERE channel_tvg_id IN ({})", util::sql_marks(chunk.size()))));
    int index = 1;
    for (const auto& id : chunk)
        VEXA_TRY_VOID(stmt.bind(index++, id));
    return stmt.execute();
}

// The positions must match the column order of the INSERT in insert_rows.
Result<void, AppError> bind_row(Statement& stmt, const ProgrammeRow& row)
{
    VEXA_TRY_VOID(stmt.bind(1, row.channel_tvg_id));
    VEXA_TRY_VOID(stmt.bind(2, row.title));
    VEXA_TRY_VOID(stmt.bind(3, row.description));
    VEXA_TRY_VOID(stmt.bind(4, row.start_time));
    VEXA_TRY_VOID(stmt.bind(5, row.end_time));
    VEXA_TRY_VOID(stmt.bind(6, row.category));
    return {};
}

// Inside the caller's transaction.
Result<std::int64_t, AppError> insert_rows(data::Connection& writer, std::span<const ProgrammeRow> rows)
{
    // One prepared statement serves the whole batch. OR REPLACE lets a row that collides with a
    // stored one on a unique key take its place instead of failing the batch.
    auto stmt = VEXA_TRY(Statement::prepare(writer,
        "INSERT OR REPLACE INTO epg_programs (channel_tvg_id, title, description, start_time, end_time, "
        "category) VALUES (?1, ?2, ?3, ?4, ?5, ?6)"));
    std::int64_t written = 0;
    for (const auto& row : rows) {
        // SQLite refuses new bindings on a statement that has been stepped and not reset.
        stmt.reset();
        VEXA_TRY_VOID(bind_row(stmt, row));
        VEXA_TRY_VOID(stmt.execute());
        written += writer.changes();
    }
    return written;
}

void report_progress(GuideRunContext& context)
{
    const auto now = context.monotonic_now();
    // A clock that went backwards counts as no time.
    const auto elapsed = now > context.last_progress ? now - context.last_progress
                                                     : std::chrono::steady_clock::duration::zero();
    // last_progress moves just when a report is due, so short gaps between batches add up until
    // they pass the interval.
    if (std::chrono::duration_cast<std::chrono::milliseconds>(elapsed) <= GUIDE_PROGRESS_INTERVAL)
        return;
    context.last_progress = now;
    if (context.progress)
        context.progress(context.playlist_id, context.source_id, context.programme_total);
}

} // namespace

// skip is a snapshot of the channels that earlier sources filled. If source 1 supplied a, source
// 2's rows for a are dropped, while a channel it fills first itself keeps taking rows from later
// batches. replaced and programme_total are left alone because they span the whole run.
void begin_guide_source(GuideRunContext& context, std::string source_id)
{
    context.source_id = std::move(source_id);
    context.skip = context.channels_with_guide;
    context.seen.clear();
    context.error.reset();
    context.last_progress = context.monotonic_now();
}

bool flush_programmes(GuideRunContext& context, std::vector<ProgrammeRow> batch)
{
    if (!context.skip.empty())
        std::erase_if(
            batch, [&](const ProgrammeRow& row) { return context.skip.contains(row.channel_tvg_id); });
    if (batch.empty())
        return true;

    // Collects, once each, the channels whose old programmes are still stored. For a batch with
    // rows for a, b and b, where a was replaced before, this gives b alone.
    std::vector<std::string> first_rows;
    std::unordered_set<std::string> listed;
    for (const auto& row : batch) {
        if (!context.replaced.contains(row.channel_tvg_id) && listed.insert(row.channel_tvg_id).second)
            first_rows.push_back(row.channel_tvg_id);
    }
    auto written = context.writer->with_lock([&](data::Connection& writer) -> Result<std::int64_t, AppError> {
        // Delete and insert share one transaction, so old programmes are not removed without the
        // new ones going in.
        auto transaction = VEXA_TRY(data::Transaction::begin(writer));
        VEXA_TRY_VOID(delete_channel_programmes(writer, first_rows));
        const std::int64_t count = VEXA_TRY(insert_rows(writer, batch));
        VEXA_TRY_VOID(transaction.commit());
        return count;
    });
    if (!written) {
        context.error = data::app_error_text(written.error());
        return false;
    }
    // Marked after the commit: if a failed batch were marked, a later one would skip the delete
    // and mix old and new programmes.
    context.replaced.insert(first_rows.begin(), first_rows.end());
    context.programme_total += *written;

    for (const auto& row : batch) {
        if (context.seen.insert(row.channel_tvg_id).second)
            context.channels_with_guide.insert(row.channel_tvg_id);
    }
    report_progress(context);
    return true;
}

Result<void, AppError> finish_guide_replacement(GuideRunContext& context)
{
    // A run that stored nothing leaves the old guide in place.
    if (context.replaced.empty())
        return {};
    std::vector<std::string> uncovered;
    for (const auto& id : context.tvg_ids_to_clear) {
        if (!context.replaced.contains(id))
            uncovered.push_back(id);
    }
    auto deleted = context.writer->with_lock(
        [&](data::Connection& writer) { return delete_channel_programmes(writer, uncovered); });
    // Recording the cleared ids means a second call finds nothing left to delete.
    if (deleted)
        context.replaced.insert(uncovered.begin(), uncovered.end());
    return deleted;
}

// Opens no transaction of its own, since flush_programmes calls it inside one and SQLite does not
// nest BEGIN. 1200 ids are deleted as 500, 500 and 200.
Result<void, AppError> delete_channel_programmes(
    data::Connection& writer, std::span<const std::string> tvg_ids)
{
    for (std::size_t at = 0; at < tvg_ids.size(); at += TVG_IDS_PER_DELETE)
        VEXA_TRY_VOID(
            delete_chunk(writer, tvg_ids.subspan(at, std::min(TVG_IDS_PER_DELETE, tvg_ids.size() - at))));
    return {};
}

// Begins its own transaction, so the caller must not already be in one on this connection.
Result<std::int64_t, AppError> insert_programmes(
    data::Connection& writer, std::span<const ProgrammeRow> rows)
{
    if (rows.empty())
        return 0;
    auto transaction = VEXA_TRY(data::Transaction::begin(writer));
    const std::int64_t written = VEXA_TRY(insert_rows(writer, rows));
    VEXA_TRY_VOID(transaction.commit());
    return written;
}

Result<void, AppError> purge_programmes_ended_before(data::Connection& writer, std::int64_t cutoff_ms)
{
    // The comparison is strict: a programme ending exactly at the cutoff stays.
    auto stmt = VEXA_TRY(Statement::prepare(writer, "DELETE FROM epg_programs WHERE end_time < ?1"));
    VEXA_TRY_VOID(stmt.bind(1, cutoff_ms));
    return stmt.execute();
}

} // namespace vexa::guide
