/*
 * Runs one load of an M3U playlist, from opening its address to publishing the finished state. The
 * calling thread reads and parses, and passes rows in batches through a channel to a writer
 * thread, which holds the channel and movie indexes until it is joined. Series are gathered in the
 * sink and saved once the whole input is read. Stored rows are deleted only after the checks on
 * the download have passed, since a partial load cannot tell a vanished row from one not yet
 * reached.
 */
#include "playlist/m3u_load.h"

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include "data/catalogue_store.h"
#include "data/load_checkpoints.h"
#include "data/playlist_store.h"
#include "data/writer.h"
#include "diagnostics/crash_report.h"
#include "diagnostics/log.h"
#include "diagnostics/redact.h"
#include "guide/epg_source_store.h"
#include "net/byte_source.h"
#include "net/http_client.h"
#include "net/http_status.h"
#include "playlist/entry_sink.h"
#include "playlist/import_writer.h"
#include "playlist/m3u_reader.h"
#include "playlist/sync_state_events.h"
#include "util/expected.h"
#include "util/local_path.h"
#include "util/thread_name.h"

namespace vexa::playlist {
namespace {

using PlaylistSource = net::ByteSource;

// `cancel` must outlive the returned source, since the request is given its address.
Result<std::unique_ptr<PlaylistSource>, std::string> open_source(
    const std::string& address, const std::atomic<bool>& cancel)
{
    net::HttpRequest request;
    // A cancel also ends a read that waits for the network, not only the next item.
    request.cancel_flag = &cancel;
    return net::open_address(address, std::move(request), M3U_READ_BYTES);
}

bool is_web_address(std::string_view address)
{
    // The prefix must be in lower case, as only the address is folded: 'H' (72) becomes 'h' (104).
    // The length test comes first because std::equal would read past the end of a shorter address.
    const auto starts_with_ignoring_case = [&](std::string_view prefix) {
        return address.size() >= prefix.size()
            && std::equal(prefix.begin(), prefix.end(), address.begin(),
                [](char p, char a) { return p == (a >= 'A' && a <= 'Z' ? a + 32 : a); });
    };
    return starts_with_ignoring_case("http://") || starts_with_ignoring_case("https://");
}

// The split follows ownership: `written` is moved to the writer thread, while `series` stays on
// the load thread for save_series.
struct StoredIndexes {
    WrittenIndexes written;
    ExistingRows series;
};

// One lock covers all three reads, so no other user of the writer can change the tables between
// them. Channels and movies are keyed by address because import_writer matches them that way.
Result<StoredIndexes, data::AppError> index_stored_rows(data::Writer& writer, std::int64_t playlist_id)
{
    return writer.with_lock([&](data::Connection& db) -> Result<StoredIndexes, data::AppError> {
        StoredIndexes indexes;
        indexes.written.channels = VEXA_TRY(existing_channels_map(db, playlist_id, MatchBy::Address));
        indexes.written.movies = VEXA_TRY(existing_vod_map(db, playlist_id, MatchBy::Address));
        indexes.series = VEXA_TRY(existing_series_map(db, playlist_id));
        return indexes;
    });
}

// What the writer thread left behind: its result, or nothing when it ended abnormally.
struct WriterResult {
    std::optional<Result<WrittenIndexes, std::string>> outcome;
};

// With 250 series and batches of 100, the loop writes 100 twice and the last call writes 50; with
// 200, the last call finds an empty batch and does nothing. Each batch takes the lock and commits
// by itself.
Result<void, std::string> save_series(
    data::Writer& writer, std::int64_t playlist_id, EntrySink& sink, ExistingRows& index)
{
    std::vector<SeriesRow> batch;
    batch.reserve(SERIES_BATCH_ROWS);
    std::optional<data::CatalogueWrites> writes;
    auto write = [&]() -> Result<void, std::string> {
        if (batch.empty())
            return {};
        auto written = writer.with_lock([&](data::Connection& db) -> Result<void, data::AppError> {
            // Prepared under the first batch's lock and kept for the later ones, so a playlist
            // without series prepares nothing.
            if (!writes)
                writes = VEXA_TRY(data::CatalogueWrites::prepare(db));
            return upsert_series_batch(db, *writes, playlist_id, batch, index, SeriesEpisodes::Replace);
        });
        batch.clear();
        if (!written)
            return std::unexpected(storage_error_message(written.error()));
        return {};
    };
    for (const std::string& name : sink.series_order) {
        batch.push_back(group_m3u_series(playlist_id, name, sink.series[name]));
        if (batch.size() == SERIES_BATCH_ROWS) {
            if (auto written = write(); !written)
                return written;
        }
    }
    return write();
}

// A failed lookup counts as not gone, so the caller keeps the text of the original failure.
bool playlist_gone(data::Writer& writer, std::int64_t playlist_id)
{
    auto found = writer.with_lock([&](data::Connection& db) { return data::get_playlist(db, playlist_id); });
    return found && !*found;
}

} // namespace

LoadOutcome sync_m3u(data::PlaylistLoadControl& control, commands::EventSink* events,
    const data::Playlist& playlist, const std::string& address, SyncProgress& progress)
{
    const std::int64_t playlist_id = playlist.id;
    begin_sync_phase(progress, PHASE_DOWNLOAD, DOWNLOAD_MESSAGE);
    auto source = open_source(address, *control.cancel);
    if (!source)
        return std::unexpected(source.error());

    auto indexes = index_stored_rows(*control.writer, playlist_id);
    if (!indexes)
        return std::unexpected(data::app_error_text(indexes.error()));

    // The load's commits leave checkpoints to a thread beside them; without it (a database
    // with no file) SQLite's own run as usual.
    auto checkpoints = data::LoadCheckpoints::start(*control.writer, control.db_path);
    auto batches = std::make_shared<ImportBatchChannel>(IMPORT_QUEUE_BATCHES);
    auto spares = std::make_shared<ImportBatchChannel>(IMPORT_SPARE_BATCHES);
    WriterResult writer_result;
    // The name is built in the capture, which runs on the load thread; in the body it would start
    // from the new thread's own name.
    std::jthread writer_thread([&, thread_name = util::current_thread_name() + "-w"]() {
        // A failure that escapes is reported like a crash and leaves the outcome unset.
        diagnostics::run_guarded(thread_name, [&] {
            // After this move only indexes->series may be used on the load thread; the other two
            // indexes come back in the outcome.
            writer_result.outcome = import_writer(
                *batches, std::move(indexes->written), *control.writer, playlist_id, spares.get());
        });
        // Whatever happened, a reader blocked on a full channel must not wait for it.
        batches->close();
    });

    EntrySink sink = make_entry_sink(control.cancel, &progress, batches, playlist.live_only);
    sink.spares = spares;
    // Where normalize_source_url gives nothing, the playlist is treated as coming from the
    // network, both here and for its guide address below.
    sink.network_streams_only = !util::normalize_source_url(address).has_value();
    ParseReporter reporter { &progress, &sink.counters, control.cancel, (*source)->total_bytes };
    M3uReader reader({
        .on_item = [&sink](M3uItem&& item) { return m3u_entry_sink(sink, std::move(item)); },
        .on_progress = [&reporter](std::uint64_t bytes) { return report_parse_progress(reporter, bytes); },
    });
    std::optional<std::string> read_error;
    while (true) {
        auto piece = (*source)->read();
        if (!piece) {
            read_error = piece.error();
            break;
        }
        // An empty piece marks the end of the input. Only then does finish() handle a last line
        // that has no line end; after a read error that line may be cut short, so it is left out.
        if (piece->empty()) {
            reader.finish();
            break;
        }
        if (!reader.feed(*piece))
            break;
    }
    source->reset();

    // The order matters: the flush sends the last part-filled batch and needs an open channel, and
    // the writer returns only once the channel is closed, so joining before the close would wait
    // forever. After the join its result can be read without a lock.
    flush_entry_sink(sink);
    batches->close();
    writer_thread.join();

    // A playlist deleted while it loads makes every write fail on its foreign key: that ends
    // the load with the text of a missing playlist, not the database's.
    const auto failed = [&](std::string text) -> LoadOutcome {
        if (playlist_gone(*control.writer, playlist_id))
            return std::unexpected(std::string(NO_SUCH_PLAYLIST_TEXT));
        return std::unexpected(std::move(text));
    };
    // Writer failures are checked first, because a writer that stops closes the channel and so
    // ends the parse too. With a full disk the user then reads about the disk, not about the
    // download.
    if (!writer_result.outcome || sink.writer_stalled)
        return failed(std::string(SAVE_FAILED_TEXT));
    if (!*writer_result.outcome)
        return failed(writer_result.outcome->error());
    // This comes before the read error because a cancel also cuts off a waiting read, which would
    // otherwise be shown as an interrupted download.
    if (control.cancel->load())
        return std::unexpected(std::string(CANCELLED_TEXT));
    if (read_error)
        return std::unexpected(net::download_interrupted_text(*read_error));
    // The download went well but the reader decided that this is no playlist: its reason.
    if (reader.input_error())
        return std::unexpected(not_a_playlist_text(*reader.input_error()));
    if (const auto skipped = reader.entry_counts().skipped; skipped > 0)
        diagnostics::log_warn(
            SYNC_LOG_TARGET, "sync {}: {} entries with a NUL in their address skipped", playlist_id, skipped);
    if (sink.dropped_local > 0)
        diagnostics::log_warn(SYNC_LOG_TARGET, "sync {}: {} entries not naming a network stream dropped",
            playlist_id, sink.dropped_local);
    // A playlist whose every entry was dropped holds nothing to play.
    if (reader.entry_counts().total() == sink.dropped_local)
        return std::unexpected(std::string(EMPTY_PLAYLIST_TEXT));
    WrittenIndexes written = std::move(**writer_result.outcome);

    finish_sync_phase(progress, PHASE_DOWNLOAD);
    finish_sync_phase(progress, PHASE_PARSE);
    begin_sync_phase(progress, PHASE_SAVE, SAVE_MESSAGE);
    // Saving takes the matched ids out of indexes->series. If the delete ran first, none would be
    // matched yet and every stored series of the playlist would go.
    if (auto saved = save_series(*control.writer, playlist_id, sink, indexes->series); !saved)
        return failed(saved.error());
    auto removed = control.writer->with_lock([&](data::Connection& db) {
        return delete_removed_rows(db, playlist_id, &written.channels, &written.movies, &indexes->series);
    });
    if (!removed)
        return failed(storage_error_message(removed.error()));
    const EntryCounters counters = sink.counters;
    diagnostics::log_info(SYNC_LOG_TARGET,
        "sync {}: M3U done: {} live, {} movies, {} series; removed ({}, {}, {})", playlist_id, counters.live,
        counters.movies, counters.series, removed->channels, removed->movies, removed->series);
    auto stamped = control.writer->with_lock([&](data::Connection& db) {
        return data::set_last_synced(db, playlist_id, static_cast<std::int64_t>(counters.live));
    });
    if (!stamped)
        return failed(data::app_error_text(stamped.error()));
    finish_sync_phase(progress, PHASE_SAVE);

    // A playlist from the network may name only a web address as its guide: a local path
    // there would have the guide import read the user's files.
    std::optional<std::string> guide_url = std::move(sink.guide_url);
    // A network playlist that names "/tmp/guide.xml" loses its guide address here, while a local
    // playlist may keep it.
    if (guide_url && !util::normalize_source_url(address) && !is_web_address(*guide_url))
        guide_url.reset();
    const std::optional<std::string> own_guide = guide::custom_epg_url(*control.writer, playlist, guide_url);
    std::optional<guide::EpgSource> guide_source
        = guide::sync_playlist_epg_sources(*control.writer, playlist_id, playlist.name, guide_url, own_guide);
    // Sent after the load's own writes and the guide sources, so whoever reacts to it finds the
    // finished playlist.
    emit_sync_state(control, events,
        done_sync_state(
            playlist_id, counters.live, counters.movies, counters.series, guide_source.has_value()));
    return guide_source;
}

} // namespace vexa::playlist
