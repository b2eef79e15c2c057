// Adding, stopping and deleting recordings, as the page's commands do them. Any thread; the
// delete waits for the worker and belongs on the blocking pool.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "data/app_error.h"
#include "recording/recording_store.h"
#include "util/expected.h"

namespace vexa::recording {

class Recorder;

// The refusal of an address that is not a network stream: a local path, file: or any scheme
// but http, https, rtmp(s) and rtsp(s). Recording one would copy a local file or device.
inline constexpr std::string_view NOT_A_STREAM_TEXT
    = "Only network streams (http, https, rtmp or rtsp addresses) can be recorded";

// True for an address the recorder may fetch: a network stream address
// (util::is_network_stream_address) of a scheme that the copy or the private player speaks
// (http, https, rtmp(s), rtsp(s)), naming a host.
bool is_recordable_address(std::string_view url);

// Inserts the row (SCHEDULED when its start is more than a second ahead, else RECORDING and
// started at once) and emits "recordings://changed". The file is "{channel} - {date}[ -
// {title}].ts" in "Recordings" under the media folder; when another recording already uses
// that name, " (2)", " (3)" … is added before ".ts".
[[nodiscard]] Result<std::int64_t, data::AppError> insert_recording(
    Recorder& recorder, const NewRecording& rec);

// Asks a running recording to stop, or cancels a scheduled one (STOPPED); emits unless it
// only set a running recording's flag. Never fails.
void stop_recording(Recorder& recorder, std::int64_t id);

// The refusal of a delete whose recording's worker did not end within ten minutes; nothing
// was removed.
inline constexpr std::string_view STILL_FINISHING_TEXT
    = "The recording is still being finished. Try deleting it again in a moment.";

// Stops the recording, waits for its worker to end, removes the file and the pieces beside
// it when asked, and deletes the row. Fails with STILL_FINISHING_TEXT when the worker has not
// ended after ten minutes.
[[nodiscard]] Result<void, data::AppError> recording_delete_blocking(
    Recorder& recorder, std::int64_t id, bool delete_file);

} // namespace vexa::recording
