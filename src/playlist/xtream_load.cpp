/*
 * Loads a whole Xtream account into the database: it logs in, then fetches the lists on the
 * calling thread while a second thread writes them. Rows travel through a channel as parts of one
 * kind at a time, and an extra part marked last closes each kind, which the writer answers with an
 * outcome. Once the writer is joined, the outcomes decide which vanished rows are deleted, which
 * category orders are stored and what final status is published. A failure of the live channels
 * fails the load, while movies or series may fail and leave a partial result. Cancelling is
 * noticed between batches, chunks and kinds, and what was committed by then stays.
 */
#include "playlist/xtream_load.h"

#include <chrono>
#include <span>
#include <stdexcept>
#include <thread>
#include <unordered_set>

#include <fmt/format.h>

#include "account/panel_categories.h"
#include "data/catalogue_store.h"
#include "data/load_checkpoints.h"
#include "data/playlist_store.h"
#include "data/prefs_store.h"
#include "data/writer.h"
#include "diagnostics/crash_report.h"
#include "diagnostics/log.h"
#include "guide/epg_source_store.h"
#include "playlist/playlist_error.h"
#include "playlist/sync_state_events.h"
#include "playlist/xtream_catalogue.h"
#include "sync/sync_hooks.h"
#include "util/string_list_json.h"
#include "util/thread_name.h"

