/*
 * Does the work behind two settings actions. Clearing runs in a fixed order: delete the rows,
 * compact the database, then empty the title index cache. The key test calls tmdb_get directly
 * rather than through cached_fetch, so a stored answer cannot stand in for a live one.
 */
#include "meta/sources/meta_cache_admin.h"

#include "data/statement.h"
#include "meta/sources/meta_http.h"
#include "meta/titles/title_index.h"

namespace vexa::meta {

Result<std::uint64_t, MetaError> meta_clear_cache_blocking(const data::AppState& st)
{
    const auto deleted = [&]() -> Result<std::uint64_t, data::AppError> {
        // The lock and the statement both end with the lambda. The writer is locked again below
        // for VACUUM, which SQLite refuses while another statement is active.
        auto writer = st.writer->lock();
        auto stmt = VEXA_TRY(
            data::Statement::prepare(writer, "DELETE FROM meta_cache WHERE key NOT LIKE 'match:%'"));
        VEXA_TRY_VOID(stmt.execute());
        // The count belongs to the connection's latest change, so it is read while the lock still
        // keeps other writers out.
        return static_cast<std::uint64_t>(writer.connection().changes());
    }();
    if (!deleted)
        return std::unexpected(meta_db_error(deleted.error()));
    {
        auto writer = st.writer->lock();
        // Only gives space back; the rows are gone either way.
        (void)writer.connection().execute_batch("VACUUM");
    }
    clear_title_index_cache();
    return *deleted;
}

Result<void, MetaError> meta_test_tmdb_blocking(
    const MetaServices& services, const std::optional<std::string>& key)
{
    // The locale is fixed because the reply's content is dropped; only success or the error
    // matters.
    const TmdbAuth auth = build_tmdb_auth(services, key, "en-US");
    VEXA_TRY(tmdb_get(services, auth.credentials, "/configuration", {}));
    return {};
}

} // namespace vexa::meta
