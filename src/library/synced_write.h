// A library change that the user's other devices should see: the write and the outbox record
// its hook queues go together under one hold of the writer, and the sync engine is told once
// the change succeeded. Any thread (the command's); blocks on the writer.
#pragma once

#include <cstdint>
#include <utility>

#include "commands/app_result.h"
#include "commands/args.h"
#include "data/app_state.h"
#include "data/catalogue_store.h"
#include "sync/sync_handle.h"

namespace vexa::library {

// `change(writer)` writes and calls its hook, answering Result<T, AppError>; the answer is the
// command's result. A failed change tells nobody.
template <typename Change>
auto write_synced(data::AppState& state, sync::SyncHandle& sync, sync::SyncCommand notice, Change&& change)
{
    auto writer = state.writer->lock();
    auto outcome = std::forward<Change>(change)(writer.connection());
    if (outcome)
        sync::sync_engine_notify(sync, notice);
    return commands::app_result(std::move(outcome));
}

// Sets or clears one favourite flag and queues it for the other devices; an id with no row is
// no error. Writer lock held.
[[nodiscard]] Result<void, data::AppError> set_synced_favorite(
    data::Connection& writer, data::CatalogueTable table, std::int64_t id, bool favorite);

// The favourite command of one table (`channel_set_favorite`, `vod_set_favorite`,
// `series_set_favorite`): arguments `id` and `favorite`.
template <data::CatalogueTable Table> commands::CommandResult<void> set_favorite_command(commands::Call& call)
{
    auto st = VEXA_TRY(commands::fetch_state<data::AppState>(call, "st"));
    const auto id = VEXA_TRY(commands::read_arg<std::int64_t>(call, "id"));
    const auto favorite = VEXA_TRY(commands::read_arg<bool>(call, "favorite"));
    auto sync = VEXA_TRY(commands::fetch_state<sync::SyncHandle>(call, "sync"));
    return write_synced(*st, *sync, sync::SyncCommand::LocalChange,
        [&](data::Connection& writer) { return set_synced_favorite(writer, Table, id, favorite); });
}

} // namespace vexa::library
