// Downloads of movies and episodes into the media folder, as the page's commands ask for
// them: queueing (with the target path), pausing, resuming, deleting, finding the finished
// file. The transfer itself is the download worker's. Any thread; delete_download waits for a
// running transfer to let go of its files and belongs on the blocking pool.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "data/app_error.h"
#include "recording/download_store.h"
#include "util/expected.h"

namespace vexa::recording {

class Recorder;

// The refusal of an address the worker cannot fetch: a local path, file: or any scheme but
// http and https.
inline constexpr std::string_view NOT_A_DOWNLOAD_ADDRESS_TEXT
    = "Only http and https addresses can be downloaded";
// The refusal of an HLS playlist: the worker would save the playlist's text, not the video.
inline constexpr std::string_view HLS_NOT_DOWNLOADABLE_TEXT
    = "This stream is an HLS playlist (.m3u8) and cannot be downloaded; only video files can";

// An http or https address with a host.
bool is_download_address(std::string_view url);
// An address whose path (before any query or fragment) ends in ".m3u8", in any letter case.
bool is_hls_playlist_address(std::string_view url);

// The extension of the file name that ends the address's path (query and fragment left
// out): the part after its last "." when that is one to four ASCII letters or digits (case
// kept), else "mp4".
std::string download_extension(std::string_view url);

// Where a download goes below the media folder, before another row's use of the name is
// considered: Movies/{title[ (year)]}.{ext}, Series/{series}/Season NN/SxxEyy[ - title].{ext},
// or Series/{title}.{ext} for an episode without its season data.
struct DownloadTarget {
    std::filesystem::path folder;
    std::string base_name; // cleaned, without the extension
    std::string extension;
    // For an episode filed by season: the cleaned name of its series folder (the folder above
    // `folder`), which another series may already own; empty otherwise.
    std::string series_name;
    // The first name tried: the base cut so that every file of the download fits
    // (candidate_stem), then the extension.
    std::filesystem::path path() const;
};
DownloadTarget download_target(const std::filesystem::path& media, const NewDownload& download);

// The body of download_add: answers the id of the item's existing row (resuming a paused or
// failed one) or inserts a QUEUED row and starts the worker. A target stem that another
// download uses, or whose file, part file, metadata file or pictures lie on disk (kept after
// their row was deleted), gets " (2)", " (3)" … (candidate_stem). A series folder is one
// series' own (by `ref_id`): one that holds another series' downloads, or files without any
// download row, sends the episode to the next numbered folder ("Dark (2)"). Refuses
// addresses the worker cannot download, inserting nothing.
[[nodiscard]] Result<std::int64_t, data::AppError> queue_download(
    Recorder& recorder, const NewDownload& download);

// Never fail; each emits "downloads://changed".
void pause_download(Recorder& recorder, std::int64_t id);
void resume_download(Recorder& recorder, std::int64_t id);
void pause_all_downloads(Recorder& recorder);
void resume_all_downloads(Recorder& recorder);

// Cancels a running transfer, removes the download's files (unless it is COMPLETED and
// `delete_file` is false) with its side files and the season and series folders it leaves
// empty, and deletes the row.
[[nodiscard]] Result<void, data::AppError> delete_download(
    Recorder& recorder, std::int64_t id, bool delete_file);

// The path of the item's newest COMPLETED download when its file exists.
std::optional<std::string> completed_download_path(Recorder& recorder, std::string_view kind,
    std::int64_t ref_id, const std::optional<std::string>& episode_id);

// The folder media_open_folder opens: the media folder, or the default one when it is too
// broad (the same folder the page may read).
std::filesystem::path folder_to_open(Recorder& recorder);

} // namespace vexa::recording
