// The table "downloads": the row record the page receives, the record `download_add` reads
// and the statements the downloads code shares. Each function takes the writer's lock for its
// one statement; the caller must not hold it. Any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "data/app_error.h"
#include "data/statement.h"
#include "data/writer.h"
#include "util/expected.h"

namespace vexa::recording {

// The column list of every whole-row read, in the order of DownloadRow.
inline constexpr std::string_view DOWNLOAD_COLUMNS
    = "id, kind, ref_id, episode_id, title, cover_url, url, file_path, state, total_bytes, done_bytes, "
      "error, created_at, meta";

struct DownloadRow {
    std::int64_t id = 0;
    std::string kind; // "MOVIE" or "EPISODE"; anything but "EPISODE" is placed like a movie
    std::optional<std::int64_t> ref_id;
    std::optional<std::string> episode_id;
    std::string title;
    std::optional<std::string> cover_url;
    std::string url;
    std::string file_path;
    std::string state; // QUEUED, DOWNLOADING, PAUSED, COMPLETED or FAILED
    std::int64_t total_bytes = 0;
    std::int64_t done_bytes = 0;
    std::optional<std::string> error;
    std::int64_t created_at = 0;
    nlohmann::json meta; // null when none, or not readable as JSON
};

// The argument `download` of download_add.
struct NewDownload {
    std::string kind;
    std::optional<std::int64_t> ref_id;
    std::optional<std::string> episode_id;
    std::string title;
    std::optional<std::string> cover_url;
    std::string url;
    std::optional<nlohmann::json> meta; // JSON null counts as absent
};

// From an object (keys kind, refId, episodeId, title, coverUrl, url, meta) or an array of the
// seven values in that order.
Result<NewDownload, std::string> read_value(const nlohmann::json& value, std::type_identity<NewDownload>);

// The page's record: the keys in field order, absent values as null; `meta` keeps its keys
// in ascending byte order.
nlohmann::ordered_json download_json(const DownloadRow& row);

// A row read with DOWNLOAD_COLUMNS; a column of the wrong type fails the read, except `meta`,
// which is null when it cannot be read as JSON text.
[[nodiscard]] Result<DownloadRow, data::AppError> map_download_row(const data::Statement& statement);

// Newest first.
[[nodiscard]] Result<std::vector<DownloadRow>, data::AppError> list_downloads(data::Writer& db);

// The oldest QUEUED row.
[[nodiscard]] Result<std::optional<DownloadRow>, data::AppError> next_queued_download(data::Writer& db);

[[nodiscard]] Result<std::optional<DownloadRow>, data::AppError> load_download(
    data::Writer& db, std::int64_t id);

// Runs one statement under the writer's lock with the values bound as ?1, ?2 …; answers the
// number of rows it changed.
template <typename... Values>
[[nodiscard]] Result<std::int64_t, data::AppError> run_download_statement(
    data::Writer& db, std::string_view sql, const Values&... values)
{
    auto held = db.lock();
    auto statement = VEXA_TRY(data::Statement::prepare(held, sql));
    VEXA_TRY_VOID(statement.bind_all(values...));
    VEXA_TRY_VOID(statement.execute());
    return held.connection().changes();
}

} // namespace vexa::recording
