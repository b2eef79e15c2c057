// The thread "rec-scheduler": every 5 s it starts the scheduled recordings whose start has
// come and asks running recordings whose end has passed to stop. Also start_recording, which
// every start goes through, and the start-up repair of recordings an ended process left
// running. The scheduler only flips flags and states; the worker writes final states.
#pragma once

#include <cstdint>
#include <stop_token>
#include <string>
#include <vector>

namespace vexa::recording {

class Recorder;

// The stored text of a scheduled recording whose whole window passed while the application
// was closed.
inline constexpr std::string_view MISSED_WHILE_CLOSED_TEXT
    = "The scheduled time passed while the application was closed";

struct InterruptedRecording {
    std::int64_t id = 0;
    std::string file_path;
};

// Marks every RECORDING row STOPPED (no worker of this process runs yet) and answers them.
std::vector<InterruptedRecording> finish_interrupted_recordings(Recorder& recorder);

// Joins the pieces each interrupted recording left beside its file and stores the file's
// size; emits "recordings://changed" when there was any.
void join_interrupted_pieces(Recorder& recorder, const std::vector<InterruptedRecording>& recordings);

// The scheduler's loop; returns once `stop` is requested.
void recording_scheduler(Recorder& recorder, std::stop_token stop);

// One pass of the loop.
void run_scheduler_pass(Recorder& recorder);

// Registers the recording's stop flag and starts its thread "rec-{id}". A row that cannot be
// read, or whose thread cannot start, is finished as FAILED with the reason.
void start_recording(Recorder& recorder, std::int64_t id);

} // namespace vexa::recording
