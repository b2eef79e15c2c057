// The "downloads" thread: transfers queued downloads one at a time, oldest first, into
// "{file}.part" beside the target, resuming from the part file's size with a range request,
// and gives the part file its final name when the body is complete. It runs while there is
// queued work and ends itself when the queue is empty; the recorder joins it at shutdown.
#pragma once

#include <string>
#include <system_error>

namespace vexa::recording {

class Recorder;

// Starts the "downloads" thread unless it runs. Any thread; never fails (a thread that cannot
// be started is logged, and the next call tries again).
void ensure_download_worker(Recorder& recorder);

// "Not enough disk space" for a full volume, else "Write failed: {error}".
std::string write_error_text(std::error_code error);
// "Cannot finish file: {error}".
std::string finish_error_text(std::error_code error);

} // namespace vexa::recording
