#include "recording/own_connection.h"

#include <array>
#include <cerrno>
#include <cmath>
#include <limits>
#include <system_error>

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include "diagnostics/log.h"
#include "net/http_client.h"
#include "net/http_status.h"
#include "player/libmpv.h"
#include "player/mpv_handle.h"
#include "player/player_registry.h"
#include "player/recording_tap.h"
#include "recording/recorder.h"
#include "recording/recorder_clock.h"
#include "recording/recording_store.h"
#include "recording/recording_worker.h"

namespace vexa::recording {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr auto PLAYER_CHECK = 500ms;
constexpr auto SIZE_UPDATE_EVERY = 2s;
constexpr auto RETRY_WAIT = 2s;
constexpr auto BACKOFF_LOOK = 200ms;
constexpr auto SHORT_CONNECTION = 10s;
constexpr int MAX_ATTEMPTS = 5;
constexpr std::size_t BUFFER_BYTES = 262'144;
constexpr auto PART_SETTLE = 800ms;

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

std::int64_t file_size_or_zero(const std::filesystem::path& path)
{
    std::error_code error;
    auto size = std::filesystem::file_size(path, error);
    return error ? 0 : static_cast<std::int64_t>(size);
}

std::string lower_ascii(std::string_view text)
{
    std::string lower(text);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c + 32);
    return lower;
}

bool write_all_to(int fd, std::string_view data)
{
    while (!data.empty()) {
        const ssize_t written = ::write(fd, data.data(), data.size());
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0) {
            if (written == 0)
                errno = EIO;
            return false;
        }
        data.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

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
    // Events are not used, but a queue nobody reads would fill up.
    void drain_events() const
    {
        while (mpv.library->mpv_wait_event(mpv.handle, 0)->event_id != MPV_EVENT_NONE) { }
    }
};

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

WaitEnd backoff_wait(WorkerContext& context, std::chrono::milliseconds wait)
{
    const RecorderClock& clock = *context.recorder.clock;
    const auto until = clock.steady() + wait;
    while (clock.steady() < until) {
        if (context.stopped())
            return WaitEnd::Stopped;
        if (context.player_available())
            return WaitEnd::HandBack;
        clock.sleep(std::min<std::chrono::milliseconds>(
                        BACKOFF_LOOK, std::chrono::ceil<std::chrono::milliseconds>(until - clock.steady())),
            context.token);
    }
    return WaitEnd::Elapsed;
}

std::chrono::milliseconds reconnect_wait(int short_connections)
{
    if (short_connections < 2)
        return 1s;
    const int power = std::min(short_connections - 1, 5);
    return std::min<std::chrono::milliseconds>(std::chrono::seconds(1 << power), 30s);
}

} // namespace

bool WorkerContext::player_available() const
{
    return registry && recorder.clock->steady() >= tap_retry
        && player::find_player_for_stream(*registry, row.stream_url) != nullptr;
}

bool is_hls_address(std::string_view url)
{
    return lower_ascii(url).find(".m3u8") != std::string::npos;
}

bool records_through_private_player(std::string_view url)
{
    const auto lower = lower_ascii(url);
    return is_hls_address(lower) || !(lower.starts_with("http://") || lower.starts_with("https://"));
}

std::filesystem::path hls_part_path(const std::filesystem::path& recording)
{
    return recording.parent_path() / (recording.filename().string() + ".hls.ts");
}

std::string server_returned_text(std::uint16_t status)
{
    return fmt::format("Server returned {} {}", status, net::http_reason_phrase(status));
}

