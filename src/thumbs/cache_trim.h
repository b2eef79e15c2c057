// The once-per-start trim of the picture cache: when the entries in its sub-folders total
// more than 700 MiB, the files written longest ago are deleted until at most 500 MiB remain.
// Reading an entry does not touch its time, so this is oldest-written first, not least
// recently used. Runs on its own thread beside the workers; failures are skipped silently.
#pragma once

#include <cstdint>
#include <filesystem>
#include <stop_token>

namespace vexa::thumbs {

struct TrimLimits {
    std::uintmax_t start_bytes = 734'003'200; // 700 MiB: a total at or below is left alone
    std::uintmax_t target_bytes = 524'288'000; // 500 MiB: deletion stops at or below
};

struct TrimReport {
    std::uintmax_t total_bytes = 0; // found before trimming
    std::uintmax_t remaining_bytes = 0;
    std::size_t deleted_files = 0;
    bool trimmed = false; // the start mark was passed
};

// One pass over <folder>/<sub-folder>/<file>; symbolic links are counted as themselves and
// never followed. Logs "thumbnail cache trimmed to {} MB" when it trimmed. A stop request
// ends the pass between deletions.
TrimReport trim_thumb_cache(
    const std::filesystem::path& folder, std::stop_token stop = {}, TrimLimits limits = {});

} // namespace vexa::thumbs
