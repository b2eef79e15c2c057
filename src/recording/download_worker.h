// The "downloads" thread: transfers queued downloads one at a time, oldest first, into
// "{file}.part" beside the target, resuming from the part file's size with a range request,
// and gives the part file its final name when it holds exactly the size known from the answer
// that started it. Requests ask for the file uncompressed; a compressed partial answer is
// never appended, and the whole file is asked for instead. An answer that neither continues
// the part file exactly nor sends the whole file fails the download and leaves the part file
// as it was, unless it names another size for the file: the file has changed, and the part
// file is removed so that the next start fetches it anew. It runs while there is queued work
// and ends itself when the queue is empty; the recorder joins it at shutdown.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>

namespace vexa::net {
struct NetError;
}

namespace vexa::recording {

class Recorder;

// Starts the "downloads" thread unless it runs. Any thread; never fails (a thread that cannot
// be started is logged, and the next call tries again).
void ensure_download_worker(Recorder& recorder);

// "Not enough disk space" for a full volume, else "Write failed: {error}".
std::string write_error_text(std::error_code error);
// "Cannot finish file: {error}".
std::string finish_error_text(std::error_code error);
// "Cannot create {folder}: {error}", for the file's folder.
std::string create_error_text(std::string_view folder, std::string_view error);
// "Cannot write file: {error}", for a part file that cannot be opened.
std::string open_error_text(std::string_view error);

// Why a download stopped when an answer does not continue the bytes kept, each after
// "Download interrupted: ".
inline constexpr std::string_view WRONG_PART_TEXT = "the server sent a part of the file that does not fit";
inline constexpr std::string_view NO_REST_TEXT = "the server did not send the rest of the file";
inline constexpr std::string_view CHANGED_FILE_TEXT = "the file on the server has changed";
// A body that ended before the size its answer named; the part file stays for a resume.
inline constexpr std::string_view EARLY_END_TEXT = "Download ended early; resume to continue";

// The failure of a download answered with a status outside 200-299, in words about a file
// (the shared texts speak of a playlist): "File not found on the server (404).", "Access
// denied by the server. The link may have expired." (401, 403), "The server failed ({status}).
// Try again later." (5xx), else "Server returned error {status}".
std::string download_http_error(std::uint16_t status);
// The failure of a download that got no usable answer: net::friendly_network_error, with a
// status named by download_http_error.
std::string download_network_error(const net::NetError& error);

} // namespace vexa::recording
