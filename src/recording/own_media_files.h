// Which local files are the application's own media, the only local files the player opens:
// the files of its downloads and recordings. The application installs this check into the
// player registry at start-up. Any thread; reads the rows under the writer's lock for one
// query and resolves paths outside it.
#pragma once

#include <filesystem>

namespace vexa::recording {

class Recorder;

// True when `resolved` (absolute, links resolved) is a file of ours: the file of a download or
// a recording row, compared in resolved form (so a download finished before the media folder
// was changed still plays from where it lies), or a file below the resolved "Recordings",
// "Movies" or "Series" folder of the current media folder.
bool is_own_media_file(Recorder& recorder, const std::filesystem::path& resolved);

} // namespace vexa::recording
