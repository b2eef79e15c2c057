#include "player/player_create.h"

#include <array>
#include <atomic>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "player/lavf_probe.h"
#include "player/player_events.h"
#include "player/player_registry.h"
#include "util/expected.h"
#include "util/json_read.h"

namespace vexa::player {

namespace {

constexpr std::string_view BACKGROUND_COLOUR = "#0b0c10";
// LAVF_MIN_SCORE as libmpv's option spells it: the subtitle check holds readers to the score
// libmpv asks, so the two must not differ whatever a libmpv's default is.
constexpr std::string_view LAVF_PROBE_SCORE = "26";
static_assert(LAVF_MIN_SCORE == 26, "LAVF_PROBE_SCORE must spell LAVF_MIN_SCORE");

constexpr StartOption START_OPTIONS[] = {
    { "terminal", "no" },
    { "msg-level", "all=warn,vo=v,vd=v,hwdec=v,ao=info,cplayer=info,ffmpeg=warn" },
    { "input-default-bindings", "no" },
    { "input-vo-keyboard", "no" },
    { "input-cursor", "no" },
    { "osd-level", "0" },
    { "osc", "no", false },
    { "ytdl", "no", false },
    { "load-scripts", "no", false },
    { "config", "no" },
    { "idle", "yes" },
    { "force-window", "yes" },
    { "keep-open", "yes" },
    { "keepaspect", "yes" },
    { "background", "color" },
    { "background-color", BACKGROUND_COLOUR },
    { "video-sync", "audio" },
    { "cache", "yes" },
    { "demuxer-max-bytes", "150MiB" },
    { "demuxer-max-back-bytes", "50MiB" },
    { "cache-secs", "30" },
    { "demuxer-lavf-o", "reconnect=1,reconnect_streamed=1,reconnect_delay_max=5" },
    { "stream-lavf-o", "reconnect=1,reconnect_streamed=1,reconnect_delay_max=5,timeout=15000000" },
    { "network-timeout", "20" },
    { "tls-verify", "yes" },
    { "hls-bitrate", "max" },
    { "sub-auto", "no" },
    // Subtitle files are read by libavformat alone: libmpv's own readers would take one that is
    // an edit list, a playlist or a cue sheet and open what it names (filter graphs that write
    // files, local files as tracks). libavformat's subtitle probes win over its playlist ones
    // for any file that starts as a subtitle, which is all the player hands over.
    { "sub-demuxer", "lavf" },
    { "demuxer-lavf-probescore", LAVF_PROBE_SCORE },
    { "audio-file-auto", "no" },
    { "alang", "" },
    { "slang", "" },
    { "sub-visibility", "yes" },
    { "sub-create-cc-track", "yes" },
    { "sub-codepage", "auto" },
    // A covering player draws into a window-sized output and places the picture with margins:
    // subtitles are sized by the picture rather than by that output, and placed inside the
    // picture rather than in the margins, which the page covers (the mini player's showed a
    // few huge letters). Styled subtitles follow these while their style is overridden.
    { "sub-scale-with-window", "no" },
    { "sub-use-margins", "no" },
    { "volume-max", "150" },
    { "user-agent", "VexaPlayer/0.1 (Macintosh; Desktop)" },
};

constexpr std::string_view OBSERVED_PROPERTIES[] = {
    "pause",
    "time-pos",
    "duration",
    "seekable",
    "paused-for-cache",
    "cache-buffering-state",
    "demuxer-cache-duration",
    "core-idle",
    "idle-active",
    "eof-reached",
    "track-list",
    "aid",
    "vid",
    "sid",
    "secondary-sid",
    "volume",
    "mute",
    "speed",
    "sub-delay",
    "audio-delay",
    "video-aspect-override",
    "hwdec-current",
    "video-codec",
    "video-format",
    "audio-codec-name",
    "audio-params",
    "video-params",
    "container-fps",
    "estimated-vf-fps",
    "media-title",
    "metadata",
    "chapter-list",
    "chapter",
    "width",
    "height",
    "dwidth",
    "dheight",
    "demuxer-cache-state",
};

constexpr const char* BOUNDS_FIELDS[] = { "x", "y", "width", "height" };

constexpr std::string_view I32 = "a 32-bit signed integer";

Result<std::int32_t, std::string> read_i32(const nlohmann::json& value)
{
    if (!value.is_number_integer())
        return std::unexpected(util::invalid_type(value, I32));
    bool fits = value.is_number_unsigned()
        ? value.get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())
        : value.get<std::int64_t>() >= std::numeric_limits<std::int32_t>::min()
            && value.get<std::int64_t>() <= std::numeric_limits<std::int32_t>::max();
    if (!fits)
        return std::unexpected(util::invalid_value(value, I32));
    return static_cast<std::int32_t>(value.get<std::int64_t>());
}

// Everything a failed creation must take down again, in reverse order of making.
struct Unwind {
    std::shared_ptr<VideoHost> host;
    std::optional<MpvHandle> mpv;

