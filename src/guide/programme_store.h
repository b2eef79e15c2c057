// Writing the programme guide: the rows a guide import (or the demo guide) produces go into
// `epg_programs`, each source's outcome into `epg_sources`, and the bookkeeping of one import
// (what was written, which channels got a guide, throttled progress) lives in a
// GuideRunContext. Runs on the import's thread; the table operations take a connection the
// caller holds (the writer under its lock), flush_programmes takes the writer itself.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "data/app_error.h"
#include "util/expected.h"

namespace vexa::data {
class Connection;
class Writer;
} // namespace vexa::data

namespace vexa::guide {

// One programme for one playlist channel, stored under `channel_tvg_id`; times in Unix ms.
struct ProgrammeRow {
    std::string channel_tvg_id;
    std::string title;
    std::optional<std::string> description;
    std::int64_t start_time = 0;
    std::int64_t end_time = 0;
    std::optional<std::string> category;

    bool operator==(const ProgrammeRow&) const = default;
};

// Progress events are sent only when more than this has passed since the last one.
inline constexpr std::chrono::milliseconds GUIDE_PROGRESS_INTERVAL { 700 };

// Receives throttled progress: the playlist, the source being read and the programmes
// written so far by the whole import. Called on the import's thread, without the writer.
using GuideProgressFn = std::function<void(
    std::int64_t playlist_id, const std::string& source_id, std::int64_t programme_total)>;

// The monotonic clock of the progress throttle; tests replace it.
using MonotonicClockFn = std::function<std::chrono::steady_clock::time_point()>;

// The state of one guide import of one playlist. Owned by the import's thread.
struct GuideRunContext {
    // For the whole import, across sources.
    std::int64_t playlist_id = 0;
    std::shared_ptr<data::Writer> writer;
    // The playlist's non-empty tvg ids, taken once at the start. A channel's old programmes
    // are deleted in the transaction that writes its first new rows, so an import that ends
    // part-way (killed, or its source cut off) leaves every channel it had not reached with
    // its previous guide; finish_guide_replacement clears the channels no source covered.
    std::vector<std::string> tvg_ids_to_clear;
    std::unordered_set<std::string> replaced; // channels whose old programmes are gone
    std::unordered_set<std::string> channels_with_guide;
    std::int64_t programme_total = 0;
    GuideProgressFn progress; // may be empty
    MonotonicClockFn monotonic_now = [] { return std::chrono::steady_clock::now(); };

    // For the current source; set anew by begin_guide_source.
    std::string source_id;
    std::unordered_set<std::string> skip; // channels an earlier source already covered
    std::unordered_set<std::string> seen; // channels this source gave rows to
    std::optional<std::string> error; // the store failure that ended this source
    std::chrono::steady_clock::time_point last_progress {};

    // Ends reading between two events (the core is shutting down).
    std::stop_token stop;
};

// Readies the context for the next source: the skip set becomes the channels that already
// have a guide, the seen set and the error are emptied and the progress clock restarts.
void begin_guide_source(GuideRunContext& context, std::string source_id);

// Writes one batch (rows of already covered channels dropped first). In the same transaction
// it deletes the old programmes of each channel that gets its first rows of this import. True
// when the batch was written or had nothing to write; false after a store failure, whose text
// is then in context.error (and nothing of the batch is written or deleted).
[[nodiscard]] bool flush_programmes(GuideRunContext& context, std::vector<ProgrammeRow> batch);

// Ends a completed import that wrote programmes: the old programmes of the tvg ids to clear
// that no source gave rows to are deleted. An import that wrote nothing keeps the old guide.
[[nodiscard]] Result<void, data::AppError> finish_guide_replacement(GuideRunContext& context);

// Deletes the programmes of the tvg ids, in statements of at most 500 ids. Outside a
// transaction each is committed by itself: a failure leaves the earlier chunks deleted.
[[nodiscard]] Result<void, data::AppError> delete_channel_programmes(
    data::Connection& writer, std::span<const std::string> tvg_ids);

// Inserts the rows in one transaction, a row with the channel and start time of a stored one
// replacing it. Answers the rows written; on failure nothing of the list stays written.
[[nodiscard]] Result<std::int64_t, data::AppError> insert_programmes(
    data::Connection& writer, std::span<const ProgrammeRow> rows);

// Deletes the programmes that ended before `cutoff_ms`.
[[nodiscard]] Result<void, data::AppError> purge_programmes_ended_before(
    data::Connection& writer, std::int64_t cutoff_ms);

} // namespace vexa::guide
