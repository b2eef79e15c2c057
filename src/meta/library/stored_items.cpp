/*
 * Reads the metadata tables through a read connection opened for each call. meta_cache_info splits
 * one table by the "match:" key prefix and counts each part with its own query, while
 * stored_meta_items picks the source and reads that source's rows. A failure to open and a failed
 * query are turned into MetaError by different helpers.
 */
#include "meta/library/stored_items.h"

#include "data/statement.h"
#include "meta/library/item_meta_store.h"
#include "meta/titles/title_index.h"

namespace vexa::meta {
namespace {

// Reads the first row's leading columns as integers. No row is an error, which COUNT and SUM
// without GROUP BY don't cause, as they give one row even for an empty table.
Result<std::vector<std::int64_t>, data::AppError> one_row(data::Connection& db, const char* sql, int columns)
{
    auto stmt = VEXA_TRY(data::Statement::prepare(db, sql));
    if (VEXA_TRY(stmt.step()) != data::Step::Row)
        return std::unexpected(data::AppError::database("Query returned no rows"));
    std::vector<std::int64_t> values;
    for (int i = 0; i < columns; ++i)
        values.push_back(VEXA_TRY(stmt.get<std::int64_t>(i)));
    return values;
}

} // namespace

Result<MetaCacheInfo, MetaError> meta_cache_info(const data::AppState& st)
{
    auto read = data::open_read_connection(st);
    if (!read)
        return std::unexpected(meta_error_from_app_error(read.error()));
    // SUM over no rows is NULL, so COALESCE makes an empty cache read as 0 entries and 0 bytes.
    auto answers = one_row(*read,
        "SELECT COUNT(*), COALESCE(SUM(LENGTH(value)), 0) FROM meta_cache WHERE key NOT LIKE 'match:%'", 2);
    if (!answers)
        return std::unexpected(meta_db_error(answers.error()));
    auto matches = one_row(*read, "SELECT COUNT(*) FROM meta_cache WHERE key LIKE 'match:%'", 1);
    if (!matches)
        return std::unexpected(meta_db_error(matches.error()));
    // The struct's order differs from the query's: the sum, column 1 of the first answer, goes
    // last.
    return MetaCacheInfo { (*answers)[0], (*matches)[0], (*answers)[1] };
}

OrderedJson meta_cache_info_json(const MetaCacheInfo& info)
{
    return OrderedJson { { "entries", info.entries }, { "matches", info.matches }, { "bytes", info.bytes } };
}

Result<std::vector<ItemMeta>, MetaError> stored_meta_items(
    const data::AppState& st, const MetaConfig& config, MetaKind kind, std::span<const std::int64_t> ids)
{
    const std::string_view source = config.tmdb ? TMDB_SOURCE : CINEMETA_SOURCE;
    auto read = data::open_read_connection(st);
    if (!read)
        return std::unexpected(meta_error_from_app_error(read.error()));
    // Checked after the connection is opened, so a database that can't be opened is reported even
    // for an empty list.
    if (ids.empty())
        return std::vector<ItemMeta> {};
    return read_meta_items(*read, kind, source, ids);
}

} // namespace vexa::meta
