// The thread of one running recording ("rec-{id}"): it taps a player that plays the same
// stream when there is one, records over its own connection otherwise (own_connection.h),
// joins every piece into the recording file in order (recording_pieces.h) and finishes the row.
#pragma once

#include <stop_token>
#include <string>
#include <string_view>

#include "recording/recorder.h"

namespace vexa::recording {

struct RecordingRow;

// The stored text of a recording that ended without a byte written: a passed window must not
// read as completed, nor a stopped recording as one that kept something.
inline constexpr std::string_view NOTHING_RECORDED_TEXT = "Nothing was recorded: the stream sent no data";

// Runs the recording until it is stopped or fails, then writes the row's final state, takes
// the id out of running_recordings and emits "recordings://changed". A recording that ends
// with nothing written leaves no file and carries an error (NOTHING_RECORDED_TEXT unless it
// failed with one of its own); at its scheduled end it is FAILED, not COMPLETED, while a stop
// before that stays STOPPED.
void recording_worker(const RecordingRow& row, Recorder& recorder, StopFlag stop_flag, std::stop_token token);

// The redacted form of an error text before it is stored or shown.
std::string stored_error_text(std::string_view text);

// "The recording stopped unexpectedly: {reason}", for a failure the worker did not foresee.
std::string stopped_unexpectedly_text(std::string_view reason);
// "The recording could not start: {reason}", for a worker that could not be started.
std::string could_not_start_text(std::string_view reason);

} // namespace vexa::recording
