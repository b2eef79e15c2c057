// The table "recordings": the row record the page receives, the record `recording_add`
// reads, and every statement the recordings code runs on it. Each function takes the
// writer's lock for its one statement; the caller must not hold it. Any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "data/app_error.h"
#include "util/expected.h"

namespace vexa::data {
class Statement;
class Writer;
} // namespace vexa::data

namespace vexa::recording {

// The column list of every whole-row read, in the order of RecordingRow.
inline constexpr std::string_view RECORDING_COLUMNS
    = "id, channel_id, channel_name, logo_url, stream_url, title, "
      "file_path, state, scheduled_start, scheduled_end, "
      "started_at, stopped_at, size_bytes, error";

struct RecordingRow {
    std::int64_t id = 0;
    std::optional<std::int64_t> channel_id;
    std::string channel_name;
    std::optional<std::string> logo_url;
    std::string stream_url;
    std::optional<std::string> title;
    std::string file_path;
    std::string state;
    std::optional<std::int64_t> scheduled_start;
    std::optional<std::int64_t> scheduled_end;
    std::optional<std::int64_t> started_at;
    std::optional<std::int64_t> stopped_at;
    std::int64_t size_bytes = 0;
    std::optional<std::string> error;
};

// The argument `rec` of recording_add.
struct NewRecording {
    std::optional<std::int64_t> channel_id;
    std::string channel_name;
    std::optional<std::string> logo_url;
    std::string stream_url;
    std::optional<std::string> title;
    std::optional<std::int64_t> start;
    std::optional<std::int64_t> end;
};

// From an object (keys channelId, channelName, logoUrl, streamUrl, title, start, end) or an
// array of the seven values in that order.
Result<NewRecording, std::string> read_value(const nlohmann::json& value, std::type_identity<NewRecording>);

// The page's record: the keys in field order, absent values as null.
nlohmann::ordered_json recording_json(const RecordingRow& row);

// A row read with RECORDING_COLUMNS; any column of the wrong type fails the whole read.
[[nodiscard]] Result<RecordingRow, data::AppError> map_recording_row(const data::Statement& statement);

// Newest first by COALESCE(started_at, scheduled_start); rows with neither come last.
[[nodiscard]] Result<std::vector<RecordingRow>, data::AppError> list_recordings(data::Writer& db);

[[nodiscard]] Result<std::optional<RecordingRow>, data::AppError> load_recording(
    data::Writer& db, std::int64_t id);

// The bookkeeping updates; a failure is the caller's to ignore.
[[nodiscard]] Result<void, data::AppError> set_recording_started(
    data::Writer& db, std::int64_t id, std::int64_t at);
[[nodiscard]] Result<void, data::AppError> set_recording_size(
    data::Writer& db, std::int64_t id, std::int64_t size);
// The final state, time, size and error (none clears it).
[[nodiscard]] Result<void, data::AppError> finish_recording_row(data::Writer& db, std::int64_t id,
    std::string_view state, std::int64_t at, std::int64_t size, const std::optional<std::string>& error);

} // namespace vexa::recording
