#include "player/player_events.h"

#include <cmath>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <vector>

#include <fmt/format.h>

#include "commands/event_sink.h"
#include "diagnostics/log.h"
#include "diagnostics/redact.h"
#include "player/load_tags.h"
#include "util/stop_wait.h"

namespace vexa::player {

namespace {

constexpr std::string_view LOG_TARGET = "vizuzidevadovizud_eri::player";
constexpr auto WATCH_PERIOD = std::chrono::seconds(1);
constexpr double MOVEMENT_SECONDS = 0.5;
constexpr auto STALL_TIME = std::chrono::seconds(5);
constexpr auto RELOAD_SPACING = std::chrono::seconds(10);
constexpr double MINIMUM_BUFFERED_SECONDS = 1.0;

const std::string AO_RELOAD[] = { "ao-reload" };
const std::string QUIT[] = { "quit" };

bool reads_true(PropertySource& source, std::string_view name)
{
    auto value = source.read(name);
    return value && value->is_boolean() && value->get<bool>();
}

bool is_integer(const std::optional<nlohmann::json>& value)
{
    return value
        && (value->is_number_integer()
            && !(value->is_number_unsigned()
                && value->get<std::uint64_t>()
                    > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())));
}

std::string json_text(const std::optional<nlohmann::json>& value)
{
    return value ? value->dump() : "null";
}

// Unicode white space at the end of a log line, line ends included.
std::string trim_end(std::string text)
{
    static constexpr std::string_view SPACES[] = { "\u0085", "\u00A0", "\u1680", "\u2000", "\u2001", "\u2002",
        "\u2003", "\u2004", "\u2005", "\u2006", "\u2007", "\u2008", "\u2009", "\u200A", "\u2028", "\u2029",
        "\u202F", "\u205F", "\u3000" };
    bool trimmed = true;
    while (trimmed && !text.empty()) {
        trimmed = false;
        char last = text.back();
        if (last == ' ' || (last >= '\t' && last <= '\r')) {
            text.pop_back();
            trimmed = true;
            continue;
        }
        for (auto space : SPACES) {
            if (text.ends_with(space)) {
                text.resize(text.size() - space.size());
                trimmed = true;
                break;
            }
        }
    }
    return text;
}

// A text of a property or of libmpv's log redacted as a log line is: by the rules and for the
// secrets the core knows, and cut to a log line's length. Titles and tags of a stream often
// repeat its address, credentials and all, and a stream may tag itself with megabytes of text.
void redact_as_log_line(std::string& text)
{
    if (auto shown = diagnostics::redact_and_clip_if_any(text, diagnostics::MAX_LOG_MESSAGE_BYTES))
        text = std::move(*shown);
}

// Every text inside a value, redacted in place: the keys of its maps too, since a stream names
// its tags as it likes ("metadata", "chapter-metadata", any node map libmpv passes on).
void redact_texts(nlohmann::json& value)
{
    if (value.is_string()) {
        redact_as_log_line(value.get_ref<std::string&>());
        return;
    }
    if (value.is_object()) {
        std::vector<std::string> keys;
        bool keys_masked = false;
        for (const auto& [key, item] : value.items()) {
            keys.push_back(key);
            redact_as_log_line(keys.back());
            keys_masked = keys_masked || keys.back() != key;
        }
        if (keys_masked) {
            nlohmann::json redacted = nlohmann::json::object();
            std::size_t index = 0;
            for (auto& [key, item] : value.items()) {
                // Keys masked alike keep every value, the later ones under a numbered key.
                const std::string& shown = keys[index++];
                std::string unique = shown;
                for (int more = 2; redacted.contains(unique); ++more)
                    unique = fmt::format("{} ({})", shown, more);
                redacted[unique] = std::move(item);
            }
            value = std::move(redacted);
        }
    }
    if (value.is_structured())
        for (auto& item : value)
            redact_texts(item);
}

// Whether the property is one of these or a part of one that libmpv reads by path
// ("metadata/by-key/title", "filename/no-ext").
bool is_or_is_under(std::string_view name, std::initializer_list<std::string_view> wholes)
{
    for (std::string_view whole : wholes) {
        if (name.starts_with(whole) && (name.size() == whole.size() || name[whole.size()] == '/'))
            return true;
    }
    return false;
}

// The addresses of the stream that a change of one of its names belongs to; none for other
// events. First the address of the load the change comes with (the one started last), so that
// a late change of the stream before is judged by its own address and not by the one loading
// now; then the address libmpv holds as the change comes, when it is another (a playlist the
// load redirected to).
std::vector<std::string> stream_addresses_for(const EventThreadContext& context, const mpv_event& event)
{
    if (event.event_id != MPV_EVENT_PROPERTY_CHANGE || event.data == nullptr)
        return {};
    const auto* property = static_cast<const mpv_event_property*>(event.data);
    if (property->name == nullptr || !names_the_stream(property->name))
        return {};
    std::vector<std::string> addresses;
    if (context.loads && context.loads->current() != 0)
        addresses.push_back(context.loads->address_of(context.loads->current()));
    auto path = mpv_get_property_checked(context.mpv, "path");
    if (path && path->is_string()
        && (addresses.empty() || addresses.front() != path->get_ref<const std::string&>()))
        addresses.push_back(path->get<std::string>());
    return addresses;
}

// Start and end name their playlist entry; the rest happen to the entry started last.
std::uint64_t load_of_event(LoadTags& loads, const PlayerEvent::Variant& event, std::stop_token stop)
{
    if (const auto* start = std::get_if<PlayerEvent::StartFile>(&event))
        return loads.started(start->playlist_entry_id, stop);
    if (const auto* end = std::get_if<PlayerEvent::EndFile>(&event))
        return loads.ended(end->playlist_entry_id, stop);
    return loads.current();
}

// libmpv waits until a hook is continued, so it is continued whatever the work did.
void run_hook(const EventThreadContext& context, const mpv_event& event)
{
    const auto* hook = static_cast<const mpv_event_hook*>(event.data);
    if (!hook)
        return;
    if (context.on_preloaded && text_from_mpv(hook->name) == PRELOADED_HOOK) {
        try {
            context.on_preloaded();
        } catch (const std::exception& error) {
            diagnostics::log_warn(LOG_TARGET, "player {}: {}: {}", context.id, PRELOADED_HOOK, error.what());
        } catch (...) {
            diagnostics::log_warn(LOG_TARGET, "player {}: {} failed", context.id, PRELOADED_HOOK);
        }
    }
    if (context.mpv.library->mpv_hook_continue)
        context.mpv.library->mpv_hook_continue(context.mpv.handle, hook->id);
}

} // namespace