    std::unexpected<PlayerError> fail(PlayerError error)
    {
        if (host)
            host->free_render_context();
        if (mpv)
            close_and_destroy_handle(*mpv);
        if (host)
            host->destroy_video_host();
        return std::unexpected(std::move(error));
    }
};

Result<void, PlayerError> set_start_options(const MpvHandle& mpv)
{
    bool colour_in_background = false;
    for (const auto& option : START_OPTIONS) {
        auto set = mpv_set_option_string_checked(mpv, option.name, option.value);
        // Before libmpv 0.38 "background" was the colour itself and "background-color" did not exist.
        if (!set && option.name == "background") {
            set = mpv_set_option_string_checked(mpv, "background", BACKGROUND_COLOUR);
            colour_in_background = set.has_value();
        } else if (option.name == "background-color" && colour_in_background) {
            continue;
        }
        if (!set && option.required)
            return std::unexpected(set.error());
    }
    return {};
}

// The row whose observation fails on purpose; none outside tests.
std::atomic<std::size_t> s_failing_observation = NO_FAILING_OBSERVATION;

// The read guard ends with this function: the clean-up after a refusal takes the handle's
// write lock, which would wait for this very thread forever.
Result<void, PlayerError> observe_property(const MpvHandle& mpv, std::size_t row)
{
    auto guard = VEXA_TRY(lock_player_handle(mpv));
    if (row == s_failing_observation.load())
        return std::unexpected(
            mpv_error(fmt::format("observing {} refused (test)", OBSERVED_PROPERTIES[row])));
    const std::string name(OBSERVED_PROPERTIES[row]);
    const int code = mpv.library->mpv_observe_property(mpv.handle, row + 1, name.c_str(), MPV_FORMAT_NODE);
    if (code < 0)
        return std::unexpected(mpv_error(mpv_error_text(mpv.library->mpv_error_string, code)));
    return {};
}

} // namespace

void fail_property_observation_for_testing(std::size_t row)
{
    s_failing_observation.store(row);
}

Result<Bounds, std::string> read_value(const nlohmann::json& value, std::type_identity<Bounds>)
{
    std::array<std::int32_t, 4> fields {};
    if (value.is_object()) {
        for (std::size_t i = 0; i < fields.size(); ++i) {
            auto it = value.find(BOUNDS_FIELDS[i]);
            if (it == value.end())
                return std::unexpected(fmt::format("missing field `{}`", BOUNDS_FIELDS[i]));
            auto field = read_i32(*it);
            if (!field)
                return std::unexpected(field.error());
            fields[i] = *field;
        }
    } else if (value.is_array()) {
        if (value.size() != fields.size())
            return std::unexpected(
                fmt::format("invalid length {}, expected a Bounds array of 4 elements", value.size()));
        for (std::size_t i = 0; i < fields.size(); ++i) {
            auto field = read_i32(value[i]);
            if (!field)
                return std::unexpected(field.error());
            fields[i] = *field;
        }
    } else {
        return std::unexpected(util::invalid_type(value, "a Bounds object or array"));
    }
    return Bounds { fields[0], fields[1], fields[2], fields[3] };
}

std::int32_t scale_to_pixels(std::int32_t value, double scale)
{
    double product = std::round(static_cast<double>(value) * scale);
    if (std::isnan(product))
        return 0;
    if (product <= static_cast<double>(std::numeric_limits<std::int32_t>::min()))
        return std::numeric_limits<std::int32_t>::min();
    if (product >= static_cast<double>(std::numeric_limits<std::int32_t>::max()))
        return std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(product);
}

PixelRect pixel_rect(const Bounds& bounds, double scale)
{
    return { scale_to_pixels(bounds.x, scale), scale_to_pixels(bounds.y, scale),
        scale_to_pixels(bounds.width, scale), scale_to_pixels(bounds.height, scale) };
}

std::span<const StartOption> start_options()
{
    return START_OPTIONS;
}

std::span<const std::string_view> observed_properties()
{
    return OBSERVED_PROPERTIES;
}

Result<std::uint32_t, PlayerError> create_player(PlayerRegistry& registry,
    std::shared_ptr<commands::EventSink> events, std::string_view window_label, const Bounds& bounds)
{
    // Checked before any view exists, so a missing libmpv leaves nothing behind.
    const auto& library = registry.library();
    if (!library)
        return std::unexpected(
            other_error(fmt::format("libmpv is not available: {}", registry.library_error())));

    auto metrics = registry.platform().window_metrics(window_label);
    double scale = metrics ? metrics->scale : 1.0;
    auto host = registry.platform().build_video_host(window_label, pixel_rect(bounds, scale));
    if (!host)
        return std::unexpected(host_error(host.error()));
    Unwind unwind { *host, std::nullopt };

    auto id = registry.take_id();
    auto created = create_mpv_handle(library);
    if (!created)
        return unwind.fail(created.error());
    const MpvHandle mpv = std::move(*created);
    unwind.mpv = mpv;

    if (auto set = set_start_options(mpv); !set)
        return unwind.fail(set.error());
    if (auto set = (*host)->set_output_options(mpv); !set)
        return unwind.fail(host_error(set.error()));
    library->mpv_request_log_messages(mpv.handle, "info");
    if (int code = library->mpv_initialize(mpv.handle); code < 0)
        return unwind.fail(
            mpv_error(fmt::format("mpv_initialize: {}", mpv_error_text(library->mpv_error_string, code))));
    if (auto context = (*host)->create_render_context(mpv); !context)
        return unwind.fail(host_error(context.error()));
    for (std::size_t row = 0; row < std::size(OBSERVED_PROPERTIES); ++row) {
        if (auto observed = observe_property(mpv, row); !observed)
            return unwind.fail(observed.error());
    }
    // The subtitle a file starts with is chosen while libmpv waits for this (subtitle_choice.h);
    // refused, libmpv chooses alone.
    if (library->mpv_hook_add)
        (void)library->mpv_hook_add(mpv.handle, 0, PRELOADED_HOOK.data(), 0);

    auto player = std::make_shared<Player>();
    player->id = id;
    player->mpv = mpv;
    player->host = *host;
    if (auto started = player->threads.start(*player, std::move(events)); !started) {
        // Without its event thread nothing would ever destroy the handle: give the player up,
        // its watchdog joined before the handle goes.
        player.reset();
        return unwind.fail(
            other_error(fmt::format("cannot start the player's event thread: {}", started.error())));
    }
    registry.insert(std::move(player));
    return id;
}

} // namespace vexa::player
