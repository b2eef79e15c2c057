/*
 * Puts the pictures and the JSON text of a download beside its target file, on a thread of the
 * recorder. Each picture is settled first and its path enters `meta` only once the file is there,
 * so the JSON file and the database row, written afterwards, hold the same extended object.
 * Pictures and JSON go to disk through one atomic write. A step that fails does not stop the later
 * ones.
 */
#include "recording/download_side_files.h"

#include <atomic>
#include <cerrno>
#include <fstream>

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include "diagnostics/log.h"
#include "net/http_client.h"
#include "recording/download_store.h"
#include "recording/recorder.h"

namespace vexa::recording {
namespace {

constexpr std::size_t MAX_PICTURE_BYTES = 64 * 1024 * 1024;
constexpr std::size_t PLACEHOLDER_BYTES = 512;

// Shared by the side-file threads; the atomic increment gives each write its own number, so two at
// once in one folder never share a temporary file.
std::atomic<std::uint64_t> g_temporary_serial = 0;

} // namespace

bool write_file_atomically(const std::filesystem::path& target, std::string_view data)
{
    // Named apart from the target: a target whose name is as long as a name may be leaves no
    // room for a suffix.
    const std::filesystem::path temporary = target.parent_path()
        / fmt::format(".vexa-{}-{}.tmp", ::getpid(), g_temporary_serial.fetch_add(1));
    // O_EXCL refuses a name that already exists, such as one left by an earlier process with the
    // same id.
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0)
        return false;
    bool ok = !DownloadFileWriter().write_all(fd, data);
    // close stands first in the condition so that the descriptor is released even after a failed
    // write; its own failure counts too.
    ok = ::close(fd) == 0 && ok;
    std::error_code error;
    if (ok) {
        // Both names are in one folder, so the rename replaces an existing target in one step.
        std::filesystem::rename(temporary, target, error);
        ok = !error;
    }
    if (!ok)
        std::filesystem::remove(temporary, error);
    return ok;
}

bool fetch_image_bytes(std::string_view address, const std::filesystem::path& target, std::stop_token stop)
{
    std::error_code error;
    if (std::filesystem::exists(target, error))
        return true;
    if (address.size() < 4 || !address.starts_with("http"))
        return false;
    net::HttpRequest request;
    request.url = std::string(address);
    request.stop = std::move(stop);
    auto response = net::build_http_client().fetch(request, MAX_PICTURE_BYTES);
    if (!response || response->status >= 400)
        return false;
    // A body of 512 bytes is refused, one of 513 kept. Nothing is stored on refusal, so a later
    // call fetches again.
    if (response->body.size() <= PLACEHOLDER_BYTES)
        return false;
    return write_file_atomically(target, response->body);
}

void write_download_side_files(Recorder& recorder, std::int64_t id, const std::string& kind,
    const std::filesystem::path& target, nlohmann::json meta, std::stop_token stop)
{
    const auto folder = target.parent_path();
    if (folder.empty())
        return;
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    const auto stem = target.stem().string();
    if (meta.is_object()) {
        if (auto poster = meta.find("poster"); poster != meta.end() && poster->is_string()) {
            // "/tv/Show/Season 01/e1.mkv" gives "/tv/Show/poster.jpg", which later episodes find
            // and do not fetch again; "/films/a.mkv" gives "/films/a-poster.jpg". The last test
            // rules out a root folder, which is its own parent.
            const bool in_season = kind == "EPISODE" && folder.filename().string().starts_with("Season")
                && folder.has_parent_path() && folder.parent_path() != folder;
            const auto poster_file
                = in_season ? folder.parent_path() / "poster.jpg" : folder / (stem + "-poster.jpg");
            if (fetch_image_bytes(poster->get_ref<const std::string&>(), poster_file, stop))
                meta["posterFile"] = poster_file.string();
        }
        if (auto still = meta.find("still"); still != meta.end() && still->is_string()) {
            const auto still_file = folder / (stem + "-thumb.jpg");
            if (fetch_image_bytes(still->get_ref<const std::string&>(), still_file, stop))
                meta["stillFile"] = still_file.string();
        }
    }
    // nlohmann::json keeps object keys in ascending byte order.
    (void)write_file_atomically(folder / (stem + ".json"), meta.dump(2));
    (void)run_download_statement(*recorder.db, "UPDATE downloads SET meta=?2 WHERE id=?1", id, meta.dump());
    // Sent even when the JSON file or the row could not be written, as both results are dropped.
    emit_downloads_changed(recorder);
}

void start_side_files(Recorder& recorder, std::int64_t id, const std::string& kind,
    const std::filesystem::path& target, const nlohmann::json& meta)
{
    // All but the recorder is copied, since the caller's arguments may be gone when the thread
    // runs; the recorder must outlive it.
    auto started = recorder.start_thread(
        fmt::format("dl-side-{}", id), [&recorder, id, kind, target, meta](std::stop_token stop) {
            write_download_side_files(recorder, id, kind, target, meta, stop);
        });
    if (!started)
        diagnostics::log_warn(
            LOG_TARGET, "download {}: the side files were not written: {}", id, started.error());
}

} // namespace vexa::recording
