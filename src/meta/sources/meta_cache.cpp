/*
 * Stores texts with a time stamp in a database table and applies the rule for when to ask a
 * service again. Reads open a connection of their own, while writes share the locked writer.
 * cached_fetch joins the two: it looks for a fresh copy, then runs the request and stores its
 * answer, and may fall back to an old copy when the request fails.
 */
#include "meta/sources/meta_cache.h"

#include "data/statement.h"
#include "util/json_depth.h"
#include "util/unix_time.h"

namespace vexa::meta {
namespace {

std::optional<Json> parse_stored(const std::optional<std::string>& text)
{
    if (!text)
        return std::nullopt;
    // Stored answers come from the services; the same depth bound as when they arrived.
    auto value = util::parse_outside_json(*text);
    if (!value)
        return std::nullopt;
    return std::move(*value);
}

} // namespace

std::optional<std::string> meta_cache_get(
    const data::AppState& st, std::string_view key, std::int64_t max_age_ms)
{
    auto read = data::open_read_connection(st);
    if (!read)
        return std::nullopt;
    // The lambda gives VEXA_TRY a function to return from, so each database error ends up in row
    // and is treated as absent below.
    auto row = [&]() -> Result<std::optional<std::pair<std::string, std::int64_t>>, data::AppError> {
        auto stmt = VEXA_TRY(
            data::Statement::prepare(*read, "SELECT value, fetched_at FROM meta_cache WHERE key=?1"));
        VEXA_TRY_VOID(stmt.bind_all(key));
        if (VEXA_TRY(stmt.step()) != data::Step::Row)
            return std::nullopt;
        return std::pair { VEXA_TRY(stmt.get<std::string>(0)), VEXA_TRY(stmt.get<std::int64_t>(1)) };
    }();
    // The outer check catches a database error, the inner one a key without a row.
    if (!row || !*row)
        return std::nullopt;
    // A row expires on reaching the limit: with a limit of 1000 ms, an age of 999 is returned and
    // an age of 1000 is not.
    auto& [value, fetched_at] = **row;
    // A stamp in the future (the clock was set back) reads as fresh.
    if (max_age_ms != ANY_AGE_MS && util::now_unix_ms() - fetched_at >= max_age_ms)
        return std::nullopt;
    return std::move(value);
}

std::optional<Json> meta_cache_get_json(
    const data::AppState& st, std::string_view key, std::int64_t max_age_ms)
{
    return parse_stored(meta_cache_get(st, key, max_age_ms));
}

void meta_cache_put(const data::AppState& st, std::string_view key, std::string_view value)
{
    // Taken before the lock, so time spent waiting for the writer counts towards the age of the
    // value.
    const std::int64_t now = util::now_unix_ms();
    auto writer = st.writer->lock();
    auto stored = [&]() -> Result<void, data::AppError> {
        auto stmt = VEXA_TRY(data::Statement::prepare(writer,
            "INSERT INTO meta_cache(key, value, fetched_at) VALUES(?1, ?2, ?3) "
            "ON CONFLICT(key) DO UPDATE SET value=excluded.value, fetched_at=excluded.fetched_at"));
        VEXA_TRY_VOID(stmt.bind_all(key, value, now));
        return stmt.execute();
    }();
    // A lost write only means the next load asks the service again.
    (void)stored;
}

Result<Json, MetaError> cached_fetch(const data::AppState& st, std::string_view key, std::int64_t fresh_ms,
    const std::function<Result<Json, MetaError>()>& request)
{
    // A fresh row that does not parse is treated as missing, so the request runs and a good answer
    // overwrites it.
    if (auto fresh = parse_stored(meta_cache_get(st, key, fresh_ms)))
        return std::move(*fresh);
    auto answer = request();
    if (answer) {
        meta_cache_put(st, key, answer->dump());
        return answer;
    }
    if (!is_tmdb_key_failure(answer.error())) {
        // The old row keeps its old stamp, so the next call tries the service again instead of
        // taking this copy as fresh.
        if (auto stale = parse_stored(meta_cache_get(st, key, ANY_AGE_MS)))
            return std::move(*stale);
    }
    return answer;
}

} // namespace vexa::meta