bool names_the_stream(std::string_view name)
{
    return is_or_is_under(name, { "media-title", "filename" });
}

void redact_property_value(std::string_view name, nlohmann::json& value, std::string_view address)
{
    // A stream's name is judged whole, as its address's part, before the secrets the core
    // knows are masked in it: masking those first could leave the rest of a password showing.
    if (names_the_stream(name) && value.is_string()) {
        diagnostics::redact_and_clip_stream_name_in_place(
            value.get_ref<std::string&>(), address, diagnostics::MAX_LOG_MESSAGE_BYTES);
        return;
    }
    // Any other text may be an address ("path", "stream-open-filename", "stream-path", the
    // entries of "playlist", a track's "external-filename") or come from the stream.
    redact_texts(value);
}

std::string_view end_file_reason(int code)
{
    switch (code) {
    case MPV_END_FILE_REASON_EOF:
        return "eof";
    case MPV_END_FILE_REASON_STOP:
        return "stop";
    case MPV_END_FILE_REASON_QUIT:
        return "quit";
    case MPV_END_FILE_REASON_ERROR:
        return "error";
    case MPV_END_FILE_REASON_REDIRECT:
        return "redirect";
    default:
        return "unknown";
    }
}

nlohmann::ordered_json player_event_json(const PlayerEvent& event)
{
    nlohmann::ordered_json out = { { "player", event.player } };
    std::visit(
        [&](const auto& variant) {
            using T = std::decay_t<decltype(variant)>;
            if constexpr (std::is_same_v<T, PlayerEvent::PropertyChange>) {
                out["type"] = "property-change";
                out["name"] = variant.name;
                out["value"] = variant.value;
            } else if constexpr (std::is_same_v<T, PlayerEvent::Log>) {
                out["type"] = "log";
                out["prefix"] = variant.prefix;
                out["level"] = variant.level;
                out["text"] = variant.text;
            } else if constexpr (std::is_same_v<T, PlayerEvent::EndFile>) {
                out["type"] = "end-file";
                out["reason"] = variant.reason;
                out["error"] = variant.error ? nlohmann::ordered_json(*variant.error)
                                             : nlohmann::ordered_json(nullptr);
            } else if constexpr (std::is_same_v<T, PlayerEvent::StartFile>) {
                out["type"] = "start-file";
            } else if constexpr (std::is_same_v<T, PlayerEvent::FileLoaded>) {
                out["type"] = "file-loaded";
            } else if constexpr (std::is_same_v<T, PlayerEvent::Seek>) {
                out["type"] = "seek";
            } else if constexpr (std::is_same_v<T, PlayerEvent::PlaybackRestart>) {
                out["type"] = "playback-restart";
            } else if constexpr (std::is_same_v<T, PlayerEvent::VideoReconfig>) {
                out["type"] = "video-reconfig";
            } else if constexpr (std::is_same_v<T, PlayerEvent::AudioReconfig>) {
                out["type"] = "audio-reconfig";
            } else if constexpr (std::is_same_v<T, PlayerEvent::Idle>) {
                out["type"] = "idle";
            } else {
                out["type"] = "shutdown";
            }
        },
        event.event);
    out["load"] = event.load;
    return out;
}