ModeOutcome record_with_private_player(WorkerContext& context)
{
    Recorder& recorder = context.recorder;
    const RecorderClock& clock = *recorder.clock;
    std::string load_error;
    auto library = private_library(context, load_error);
    if (!library)
        return { .error = load_error };
    PrivateHandle owned;
    owned.mpv.library = library;
    owned.mpv.handle = library->mpv_create();
    if (owned.mpv.handle == nullptr)
        return { .error = "mpv_create returned null" };
    for (const auto& option : PRIVATE_OPTIONS)
        if (auto set = player::mpv_set_option_string_checked(owned.mpv, option.name, option.value); !set)
            return { .error = set.error().text() };
    if (const int status = library->mpv_initialize(owned.mpv.handle); status < 0)
        return { .error
            = fmt::format("mpv_initialize: {}", player::mpv_error_text(library->mpv_error_string, status)) };

    const std::filesystem::path file(context.row.file_path);
    const auto part = hls_part_path(file);
    if (auto set = player::mpv_set_property_string_checked(owned.mpv, "stream-record", part.string()); !set)
        return { .error = set.error().text() };
    const std::string load[] = { "loadfile", context.row.stream_url, "replace" };
    if (auto loaded = player::mpv_command_checked(owned.mpv, load); !loaded)
        return { .error = loaded.error().text() };

    const auto base = file_size_or_zero(file);
    auto last_update = clock.steady();
    ModeOutcome outcome;
    while (true) {
        if (context.stopped())
            break;
        clock.sleep(PLAYER_CHECK, context.token);
        owned.drain_events();
        if (context.player_available()) {
            outcome.hand_back = true;
            break;
        }
        if (clock.steady() - last_update > SIZE_UPDATE_EVERY) {
            last_update = clock.steady();
            update_size(context, base + file_size_or_zero(part));
            auto idle = player::mpv_get_property_checked(owned.mpv, "idle-active");
            if (idle && idle->is_boolean() && idle->get<bool>()) {
                outcome.error = "The stream ended";
                break;
            }
        }
    }
    (void)player::mpv_set_property_string_checked(owned.mpv, "stream-record", "");
    player::close_and_destroy_handle(owned.mpv);
    owned.mpv.handle = nullptr;
    append_part_files(file, { part }, recorder, PART_SETTLE, context.token);
    return outcome;
}

ModeOutcome record_with_copy(WorkerContext& context)
{
    Recorder& recorder = context.recorder;
    const RecorderClock& clock = *recorder.clock;
    const std::filesystem::path file(context.row.file_path);
    const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0)
        return { .error
            = fmt::format("Cannot write {}: {}", file.string(), std::system_category().message(errno)) };
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer { fd };

    // A live stream has no end: only the waits for the head and for more body are limited.
    net::HttpClient client(net::ClientOptions { .connect_timeout = 15s,
        .response_timeout = 30s,
        .total_timeout = std::chrono::hours(24 * 365),
        .max_body_bytes = std::numeric_limits<std::uint64_t>::max(),
        .max_redirects = 10 });
    std::int64_t written = file_size_or_zero(file);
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
        request.stop = context.token;
        request.cancel_flag = &context.stop_flag;
        auto response = client.send(request);
        if (!response) {
            if (context.stopped())
                return {};
            if (++attempts > MAX_ATTEMPTS)
                return { .error = net::friendly_network_error(response.error()) };
            clock.sleep(RETRY_WAIT, context.token);
            continue;
        }
        if (!response->is_success()) {
            if (++attempts > MAX_ATTEMPTS)
                return { .error = server_returned_text(response->status()) };
            clock.sleep(RETRY_WAIT, context.token);
            continue;
        }
        const auto connection_start = clock.steady();
        if (context.stopped())
            return {};
        bool delivered = false;
        while (true) {
            if (clock.steady() - last_player_check > 1s) {
                last_player_check = clock.steady();
                if (context.player_available())
                    return { .hand_back = true };
            }
            auto piece = response->read_some(BUFFER_BYTES);
            if (!piece || piece->empty())
                break;
            if (!write_all_to(fd, *piece))
                return { .error = fmt::format("Write failed: {}", std::system_category().message(errno)) };
            delivered = true;
            written += static_cast<std::int64_t>(piece->size());
            if (clock.steady() - last_update > SIZE_UPDATE_EVERY) {
                last_update = clock.steady();
                update_size(context, written);
            }
            if (context.stopped())
                return {};
        }
        if (context.stopped())
            return {};
        attempts = delivered ? 1 : attempts + 1;
        if (attempts > MAX_ATTEMPTS)
            return { .error = "The stream kept disconnecting" };
        const auto lasted = clock.steady() - connection_start;
        short_connections = lasted < SHORT_CONNECTION ? short_connections + 1 : 0;
        const auto wait = reconnect_wait(short_connections);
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

} // namespace vexa::recording
