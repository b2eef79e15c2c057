// What a player reports to the page ("player://event") and the bodies of the threads that
// watch it (player_threads.h starts them): the event thread (the only one that waits on
// libmpv's events and destroys the handle), the stall watchdog and the short audio check
// after each loaded file.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

#include "player/mpv_handle.h"

namespace vexa::commands {
class EventSink;
}

namespace vexa::player {

class LoadTags;

inline constexpr std::string_view PLAYER_EVENT = "player://event";
// The hook each player adds: libmpv has opened a file and waits before selecting its tracks.
inline constexpr std::string_view PRELOADED_HOOK = "on_preloaded";

struct PlayerEvent {
    struct PropertyChange {
        std::string name;
        nlohmann::json value; // null when libmpv gave none
    };
    struct Log {
        std::string prefix, level, text;
    };
    struct StartFile {
        std::int64_t playlist_entry_id = 0; // 0 from a libmpv too old to say; not sent to the page
    };
    struct FileLoaded { };
    struct EndFile {
        std::string reason;
        std::optional<std::string> error; // only for reason "error"
        std::int64_t playlist_entry_id = 0; // as for StartFile; not sent to the page
    };
    struct Seek { };
    struct PlaybackRestart { };
    struct VideoReconfig { };
    struct AudioReconfig { };
    struct Idle { };
    struct Shutdown { };
    using Variant = std::variant<PropertyChange, Log, StartFile, FileLoaded, EndFile, Seek, PlaybackRestart,
        VideoReconfig, AudioReconfig, Idle, Shutdown>;

    std::uint32_t player = 0;
    Variant event;
    // The load of the player that the event belongs to (load_tags.h): 0 before any load.
    std::uint64_t load = 0;
};

// {"player": id, "type": ..., the variant's keys, "load": number}.
nlohmann::ordered_json player_event_json(const PlayerEvent& event);

// libmpv's event as a PlayerEvent; none for events that are not passed on.
// `address` is the stream's ("path") when the event changes one of its names (names_the_stream).
std::optional<PlayerEvent> player_event_from_mpv(
    const Libmpv& library, std::uint32_t player, const mpv_event& event, std::string_view address = {});

// Redacts, in place, every text of a property (the keys of its maps too) as a log line is
// redacted, rules and known secrets alike, and cuts it to a log line's length: the page gets
// them so in events and in reads alike. Any text may hold an address ("path",
// "stream-open-filename", "stream-path", the entries of "playlist", a track's
// "external-filename"), a header line ("http-header-fields") or come from the stream (titles,
// tags and their names, chapters), and a stream may tag itself with megabytes of text. Two keys
// that redact alike keep both values, the later under the key and " (2)", " (3)" and so on.
// The names ("media-title", "filename") may be the address's last part: its user part goes
// when the address ends after the host ("user:password@host:port"), and given the stream's
// address, a name that is a masked part of it becomes "***" ("s3cret" of
// "http://h/live/alice/s3cret").
void redact_property_value(std::string_view name, nlohmann::json& value, std::string_view address = {});

// Whether the property names the stream by its address ("media-title", "filename" and parts).
bool names_the_stream(std::string_view name);

// "eof", "unknown", "stop", "quit", "error", "redirect"; unknown codes are "unknown".
std::string_view end_file_reason(int code);

// What the event thread holds.
struct EventThreadContext {
    std::shared_ptr<commands::EventSink> events; // may be empty: events are dropped
    MpvHandle mpv;
    std::uint32_t id = 0;
    // At each loaded file of the latest load, before its event goes out.
    std::function<void()> on_file_loaded;
    // At each stream started, with its playlist entry, before its event goes out.
    std::function<void(std::int64_t)> on_start_file;
    std::function<void()> on_playback_restart; // at each restart, before its event goes out
    std::function<void()> on_preloaded; // while libmpv waits at PRELOADED_HOOK
    std::function<void()> on_stop; // once a stop is requested, before libmpv is told to quit
    // Tags each event with its load before anything acts on it; the player's, which outlives
    // the thread. None: every event carries load 0.
    LoadTags* loads = nullptr;
};

// Body of "mpv-events-{id}": passes libmpv's events on until libmpv reports shutdown, then
// closes and destroys the handle. A stop request wakes the wait and has libmpv quit; its
// shutdown event then ends the loop.
void mpv_event_loop(std::stop_token stop, const EventThreadContext& context);

// Property reads and commands as the watchdogs see them, so the rules can be tested without libmpv.
class PropertySource {
public:
    virtual ~PropertySource() = default;
    // The value, or none when it cannot be read (closed handle, refused).
    virtual std::optional<nlohmann::json> read(std::string_view name) = 0;
    // Runs a command; failures are ignored.
    virtual void run(std::span<const std::string> command) = 0;
};

class MpvPropertySource : public PropertySource {
public:
    explicit MpvPropertySource(MpvHandle mpv)
        : m_mpv(std::move(mpv))
    {
    }
    std::optional<nlohmann::json> read(std::string_view name) override;
    void run(std::span<const std::string> command) override;

private:
    MpvHandle m_mpv;
};

// The stall watchdog's memory between passes.
struct StallWatch {
    struct Reference {
        std::chrono::steady_clock::time_point at;
        double position = 0;
    };
    std::optional<Reference> reference;
    std::optional<std::chrono::steady_clock::time_point> last_reload;
};

enum class StallOutcome { NotPlaying, Watching, Reloaded };

// One pass: playing with audio, enough buffered and a position that has not moved 0.5 s in
// 5 s (and no reload in the last 10 s) runs "ao-reload".
StallOutcome stall_watchdog_pass(
    StallWatch& watch, PropertySource& source, std::uint32_t id, std::chrono::steady_clock::time_point now);

// Body of "mpv-stall-{id}": one pass a second until a stop is requested.
void stall_watchdog(std::stop_token stop, MpvHandle mpv, std::uint32_t id);

// Body of "mpv-audio-{id}": waits, logs the audio state and reopens an audio output that is
// missing while a track is selected. The waits are parameters so tests need not sleep; a
// stop request ends the check at either wait.
struct AudioCheckDelays {
    std::chrono::milliseconds first { 3000 };
    std::chrono::milliseconds after_reload { 2000 };
};
void audio_diagnostics(
    PropertySource& source, std::uint32_t id, AudioCheckDelays delays = {}, std::stop_token stop = {});

} // namespace vexa::player
