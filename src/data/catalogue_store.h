// Reading catalogue rows (channels, movies, series) into records. Columns are looked up by name,
// so any SELECT that yields the record's column names maps, in any order and with extra columns.
// Runs on the caller's thread with the caller's connection (a read connection, or the writer
// while its lock is held).
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "data/app_error.h"
#include "data/catalogue.h"
#include "data/catalogue_rows.h"
#include "util/expected.h"

namespace vexa::data {

class Connection;
class Statement;

// The current row; the first column of the wrong storage class fails it (except `tmdb`).
[[nodiscard]] Result<Channel, AppError> map_channel_row(const Statement& row);
[[nodiscard]] Result<Vod, AppError> map_vod_row(const Statement& row);
[[nodiscard]] Result<Series, AppError> map_series_row(const Statement& row);

// One record by row id; nothing when no row has it (a hidden channel is still found).
[[nodiscard]] Result<std::optional<Channel>, AppError> load_channel_row(
    Connection& db, std::int64_t id);
[[nodiscard]] Result<std::optional<Vod>, AppError> load_vod_row(Connection& db, std::int64_t id);
[[nodiscard]] Result<std::optional<Series>, AppError> load_series_row(Connection& db, std::int64_t id);

// The column as optional text; nothing when it is missing or not text.
std::optional<std::string> row_get_or_default(const Statement& row, std::string_view column);

// The statements a playlist load writes its rows with: prepared once on the writer for the
// whole load, used only while the caller holds the writer's lock. Row texts are bound
// without copying; each call steps and resets, so the row need only live through the call.
// An update leaves the stored row alone when no column differs, so a reload of an unchanged
// playlist writes (and logs to the WAL) nothing. Move-only; finalized before the writer.
class CatalogueWrites {
public:
    [[nodiscard]] static Result<CatalogueWrites, AppError> prepare(Connection& db);

    CatalogueWrites(CatalogueWrites&&) noexcept;
    CatalogueWrites& operator=(CatalogueWrites&&) noexcept;
    ~CatalogueWrites();

    [[nodiscard]] Result<void, AppError> insert_channel(std::int64_t playlist_id, const ChannelRow& row);
    [[nodiscard]] Result<void, AppError> update_channel(std::int64_t id, const ChannelRow& row);
    [[nodiscard]] Result<void, AppError> insert_vod(std::int64_t playlist_id, const VodRow& row);
    [[nodiscard]] Result<void, AppError> update_vod(std::int64_t id, const VodRow& row);
    [[nodiscard]] Result<void, AppError> insert_series(std::int64_t playlist_id, const SeriesRow& row);
    // With Keep the stored episode list stays whatever the row holds.
    enum class Episodes { Keep, Replace };
    [[nodiscard]] Result<void, AppError> update_series(
        std::int64_t id, const SeriesRow& row, Episodes episodes);

private:
    struct Statements;
    explicit CatalogueWrites(std::unique_ptr<Statements> statements);

    std::unique_ptr<Statements> m_statements;
};

} // namespace vexa::data
