#include "data/settings_store.h"

#include "data/statement.h"
#include "util/expected.h"
#include "util/unix_time.h"

namespace vexa::data {

Result<std::optional<std::string>, AppError> load_setting(Connection& db, std::string_view key)
{
    auto stmt = VEXA_TRY(Statement::prepare(db, "SELECT value FROM settings WHERE key=?1"));
    VEXA_TRY_VOID(stmt.bind(1, key));
    if (VEXA_TRY(stmt.step()) == Step::Done)
        return std::nullopt;
    return VEXA_TRY(stmt.get<std::string>(0));
}

bool is_secret_setting(std::string_view key)
{
    // The names of the settings their owners read (the metadata services, the subtitle client).
    static constexpr std::string_view SECRETS[] = {
        "default_tmdb_token",
        "default_tmdb_api_key",
        "opensubtitles_api_key",
        "opensubtitles.account",
    };
    for (const auto secret : SECRETS) {
        if (key == secret)
            return true;
    }
    return false;
}

Result<void, AppError> store_setting(
    Connection& writer, std::string_view key, std::string_view value_json)
{
    const std::int64_t now = util::now_unix_ms();
    auto stmt = VEXA_TRY(Statement::prepare(writer,
        "INSERT INTO settings (key, value, updated_at) VALUES (?1, ?2, ?3)\n"
        "         ON CONFLICT(key) DO UPDATE SET value=excluded.value, "
        "updated_at=excluded.updated_at"));
    VEXA_TRY_VOID(stmt.bind(1, key));
    VEXA_TRY_VOID(stmt.bind(2, value_json));
    VEXA_TRY_VOID(stmt.bind(3, now));
    return stmt.execute();
}

} // namespace vexa::data