std::optional<PlayerEvent> player_event_from_mpv(
    const Libmpv& library, std::uint32_t player, const mpv_event& event, std::string_view address)
{
    PlayerEvent out { .player = player };
    switch (event.event_id) {
    case MPV_EVENT_SHUTDOWN:
        out.event = PlayerEvent::Shutdown {};
        break;
    case MPV_EVENT_LOG_MESSAGE: {
        const auto* message = static_cast<const mpv_event_log_message*>(event.data);
        if (!message)
            return std::nullopt;
        // libmpv's messages quote the stream address, credentials and all: the page gets them
        // redacted, as the log file does.
        out.event = PlayerEvent::Log { text_from_mpv(message->prefix), text_from_mpv(message->level),
            trim_end(text_from_mpv(message->text)) };
        redact_as_log_line(std::get<PlayerEvent::Log>(out.event).text);
        break;
    }
    case MPV_EVENT_START_FILE: {
        // Without data before client API 1.108.
        const auto* start = static_cast<const mpv_event_start_file*>(event.data);
        out.event = PlayerEvent::StartFile { start ? start->playlist_entry_id : 0 };
        break;
    }
    case MPV_EVENT_END_FILE: {
        const auto* end = static_cast<const mpv_event_end_file*>(event.data);
        // A newer libmpv may send a reason this header does not list; loading such a value
        // as the enum is undefined, so the field is read as the integer it is.
        int reason = -1;
        static_assert(sizeof(reason) == sizeof(end->reason));
        if (end)
            std::memcpy(&reason, &end->reason, sizeof(reason));
        // The entry's id came with client API 1.108; an older libmpv's record ends before it.
        const bool numbered = library.mpv_client_api_version() >= MPV_MAKE_VERSION(1, 108);
        PlayerEvent::EndFile variant { std::string(end_file_reason(reason)), std::nullopt,
            end && numbered ? end->playlist_entry_id : 0 };
        if (reason == MPV_END_FILE_REASON_ERROR)
            variant.error = mpv_error_text(library.mpv_error_string, end->error);
        out.event = std::move(variant);
        break;
    }
    case MPV_EVENT_FILE_LOADED:
        out.event = PlayerEvent::FileLoaded {};
        break;
    case MPV_EVENT_IDLE:
        out.event = PlayerEvent::Idle {};
        break;
    case MPV_EVENT_VIDEO_RECONFIG:
        out.event = PlayerEvent::VideoReconfig {};
        break;
    case MPV_EVENT_AUDIO_RECONFIG:
        out.event = PlayerEvent::AudioReconfig {};
        break;
    case MPV_EVENT_SEEK:
        out.event = PlayerEvent::Seek {};
        break;
    case MPV_EVENT_PLAYBACK_RESTART:
        out.event = PlayerEvent::PlaybackRestart {};
        break;
    case MPV_EVENT_PROPERTY_CHANGE: {
        const auto* property = static_cast<const mpv_event_property*>(event.data);
        PlayerEvent::PropertyChange variant { property ? text_from_mpv(property->name) : std::string(),
            nullptr };
        if (property && property->format == MPV_FORMAT_NODE && property->data)
            variant.value = mpv_node_to_json(*static_cast<const mpv_node*>(property->data));
        redact_property_value(variant.name, variant.value, address);
        out.event = std::move(variant);
        break;
    }
    default:
        return std::nullopt;
    }
    return out;
}

