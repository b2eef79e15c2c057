// How much personal data the library holds (history, recently watched channels, favourites) and
// wiping one kind of it, for every playlist or one. Every row a clearing removes or changes is
// reported to device sync through the outbox hooks, inside the same transaction, so the records
// and the change become visible together or not at all.
#pragma once

#include "data/app_error.h"
#include "util/expected.h"

#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

namespace vexa::sync {
class SyncHandle;
}

namespace vexa::data {
class Connection;
struct AppState;
} // namespace vexa::data

namespace vexa::library {

using data::AppError;
using data::AppState;
using data::Connection;

struct DataCounts {
    std::int64_t history = 0; // movies and series watched (titles, not episodes)
    std::int64_t channels = 0; // channels with a last-watched time
    std::int64_t fav_live = 0;
    std::int64_t fav_vod = 0;
    std::int64_t fav_series = 0;

    bool operator==(const DataCounts&) const = default;
};

// Each count through `count_rows`, so a count that cannot be computed is 0. Read connection.
DataCounts data_counts(Connection& db, std::optional<std::int64_t> playlist_id);

// Keys history, channels, favLive, favVod, favSeries in this order.
nlohmann::ordered_json serialize_data_counts(const DataCounts& counts);

// Runs one counting statement with ?1 bound to the playlist filter; 0 on any failure.
std::int64_t count_rows(Connection& db, std::string_view sql, std::optional<std::int64_t> playlist_id);

// The store operations of one clearing; the writer connection with its transaction open.
[[nodiscard]] Result<std::int64_t, AppError> clear_item_history(
    Connection& writer, std::optional<std::int64_t> playlist_id);
[[nodiscard]] Result<std::int64_t, AppError> clear_live_history(
    Connection& writer, std::optional<std::int64_t> playlist_id);
// kind "live", "vod", or anything else for series.
[[nodiscard]] Result<std::int64_t, AppError> clear_favorites(
    Connection& writer, std::string_view kind, std::optional<std::int64_t> playlist_id);

// The whole clearing of `what` ("history", "channels", "fav_live", "fav_vod", "fav_series",
// "favorites") in one transaction under the writer lock. After a successful commit, with the lock
// released, the sync engine is told of the local change; after a failure nothing changed and
// nobody is told. Answers the count the page shows. Blocks on the writer.
[[nodiscard]] Result<std::int64_t, AppError> clear_data(
    AppState& state, sync::SyncHandle& sync, std::string_view what, std::optional<std::int64_t> playlist_id);

} // namespace vexa::library
