/*
 * Records a live stream over a connection of the recorder's own, as long as no player has the same
 * stream open. One mode lets a private libmpv handle write a piece per load and then joins that
 * piece to the recording's file; the other appends an HTTP body to the file as it arrives. Both
 * reconnect with growing waits, and both answer with a ModeOutcome: empty after a stop,
 * `hand_back` when a player has the stream, or an error text. They share the WorkerContext, whose
 * pending join of a tap's pieces must finish before newer data goes into the file.
 */
#include "recording/own_connection.h"

#include <array>
#include <cerrno>
#include <cmath>
#include <limits>
#include <system_error>

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include "diagnostics/credential_keys.h"
#include "diagnostics/log.h"
#include "net/http_client.h"
#include "net/http_status.h"
#include "player/libmpv.h"
#include "player/mpv_handle.h"
#include "player/player_registry.h"
#include "player/recording_tap.h"
#include "recording/recorder.h"
#include "recording/recorder_clock.h"
#include "recording/recording_pieces.h"
#include "recording/recording_store.h"
#include "util/ascii_case.h"

namespace vexa::recording {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr auto PLAYER_CHECK = 500ms;
// Each size update writes to the database and emits an event, so updates are spaced out instead of
// following every piece.
constexpr auto SIZE_UPDATE_EVERY = 2s;
constexpr auto RETRY_WAIT = 2s;
constexpr auto BACKOFF_LOOK = 200ms;
// A connection or load shorter than this adds to the count that lengthens the reconnect wait; one
// at least this long sets the count back to 0.
constexpr auto SHORT_CONNECTION = 10s;
// Compared with ">": counting from 0, the sixth failure in a row ends the mode. Delivered data
// sets the counter to 1, so after that the fifth failure does.
constexpr int MAX_ATTEMPTS = 5;
constexpr std::size_t BUFFER_BYTES = 262'144;
constexpr auto PART_SETTLE = 800ms;
// What the copy keeps in memory while a tap's pieces are still being joined; past this it
// waits for the join (the server then waits for the copy).
constexpr std::size_t HOLD_LIMIT_BYTES = 64 * 1024 * 1024;

struct Option {
    const char* name;
    const char* value;
};

// Without video or audio output, decoding as little as it can; "idle" keeps it alive when the
// stream ends, which is how the end is noticed.
constexpr std::array<Option, 19> PRIVATE_OPTIONS { {
    { "terminal", "no" },
    { "config", "no" },
    { "load-scripts", "no" },
    { "ytdl", "no" },
    { "idle", "yes" },
    { "vo", "null" },
    { "ao", "null" },
    { "vid", "auto" },
    { "aid", "auto" },
    { "sid", "no" },
    { "hwdec", "no" },
    { "vd-lavc-skiploopfilter", "all" },
    { "vd-lavc-skipframe", "nonref" },
    { "framedrop", "decoder" },
    { "cache", "yes" },
    { "network-timeout", "20" },
    { "tls-verify", "yes" },
    { "stream-lavf-o", "reconnect=1,reconnect_streamed=1,reconnect_delay_max=5" },
    { "user-agent", "VexaPlayer/0.1 (Macintosh; Desktop)" },
} };

// A missing file counts as 0, so the recording and its piece can be added up before either exists.
std::int64_t file_size_or_zero(const std::filesystem::path& path)
{
    std::error_code error;
    auto size = std::filesystem::file_size(path, error);
    return error ? 0 : static_cast<std::int64_t>(size);
}

// Goes on after partial writes and interrupted calls until all of `data` is written. On false,
// errno holds the reason, which callers put into their error text; some of the data may already be
// in the file.
bool write_all_to(int fd, std::string_view data)
{
    while (!data.empty()) {
        const ssize_t written = ::write(fd, data.data(), data.size());
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0) {
            // A write of 0 bytes leaves errno unset, so a value is given for the caller's message.
            if (written == 0)
                errno = EIO;
            return false;
        }
        data.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

// The store's result is dropped: a size that cannot be saved does not end the recording.
void update_size(WorkerContext& context, std::int64_t size)
{
    (void)set_recording_size(*context.recorder.db, context.row.id, size);
    emit_recordings_changed(context.recorder);
}

// The private handle, destroyed with the mode whatever way it ends.
struct PrivateHandle {
    player::MpvHandle mpv;
    ~PrivateHandle()
    {
        if (mpv.handle != nullptr)
            player::close_and_destroy_handle(mpv);
    }
};

// Prefers the library the registry already holds and loads one only without it. On failure returns
// null and puts the reason in `error`.
std::shared_ptr<const player::Libmpv> private_library(WorkerContext& context, std::string& error)
{
    if (context.registry && context.registry->library())
        return context.registry->library();
    auto loaded = player::load_libmpv();
    if (!loaded) {
        error = loaded.error().text();
        return nullptr;
    }
    return *loaded;
}

// Waits `wait` looking every 200 ms: true when the mode must end (stopped, or a player to
// hand back to).
enum class WaitEnd { Elapsed, Stopped, HandBack };

// A stop is looked at before a player, so it wins when both hold. The player lookup also respects
// `tap_retry`, through player_available.
WaitEnd backoff_wait(WorkerContext& context, std::chrono::milliseconds wait)
{
    const RecorderClock& clock = *context.recorder.clock;
    const auto until = clock.steady() + wait;
    while (clock.steady() < until) {
        if (context.stopped())
            return WaitEnd::Stopped;
        if (context.player_available())
            return WaitEnd::HandBack;
        // Rounded up, because a remainder below one millisecond would otherwise become a sleep of
        // 0 and the loop would spin until `until`.
        clock.sleep(std::min<std::chrono::milliseconds>(
                        BACKOFF_LOOK, std::chrono::ceil<std::chrono::milliseconds>(until - clock.steady())),
            context.token);
    }
    return WaitEnd::Elapsed;
}

// Counts 0 and 1 wait 1 s; 2, 3, 4 and 5 wait 2, 4, 8 and 16 s; from 6 on the power stays at 5,
// and its 32 s are capped to 30 s.
std::chrono::milliseconds reconnect_wait(int short_connections)
{
    if (short_connections < 2)
        return 1s;
    const int power = std::min(short_connections - 1, 5);
    return std::min<std::chrono::milliseconds>(std::chrono::seconds(1 << power), 30s);
}

} // namespace

// The flag is set before the wake-up: a waiter woken earlier would find the old value and go back
// to waiting.
void PartJoin::finish()
{
    m_done = true;
    m_done.notify_all();
}

// False without a registry, so such a recording never hands back. Until `tap_retry` has passed the
// lookup is skipped, which keeps the own connection going even if a player has the stream.
bool WorkerContext::player_available() const
{
    return registry && recorder.clock->steady() >= tap_retry
        && player::find_player_for_stream(*registry, row.stream_url) != nullptr;
}

// Blocks until the tap's pieces are in the file. The join is dropped afterwards, so later calls
// return at once.
void WorkerContext::wait_for_join()
{
    if (!join)
        return;
    join->wait();
    join.reset();
}

// Logs the gap once for each end of a tap: `tap_ended` is cleared on the first call, which lets
// the copy call this for every piece it reads.
void WorkerContext::note_own_data()
{
    if (!tap_ended)
        return;
    const auto gap = std::chrono::duration<double>(recorder.clock->steady() - *tap_ended).count();
    tap_ended.reset();
    diagnostics::log_info(LOG_TARGET,
        "recording {}: {:.1f} s between the player letting the stream go and the own connection's first "
        "data",
        row.id, gap);
}

// Looks anywhere in the address, query included, unlike is_hls_playlist_address, which looks only
// at the end of the path: "play?src=a.m3u8" counts here.
bool is_hls_address(std::string_view url)
{
    return util::lower_ascii(url).find(".m3u8") != std::string::npos;
}

// The plain copy speaks only http and https, so any other scheme, such as rtsp, goes to the
// player, as does HLS, whose address yields a playlist and not the video.
bool records_through_private_player(std::string_view url)
{
    const auto lower = util::lower_ascii(url);
    return is_hls_address(lower) || !(lower.starts_with("http://") || lower.starts_with("https://"));
}

std::string server_returned_text(std::uint16_t status)
{
    return fmt::format("Server returned {} {}", status, net::http_reason_phrase(status));
}

std::string cannot_write_text(std::string_view file, std::string_view error)
{
    return fmt::format("Cannot write {}: {}", file, error);
}

// Each pass of the outer loop is one load: point "stream-record" at the part file, load the
// address, poll until something ends the load, join the piece, then return or back off. The early
// returns rely on PrivateHandle to destroy the player.
ModeOutcome record_with_private_player(WorkerContext& context)
{
    Recorder& recorder = context.recorder;
    const RecorderClock& clock = *recorder.clock;
    std::string load_error;
    auto library = private_library(context, load_error);
    if (!library)
        return { .error = load_error };
    auto created = player::create_mpv_handle(library);
    if (!created)
        return { .error = "mpv_create returned null" };
    // Declared after `library`, so the handle is destroyed before this function lets go of its
    // reference to the library.
    PrivateHandle owned { std::move(*created) };
    // Set before mpv_initialize, since libmpv reads options such as "config" and "load-scripts"
    // while it initializes.
    for (const auto& option : PRIVATE_OPTIONS)
        if (auto set = player::mpv_set_option_string_checked(owned.mpv, option.name, option.value); !set)
            return { .error = set.error().text() };
    if (const int status = library->mpv_initialize(owned.mpv.handle); status < 0)
        return { .error
            = fmt::format("mpv_initialize: {}", player::mpv_error_text(library->mpv_error_string, status)) };

    const std::filesystem::path file(context.row.file_path);
    const auto part = hls_part_path(file);
    // The piece is joined after each load, before the next one: libmpv starts the file of
    // "stream-record" anew at every load.
    const auto join_part = [&] {
        (void)player::mpv_set_property_string_checked(owned.mpv, "stream-record", "");
        // A tap's pieces are older than this one, so they must be in the file first.
        context.wait_for_join();
        append_part_files(file, { part }, recorder, PART_SETTLE, context.token);
    };
    // A live stream that drops once it has played is loaded again, with the copy's bounded
    // back-off, while its window lasts; one that never played, and a finished playlist that
    // has played to its end, end the mode.
    int attempts = 0;
    int short_connections = 0;
    bool delivered_before = false;
    diagnostics::remember_address_secrets(context.row.stream_url);
    for (int load = 0;; ++load) {
        // Needed for every load, because join_part clears the property after each one.
        if (auto set = player::mpv_set_property_string_checked(owned.mpv, "stream-record", part.string());
            !set)
            return { .error = set.error().text() };
        const std::string command[] = { "loadfile", context.row.stream_url, "replace" };
        if (auto loaded = player::mpv_command_checked(owned.mpv, command); !loaded)
            return { .error = loaded.error().text() };

        const auto load_start = clock.steady();
        auto last_update = load_start;
        bool started = false;
        bool finished_playlist = false;
        // Starts as Stopped so that the bare break on a stop below leaves the right value.
        enum class LoadEnd { Stopped, HandBack, Idle, Replay } end = LoadEnd::Stopped;
        while (true) {
            if (context.stopped())
                break;
            clock.sleep(PLAYER_CHECK, context.token);
            // A timeout of 0 returns MPV_EVENT_NONE as soon as the queue is empty, so this takes
            // all waiting events without blocking the stop check.
            for (auto* event = library->mpv_wait_event(owned.mpv.handle, 0);
                 event->event_id != MPV_EVENT_NONE; event = library->mpv_wait_event(owned.mpv.handle, 0)) {
                // With "idle" on, the player is also idle before the load begins; without this
                // flag that would be taken for the end of the stream.
                if (event->event_id == MPV_EVENT_START_FILE)
                    started = true;
                if (event->event_id == MPV_EVENT_FILE_LOADED) {
                    // A finished playlist (a recording, or a live event that has ended) can be
                    // seeked; a live one cannot. (Both may report a duration.)
                    auto seekable = player::mpv_get_property_checked(owned.mpv, "seekable");
                    // Stays false when the property cannot be read or is not a boolean, so the
                    // stream is then treated as live.
                    finished_playlist = seekable && seekable->is_boolean() && seekable->get<bool>();
                }
            }
            // On the first load a seekable stream is recorded to its end. On a later one it would
            // repeat what the file already has.
            if (finished_playlist && load > 0) {
                end = LoadEnd::Replay;
                break;
            }
            // The player gives no data to this code, so a part file that is no longer empty stands
            // for the first data. `tap_ended` is tested first to spare a file lookup on each pass.
            if (context.tap_ended && file_size_or_zero(part) > 0)
                context.note_own_data();
            if (context.player_available()) {
                end = LoadEnd::HandBack;
                break;
            }
            // The idle state is read only along with the size, so the end of a stream is noticed
            // up to a few seconds late, and a load that fails at once still lasts a little over 2
            // s.
            if (clock.steady() - last_update > SIZE_UPDATE_EVERY) {
                last_update = clock.steady();
                update_size(context, file_size_or_zero(file) + file_size_or_zero(part));
                auto idle = player::mpv_get_property_checked(owned.mpv, "idle-active");
                if (started && idle && idle->is_boolean() && idle->get<bool>()) {
                    end = LoadEnd::Idle;
                    break;
                }
            }
        }

        if (end == LoadEnd::Replay) {
            // The stream ended while it was away and now plays from its start: what this load
            // wrote is already in the file.
            (void)player::mpv_set_property_string_checked(owned.mpv, "stream-record", "");
            std::error_code ignored;
            std::filesystem::remove(part, ignored);
            return { .error = std::string(STREAM_ENDED_TEXT) };
        }
        const bool delivered = file_size_or_zero(part) > 0;
        // Taken before join_part: its wait for a tap's pieces could make a short load look long
        // and reset the back-off.
        const auto lasted = clock.steady() - load_start;
        // Done for a stop and a hand-back too, so that the last piece reaches the file before the
        // mode ends.
        join_part();
        if (end == LoadEnd::Stopped)
            return {};
        if (end == LoadEnd::HandBack)
            return { .hand_back = true };

        // After a load with data the counter is 1; empty loads then take it to 2, 3, 4 and 5, and
        // the fifth one to 6, which ends the mode.
        attempts = delivered ? 1 : attempts + 1;
        const auto& window_end = context.row.scheduled_end;
        // `delivered_before` still speaks of earlier loads here, so an empty first load ends the
        // mode without a retry. A row without `scheduled_end` has no time limit, only the
        // attempts.
        if ((!delivered && !delivered_before) || finished_playlist || attempts > MAX_ATTEMPTS
            || (window_end && now_ms(recorder) >= *window_end))
            return { .error = std::string(STREAM_ENDED_TEXT) };
        delivered_before = delivered_before || delivered;
        short_connections = lasted < SHORT_CONNECTION ? short_connections + 1 : 0;
        const auto wait = reconnect_wait(short_connections);
        diagnostics::log_info(LOG_TARGET,
            "recording {}: the stream ended after {:.0f} s{}; reconnecting in {} s", context.row.id,
            std::chrono::duration<double>(lasted).count(), delivered ? "" : " without data",
            std::chrono::duration_cast<std::chrono::seconds>(wait).count());
        switch (backoff_wait(context, wait)) {
        case WaitEnd::Stopped:
            return {};
        case WaitEnd::HandBack:
            return { .hand_back = true };
        case WaitEnd::Elapsed:
            break;
        }
    }
}

namespace {

// The copy's body; `held` keeps what arrived while a tap's pieces were still being joined.
ModeOutcome copy_into_file(WorkerContext& context, int fd, std::string& held)
{
    const RecorderClock& clock = *context.recorder.clock;
    const std::filesystem::path file(context.row.file_path);
    // Appends, or holds while the tap's pieces go in first; false with errno on failure.
    const auto deliver = [&](std::string_view data) {
        // Writing directly is right only with nothing held; otherwise the new bytes would land
        // ahead of older ones.
        if (!context.join_pending() && held.empty())
            return write_all_to(fd, data);
        held.append(data);
        if (context.join_pending() && held.size() < HOLD_LIMIT_BYTES)
            return true;
        // Reached when the join has finished or `held` has grown to the limit. In the second case
        // this blocks, and nothing more is read from the server meanwhile.
        context.wait_for_join();
        const bool written = write_all_to(fd, held);
        // Emptied even after a failed write, so that record_with_copy does not write the same
        // bytes again when part of them may be in the file.
        held.clear();
        return written;
    };

    // A live stream has no end: only the waits for the head and for more body are limited.
    net::HttpClient client(net::ClientOptions { .connect_timeout = 15s,
        .response_timeout = 30s,
        .total_timeout = std::chrono::hours(24 * 365),
        .max_body_bytes = std::numeric_limits<std::uint64_t>::max(),
        .max_redirects = 10 });
    auto last_update = clock.steady();
    auto last_player_check = last_update;
    int attempts = 0;
    int short_connections = 0;

    while (true) {
        if (context.stopped())
            return {};
        if (context.player_available())
            return { .hand_back = true };
        net::HttpRequest request;
        request.url = context.row.stream_url;
        // Both stop signals go with the request, so that a stop can reach it while it waits for
        // the server.
        request.stop = context.token;
        request.cancel_flag = &context.stop_flag;
        auto response = client.send(request);
        if (!response) {
            // A stop can itself make the request fail, so it is looked at before the failure is
            // counted or reported.
            if (context.stopped())
                return {};
            if (++attempts > MAX_ATTEMPTS)
                return { .error = net::friendly_network_error(response.error()) };
            // Failed requests wait a fixed 2 s and leave `short_connections` alone; the growing
            // wait is for connections that opened and then ended.
            clock.sleep(RETRY_WAIT, context.token);
            continue;
        }
        if (!response->is_success()) {
            if (++attempts > MAX_ATTEMPTS)
                return { .error = server_returned_text(response->status()) };
            clock.sleep(RETRY_WAIT, context.token);
            continue;
        }
        // Taken once a successful head has arrived, so `lasted` measures the body and not the time
        // to connect.
        const auto connection_start = clock.steady();
        if (context.stopped())
            return {};
        bool delivered = false;
        while (true) {
            // Kept across connections and limited to about once a second, since small pieces can
            // arrive far more often than a lookup is worth.
            if (clock.steady() - last_player_check > 1s) {
                last_player_check = clock.steady();
                if (context.player_available())
                    return { .hand_back = true };
            }
            auto piece = response->read_some(BUFFER_BYTES);
            // A read error and a normal end are treated alike: for a live stream both mean
            // reconnecting.
            if (!piece || piece->empty())
                break;
            // Comes before deliver, whose wait for a join would otherwise be counted in the logged
            // gap.
            context.note_own_data();
            // A failed write ends the mode at once, since a new connection would not help the
            // disk.
            if (!deliver(*piece))
                return { .error = fmt::format("Write failed: {}", std::system_category().message(errno)) };
            delivered = true;
            if (clock.steady() - last_update > SIZE_UPDATE_EVERY) {
                last_update = clock.steady();
                // Read from the file: a tap's pieces may be joined into it meanwhile.
                update_size(context, file_size_or_zero(file) + static_cast<std::int64_t>(held.size()));
            }
            // Looked at after the piece was delivered, so what had arrived is kept.
            if (context.stopped())
                return {};
        }
        if (context.stopped())
            return {};
        // Also counts connections that answered with success but sent no body; a run of those ends
        // the mode just as failed requests do.
        attempts = delivered ? 1 : attempts + 1;
        if (attempts > MAX_ATTEMPTS)
            return { .error = std::string(STREAM_DISCONNECTING_TEXT) };
        const auto lasted = clock.steady() - connection_start;
        short_connections = lasted < SHORT_CONNECTION ? short_connections + 1 : 0;
        const auto wait = reconnect_wait(short_connections);
        // A single short connection is reconnected without a log line; the second in a row is the
        // first one logged.
        if (short_connections >= 2)
            diagnostics::log_info(LOG_TARGET,
                "recording {}: the stream ended after {:.0f} s ({} short connections in a row); reconnecting "
                "in {} s",
                context.row.id, std::chrono::duration<double>(lasted).count(), short_connections,
                std::chrono::duration_cast<std::chrono::seconds>(wait).count());
        switch (backoff_wait(context, wait)) {
        case WaitEnd::Stopped:
            return {};
        case WaitEnd::HandBack:
            return { .hand_back = true };
        case WaitEnd::Elapsed:
            break;
        }
    }
}

} // namespace

// Owns the file descriptor and the held bytes around copy_into_file, so that bytes still in memory
// are written whichever way the copy ended.
ModeOutcome record_with_copy(WorkerContext& context)
{
    const std::filesystem::path file(context.row.file_path);
    // Nothing is truncated, so what earlier modes recorded stays. O_APPEND puts each write at the
    // current end of the file, even after a join has made it longer through another descriptor.
    const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0)
        return { .error = cannot_write_text(file.string(), std::system_category().message(errno)) };
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer { fd };
    std::string held;
    auto outcome = copy_into_file(context, fd, held);
    // The copy can end while a join is still running, for example on a stop; the bytes held until
    // then belong after the tap's pieces.
    if (!held.empty()) {
        context.wait_for_join();
        // The copy's own error is kept over this one. Without such an error, a failed write
        // replaces the outcome, even a hand-back.
        if (!write_all_to(fd, held) && !outcome.error)
            outcome = { .error = fmt::format("Write failed: {}", std::system_category().message(errno)) };
    }
    return outcome;
}

} // namespace vexa::recording
