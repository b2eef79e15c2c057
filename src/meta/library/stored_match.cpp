/*
 * Reads, writes and deletes the match rows of meta_cache, with match_key as the one place that
 * builds their key. Reads use a read connection of their own, while the delete and the conditional
 * insert lock the shared writer for the length of one statement. load_stored_match keeps a failed
 * read apart from a missing record, and read_stored_match folds both into none.
 */
#include "meta/library/stored_match.h"

#include <fmt/format.h>

#include "data/statement.h"
#include "meta/library/item_meta.h"
#include "meta/sources/meta_cache.h"
#include "meta/titles/title_index.h"
#include "util/unix_time.h"

namespace vexa::meta {

std::string match_key(MetaKind kind, std::int64_t id)
{
    return fmt::format("match:{}:{}", kind_word(kind), id);
}

void store_match_ids(const data::AppState& st, MetaKind kind, std::int64_t id, const MatchIds& ids)
{
    meta_cache_put(st, match_key(kind, id), write_match_ids_json(ids));
}

void forget_match(const data::AppState& st, MetaKind kind, std::int64_t id)
{
    auto writer = st.writer->lock();
    // The lambda gives VEXA_TRY a Result to return early through, since forget_match itself
    // returns nothing.
    auto deleted = [&]() -> Result<void, data::AppError> {
        auto stmt = VEXA_TRY(data::Statement::prepare(writer, "DELETE FROM meta_cache WHERE key=?1"));
        VEXA_TRY_VOID(stmt.bind_all(match_key(kind, id)));
        return stmt.execute();
    }();
    // A record left behind is answered again until the next reset; nothing else breaks.
    (void)deleted;
}

void store_match_ids_if_absent(const data::AppState& st, MetaKind kind, std::int64_t id, const MatchIds& ids)
{
    const std::int64_t now = util::now_unix_ms();
    auto writer = st.writer->lock();
    auto stored = [&]() -> Result<void, data::AppError> {
        // The conflict clause makes check and insert one statement, so a record stored by another
        // thread just before can't be overwritten. The old row keeps its fetched_at as well.
        auto stmt = VEXA_TRY(data::Statement::prepare(writer,
            "INSERT INTO meta_cache(key, value, fetched_at) VALUES(?1, ?2, ?3) ON CONFLICT(key) DO NOTHING"));
        VEXA_TRY_VOID(stmt.bind_all(match_key(kind, id), write_match_ids_json(ids), now));
        return stmt.execute();
    }();
    (void)stored;
}

Result<std::optional<StoredMatch>, MetaError> load_stored_match(
    const data::AppState& st, MetaKind kind, std::int64_t id)
{
    auto read = data::open_read_connection(st);
    if (!read)
        return std::unexpected(meta_error_from_app_error(read.error()));
    return db_result([&]() -> Result<std::optional<StoredMatch>, data::AppError> {
        auto stmt = VEXA_TRY(
            data::Statement::prepare(*read, "SELECT value, fetched_at FROM meta_cache WHERE key=?1"));
        VEXA_TRY_VOID(stmt.bind_all(match_key(kind, id)));
        if (VEXA_TRY(stmt.step()) != data::Step::Row)
            return std::nullopt;
        auto ids = read_match_ids(VEXA_TRY(stmt.get<std::string>(0)));
        if (!ids)
            return std::nullopt;
        return StoredMatch { std::move(*ids), VEXA_TRY(stmt.get<std::int64_t>(1)) };
    }());
}

std::optional<StoredMatch> read_stored_match(const data::AppState& st, MetaKind kind, std::int64_t id)
{
    auto row = load_stored_match(st, kind, id);
    if (!row)
        return std::nullopt;
    // The row is itself optional, so a successful read without a record passes through as none.
    return std::move(*row);
}

} // namespace vexa::meta