void mpv_event_loop(std::stop_token stop, const EventThreadContext& context)
{
    const Libmpv& library = *context.mpv.library;
    {
        // Stop requests come from any thread; this thread destroys the handle only once the
        // callback is gone, so the handle is alive whenever it runs.
        std::stop_callback wake(stop, [&] { library.mpv_wakeup(context.mpv.handle); });
        bool quitting = false;
        for (;;) {
            if (!quitting && stop.stop_requested()) {
                quitting = true;
                if (context.on_stop)
                    context.on_stop();
                // Without the quit no shutdown event would come to end the loop.
                mark_core_shutting_down(context.mpv);
                if (!mpv_command_checked(context.mpv, QUIT))
                    break;
            }
            // Only this thread waits on the handle, and only it destroys it, so no lock is needed here.
            const mpv_event* raw = library.mpv_wait_event(context.mpv.handle, -1);
            if (!raw)
                continue;
            if (raw->event_id == MPV_EVENT_HOOK) {
                run_hook(context, *raw);
                continue;
            }
            const auto addresses = stream_addresses_for(context, *raw);
            auto event = player_event_from_mpv(
                library, context.id, *raw, addresses.empty() ? std::string_view() : addresses.front());
            if (!event)
                continue;
            if (auto* change = std::get_if<PlayerEvent::PropertyChange>(&event->event)) {
                for (std::size_t more = 1; more < addresses.size(); ++more)
                    redact_property_value(change->name, change->value, addresses[more]);
            }
            if (context.loads)
                event->load = load_of_event(*context.loads, event->event, stop);
            if (const auto* log = std::get_if<PlayerEvent::Log>(&event->event))
                diagnostics::log_info(
                    LOG_TARGET, "mpv[{}] [{}] {}: {}", context.id, log->prefix, log->level, log->text);
            // A file of a load already replaced needs no audio check: the next load gets its own.
            if (std::holds_alternative<PlayerEvent::FileLoaded>(event->event) && context.on_file_loaded
                && (!context.loads || event->load == context.loads->latest()))
                context.on_file_loaded();
            if (const auto* start = std::get_if<PlayerEvent::StartFile>(&event->event);
                start && context.on_start_file)
                context.on_start_file(start->playlist_entry_id);
            if (std::holds_alternative<PlayerEvent::PlaybackRestart>(event->event)
                && context.on_playback_restart)
                context.on_playback_restart();
            if (context.events) {
                try {
                    context.events->emit(PLAYER_EVENT, player_event_json(*event));
                } catch (...) {
                    // An event that cannot be delivered is dropped; the player goes on.
                }
            }
            if (std::holds_alternative<PlayerEvent::Shutdown>(event->event))
                break;
        }
    }
    close_and_destroy_handle(context.mpv);
    diagnostics::log_info(LOG_TARGET, "player {}: event thread exited", context.id);
}

std::optional<nlohmann::json> MpvPropertySource::read(std::string_view name)
{
    auto value = mpv_get_property_checked(m_mpv, name);
    if (!value)
        return std::nullopt;
    return std::move(*value);
}

