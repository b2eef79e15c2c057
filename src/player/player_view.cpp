#include "player/player_view.h"

#include <algorithm>
#include <limits>

#include <fmt/format.h>

#include "player/player.h"
#include "player/player_events.h"
#include "player/player_registry.h"
#include "player/subtitle_choice.h"
#include "util/expected.h"

namespace vexa::player {

namespace {

constexpr std::string_view ALLOWED_PROPERTIES[] = { "af", "aid", "vid", "sid", "mute", "pause", "speed",
    "hwdec", "alang", "slang", "volume", "video-zoom", "keepaspect", "audio-delay", "deinterlace",
    "secondary-sid", "subs-fallback", "background-color", "subs-fallback-forced", "video-aspect-override" };

// Names under "sub-" that make libmpv open files of its own choosing, or read them as it was
// told not to. The page sets none of them.
constexpr std::string_view REFUSED_SUB_PROPERTIES[] = {
    // Paths: folders searched for subtitles ("sub-paths" is libmpv's other name for
    // "sub-file-paths"), a style file libass reads, a folder of fonts (newer libmpv).
    "sub-paths",
    "sub-ass-styles",
    "sub-fonts-dir",
    // Loads the files found beside the one that plays, read as libmpv pleases.
    "sub-auto",
    // Which reader takes a subtitle file: "edl" would read any subtitle as an edit list.
    "sub-demuxer",
};

// The one audio filter the page sets, its night mode. "af" takes a filter graph, and filters of
// that graph write files with what the stream plays into them: no other graph is taken.
constexpr std::string_view NIGHT_FILTER = "@night:lavfi=[dynaudnorm=f=250:g=15:p=0.9:m=8]";

constexpr const char* MARGIN_SIDES[] = { "left", "top", "right", "bottom" };

void set_margins(const MpvHandle& mpv, const MarginRatios& margins)
{
    const double values[] = { margins.left, margins.top, margins.right, margins.bottom };
    for (std::size_t i = 0; i < 4; ++i)
        (void)set_property_value(mpv, fmt::format("video-margin-ratio-{}", MARGIN_SIDES[i]), values[i]);
}

bool property_missing(const PlayerError& error)
{
    return error.kind == PlayerError::Kind::Mpv && error.detail == "property not found";
}

// The player keeps both for its own choice of a file's subtitle (subtitle_choice.h), which
// holds on every libmpv; one that knows the name gets it too.
Result<void, PlayerError> set_subtitle_preference(
    Player& player, std::string_view name, const nlohmann::json& value)
{
    const bool forced = name == "subs-fallback-forced";
    SubtitlePreferences wanted
        = player.subtitles.with_lock([](const SubtitleChoiceState& state) { return state.preferences; });
    if (forced) {
        auto read = read_fallback_forced(value);
        if (!read)
            return std::unexpected(mpv_error(read.error()));
        wanted.fallback_forced = *read;
    } else {
        auto read = read_subtitle_fallback(value);
        if (!read)
            return std::unexpected(mpv_error(read.error()));
        wanted.fallback = *read;
    }
    if (auto set = set_property_value(player.mpv, name, value); !set && !property_missing(set.error()))
        return set;
    player.subtitles.with_lock([&](SubtitleChoiceState& state) {
        if (forced)
            state.preferences.fallback_forced = wanted.fallback_forced;
        else
            state.preferences.fallback = wanted.fallback;
    });
    return {};
}

} // namespace

MarginRatios covering_margins(PixelRect rect, std::int32_t content_width, std::int32_t content_height)
{
    double width = std::max(content_width, 1);
    double height = std::max(content_height, 1);
    auto ratio = [](double value) { return std::clamp(value, 0.0, 1.0); };
    return { ratio(rect.x / width), ratio(rect.y / height),
        ratio((width - rect.x - static_cast<double>(rect.width)) / width),
        ratio((height - rect.y - static_cast<double>(rect.height)) / height) };
}

Result<void, PlayerError> player_set_bounds(
    PlayerRegistry& registry, std::uint32_t id, std::string_view window_label, const BoundsRequest& request)
{
    auto metrics = registry.platform().window_metrics(window_label);
    auto rect = pixel_rect(request.bounds, metrics ? metrics->scale : 1.0);
    if (!metrics)
        return std::unexpected(other_error(metrics.error()));
    auto player = VEXA_TRY(registry.get_player(id));
    player->exact = request.exact;
    VideoHost& host = *player->host;
    if (request.exact) {
        host.set_video_frame(rect);
        host.restack_video_view();
        set_margins(player->mpv, {});
        host.set_video_corner_radius(request.radius.value_or(0.0));
        return {};
    }
    auto width = std::max(metrics->content_width, 1);
    auto height = std::max(metrics->content_height, 1);
    host.set_video_frame({ 0, 0, width, height });
    set_margins(player->mpv, covering_margins(rect, width, height));
    return {};
}

Result<void, PlayerError> player_set_visible(PlayerRegistry& registry, std::uint32_t id, bool visible)
{
    auto player = VEXA_TRY(registry.get_player(id));
    player->host->set_video_visible(visible);
    return {};
}

Result<nlohmann::json, PlayerError> player_get_property(
    PlayerRegistry& registry, std::uint32_t id, std::string_view name)
{
    auto player = VEXA_TRY(registry.get_player(id));
    auto value = VEXA_TRY(mpv_get_property_checked(player->mpv, name));
    std::string address;
    if (names_the_stream(name)) {
        if (auto path = mpv_get_property_checked(player->mpv, "path"); path && path->is_string())
            address = path->get<std::string>();
    }
    redact_property_value(name, value, address);
    return value;
}

bool property_allowed(std::string_view name)
{
    if (std::find(std::begin(ALLOWED_PROPERTIES), std::end(ALLOWED_PROPERTIES), name)
        != std::end(ALLOWED_PROPERTIES))
        return true;
    if (std::find(std::begin(REFUSED_SUB_PROPERTIES), std::end(REFUSED_SUB_PROPERTIES), name)
        != std::end(REFUSED_SUB_PROPERTIES))
        return false;
    return name.starts_with("sub-") && !name.starts_with("sub-file");
}

bool property_value_allowed(std::string_view name, const nlohmann::json& value)
{
    if (name != "af")
        return true;
    // Null sets the empty text.
    if (value.is_null())
        return true;
    if (!value.is_string())
        return false;
    const auto& graph = value.get_ref<const std::string&>();
    return graph.empty() || graph == NIGHT_FILTER;
}

Result<void, PlayerError> player_set_property(
    PlayerRegistry& registry, std::uint32_t id, std::string_view name, const nlohmann::json& value)
{
    if (!property_allowed(name))
        return std::unexpected(other_error(fmt::format("player property not allowed: {}", name)));
    if (!property_value_allowed(name, value))
        return std::unexpected(other_error(fmt::format("player property value not allowed: {}", name)));
    auto player = VEXA_TRY(registry.get_player(id));
    if (name == "subs-fallback" || name == "subs-fallback-forced")
        return set_subtitle_preference(*player, name, value);
    if (name == "sid")
        note_sid_write(*player, value);
    auto set = set_property_value(player->mpv, name, value);
    // libmpv before 0.38 calls the colour around the picture "background"; callers name it as
    // newer versions do.
    if (!set && name == "background-color" && property_missing(set.error()))
        return set_property_value(player->mpv, "background", value);
    return set;
}

Result<void, PlayerError> set_property_value(
    const MpvHandle& mpv, std::string_view name, const nlohmann::json& value)
{
    switch (value.type()) {
    case nlohmann::json::value_t::null:
        return mpv_set_property_string_checked(mpv, name, "");
    case nlohmann::json::value_t::boolean:
        return mpv_set_property_flag_checked(mpv, name, value.get<bool>());
    case nlohmann::json::value_t::number_integer:
        return mpv_set_property_int64_checked(mpv, name, value.get<std::int64_t>());
    case nlohmann::json::value_t::number_unsigned:
        if (value.get<std::uint64_t>()
            <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return mpv_set_property_int64_checked(mpv, name, value.get<std::int64_t>());
        return mpv_set_property_double_checked(mpv, name, value.get<double>());
    case nlohmann::json::value_t::number_float:
        return mpv_set_property_double_checked(mpv, name, value.get<double>());
    case nlohmann::json::value_t::string:
        return mpv_set_property_string_checked(mpv, name, value.get<std::string>());
    default:
        return mpv_set_property_string_checked(mpv, name, value.dump());
    }
}

void on_window_resized(
    PlayerRegistry& registry, std::string_view window_label, std::int32_t width, std::int32_t height)
{
    if (window_label != "main" || width == 0 || height == 0)
        return;
    registry.with_players([&](const auto& players) {
        for (const auto& [id, player] : players) {
            if (!player->exact)
                player->host->set_video_frame({ 0, 0, std::max(width, 1), std::max(height, 1) });
        }
    });
}

void on_window_destroyed(PlayerRegistry& registry, std::string_view window_label)
{
    if (window_label == "main")
        shutdown_all_players(registry);
}

} // namespace vexa::player