namespace vexa::playlist {
namespace {

using Json = nlohmann::json;

// Shared by the whole process and atomic, because the writer reads it for each part and the load
// for each kind, on different threads.
std::atomic<XtreamFaultForTesting> s_fault { XtreamFaultForTesting::None };

// A send waits while the writer is busy and fails only once it is gone.
std::chrono::steady_clock::time_point no_send_limit()
{
    // send_until wants a deadline, so a moment a year ahead stands for having none.
    return std::chrono::steady_clock::now() + std::chrono::hours(24 * 365);
}

struct KindLoad {
    XtreamKind kind;
    std::string_view message;
    std::string_view category_action;
    std::string_view failure_name;
};

// The order is relied on. The load fills slots[k] from KINDS[k], outcomes find their slot through
// kind_index, and a live-only load takes just the first entry, so Live must stay first and the
// order must agree with the values of XtreamKind.
constexpr KindLoad KINDS[] = {
    { XtreamKind::Live, "Loading live channels...", "get_live_categories", "" },
    { XtreamKind::Vod, "Loading movies...", "get_vod_categories", "Movies" },
    { XtreamKind::Series, "Loading series...", "get_series_categories", "Series" },
};

// Holds only while the enum counts Live, Vod, Series from 0; another value would index past the
// three slots of the load.
std::size_t kind_index(XtreamKind kind)
{
    return static_cast<std::size_t>(kind);
}

// Takes an entry in either of two shapes: an object with category_id and category_name, or a pair
// such as ["12", "News"]. An array of any other length, or an entry whose id or name gives no
// text, is left out alone.
std::optional<Category> read_category(const Json& entry)
{
    const Json* id = nullptr;
    const Json* name = nullptr;
    if (entry.is_object()) {
        id = json_member(entry, "category_id");
        if (id == nullptr)
            return std::nullopt;
        name = json_member(entry, "category_name");
    } else if (entry.is_array() && entry.size() == 2) {
        id = &entry[0];
        name = &entry[1];
    } else {
        return std::nullopt;
    }
    auto id_text = lenient_string_field(id);
    auto name_text = lenient_string_field(name);
    if (!id_text || !name_text)
        return std::nullopt;
    return Category { std::move(*id_text), std::move(*name_text) };
}

// One kind being written: its index from the first part on, and the failure that ended its
// writing, after which the rest of its parts are dropped. Lives on the writer thread.
struct KindWrite {
    XtreamKind kind = XtreamKind::Live;
    std::chrono::steady_clock::time_point started;
    // The rows stored before this load. The upserts match against it, and after a complete write
    // the load hands it to delete_removed_rows. Unset only when reading it failed, and then
    // `failure` is set.
    std::optional<ExistingRows> index;
    std::optional<std::string> failure;
    // Prepared by the first chunk and reused for the rest of the kind. end_kind must release it
    // before the state is dropped.
    std::optional<data::CatalogueWrites> writes;
};

// Reads the stored rows before the kind's first part is written, so that they show the library as
// it was. A read error is kept in the state instead of ending the writer: the remaining parts are
// still received and the last one still yields an outcome.
KindWrite start_kind(XtreamKind kind, data::Writer& writer, std::int64_t playlist_id)
{
    // The clock starts when the first part arrives, so the time logged by finish_kind includes
    // waiting for later parts but not for the first.
    KindWrite state { kind, std::chrono::steady_clock::now(), {}, {}, {} };
    auto index = writer.with_lock([&](data::Connection& db) -> Result<ExistingRows, data::AppError> {
        switch (kind) {
        case XtreamKind::Live:
            return existing_channels_map(db, playlist_id, MatchBy::StreamId);
        case XtreamKind::Vod:
            return existing_vod_map(db, playlist_id, MatchBy::StreamId);
        case XtreamKind::Series:
            return existing_series_map(db, playlist_id);
        }
        return ExistingRows {};
    });
    // Afterwards either the index or the failure is set. write_part and finish_kind dereference
    // the index on the strength of that, after looking at the failure.
    if (index)
        state.index = std::move(*index);
    else
        state.failure = data::app_error_text(index.error());
    return state;
}

// Writes the part's rows in chunks, each in its own transaction; a failure ends the kind.
void write_part(KindWrite& state, const XtreamKindPart& part, data::Writer& writer,
    const std::atomic<bool>& cancel, std::int64_t playlist_id)
{
    // The variant holds one vector type per kind; the row type taken from it picks the matching
    // upsert at compile time.
    std::visit(
        [&](const auto& rows) {
            using Row = typename std::decay_t<decltype(rows)>::value_type;
            // Parts from fetch_kind_list hold one chunk at most, so this usually runs once. A part
            // of two and a half chunks would take three turns, the last one half full, and the
            // empty closing part takes none.
            for (std::size_t from = 0; from < rows.size() && !state.failure;
                 from += XTREAM_WRITE_CHUNK_ROWS) {
                // Looked at between transactions, so a cancel never cuts a chunk in two. The kind
                // then counts as failed, which keeps its unvisited rows from being taken for
                // removed ones.
                if (cancel.load()) {
                    state.failure = std::string(CANCELLED_TEXT);
                    return;
                }
                const std::span<const Row> chunk(
                    rows.data() + from, std::min(XTREAM_WRITE_CHUNK_ROWS, rows.size() - from));
                // The lock is taken for each chunk rather than for the whole kind, so other users
                // of the writer get their turn during a long list.
                auto written = writer.with_lock([&](data::Connection& db) -> Result<void, data::AppError> {
                    if (!state.writes)
                        state.writes = VEXA_TRY(data::CatalogueWrites::prepare(db));
                    if constexpr (std::is_same_v<Row, ChannelRow>)
                        return upsert_channel_batch(
                            db, *state.writes, playlist_id, chunk, *state.index, MatchBy::StreamId);
                    else if constexpr (std::is_same_v<Row, VodRow>)
                        return upsert_vod_batch(
                            db, *state.writes, playlist_id, chunk, *state.index, MatchBy::StreamId);
                    else
                        return upsert_series_batch(
                            db, *state.writes, playlist_id, chunk, *state.index, SeriesEpisodes::Keep);
                });
                if (!written)
                    state.failure = storage_error_message(written.error());
            }
        },
        part.rows);
}

// The kind's outcome once its last part is written.
XtreamKindOutcome finish_kind(
    KindWrite& state, XtreamKindPart& last, SyncProgress& progress, std::int64_t playlist_id)
{
    // The count comes from the closing part, the only one that carries it; the parts before it
    // leave the field at its default.
    XtreamKindOutcome outcome { state.kind, last.rows_received, {} };
    // A provider that suddenly answers nothing has a fault of its own; the library keeps
    // what it had rather than emptying itself.
    if (!state.failure && last.rows_received == 0 && !state.index->unmatched.empty())
        state.failure = std::string(EMPTY_LIST_TEXT);
    // Covers an earlier write failure as well as the empty answer. With 40 rows stored, a list of
    // 0 ends here; with none stored, the same list passes as a success of 0 rows.
    if (state.failure) {
        outcome.result = std::unexpected(std::move(*state.failure));
        return outcome;
    }
    const double seconds
        = std::chrono::duration<double>(std::chrono::steady_clock::now() - state.started).count();
    diagnostics::log_info(SYNC_LOG_TARGET, "sync {}: {} {} saved in {:.1f} s", playlist_id,
        last.rows_received, xtream_kind_name(state.kind), seconds);
    // Runs on the writer thread, when the load may already have begun the next kind's phase, so
    // the progress is updated from two threads.
    finish_sync_phase(progress, xtream_kind_name(state.kind));
    // Moves the index and the categories out, so the state is spent; the caller ends the kind
    // straight after.
    outcome.result = XtreamKindWritten { std::move(last.categories), std::move(*state.index) };
    return outcome;
}

// A kind's result slot in the load: unset until the kind is fetched and written.
struct KindSlot {
    std::optional<Result<XtreamKindWritten, std::string>> result;
    std::size_t rows_received = 0;