void MpvPropertySource::run(std::span<const std::string> command)
{
    (void)mpv_command_checked(m_mpv, command);
}

StallOutcome stall_watchdog_pass(
    StallWatch& watch, PropertySource& source, std::uint32_t id, std::chrono::steady_clock::time_point now)
{
    bool playing = true;
    for (auto name : { "pause", "paused-for-cache", "seeking", "idle-active", "eof-reached" }) {
        if (reads_true(source, name)) {
            playing = false;
            break;
        }
    }
    auto audio = [&] {
        if (!is_integer(source.read("aid")))
            return false;
        auto output = source.read("current-ao");
        return output && output->is_string() && !output->get<std::string>().empty();
    };
    auto cache_blocks = [&] {
        auto cache = source.read("demuxer-cache-duration");
        return cache && cache->is_number() && cache->get<double>() < MINIMUM_BUFFERED_SECONDS;
    };
    std::optional<double> position;
    if (playing && audio() && !cache_blocks()) {
        if (auto value = source.read("time-pos"); value && value->is_number())
            position = value->get<double>();
    }
    if (!position) {
        watch.reference.reset();
        return StallOutcome::NotPlaying;
    }
    if (!watch.reference || std::abs(*position - watch.reference->position) >= MOVEMENT_SECONDS) {
        watch.reference = StallWatch::Reference { now, *position };
        return StallOutcome::Watching;
    }
    using std::chrono::duration_cast;
    using std::chrono::seconds;
    bool stalled = duration_cast<seconds>(now - watch.reference->at) >= STALL_TIME;
    bool may_reload
        = !watch.last_reload || duration_cast<seconds>(now - *watch.last_reload) >= RELOAD_SPACING;
    if (!stalled || !may_reload)
        return StallOutcome::Watching;
    if (diagnostics::log_enabled(diagnostics::LogLevel::Warn)) {
        diagnostics::log_warn(LOG_TARGET,
            "player {} audio: playback stalled at {:.1f}s with audio output {}; reopening it", id, *position,
            json_text(source.read("current-ao")));
    }
    source.run(AO_RELOAD);
    watch.last_reload = now;
    watch.reference.reset();
    return StallOutcome::Reloaded;
}

void stall_watchdog(std::stop_token stop, MpvHandle mpv, std::uint32_t id)
{
    MpvPropertySource source(std::move(mpv));
    StallWatch watch;
    while (!util::stop_requested_within(stop, WATCH_PERIOD))
        stall_watchdog_pass(watch, source, id, std::chrono::steady_clock::now());
}

void audio_diagnostics(
    PropertySource& source, std::uint32_t id, AudioCheckDelays delays, std::stop_token stop)
{
    if (util::stop_requested_within(stop, delays.first))
        return;
    auto read = [&](std::string_view name) { return source.read(name); };
    auto aid = read("aid");
    auto ao = read("current-ao");
    auto params = read("audio-params");
    auto out_params = read("audio-out-params");
    auto device = read("audio-device");
    auto mute = read("mute");
    auto volume = read("volume");
    diagnostics::log_info(LOG_TARGET,
        "player {} audio: aid={} ao={} device={} mute={} volume={} params={} out={}", id, json_text(aid),
        json_text(ao), json_text(device), json_text(mute), json_text(volume), json_text(params),
        json_text(out_params));
    bool no_output = !ao || !ao->is_string() || ao->get<std::string>().empty();
    if (!is_integer(aid) || !no_output)
        return;
    diagnostics::log_warn(LOG_TARGET, "player {} audio: a track is selected but no audio output is open", id);
    source.run(AO_RELOAD);
    if (util::stop_requested_within(stop, delays.after_reload))
        return;
    if (diagnostics::log_enabled(diagnostics::LogLevel::Info)) {
        diagnostics::log_info(LOG_TARGET, "player {} audio after ao-reload: ao={} out={}", id,
            json_text(read("current-ao")), json_text(read("audio-out-params")));
    }
}

} // namespace vexa::player
