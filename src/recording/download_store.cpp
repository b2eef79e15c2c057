/*
 * Converts downloads between request JSON, table rows and the JSON handed out, and reads them from
 * the database. The queries share one path: take the writer's lock, select DOWNLOAD_COLUMNS, and
 * let read_rows map each row by column position. A failed step, statement or required column
 * travels up as the error result, while a download that is not there is an empty optional.
 */
#include "recording/download_store.h"

#include <fmt/format.h>

#include "util/json_read.h"

namespace vexa::recording {
namespace {

// An empty optional becomes null, so the key is still present in the output.
nlohmann::ordered_json optional_json(const auto& value)
{
    return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}

// Null counts as no metadata; any other JSON value is kept as it is, object or not.
Result<std::optional<nlohmann::json>, std::string> read_meta(const nlohmann::json& value)
{
    if (value.is_null())
        return std::optional<nlohmann::json>();
    return std::optional<nlohmann::json>(value);
}

// All or nothing: one failed step or unreadable row returns the error and drops the rows read so
// far.
Result<std::vector<DownloadRow>, data::AppError> read_rows(data::Statement& statement)
{
    std::vector<DownloadRow> rows;
    while (VEXA_TRY(statement.step()) == data::Step::Row)
        rows.push_back(VEXA_TRY(map_download_row(statement)));
    return rows;
}

} // namespace

// Takes an array by position or an object by key. The unnamed tag argument only selects this
// overload by its type, as a return type cannot. The first field that fails, in the order read
// here, decides the error.
Result<NewDownload, std::string> read_value(const nlohmann::json& value, std::type_identity<NewDownload>)
{
    NewDownload download;
    if (value.is_array()) {
        // Checked before any indexing, because reading past the end of a const array is undefined.
        // Optional fields need an explicit null: six elements are refused even if only `meta` is
        // left out.
        if (value.size() != 7)
            return std::unexpected(fmt::format("invalid length {}, expected 7 elements", value.size()));
        download.kind = VEXA_TRY(util::read_json<std::string>(value[0]));
        download.ref_id = VEXA_TRY(util::read_json<std::optional<std::int64_t>>(value[1]));
        download.episode_id = VEXA_TRY(util::read_json<std::optional<std::string>>(value[2]));
        download.title = VEXA_TRY(util::read_json<std::string>(value[3]));
        download.cover_url = VEXA_TRY(util::read_json<std::optional<std::string>>(value[4]));
        download.url = VEXA_TRY(util::read_json<std::string>(value[5]));
        download.meta = VEXA_TRY(read_meta(value[6]));
        return download;
    }
    VEXA_TRY_VOID(util::expect_object(value, "NewDownload"));
    download.kind = VEXA_TRY(util::read_field<std::string>(value, "kind"));
    download.ref_id = VEXA_TRY(util::read_field<std::optional<std::int64_t>>(value, "refId"));
    download.episode_id = VEXA_TRY(util::read_field<std::optional<std::string>>(value, "episodeId"));
    download.title = VEXA_TRY(util::read_field<std::string>(value, "title"));
    download.cover_url = VEXA_TRY(util::read_field<std::optional<std::string>>(value, "coverUrl"));
    download.url = VEXA_TRY(util::read_field<std::string>(value, "url"));
    // A missing key and a null both leave `meta` empty.
    if (auto meta = value.find("meta"); meta != value.end())
        download.meta = VEXA_TRY(read_meta(*meta));
    return download;
}

// Keys appear in the order they are assigned here, because ordered_json keeps insertion order.
nlohmann::ordered_json download_json(const DownloadRow& row)
{
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["id"] = row.id;
    out["kind"] = row.kind;
    out["refId"] = optional_json(row.ref_id);
    out["episodeId"] = optional_json(row.episode_id);
    out["title"] = row.title;
    out["coverUrl"] = optional_json(row.cover_url);
    out["url"] = row.url;
    out["filePath"] = row.file_path;
    out["state"] = row.state;
    out["totalBytes"] = row.total_bytes;
    out["doneBytes"] = row.done_bytes;
    out["error"] = optional_json(row.error);
    out["createdAt"] = row.created_at;
    // nlohmann::json keeps its keys sorted; the ordered copy keeps that order.
    out["meta"] = nlohmann::ordered_json(row.meta);
    return out;
}

// The numbers are positions in DOWNLOAD_COLUMNS; reordering that list or adding to its middle
// means renumbering here.
Result<DownloadRow, data::AppError> map_download_row(const data::Statement& s)
{
    DownloadRow row;
    row.id = VEXA_TRY(s.get<std::int64_t>(0));
    row.kind = VEXA_TRY(s.get<std::string>(1));
    row.ref_id = VEXA_TRY(s.get<std::optional<std::int64_t>>(2));
    row.episode_id = VEXA_TRY(s.get<std::optional<std::string>>(3));
    row.title = VEXA_TRY(s.get<std::string>(4));
    row.cover_url = VEXA_TRY(s.get<std::optional<std::string>>(5));
    row.url = VEXA_TRY(s.get<std::string>(6));
    row.file_path = VEXA_TRY(s.get<std::string>(7));
    row.state = VEXA_TRY(s.get<std::string>(8));
    row.total_bytes = VEXA_TRY(s.get<std::int64_t>(9));
    row.done_bytes = VEXA_TRY(s.get<std::int64_t>(10));
    row.error = VEXA_TRY(s.get<std::optional<std::string>>(11));
    row.created_at = VEXA_TRY(s.get<std::int64_t>(12));
    // Metadata is the one lenient column. The first test covers a failed read, the second a NULL;
    // text that does not parse is discarded without an exception. In each case the row is still
    // returned, with `meta` at its default.
    if (auto text = s.get<std::optional<std::string>>(13); text && *text) {
        auto parsed = nlohmann::json::parse(**text, nullptr, false);
        if (!parsed.is_discarded())
            row.meta = std::move(parsed);
    }
    return row;
}

Result<std::vector<DownloadRow>, data::AppError> list_downloads(data::Writer& db)
{
    // Taken before the statement is prepared and held until return, so every step runs under the
    // lock; being declared first, it is also released after the statement is destroyed.
    auto held = db.lock();
    auto statement = VEXA_TRY(data::Statement::prepare(
        held, fmt::format("SELECT {} FROM downloads ORDER BY created_at DESC", DOWNLOAD_COLUMNS)));
    return read_rows(statement);
}

// Oldest first, the reverse of the list: with queued rows created at 100 and 200, this returns 100
// while list_downloads starts with 200. The row's state is not changed, so calling again returns
// the same row until something else updates it.
Result<std::optional<DownloadRow>, data::AppError> next_queued_download(data::Writer& db)
{
    auto held = db.lock();
    auto statement = VEXA_TRY(data::Statement::prepare(held,
        fmt::format(
            "SELECT {} FROM downloads WHERE state='QUEUED' ORDER BY created_at LIMIT 1", DOWNLOAD_COLUMNS)));
    auto rows = VEXA_TRY(read_rows(statement));
    // An empty queue is a normal answer, not an error.
    if (rows.empty())
        return std::optional<DownloadRow>();
    return std::optional<DownloadRow>(std::move(rows.front()));
}

Result<std::optional<DownloadRow>, data::AppError> load_download(data::Writer& db, std::int64_t id)
{
    auto held = db.lock();
    auto statement = VEXA_TRY(data::Statement::prepare(
        held, fmt::format("SELECT {} FROM downloads WHERE id=?1", DOWNLOAD_COLUMNS)));
    // The id is bound as a parameter; only the constant column list is formatted into the SQL
    // text.
    VEXA_TRY_VOID(statement.bind(1, id));
    auto rows = VEXA_TRY(read_rows(statement));
    // An unknown id gives an empty optional, so callers can tell it from a database failure.
    if (rows.empty())
        return std::optional<DownloadRow>();
    return std::optional<DownloadRow>(std::move(rows.front()));
}

} // namespace vexa::recording
