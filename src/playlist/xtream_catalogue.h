// The three catalogue lists of an Xtream account (live channels, movies, series): fetching a
// list, reading its provider records leniently and turning them into the rows of the import.
// A record that cannot be read is dropped alone. The fetchers block on the network; the
// load thread calls them one after the other and hands their rows to its writer in batches,
// so that the list is written while the rest of it is read.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "playlist/import_rows.h"
#include "util/expected.h"
#include "xtream/xtream_client.h"

namespace vexa::playlist {

using namespace xtream; // the Xtream client serves the playlist loads

// Category id → name for the kind being fetched; lookups compare the id byte for byte.
using CategoryNames = std::map<std::string, std::string, std::less<>>;

// The largest list body loaded; a larger one fails with XTREAM_LIST_TOO_LARGE_TEXT rather
// than exhausting memory.
inline constexpr std::uint64_t XTREAM_MAX_LIST_BYTES = 512ull * 1024 * 1024;
inline constexpr std::string_view XTREAM_LIST_TOO_LARGE_TEXT
    = "The provider's list is larger than 512 MB and cannot be loaded.";
// Reads of the body, each followed by a look at the cancel flag.
inline constexpr std::size_t XTREAM_READ_BYTES = 262'144;

// Takes the next rows of a list, in list order; false stops the reading (Cancelled).
template <typename Row> using RowBatches = std::function<bool(std::vector<Row>)>;

// What a read of a list handed on, and what it left out: records that are no object, give
// a field twice or carry no id. Only counts: a record's text may carry credentials.
struct ListReport {
    std::size_t rows = 0;
    std::size_t dropped = 0;
};

// The whole body is fetched and checked before the first batch of `batch_rows` rows (the
// last one shorter) is handed on: a failed fetch or a body that is not JSON hands on nothing.
[[nodiscard]] Result<ListReport, XtreamError> fetch_live_streams(const XtreamCreds& creds,
    const CategoryNames& names, const std::atomic<bool>& cancel, std::size_t batch_rows,
    const RowBatches<ChannelRow>& take);
[[nodiscard]] Result<ListReport, XtreamError> fetch_vod_streams(const XtreamCreds& creds,
    const CategoryNames& names, const std::atomic<bool>& cancel, std::size_t batch_rows,
    const RowBatches<VodRow>& take);
[[nodiscard]] Result<ListReport, XtreamError> fetch_series(const XtreamCreds& creds,
    const CategoryNames& names, const std::atomic<bool>& cancel, std::size_t batch_rows,
    const RowBatches<SeriesRow>& take);

// The readers of a whole list body (byte-order mark already dropped or not), without the
// network: the rows in list order, or Unexpected when the body is not well-formed JSON. A
// well-formed body that is no array is an empty list. A lone surrogate escaped in a text reads
// as U+FFFD and a number beyond a double as a value not given (a record whose id it is has
// none, and is dropped). Also used by the benchmark.
[[nodiscard]] Result<std::vector<ChannelRow>, XtreamError> read_live_streams(
    std::string_view body, const XtreamCreds& creds, const CategoryNames& names);
[[nodiscard]] Result<std::vector<VodRow>, XtreamError> read_vod_streams(
    std::string_view body, const XtreamCreds& creds, const CategoryNames& names);
[[nodiscard]] Result<std::vector<SeriesRow>, XtreamError> read_series_list(
    std::string_view body, const XtreamCreds& creds, const CategoryNames& names);
// In batches, as the fetchers hand them on.
[[nodiscard]] Result<ListReport, XtreamError> read_live_streams(std::string_view body,
    const XtreamCreds& creds, const CategoryNames& names, std::size_t batch_rows,
    const RowBatches<ChannelRow>& take);
[[nodiscard]] Result<ListReport, XtreamError> read_vod_streams(std::string_view body,
    const XtreamCreds& creds, const CategoryNames& names, std::size_t batch_rows,
    const RowBatches<VodRow>& take);
[[nodiscard]] Result<ListReport, XtreamError> read_series_list(std::string_view body,
    const XtreamCreds& creds, const CategoryNames& names, std::size_t batch_rows,
    const RowBatches<SeriesRow>& take);

// The text of a TMDB id when it is a positive decimal (an optional "+" kept), else nothing.
std::optional<std::string> tmdb_id_text(const std::optional<std::string>& id);

} // namespace vexa::playlist
