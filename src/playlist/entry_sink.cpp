/*
 * Sorts the items of one M3U read into batches for the writer thread and a map of series held in
 * memory. Each item passes the cancel check and, when switched on, the network address filter;
 * channels and movies then fill batches that are sent when full, while episodes stay in the sink
 * for later grouping. A false result tells the reader to stop. The sink must be flushed after the
 * last item, or the partly filled batches never reach the writer.
 */
#include "playlist/entry_sink.h"

#include <chrono>
#include <type_traits>
#include <utility>

#include "util/stream_address.h"

namespace vexa::playlist {
namespace {

// A writer that takes no batch for this long is stuck (it only waits for the shared writer
// lock, which others hold for one transaction at a time).
constexpr std::chrono::minutes SEND_LIMIT { 10 };

template <typename Row> std::vector<Row> empty_batch()
{
    std::vector<Row> batch;
    batch.reserve(IMPORT_BATCH_ROWS);
    return batch;
}

template <typename Row> bool send_batch(EntrySink& sink, std::vector<Row> rows)
{
    if (!sink.writer)
        return false;
    const bool sent = sink.writer->send_until(
        ImportBatch { std::move(rows) }, std::chrono::steady_clock::now() + SEND_LIMIT);
    // A failed send on a channel that is still open means the time limit ran out; a closed channel
    // means the writer gave up, which is no stall.
    if (!sent && !sink.writer->closed())
        sink.writer_stalled = true;
    return sent;
}

// A written batch of the same kind emptied here, where its rows were made; else a new one.
template <typename Row> std::vector<Row> next_batch(EntrySink& sink)
{
    if (sink.spares) {
        // Does not wait for a spare. One of the other row kind, or with too little room, is
        // dropped and a new batch is made.
        if (auto spare = sink.spares->try_receive()) {
            if (auto* rows = std::get_if<std::vector<Row>>(&spare->rows);
                rows != nullptr && rows->capacity() >= IMPORT_BATCH_ROWS) {
                rows->clear();
                return std::move(*rows);
            }
        }
    }
    return empty_batch<Row>();
}

template <typename Row> bool take_row(EntrySink& sink, std::vector<Row>& batch, Row&& row)
{
    batch.push_back(std::move(row));
    if (batch.size() < IMPORT_BATCH_ROWS)
        return true;
    // The replacement is in place before the send, so the sink holds a usable batch even when the
    // send fails. The 1000th row triggers this.
    std::vector<Row> full = std::exchange(batch, next_batch<Row>(sink));
    return send_batch(sink, std::move(full));
}

} // namespace

EntrySink make_entry_sink(std::shared_ptr<const std::atomic<bool>> cancel, SyncProgress* progress,
    std::shared_ptr<ImportBatchChannel> writer, bool live_only)
{
    EntrySink sink;
    sink.cancel = std::move(cancel);
    sink.progress = progress;
    sink.writer = std::move(writer);
    sink.live_only = live_only;
    sink.live_batch = empty_batch<ChannelRow>();
    sink.movie_batch = empty_batch<VodRow>();
    return sink;
}

bool m3u_entry_sink(EntrySink& sink, M3uItem&& item)
{
    if (sink.cancel && sink.cancel->load())
        return false;
    // The first item of any kind switches the phase, a header included.
    if (!sink.started) {
        sink.started = true;
        if (sink.progress != nullptr) {
            finish_sync_phase(*sink.progress, PHASE_DOWNLOAD);
            begin_sync_phase(*sink.progress, PHASE_PARSE, PARSE_MESSAGE);
        }
    }
    return std::visit(
        [&sink](auto&& value) -> bool {
            using T = std::decay_t<decltype(value)>;
            if constexpr (!std::is_same_v<T, M3uHeader>) {
                // Comes before the live-only test, so a local movie in a live-only playlist is
                // counted as dropped too. Reading goes on.
                if (sink.network_streams_only && !util::is_network_stream_address(value.stream_url)) {
                    ++sink.dropped_local;
                    return true;
                }
            }
            if constexpr (std::is_same_v<T, M3uHeader>) {
                sink.guide_url = std::move(value.guide_url);
                return true;
            } else if constexpr (std::is_same_v<T, ChannelRow>) {
                ++sink.counters.live;
                return take_row(sink, sink.live_batch, std::move(value));
            } else if constexpr (std::is_same_v<T, VodRow>) {
                if (sink.live_only)
                    return true;
                ++sink.counters.movies;
                return take_row(sink, sink.movie_batch, std::move(value));
            } else {
                if (sink.live_only)
                    return true;
                // The map and the order list each copy the name, and both must do so before the
                // episode is moved away below.
                auto [it, added] = sink.series.try_emplace(value.series_name);
                if (added)
                    sink.series_order.push_back(value.series_name);
                it->second.push_back(std::move(value));
                // Counts series, not episodes: three episodes of one show add one.
                sink.counters.series = sink.series_order.size();
                return true;
            }
        },
        std::move(item));
}

bool flush_entry_sink(EntrySink& sink)
{
    // Both sends are made before the results are combined, so a failed live send does not skip the
    // movies.
    const bool live_sent = send_batch(sink, std::exchange(sink.live_batch, {}));
    const bool movies_sent = send_batch(sink, std::exchange(sink.movie_batch, {}));
    return live_sent && movies_sent;
}

} // namespace vexa::playlist
