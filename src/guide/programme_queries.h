// Reading the programme guide back from `epg_programs`: the programme record, its row reader,
// the queries the guide commands answer (now and next, a time window, one channel, coverage)
// and the JSON forms of their answers. Any thread, each on its own read connection. The
// current time is a parameter, so that callers (and tests) decide what "now" is.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "data/app_error.h"
#include "util/expected.h"

namespace vexa::data {
class Connection;
class Statement;
} // namespace vexa::data

namespace vexa::guide {

// One row of `epg_programs`; times are Unix milliseconds.
struct EpgProgram {
    std::int64_t id = 0;
    std::string channel_tvg_id;
    std::string title;
    std::optional<std::string> description;
    std::int64_t start_time = 0;
    std::int64_t end_time = 0;
    std::optional<std::string> category;

    bool operator==(const EpgProgram&) const = default;
};

// The select list of every programme query.
inline constexpr std::string_view PROGRAMME_COLUMNS
    = "id, channel_tvg_id, title, description, start_time, end_time, category";

// A statement binds at most this many tvg ids; longer lists are queried in consecutive chunks.
inline constexpr std::size_t TVG_IDS_PER_STATEMENT = 400;

// How far ahead the next programme may start (12 hours).
inline constexpr std::int64_t NOW_NEXT_LOOKAHEAD_MS = 43'200'000;

// Reads the current row by column name. A NULL or non-text title or tvg id, or a time that is
// not an integer, is a database error.
[[nodiscard]] Result<EpgProgram, data::AppError> map_programme_row(const data::Statement& row);

// Steps a prepared and bound programme statement to its end; the first failing step or row
// fails the whole query (no partial list).
[[nodiscard]] Result<std::vector<EpgProgram>, data::AppError> query_programmes(
    data::Statement& statement);

// The programmes of one tvg id that end after `from_ms` and start before `to_ms`, by start.
[[nodiscard]] Result<std::vector<EpgProgram>, data::AppError> query_channel_programmes(
    data::Connection& db, std::string_view tvg_id, std::int64_t from_ms, std::int64_t to_ms);

// The programmes of the tvg ids that end after `from_ms` and start before `to_ms`, as one
// flat list: chunk after chunk, each by tvg id then start. An id given in two chunks yields
// its programmes twice.
[[nodiscard]] Result<std::vector<EpgProgram>, data::AppError> query_programme_range(
    data::Connection& db, std::span<const std::string> tvg_ids, std::int64_t from_ms, std::int64_t to_ms);

struct NowNext {
    std::optional<EpgProgram> now; // on air: the earliest-starting one that ends after now
    std::optional<EpgProgram> next; // the earliest that starts after now, within the look-ahead
};

// Now and next of each tvg id that has a programme on air or starting within
// NOW_NEXT_LOOKAHEAD_MS of `now_ms`; ids without one are left out. In order of first appearance.
[[nodiscard]] Result<std::vector<std::pair<std::string, NowNext>>, data::AppError> query_now_next(
    data::Connection& db, std::span<const std::string> tvg_ids, std::int64_t now_ms);

struct GuideCoverage {
    std::int64_t channels = 0; // the playlist's channels, hidden ones included
    std::int64_t with_guide = 0; // those with a tvg id and a programme ending after now
    bool fill_gaps = false; // the playlist's "epg_fill_gaps" preference
};

[[nodiscard]] Result<GuideCoverage, data::AppError> query_guide_coverage(
    data::Connection& db, std::int64_t playlist_id, std::int64_t now_ms);

// Keys id, channelTvgId, title, description, startTime, endTime, category; absent values null.
nlohmann::ordered_json serialize_programme(const EpgProgram& programme);
nlohmann::ordered_json serialize_programmes(const std::vector<EpgProgram>& programmes);
// {"now": programme or null, "next": programme or null}.
nlohmann::ordered_json serialize_now_next(const NowNext& now_next);
// One member per tvg id.
nlohmann::ordered_json serialize_now_next_map(const std::vector<std::pair<std::string, NowNext>>& entries);
// Keys channels, withGuide, fillGaps.
nlohmann::ordered_json serialize_guide_coverage(const GuideCoverage& coverage);

} // namespace vexa::guide
