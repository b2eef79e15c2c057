/*
 * Translates recordings between three forms: the page's JSON, the C++ records and the rows of the
 * table. A new recording comes in through read_value, rows go out through map_recording_row and
 * then recording_json, and the small updates share run. Whole-row reads depend on
 * RECORDING_COLUMNS and map_recording_row agreeing on positions. Errors are returned and not
 * logged, and the writer's lock is held from preparing a statement until its last row is read.
 */
#include "recording/recording_store.h"

#include <fmt/format.h>

#include "data/statement.h"
#include "data/writer.h"
#include "util/json_read.h"

namespace vexa::recording {
namespace {

// Keeps the key present with null when there is no value, so the page finds the same set of keys
// in every record.
nlohmann::ordered_json optional_json(const auto& value)
{
    return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}

// Values are bound in the order given, the first to ?1, whatever their order in the SQL text. The
// first failure of prepare, bind or execute is returned, and the lock goes with the function's
// scope.
Result<void, data::AppError> run(data::Writer& db, std::string_view sql, const auto&... values)
{
    auto held = db.lock();
    auto statement = VEXA_TRY(data::Statement::prepare(held, sql));
    VEXA_TRY_VOID(statement.bind_all(values...));
    return statement.execute();
}

} // namespace

Result<NewRecording, std::string> read_value(const nlohmann::json& value, std::type_identity<NewRecording>)
{
    NewRecording rec;
    if (value.is_array()) {
        // The exact length is checked before indexing, since reading past the end of a constant
        // JSON array is undefined. Six values give "invalid length 6, expected 7 elements"; an
        // optional one is therefore passed as a placeholder and not left out.
        if (value.size() != 7)
            return std::unexpected(fmt::format("invalid length {}, expected 7 elements", value.size()));
        rec.channel_id = VEXA_TRY(util::read_json<std::optional<std::int64_t>>(value[0]));
        rec.channel_name = VEXA_TRY(util::read_json<std::string>(value[1]));
        rec.logo_url = VEXA_TRY(util::read_json<std::optional<std::string>>(value[2]));
        rec.stream_url = VEXA_TRY(util::read_json<std::string>(value[3]));
        rec.title = VEXA_TRY(util::read_json<std::optional<std::string>>(value[4]));
        rec.start = VEXA_TRY(util::read_json<std::optional<std::int64_t>>(value[5]));
        rec.end = VEXA_TRY(util::read_json<std::optional<std::int64_t>>(value[6]));
        return rec;
    }
    // Whatever is not an array has to pass as an object here before its fields are looked up by
    // name.
    VEXA_TRY_VOID(util::expect_object(value, "NewRecording"));
    rec.channel_id = VEXA_TRY(util::read_field<std::optional<std::int64_t>>(value, "channelId"));
    rec.channel_name = VEXA_TRY(util::read_field<std::string>(value, "channelName"));
    rec.logo_url = VEXA_TRY(util::read_field<std::optional<std::string>>(value, "logoUrl"));
    rec.stream_url = VEXA_TRY(util::read_field<std::string>(value, "streamUrl"));
    rec.title = VEXA_TRY(util::read_field<std::optional<std::string>>(value, "title"));
    // The page sends "start" and "end", yet gets them back as "scheduledStart" and "scheduledEnd"
    // from recording_json.
    rec.start = VEXA_TRY(util::read_field<std::optional<std::int64_t>>(value, "start"));
    rec.end = VEXA_TRY(util::read_field<std::optional<std::int64_t>>(value, "end"));
    return rec;
}

nlohmann::ordered_json recording_json(const RecordingRow& row)
{
    // The ordered type keeps insertion order, so the sequence of these lines is the sequence of
    // keys in the output.
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["id"] = row.id;
    out["channelId"] = optional_json(row.channel_id);
    out["channelName"] = row.channel_name;
    out["logoUrl"] = optional_json(row.logo_url);
    out["streamUrl"] = row.stream_url;
    out["title"] = optional_json(row.title);
    out["filePath"] = row.file_path;
    out["state"] = row.state;
    out["scheduledStart"] = optional_json(row.scheduled_start);
    out["scheduledEnd"] = optional_json(row.scheduled_end);
    out["startedAt"] = optional_json(row.started_at);
    out["stoppedAt"] = optional_json(row.stopped_at);
    out["sizeBytes"] = row.size_bytes;
    out["error"] = optional_json(row.error);
    return out;
}

Result<RecordingRow, data::AppError> map_recording_row(const data::Statement& s)
{
    RecordingRow row;
    // The indexes are positions in RECORDING_COLUMNS, from 0 for id to 13 for error. A column
    // inserted in the middle shifts all later ones, so both places must change together.
    row.id = VEXA_TRY(s.get<std::int64_t>(0));
    row.channel_id = VEXA_TRY(s.get<std::optional<std::int64_t>>(1));
    row.channel_name = VEXA_TRY(s.get<std::string>(2));
    row.logo_url = VEXA_TRY(s.get<std::optional<std::string>>(3));
    row.stream_url = VEXA_TRY(s.get<std::string>(4));
    row.title = VEXA_TRY(s.get<std::optional<std::string>>(5));
    row.file_path = VEXA_TRY(s.get<std::string>(6));
    row.state = VEXA_TRY(s.get<std::string>(7));
    row.scheduled_start = VEXA_TRY(s.get<std::optional<std::int64_t>>(8));
    row.scheduled_end = VEXA_TRY(s.get<std::optional<std::int64_t>>(9));
    row.started_at = VEXA_TRY(s.get<std::optional<std::int64_t>>(10));
    row.stopped_at = VEXA_TRY(s.get<std::optional<std::int64_t>>(11));
    row.size_bytes = VEXA_TRY(s.get<std::int64_t>(12));
    row.error = VEXA_TRY(s.get<std::optional<std::string>>(13));
    return row;
}

Result<std::vector<RecordingRow>, data::AppError> list_recordings(data::Writer& db)
{
    auto held = db.lock();
    // The sort key is the actual start if there is one, otherwise the planned one: a row planned
    // for 40 but started at 50 sorts as 50, below one merely planned for 60.
    auto statement = VEXA_TRY(data::Statement::prepare(held,
        fmt::format("SELECT {} FROM recordings ORDER BY COALESCE(started_at, scheduled_start) DESC",
            RECORDING_COLUMNS)));
    std::vector<RecordingRow> rows;
    // A failing step or an unreadable row leaves the function with the error, so the caller never
    // receives a shortened list as if it were complete.
    while (VEXA_TRY(statement.step()) == data::Step::Row)
        rows.push_back(VEXA_TRY(map_recording_row(statement)));
    return rows;
}

Result<std::optional<RecordingRow>, data::AppError> load_recording(data::Writer& db, std::int64_t id)
{
    auto held = db.lock();
    auto statement = VEXA_TRY(data::Statement::prepare(
        held, fmt::format("SELECT {} FROM recordings WHERE id=?1", RECORDING_COLUMNS)));
    VEXA_TRY_VOID(statement.bind(1, id));
    // A missing id is a success holding an empty optional, which lets start_recording tell a
    // vanished row from a failed read.
    if (VEXA_TRY(statement.step()) != data::Step::Row)
        return std::optional<RecordingRow>();
    return std::optional<RecordingRow>(VEXA_TRY(map_recording_row(statement)));
}

Result<void, data::AppError> set_recording_started(data::Writer& db, std::int64_t id, std::int64_t at)
{
    // The id is passed first because it is ?1, although it stands last in the statement.
    return run(db, "UPDATE recordings SET started_at=?2 WHERE id=?1", id, at);
}

Result<void, data::AppError> set_recording_size(data::Writer& db, std::int64_t id, std::int64_t size)
{
    return run(db, "UPDATE recordings SET size_bytes=?2 WHERE id=?1", id, size);
}

Result<void, data::AppError> finish_recording_row(data::Writer& db, std::int64_t id, std::string_view state,
    std::int64_t at, std::int64_t size, const std::optional<std::string>& error)
{
    // Unlike the scheduler's updates, this one does not look at the current state: the row takes
    // the given values whatever it held before.
    return run(db, "UPDATE recordings SET state=?2, stopped_at=?3, size_bytes=?4, error=?5 WHERE id=?1", id,
        state, at, size, error);
}

} // namespace vexa::recording
