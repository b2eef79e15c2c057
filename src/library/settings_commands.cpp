#include "library/settings_commands.h"

#include <string>
#include <utility>
#include <vector>

#include "account/identity_setup.h"
#include "account/panel_categories.h"
#include "account/playlist_pin.h"
#include "commands/app_result.h"
#include "commands/args.h"
#include "commands/respond.h"
#include "commands/state_registry.h"
#include "data/app_state.h"
#include "data/prefs_store.h"
#include "data/settings_store.h"
#include "data/statement.h"
#include "data/tmdb_key_seal.h"
#include "data/transaction.h"
#include "library/synced_write.h"
#include "sync/sync_handle.h"
#include "sync/sync_hooks.h"
#include "util/expected.h"

namespace vexa::library {

using namespace commands;
namespace {

// A stored text that is not JSON reads as nothing: an old or foreign value never fails a read.
std::optional<OrderedJson> parse_stored(const std::string& text)
{
    auto parsed = OrderedJson::parse(text, nullptr, false);
    if (parsed.is_discarded())
        return std::nullopt;
    return parsed;
}

Result<std::vector<std::pair<std::string, std::string>>, data::AppError> read_playlist_prefs(
    data::Connection& db, std::int64_t playlist_id)
{
    auto stmt = VEXA_TRY(
        data::Statement::prepare(db, "SELECT key, value FROM playlist_prefs WHERE playlist_id=?1"));
    VEXA_TRY_VOID(stmt.bind(1, playlist_id));
    std::vector<std::pair<std::string, std::string>> pairs;
    while (VEXA_TRY(stmt.step()) == data::Step::Row)
        pairs.emplace_back(VEXA_TRY(stmt.get<std::string>(0)), VEXA_TRY(stmt.get<std::string>(1)));
    return pairs;
}

CommandResult<OrderedJson> settings_get(Call& call)
{
    auto st = VEXA_TRY(fetch_state<data::AppState>(call, "st"));
    const auto key = VEXA_TRY(read_arg<std::string>(call, "key"));
    // Built-in credentials and sealed account secrets stay in the core.
    if (data::is_secret_setting(key))
        return OrderedJson(nullptr);
    auto read = VEXA_TRY(app_result(data::open_read_connection(*st)));
    const auto stored = VEXA_TRY(app_result(data::load_setting(read, key)));
    if (!stored)
        return OrderedJson(nullptr);
    return parse_stored(*stored).value_or(OrderedJson(nullptr));
}

CommandResult<OrderedJson> prefs_get_all(Call& call)
{
    auto st = VEXA_TRY(fetch_state<data::AppState>(call, "st"));
    const auto playlist_id = VEXA_TRY(read_arg<std::int64_t>(call, "playlistId"));
    auto read = VEXA_TRY(app_result(data::open_read_connection(*st)));
    const auto pairs = VEXA_TRY(app_result(read_playlist_prefs(read, playlist_id)));
    OrderedJson answer = OrderedJson::object();
    for (const auto& [key, text] : pairs) {
        // The stored PIN is checked by the core alone; the page only learns whether there is one.
        if (key == account::PIN_PREF_KEY)
            continue;
        if (auto value = parse_stored(text))
            answer[key] = std::move(*value);
    }
    return answer;
}

// Values are stored as compact JSON text.
std::string compact_text(const Json& value)
{
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

CommandResult<void> settings_set(Call& call)
{
    auto st = VEXA_TRY(fetch_state<data::AppState>(call, "st"));
    const auto key = VEXA_TRY(read_arg<std::string>(call, "key"));
    auto value = VEXA_TRY(read_arg<Json>(call, "value"));
    auto sync = VEXA_TRY(fetch_state<sync::SyncHandle>(call, "sync"));
    // A key or MAC written here would stop every request to the device service from the next
    // start, and a membership would change the group behind the sync engine's back.
    if (account::is_account_owned_setting(key))
        return std::unexpected(Json(account::account_owned_setting_text(key)));
    // The user's own TMDB key is never stored in the clear.
    if (key == data::APP_SETTINGS_KEY) {
        if (auto sealed = data::seal_tmdb_key_member(value); !sealed)
            return std::unexpected(Json(sealed.error()));
    }
    auto writer = st->writer->lock();
    VEXA_TRY(app_result(data::store_setting(writer, key, compact_text(value))));
    // Only the page's own settings object travels to the user's other devices.
    if (key == "app") {
        sync::hook_settings_changed(writer, value);
        sync::sync_engine_notify(*sync, sync::SyncCommand::LocalChange);
    }
    return {};
}

// Stores one preference with its device-sync record: the preference, the hidden flags and
// summary that follow "hidden_channels", and the queued record are kept or undone together.
CommandResult<void> write_pref(
    data::AppState& st, sync::SyncHandle& sync, std::int64_t playlist_id, const std::string& key, const Json& value)
{
    return write_synced(st, sync, sync::SyncCommand::LocalChange,
        [&](data::Connection& writer) -> Result<void, data::AppError> {
            auto transaction = VEXA_TRY(data::Transaction::begin(writer));
            VEXA_TRY_VOID(data::playlist_pref_set(writer, playlist_id, key, compact_text(value)));
            VEXA_TRY_VOID(sync::hook_prefs_changed(writer, playlist_id, key, value));
            return transaction.commit();
        });
}

// A category list (hidden or order) is stored like any preference, then sent to the web panel
// shortly after, when the playlist is one of the panel's.
CommandResult<void> write_category_prefs(Call& call, data::AppState& st, sync::SyncHandle& sync,
    std::int64_t playlist_id, const std::string& key, const Json& value)
{
    VEXA_TRY(write_pref(st, sync, playlist_id, key, value));
    if (auto categories = call.context.states ? call.context.states->get<account::PanelCategories>() : nullptr)
        categories->schedule_customise(playlist_id);
    return {};
}

CommandResult<void> prefs_set(Call& call)
{
    auto st = VEXA_TRY(fetch_state<data::AppState>(call, "st"));
    const auto playlist_id = VEXA_TRY(read_arg<std::int64_t>(call, "playlistId"));
    const auto key = VEXA_TRY(read_arg<std::string>(call, "key"));
    const auto value = VEXA_TRY(read_arg<Json>(call, "value"));
    auto sync = VEXA_TRY(fetch_state<sync::SyncHandle>(call, "sync"));
    if (account::is_category_pref_key(key))
        return write_category_prefs(call, *st, *sync, playlist_id, key, value);
    return write_pref(*st, *sync, playlist_id, key, value);
}

constexpr CommandEntry ENTRIES[] = {
    { "settings_get", Mode::Sync, &answer_with<settings_get> },
    { "settings_set", Mode::Sync, &answer_with<settings_set> },
    { "prefs_get_all", Mode::Sync, &answer_with<prefs_get_all> },
    { "prefs_set", Mode::Sync, &answer_with<prefs_set> },
};

} // namespace

std::span<const commands::CommandEntry> settings_commands()
{
    return ENTRIES;
}

} // namespace vexa::library
