// The download of one picked search hit: the service's download link, the file behind it,
// unpacked from gzip or a ZIP archive, repaired, stored in the subtitles folder under a name
// made of the content key, the file id and the file's name, and remembered as the item's saved
// subtitle. A file already on disk is used again without asking the service. Blocking: call
// from the blocking pool.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "data/app_state.h"
#include "subtitles/opensubtitles_client.h"
#include "subtitles/saved_subtitle.h"
#include "subtitles/subtitle_files.h"
#include "subtitles/subtitles_error.h"
#include "util/expected.h"

namespace vexa::subtitles {

struct Pick {
    std::int64_t file_id = 0;
    std::string content;
    std::string label;
    std::string language;
    std::optional<std::string> file_name;
};

Result<Pick, std::string> read_value(const nlohmann::json& value, std::type_identity<Pick>);

struct SubtitleDownload {
    Saved saved;
    std::optional<std::int64_t> remaining;
    std::optional<std::string> reset_time_utc;
    bool cached = false;
};

// {saved, remaining, resetTimeUtc, cached}.
nlohmann::ordered_json subtitle_download_json(const SubtitleDownload& download);

// The name a pick is stored under: "{content}-{file id}-{name}", each part cleaned, the name
// given ".srt" unless it ends in a subtitle extension.
std::string subtitle_file_name(const Pick& pick);

// Whether a lower-case extension names a subtitle format.
bool is_subtitle_extension(std::string_view extension);

// The first entry with a subtitle extension of a ZIP archive, walked by its local headers.
struct ZipEntry {
    std::string name;
    std::string bytes;
};
enum class UnpackFailure { Unsupported, TooLarge };
Result<ZipEntry, UnpackFailure> take_zip_entry(std::string_view archive, std::size_t max_bytes);
// The content of a gzip body.
Result<std::string, UnpackFailure> gunzip(std::string_view body, std::size_t max_bytes);

Result<SubtitleDownload, SubtitleError> download_subtitle(
    const data::AppState& st, const OsService& service, const Pick& pick);

} // namespace vexa::subtitles