    // An unset result counts as failed too, so a kind that was never reached is treated like one
    // that broke.
    bool failed() const { return !result || !*result; }
    // Looks through the optional and then the expected. The pointer is good only as long as
    // `result` is not assigned again.
    const XtreamKindWritten* success() const { return result && *result ? &**result : nullptr; }
};

// Only for a slot that failed, since a success has no error to read. A slot without a result was
// never finished and reads as cancelled.
std::string first_failure_text(const KindSlot& slot)
{
    if (!slot.result)
        return std::string(CANCELLED_TEXT);
    return slot.result->error();
}

// An error comes from the fetch alone: a reply that is no array reads as an empty category list,
// and the kind is still loaded, without category names.
Result<std::vector<Category>, XtreamError> fetch_categories(const XtreamCreds& creds, std::string_view action)
{
    const Json reply = VEXA_TRY(fetch_xtream_json(xtream_api_url(creds, action, {})));
    return read_categories(reply);
}

using KindRows = decltype(XtreamKindPart::rows);

// Fetches the kind's list and hands its rows on in parts of one write chunk each.
Result<std::size_t, XtreamError> fetch_kind_list(XtreamKind kind, const XtreamCreds& creds,
    const CategoryNames& names, const std::atomic<bool>& cancel, const std::function<bool(KindRows)>& take)
{
    // Adapts the kind-neutral `take` to the typed batches each fetcher wants by wrapping every
    // vector in the variant. It keeps references to this call's arguments, so it must not outlive
    // the call.
    const auto as_parts = [&]<typename Row>(std::type_identity<Row>) {
        return RowBatches<Row>([&](std::vector<Row> rows) { return take(KindRows(std::move(rows))); });
    };
    const auto fetch = [&]() -> Result<ListReport, XtreamError> {
        switch (kind) {
        case XtreamKind::Live:
            return fetch_live_streams(
                creds, names, cancel, XTREAM_WRITE_CHUNK_ROWS, as_parts(std::type_identity<ChannelRow>()));
        case XtreamKind::Vod:
            return fetch_vod_streams(
                creds, names, cancel, XTREAM_WRITE_CHUNK_ROWS, as_parts(std::type_identity<VodRow>()));
        case XtreamKind::Series:
            return fetch_series(
                creds, names, cancel, XTREAM_WRITE_CHUNK_ROWS, as_parts(std::type_identity<SeriesRow>()));
        }
        return ListReport {};
    };
    // Cancelled also comes back when `take` answered false, so the caller has to tell a cancel
    // from a lost writer by itself.
    const ListReport report = VEXA_TRY(fetch());
    // Counted, never quoted: a provider's record may carry credentials.
    if (report.dropped > 0)
        diagnostics::log_warn(SYNC_LOG_TARGET, "sync: {} {} records could not be read and were left out",
            report.dropped, xtream_kind_name(kind));
    return report.rows;
}

// An empty batch of the kind's rows, for the part that ends the kind.
KindRows no_rows(XtreamKind kind)
{
    switch (kind) {
    case XtreamKind::Live:
        return std::vector<ChannelRow>();
    case XtreamKind::Vod:
        return std::vector<VodRow>();
    case XtreamKind::Series:
        return std::vector<SeriesRow>();
    }
    return std::vector<ChannelRow>();
}

// Expects at least one failed slot, or the sentence would start without a name. Both failed gives
// "Movies & Series didn't load...", the second alone "Series didn't load...".
std::string partial_failure_text(const KindSlot& vod, const KindSlot& series)
{
    std::string names;
    if (vod.failed())
        names = "Movies";
    if (series.failed())
        names += names.empty() ? "Series" : " & Series";
    return fmt::format("{} didn't load. Live TV is available \u2014 retry to load the rest.", names);
}

// Runs the writer thread: its outcomes, or nothing when it ended abnormally. The channel is
// closed however the thread ends, so that the load never waits on a writer that is gone.
struct WriterRun {
    // Filled by the writer thread without a lock, so it may be read only after that thread is
    // joined.
    std::optional<std::vector<XtreamKindOutcome>> outcomes;
};

} // namespace

// The names are more than log words: they are also the progress phases and the start of the stored
// "live_server_order" style preference keys, so a changed name would no longer find what was saved
// under the old one.
std::string_view xtream_kind_name(XtreamKind kind)
{
    switch (kind) {
    case XtreamKind::Live:
        return "live";
    case XtreamKind::Vod:
        return "vod";
    case XtreamKind::Series:
        return "series";
    }
    return "live";
}

// Keeps the provider's order and its repeats; server_order_map is what removes repeated names.
std::vector<Category> read_categories(const Json& reply)
{
    std::vector<Category> categories;
    if (!reply.is_array())
        return categories;
    for (const Json& entry : reply)
        if (auto category = read_category(entry))
            categories.push_back(std::move(*category));
    return categories;
}

// The distinct names in the order the provider first gives them: News, Sport, News becomes News,
// Sport.
std::vector<std::string> server_order_map(const std::vector<Category>& categories)
{
    std::vector<std::string> names;
    // The views point into `categories`, which does not change here. Views into `names` could
    // dangle when that vector grows and moves its strings.
    std::unordered_set<std::string_view> seen;
    for (const Category& category : categories)
        if (seen.insert(category.category_name).second)
            names.push_back(category.category_name);
    return names;
}

// Receives parts until the channel is closed, holding the state of one kind at a time. It counts
// on a kind's parts arriving together and in order, and returns one outcome for each kind whose
// last part arrived.
std::vector<XtreamKindOutcome> xtream_db_writer(XtreamListChannel& lists, data::Writer& writer,
    SyncProgress& progress, const std::atomic<bool>& cancel, std::int64_t playlist_id)
{
    std::vector<XtreamKindOutcome> outcomes;
    std::optional<KindWrite> current;
    // The prepared statements belong to the writer connection: finalized under its lock.
    const auto end_kind = [&] {
        if (current && current->writes)
            writer.with_lock([&](data::Connection&) { current->writes.reset(); });
        current.reset();
    };
    while (true) {
        // The time limit only makes the wait start over. The flag for cancelling is not looked at
        // here; the load ends this loop by closing the channel.
        auto received = lists.receive_until(std::chrono::steady_clock::now() + std::chrono::minutes(1));
        if (received.status == util::ReceiveStatus::TimedOut)
            continue;
        if (received.status == util::ReceiveStatus::Closed) {
            // The load closes the channel right after its final send, so parts still queued must
            // be delivered before Closed is reported.
            end_kind();
            return outcomes;
        }
        if (s_fault.load() == XtreamFaultForTesting::WriterThrows)
            throw std::runtime_error("writer fault for testing");
        XtreamKindPart& part = *received.value;
        // A kind the load stopped reading part-way has no last part and no outcome.
        if (current && current->kind != part.kind)
            end_kind();
        if (!current)
            current = start_kind(part.kind, writer, playlist_id);
        // Parts of a failed kind are still taken off the channel, otherwise the load would block
        // on a full queue.
        if (!current->failure)
            write_part(*current, part, writer, cancel, playlist_id);
        if (part.last) {
            outcomes.push_back(finish_kind(*current, part, progress, playlist_id));
            end_kind();
        }
    }
}

// Deletes the stored Live TV order when it is exactly what sorting by category id produces. Ids
// compare as text: with 2 = News and 10 = Sport, "10" sorts before "2", so the order looked for is
// Sport, News. An order that differs in any way is kept.
void drop_id_sorted_live_order(
    data::Connection& db, std::int64_t playlist_id, const std::map<std::string, std::string>& live_categories)
{
    if (live_categories.empty())
        return;
    // A failed read and a missing preference are treated alike: nothing is dropped.
    auto stored = data::playlist_pref_get(db, playlist_id, "live_category_order");
    if (!stored || !*stored)
        return;
    std::vector<std::string> names;
    for (const auto& [id, name] : live_categories)
        names.push_back(name);
    // Compares the serialized text, so both sides must come from the same JSON form. Repeated
    // names stay in this list, unlike in server_order_map.
    if (**stored != util::string_list_json(names))
        return;
    (void)data::playlist_pref_delete(db, playlist_id, "live_category_order");
    (void)sync::hook_prefs_changed(db, playlist_id, "live_category_order", Json::array());
    diagnostics::log_info(
        SYNC_LOG_TARGET, "sync {}: dropped the id-sorted Live TV category order", playlist_id);
}

void set_xtream_fault_for_testing(XtreamFaultForTesting fault)
{
    s_fault.store(fault);
}

// Blocks until the load is over. A failure that ends the load is returned as text and publishes no
// final state here; a partial one publishes the Error form yet still returns the guide source as a
// success.
LoadOutcome sync_xtream(data::PlaylistLoadControl& control, commands::EventSink* events,
    account::PanelCategories* panel_categories, const data::Playlist& playlist, SyncProgress& progress)
{
    const std::int64_t playlist_id = playlist.id;
    if (!playlist.xtream_server)
        return std::unexpected(std::string(NO_SERVER_TEXT));
    if (!playlist.xtream_username)
        return std::unexpected(std::string(NO_USERNAME_TEXT));
    if (!playlist.xtream_password)
        return std::unexpected(std::string(NO_PASSWORD_TEXT));
    const XtreamCreds creds { *playlist.xtream_server, *playlist.xtream_username, *playlist.xtream_password };
    const std::atomic<bool>& cancel = *control.cancel;
    data::Writer& writer = *control.writer;

    begin_sync_phase(progress, "connect", "Authenticating...");
    auto login = xtream_authenticate(creds);
    if (!login) {
        if (login.error().kind == XtreamError::Kind::Unexpected)
            return std::unexpected(std::string(LOGIN_UNEXPECTED_TEXT));
        return std::unexpected(xtream_error_text(login.error()));
    }
    if (login_rejected(*login))
        return std::unexpected(std::string(AUTH_FAILED_TEXT));
    // A login without user details goes on with an empty UserInfo, which is then checked and
    // stored like any other.
    const UserInfo user = login->user_info.value_or(UserInfo {});
    if (auto served = check_account_status(user); !served)
        return std::unexpected(xtream_error_text(served.error()));
    // The account details are stored on a best-effort basis: a failed write is ignored and the
    // load goes on.
    writer.with_lock([&](data::Connection& db) {
        (void)data::playlist_pref_set(db, playlist_id, "xtream_user_info", write_user_info_json(user));
    });
    if (login->server_info)
        writer.with_lock([&](data::Connection& db) {
            (void)data::playlist_pref_set(
                db, playlist_id, "xtream_server_info", write_server_info_json(*login->server_info));
        });
    finish_sync_phase(progress, "connect");

    // The web panel's category layout is pulled beside the downloads; the load waits for it
    // (however it leaves) before it ends. Its request has a short limit of its own.
    std::jthread category_pull;
    if (panel_categories != nullptr && account::is_panel_xtream(playlist))
        category_pull = std::jthread([panel_categories, &playlist] {
            // An exception leaving a thread's function would end the process, so the pull runs
            // inside the guard. It borrows `playlist`, which is sound because the jthread is
            // joined before this function is left.
            diagnostics::run_guarded("category-pull", [&] { panel_categories->pull(playlist); });
        });
    // The writer's commits leave checkpoints to a thread beside them, as the M3U load's do;
    // without it (a database with no file) SQLite's own run as usual.
    auto started_checkpoints = data::LoadCheckpoints::start(writer, control.db_path);
    std::unique_ptr<data::LoadCheckpoints> checkpoints
        = started_checkpoints ? std::move(*started_checkpoints) : nullptr;
    auto lists = std::make_shared<XtreamListChannel>(XTREAM_QUEUE_PARTS);
    // Declared before writer_thread, which holds a reference to it, so that it is destroyed only
    // after the join.
    WriterRun writer_run;
    // The name is worked out in the capture, on the load thread, so the writer is called after the
    // load; inside the lambda it would be the new thread's own name.
    std::jthread writer_thread([&, thread_name = util::current_thread_name() + "-w"]() {
        diagnostics::run_guarded(thread_name,
            [&] { writer_run.outcomes = xtream_db_writer(*lists, writer, progress, cancel, playlist_id); });
        // Reached after an abnormal end too: a send waiting on the channel then fails instead of
        // waiting on.
        lists->close();
    });
    // However this thread leaves (an exception included), the writer's channel is closed
    // before the writer is joined, so that the join cannot wait for ever.
    struct CloseOnExit {
        XtreamListChannel& channel;
        ~CloseOnExit() { channel.close(); }
    } close_on_exit { *lists };

    std::array<KindSlot, 3> slots;
    const std::size_t kind_count = playlist.live_only ? 1 : 3;
    for (std::size_t k = 0; k < kind_count && !cancel.load(); ++k) {
        if (s_fault.load() == XtreamFaultForTesting::LoadThrows)
            throw std::runtime_error("load fault for testing");
        const KindLoad& kind_load = KINDS[k];
        KindSlot& slot = slots[k];
        const std::string_view phase = xtream_kind_name(kind_load.kind);
        begin_sync_phase(progress, phase, kind_load.message);
        const auto started = std::chrono::steady_clock::now();
        std::optional<std::string> failure;
        // The categories come first because the rows are given their category names while the list
        // is read. If they fail, the kind's list is not requested at all.
        auto categories = fetch_categories(creds, kind_load.category_action);
        if (!categories) {
            failure = xtream_error_text(categories.error());
        } else {
            // When an id is repeated, the last name given wins.
            CategoryNames names;
            for (const Category& category : *categories)
                names[category.category_id] = category.category_name;
            // Each batch goes to the writer as it is read; the whole body was checked first.
            bool writer_gone = false;
            auto rows = fetch_kind_list(kind_load.kind, creds, names, cancel, [&](KindRows batch) {
                if (cancel.load())
                    return false;
                writer_gone = !lists->send_until(
                    XtreamKindPart { kind_load.kind, std::move(batch) }, no_send_limit());
                return !writer_gone;
            });
            // Looked at before `rows`, which reads as Cancelled in this case. The slot stays
            // unset, and the missing writer outcomes further down give the real reason.
            if (writer_gone)
                break;
            if (!rows) {
                // Batches written before the failure stay in the library. The writer sees no last
                // part for the kind, so it reports no outcome and this failure stands.
                failure = xtream_error_text(rows.error());
            } else {
                const std::size_t count = *rows;
                slot.rows_received = count;
                progress.update_and_publish([&](SyncProgress::Fields& fields) {
                    (kind_load.kind == XtreamKind::Live         ? fields.live
                            : kind_load.kind == XtreamKind::Vod ? fields.vod
                                                                : fields.series)
                        = count;
                    return true;
                });
                const double seconds
                    = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
                diagnostics::log_info(
                    SYNC_LOG_TARGET, "sync: {} {} fetched in {:.1f} s", count, phase, seconds);
                // The count is known only after the list is read through, so it travels in an
                // extra part without rows, together with the categories. It is sent even for an
                // empty list; without it the writer would give no outcome.
                if (!lists->send_until(XtreamKindPart { kind_load.kind, no_rows(kind_load.kind), true, count,
                                           std::move(*categories) },
                        no_send_limit()))
                    break;
            }
        }
        if (failure) {
            slot.result = std::unexpected(std::move(*failure));
            // Without live channels there is no partial success to offer, so movies and series are
            // not tried. A failure of the movies still lets the series load.
            if (kind_load.kind == XtreamKind::Live)
                break;
        }
    }
    // Must come before the join, since the writer leaves its loop only when the channel is closed.
    // The writer thread and close_on_exit close the same channel again.
    lists->close();
    writer_thread.join();
    // The last checkpoint, and the writer's own again for the few statements left.
    checkpoints.reset();

    // Comes before the look at the cancel flag, so a writer that broke down is reported as a
    // failed save even if the load was cancelled as well.
    if (!writer_run.outcomes)
        return std::unexpected(std::string(SAVE_FAILED_TEXT));
    // The writer has the last word on each kind it finished: a list fetched in full may still have
    // failed in the database. Kinds that failed while being fetched have no outcome and keep their
    // error.
    for (XtreamKindOutcome& outcome : *writer_run.outcomes) {
        KindSlot& slot = slots[kind_index(outcome.kind)];
        slot.rows_received = outcome.rows_received;
        slot.result = std::move(outcome.result);
    }
    // Leaves before the removal, because a cancelled load has not seen every row and could take
    // present ones for gone.
    if (cancel.load())
        return std::unexpected(std::string(CANCELLED_TEXT));

    KindSlot& live = slots[0];
    KindSlot& vod = slots[1];
    KindSlot& series = slots[2];
    if (playlist.live_only) {
        // The stored movies and series stand as they are: a live-only load neither refreshes
        // nor deletes them, so their kinds count as loaded with nothing to remove.
        vod.result = XtreamKindWritten {};
        series.result = XtreamKindWritten {};
    }

    // Only a kind written whole hands over its leftovers. In a failed kind, rows the writing never
    // reached would look removed, so it passes null.
    const auto unmatched_of = [](const KindSlot& slot) -> const ExistingRows* {
        const XtreamKindWritten* written = slot.success();
        return written ? &written->index : nullptr;
    };
    auto removed = writer.with_lock([&](data::Connection& db) {
        return delete_removed_rows(
            db, playlist_id, unmatched_of(live), unmatched_of(vod), unmatched_of(series));
    });
    if (!removed)
        return std::unexpected(storage_error_message(removed.error()));
    // Comes after the removal on purpose of order: live may have failed in the writer while movies
    // and series were written whole, and their vanished rows are deleted all the same.
    if (live.failed())
        return std::unexpected(first_failure_text(live));

    // A failed kind counts as 0 even if its list arrived: 5000 movies fetched but not saved are
    // reported as 0.
    const auto received = [](const KindSlot& slot) { return slot.failed() ? 0 : slot.rows_received; };
    diagnostics::log_info(SYNC_LOG_TARGET,
        "sync {}: Xtream done: {} live, {} movies, {} series; removed ({}, {}, {})", playlist_id,
        received(live), received(vod), received(series), removed->channels, removed->movies, removed->series);
    // Reached by partial loads too, since only the live channels have to succeed; the count stored
    // is theirs alone.
    auto stamped = writer.with_lock([&](data::Connection& db) {
        return data::set_last_synced(db, playlist_id, static_cast<std::int64_t>(live.rows_received));
    });
    if (!stamped)
        return std::unexpected(data::app_error_text(stamped.error()));

    writer.with_lock([&](data::Connection& db) {
        for (std::size_t k = 0; k < 3; ++k) {
            // A failed kind, or one without categories, keeps the order stored earlier. That
            // covers the movies and series of a live-only load.
            const XtreamKindWritten* written = slots[k].success();
            if (written == nullptr || written->categories.empty())
                continue;
            const std::string key = fmt::format("{}_server_order", xtream_kind_name(KINDS[k].kind));
            (void)data::playlist_pref_set(
                db, playlist_id, key, util::string_list_json(server_order_map(written->categories)));
        }
        std::map<std::string, std::string> live_categories;
        // live.success() cannot be null here, because a failed live kind has already returned.
        for (const Category& category : live.success()->categories)
            live_categories[category.category_id] = category.category_name;
        drop_id_sorted_live_order(db, playlist_id, live_categories);
    });
    // The pull has to be over before the push for the same playlist starts. Earlier returns leave
    // the join to the jthread's destructor.
    if (category_pull.joinable())
        category_pull.join();
    if (panel_categories != nullptr) {
        const auto provider_list = [](const KindSlot& slot) {
            std::vector<account::ProviderCategory> list;
            if (const XtreamKindWritten* written = slot.success())
                for (const Category& category : written->categories)
                    list.push_back({ category.category_id, category.category_name });
            return list;
        };
        panel_categories->start_push(playlist, provider_list(live), provider_list(vod), provider_list(series));
    }

    const std::string provider_guide = xtream::xtream_guide_url(creds);
    const std::optional<std::string> own_guide = guide::custom_epg_url(writer, playlist, provider_guide);
    // Whether a source comes back becomes the `guide` flag of the Done state, and the source
    // itself is the result of the load.
    std::optional<guide::EpgSource> guide_source
        = guide::sync_playlist_epg_sources(writer, playlist_id, playlist.name, provider_guide, own_guide);

    if (vod.failed() || series.failed()) {
        emit_sync_state(control, events, error_sync_state(playlist_id, partial_failure_text(vod, series)));
    } else {
        emit_sync_state(control, events,
            done_sync_state(
                playlist_id, received(live), received(vod), received(series), guide_source.has_value()));
    }
    return guide_source;
}

} // namespace vexa::playlist
