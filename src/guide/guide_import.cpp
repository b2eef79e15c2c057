/*
 * Carries out guide imports, one playlist after another. spawn() puts run() on a thread of its
 * own; run() either claims the busy flag or leaves its playlist in the queue for the thread that
 * holds the flag. import_playlist() takes the order of sources from epg_plan() and passes one
 * GuideRunContext through all of them, so a later source knows which channels already have a
 * guide. Old programmes are cleared and purged only after the last source, and the early returns
 * skip both steps. The writer is locked for short steps rather than for the whole import.
 */
#include "guide/guide_import.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <unordered_set>

#include <fmt/format.h>

#include "commands/background_work.h"
#include "commands/event_sink.h"
#include "data/load_checkpoints.h"
#include "data/prefs_store.h"
#include "data/writer.h"
#include "diagnostics/crash_report.h"
#include "diagnostics/log.h"
#include "guide/epg_source_store.h"
#include "guide/guide_input.h"
#include "guide/guide_matcher.h"
#include "guide/programme_store.h"
#include "guide/xmltv_reader.h"
#include "util/white_space.h"

namespace vexa::guide {
namespace {

EpgState syncing(std::int64_t playlist_id, std::string source_id, std::int64_t programs)
{
    return EpgState { EpgState::Status::Syncing, playlist_id, std::move(source_id), programs, {} };
}

EpgState failed(std::int64_t playlist_id, std::string source_id, std::string message)
{
    return EpgState { EpgState::Status::Error, playlist_id, std::move(source_id), 0, std::move(message) };
}

// Takes the writer lock itself, so the caller must not hold it.
void record_status(data::Writer& writer, const std::string& source_id,
    const std::optional<std::string>& error, std::optional<std::int64_t> channels)
{
    // A failed status write never fails the import.
    writer.with_lock(
        [&](data::Connection& db) { (void)update_epg_source_status(db, source_id, error, channels); });
}

std::string joined(const std::vector<std::string>& parts)
{
    std::string out;
    for (const auto& part : parts) {
        // The separator goes only between parts: "A: x" and "B: y" give "A: x · B: y", and no
        // parts give an empty text.
        if (!out.empty())
            out += " \u00b7 ";
        out += part;
    }
    return out;
}

} // namespace

nlohmann::ordered_json serialize_epg_state(const EpgState& state)
{
    // The ordered JSON type keeps insertion order, so the order of the assignments below is the
    // order of the keys sent.
    nlohmann::ordered_json out;
    switch (state.status) {
    case EpgState::Status::Syncing:
        out["status"] = "syncing";
        break;
    case EpgState::Status::Done:
        out["status"] = "done";
        break;
    case EpgState::Status::Error:
        out["status"] = "error";
        break;
    }
    out["playlistId"] = state.playlist_id;
    out["sourceId"] = state.source_id;
    if (state.status == EpgState::Status::Error)
        out["message"] = state.message;
    else
        out["programs"] = state.programs;
    return out;
}

void emit_epg_state(commands::EventSink* events, const EpgState& state)
{
    // A text that is not UTF-8 would make the JSON writer throw; such a state is not sent.
    try {
        const auto payload = serialize_epg_state(state);
        // dump() runs even without a sink, and its exception on invalid UTF-8 leaves the block
        // before emit is reached. Moving the emit above it would let such a state out.
        diagnostics::log_info(GUIDE_LOG_TARGET, "epg: {}", payload.dump());
        if (events != nullptr)
            events->emit("epg://state", payload);
    } catch (const std::exception&) {
    }
}

GuidePlan epg_plan(data::Writer& writer, std::int64_t playlist_id)
{
    GuidePlan plan;
    std::vector<EpgSource> listed;
    // Both reads share one hold, so no other writer can change the sources or the preference
    // between them.
    writer.with_lock([&](data::Connection& db) {
        listed = list_epg_sources(db, playlist_id).value_or(std::vector<EpgSource>());
        plan.fill_gaps = data::epg_fill_gaps_enabled(db, playlist_id);
    });
    if (listed.empty())
        return plan;
    // A selected shared row does not qualify as the default; the playlist id must match too.
    auto chosen = std::find_if(listed.begin(), listed.end(),
        [&](const EpgSource& s) { return s.selected && s.playlist_id == playlist_id; });
    const EpgSource& first = chosen != listed.end() ? *chosen : listed.front();
    plan.sources.push_back(first);
    for (const auto& source : listed) {
        // Compared with the plan so far, which also drops the default when the loop meets it
        // again. With A, B (selected) and C listed, where C has B's address plus a trailing space,
        // the plan is B, A.
        const bool known = std::any_of(plan.sources.begin(), plan.sources.end(), [&](const EpgSource& s) {
            return s.id == source.id || util::trim_white_space(s.url) == util::trim_white_space(source.url);
        });
        if (!known)
            plan.sources.push_back(source);
    }
    return plan;
}

GuideImporter::GuideImporter(std::shared_ptr<data::AppState> state, GuideImportServices services,
    std::shared_ptr<commands::BackgroundWork> background)
    : m_state(std::move(state))
    , m_services(std::move(services))
    , m_background(std::move(background))
{
}

GuideImporter::~GuideImporter()
{
    // All threads are asked to stop before the first join, so they wind down side by side; clear()
    // then joins them one by one through the jthread destructors. Joining under the mutex cannot
    // deadlock, because the workers never take it.
    std::lock_guard lock(m_threads_mutex);
    for (auto& worker : m_threads)
        worker.thread.request_stop();
    m_threads.clear();
}

void GuideImporter::spawn(std::int64_t playlist_id)
{
    const std::string name = fmt::format("epg-{}", playlist_id);
    // Taken on the calling thread, before the new one exists, so the work is already announced
    // when spawn() returns. The thread's function then owns the ticket.
    commands::BackgroundWork::Ticket ticket;
    if (m_background)
        ticket = m_background->begin(name);
    std::lock_guard lock(m_threads_mutex);
    // Erasing a worker joins its thread. Only those whose flag is set are erased, and setting it
    // is the last statement they run, so the wait is short.
    m_threads.remove_if([](const Worker& worker) { return worker.finished->load(); });
    // Shared by the list entry and the thread, so the flag stays valid for whichever of the two
    // lasts longer.
    auto finished = std::make_shared<std::atomic<bool>>(false);
    m_threads.push_back(Worker { finished,
        std::jthread(
            [this, playlist_id, name, finished, ticket = std::move(ticket)](std::stop_token stop) mutable {
                diagnostics::run_guarded(name, [&] { run(playlist_id, stop); });
                finished->store(true);
            }) });
}

void GuideImporter::run(std::int64_t playlist_id, std::stop_token stop)
{
    data::PlaylistLoadControl& control = *m_state->load;
    // The flag is tested and set under the queue's lock, the same one under which the loop below
    // finds the queue empty and clears the flag. Otherwise a playlist could be queued just after
    // that last look and wait with nobody to serve it.
    const bool queued = m_queue.with_lock([&](std::deque<std::int64_t>& queue) {
        if (control.guide_busy.load()) {
            queue.push_back(playlist_id);
            return true;
        }
        control.guide_busy.store(true);
        return false;
    });
    if (queued) {
        diagnostics::log_info(
            GUIDE_LOG_TARGET, "epg: an import is running; playlist {} follows it", playlist_id);
        return;
    }
    std::optional<std::int64_t> next = playlist_id;
    while (next) {
        try {
            import_playlist(*next, stop);
        } catch (const std::exception& error) {
            // The queue must go on and the busy flag must be cleared whatever happened.
            diagnostics::log_error(GUIDE_LOG_TARGET, "epg {}: import failed: {}", *next, error.what());
        }
        next = m_queue.with_lock([&](std::deque<std::int64_t>& queue) -> std::optional<std::int64_t> {
            // Removes neighbouring repeats only: 5, 5, 7, 5 becomes 5, 7, 5. A playlist queued
            // during its own import stays and is imported again.
            queue.erase(std::unique(queue.begin(), queue.end()), queue.end());
            // A stop also drops the playlists still waiting, whichever caller queued them, and
            // frees the flag for a later run.
            if (queue.empty() || stop.stop_requested()) {
                queue.clear();
                control.guide_busy.store(false);
                return std::nullopt;
            }
            const std::int64_t id = queue.front();
            queue.pop_front();
            return id;
        });
    }
}

void GuideImporter::import_playlist(std::int64_t p, std::stop_token stop)
{
    commands::EventSink* events = m_services.events.get();
    data::Writer& writer = *m_state->writer;
    const GuidePlan plan = epg_plan(writer, p);
    if (plan.sources.empty()) {
        emit_epg_state(events, failed(p, "", std::string(NO_GUIDE_SOURCE_TEXT)));
        return;
    }
    // The states that end the run carry this id, even when another source supplied the programmes;
    // only progress names the source being read.
    const std::string default_id = plan.sources.front().id;
    emit_epg_state(events, syncing(p, default_id, 0));
    // A steady clock, so a change of the system time during the import does not distort the
    // duration logged.
    const auto started = std::chrono::steady_clock::now();

    auto keys = load_channel_keys(*m_state, p);
    if (!keys) {
        emit_epg_state(events, failed(p, default_id, keys.error()));
        return;
    }
    GuideRunContext context;
    context.playlist_id = p;
    context.writer = m_state->writer;
    std::unordered_set<std::string> tagged;
    for (const auto& key : *keys) {
        // Several channels may share one tvg_id, and insert() reports true only the first time, so
        // each id is listed once. Channels without an id add nothing.
        if (!key.tvg_id.empty() && tagged.insert(key.tvg_id).second)
            context.tvg_ids_to_clear.push_back(key.tvg_id);
    }
    context.progress = [events](std::int64_t playlist_id, const std::string& source_id, std::int64_t total) {
        emit_epg_state(events, syncing(playlist_id, source_id, total));
    };
    context.stop = stop;
    std::vector<std::string> errors;
    bool any_success = false;

    for (std::size_t i = 0; i < plan.sources.size(); ++i) {
        const EpgSource& source = plan.sources[i];
        // Without gap filling, a later source is only a fallback. If the default covers no
        // channel, the second is tried; if that covers 40, the loop ends before the third, whose
        // stored status stays untouched.
        if (i > 0 && !plan.fill_gaps) {
            if (!context.channels_with_guide.empty())
                break;
            diagnostics::log_info(
                GUIDE_LOG_TARGET, "epg {}: no programmes from the default source; trying {}", p, source.id);
        }
        // Loaded anew for each source, because the erase below shortens the list for the current
        // one only.
        keys = load_channel_keys(*m_state, p);
        if (!keys) {
            emit_epg_state(events, failed(p, default_id, keys.error()));
            return;
        }
        if (i > 0) {
            // A channel without a tvg_id cannot be looked up in the set, so it stays. With "a"
            // covered, the ids "a", "" and "b" leave "" and "b"; the list becomes empty only when
            // every channel has a covered id.
            std::erase_if(*keys, [&](const GuideChannelKey& key) {
                return !key.tvg_id.empty() && context.channels_with_guide.contains(key.tvg_id);
            });
            if (keys->empty()) {
                diagnostics::log_info(
                    GUIDE_LOG_TARGET, "epg {}: every channel has a guide; {} not needed", p, source.id);
                // Recorded as a success with 0 channels, which also replaces an earlier error on
                // the row. any_success keeps its value, as nothing was read.
                record_status(writer, source.id, std::nullopt, 0);
                continue;
            }
        }
        emit_epg_state(events, syncing(p, source.id, context.programme_total));

        writer.with_lock([&](data::Connection& db) { (void)mark_epg_source_unfinished(db, source.id); });
        std::optional<std::string> error;
        auto input = open_guide_source(source.url, stop);
        if (!input) {
            error = input.error();
        } else {
            begin_guide_source(context, source.id);
            // The lambda limits the life of checkpoints to the parse: they end when it returns,
            // before the outcome is examined and any status is written.
            auto stats = [&] {
                // As in a playlist load, the commits leave checkpoints to a thread beside them.
                auto checkpoints = data::LoadCheckpoints::start(writer, m_state->db_path);
                return parse_xmltv(**input, *keys, context);
            }();
            if (!stats) {
                // Errors come by two ways: the parser returns its own, while one met during the
                // run is left in the context. A parse that returned normally is therefore not yet
                // a success.
                error = stats.error();
            } else if (context.error) {
                error = context.error;
            } else {
                diagnostics::log_info(GUIDE_LOG_TARGET,
                    "epg {}: {}: {} programmes kept ({} aliased, {} backfilled channels), {} skipped, {} "
                    "xmltv "
                    "channels",
                    p, source.id, stats->kept, stats->aliased, stats->backfilled, stats->skipped,
                    stats->xmltv_channels);
            }
        }
        // Tested before the error, since a stop can itself surface as a failed download or parse,
        // and recording that would overwrite the unfinished mark. A source that finished just as
        // the stop arrived is treated as stopped too.
        if (stop.stop_requested()) {
            // Shutting down: the source keeps its mark of an unfinished import, and the
            // channels not reached yet keep their previous programmes.
            diagnostics::log_info(GUIDE_LOG_TARGET, "epg {}: {} stopped before it finished", p, source.id);
            emit_epg_state(events, failed(p, default_id, "Cancelled"));
            return;
        }
        if (!error) {
            const auto channels = static_cast<std::int64_t>(context.seen.size());
            diagnostics::log_info(GUIDE_LOG_TARGET, "epg {}: {} gave programmes to {} channels{}", p,
                source.id, channels, i > 0 ? " (gaps)" : "");
            record_status(writer, source.id, std::nullopt, channels);
            any_success = true;
        } else {
            diagnostics::log_warn(GUIDE_LOG_TARGET, "epg {}: {} failed: {}", p, source.id, *error);
            // Passing no channel count keeps the one from the last successful import.
            record_status(writer, source.id, error, std::nullopt);
            // The source's name is needed only to tell several apart; with a single source the
            // message stands alone.
            errors.push_back(plan.sources.size() == 1 ? *error : fmt::format("{}: {}", source.name, *error));
        }
    }

    // Only a source read to its end replaces the guide of the channels it did not cover.
    if (any_success) {
        // A failure here is only logged, and the run still ends as Done because any_success is
        // already set.
        if (auto finished = finish_guide_replacement(context); !finished)
            diagnostics::log_warn(GUIDE_LOG_TARGET, "epg {}: old programmes not cleared: {}", p,
                data::app_error_text(finished.error()));
    }
    const std::int64_t now_ms = m_services.now_unix_ms();
    // Runs even when every source failed, so programmes past the keeping time do not pile up while
    // the sources are unreachable.
    writer.with_lock(
        [&](data::Connection& db) { (void)purge_programmes_ended_before(db, now_ms - GUIDE_KEEP_MS); });
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    diagnostics::log_info(GUIDE_LOG_TARGET,
        "epg {}: {} programmes for {} channels from {} source(s) in {:.1f} s", p, context.programme_total,
        context.channels_with_guide.size(), plan.sources.size(), seconds);
    // One successful source is enough for Done. The errors of the others then show only in the log
    // and on their own rows; the page gets the joined text only when no source succeeded.
    if (any_success)
        emit_epg_state(
            events, EpgState { EpgState::Status::Done, p, default_id, context.programme_total, {} });
    else
        emit_epg_state(events, failed(p, default_id, joined(errors)));
}

} // namespace vexa::guide
