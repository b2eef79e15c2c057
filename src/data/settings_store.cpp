#include "data/settings_store.h"

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "data/secret_owners.h"
#include "data/statement.h"
#include "diagnostics/known_secrets.h"
#include "util/expected.h"
#include "util/unix_time.h"

namespace vexa::data {
namespace {

// The texts of a secret setting as the core reads or writes them, held for as long as it is
// stored: a key or token is stored as a JSON string, the subtitle account as an object of
// them; the device key is sent with every request to the device service. The opened forms of
// sealed members are held beneath it by those that open them.
void hold_setting_secrets(std::string_view key, std::string_view value_json, SecretsFrom from)
{
    if (!is_secret_setting(key) && key != "device_key")
        return;
    const auto value = nlohmann::json::parse(value_json, nullptr, false);
    std::vector<std::string> secrets;
    if (value.is_string()) {
        secrets.push_back(value.get<std::string>());
    } else if (value.is_object()) {
        for (const auto& member : value)
            if (member.is_string())
                secrets.push_back(member.get<std::string>());
    }
    hold_stored_secrets(setting_secret_owner(key), secrets, from);
}

} // namespace

Result<std::optional<std::string>, AppError> load_setting(Connection& db, std::string_view key)
{
    auto stmt = VEXA_TRY(Statement::prepare(db, "SELECT value FROM settings WHERE key=?1"));
    VEXA_TRY_VOID(stmt.bind(1, key));
    if (VEXA_TRY(stmt.step()) == Step::Done)
        return std::nullopt;
    std::string value = VEXA_TRY(stmt.get<std::string>(0));
    hold_setting_secrets(key, value, SecretsFrom::Read);
    return value;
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
    VEXA_TRY_VOID(stmt.execute());
    hold_setting_secrets(key, value_json, SecretsFrom::Write);
    return {};
}

} // namespace vexa::data
