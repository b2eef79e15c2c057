#include "player/player_load.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <utility>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "diagnostics/credential_keys.h"
#include "diagnostics/log.h"
#include "player/load_gate.h"
#include "player/player.h"
#include "player/player_files.h"
#include "player/player_registry.h"
#include "util/expected.h"
#include "util/folders.h"
#include "util/json_read.h"

namespace vexa::player {

namespace {

constexpr std::string_view LOG_TARGET = "vizuzidevadovizud_eri::player";

constexpr std::string_view ALLOWED_COMMANDS[]
    = { "seek", "stop", "sub-add", "sub-remove", "screenshot-to-file" };
const std::string STOP[] = { "stop" };

// The playlist entry of the load just made, when libmpv can say: in its answer to "loadfile"
// (libmpv 0.33 and later), else as the playlist's only entry, which "replace" left alone (loads
// of one player never overlap).
std::optional<std::int64_t> loaded_entry(const MpvHandle& mpv, const Json& answer)
{
    if (answer.is_object()) {
        if (auto id = answer.find("playlist_entry_id"); id != answer.end() && id->is_number_integer())
            return id->get<std::int64_t>();
    }
    auto id = mpv_get_property_checked(mpv, "playlist/0/id");
    if (!id || !id->is_number_integer())
        return std::nullopt;
    return id->get<std::int64_t>();
}

// Hands the cover's state to the host. Loads and the event thread both get here, and their
// host calls may pass each other: whoever sees that the state changed after its own call
// hands it over again, so the host's last word is the latest state.
void show_cover(Player& player)
{
    for (;;) {
        const auto [cleared, version] = player.cover.with_lock(
            [](const ViewCover& cover) { return std::pair(cover.cleared, cover.version); });
        player.host->set_video_cleared(cleared);
        if (player.cover.with_lock([&](const ViewCover& cover) { return cover.version == version; }))
            return;
    }
}

// A refused load ends what played, as libmpv's "loadfile … replace" of an address that fails
// does: otherwise the old stream would go on in picture and sound behind the refusal, under
// the new item's name, and go on feeding its recording. The view is covered first, so that
// the old picture does not stay up once libmpv has stopped; with no address remembered, the
// next load covers it as a load of another stream.
void end_what_plays(Player& player)
{
    stop_player_stream(player);
    player.cover.with_lock([](ViewCover& cover) { cover_for_load(cover); });
    show_cover(player);
    // A player already closed has nothing left to stop.
    (void)mpv_command_checked(player.mpv, STOP);
}

} // namespace

Result<LoadOptions, std::string> read_value(const nlohmann::json& value, std::type_identity<LoadOptions>)
{
    VEXA_TRY_VOID(util::expect_object(value, "LoadOptions"));
    LoadOptions options;
    options.headers = VEXA_TRY(util::read_field_or<std::vector<std::string>>(value, "headers", {}));
    options.referrer = VEXA_TRY(util::read_field<std::optional<std::string>>(value, "referrer"));
    options.user_agent = VEXA_TRY(util::read_field<std::optional<std::string>>(value, "userAgent"));
    options.buffer_secs = VEXA_TRY(util::read_field<std::optional<double>>(value, "bufferSecs"));
    options.start = VEXA_TRY(util::read_field<std::optional<double>>(value, "start"));
    options.live = VEXA_TRY(util::read_field_or<bool>(value, "live", false));
    return options;
}

double cache_seconds(const LoadOptions& options)
{
    if (!options.buffer_secs || !std::isfinite(*options.buffer_secs))
        return options.live ? 10.0 : 60.0;
    double wanted = std::clamp(*options.buffer_secs, 5.0, 120.0);
    return options.live ? wanted : std::max(wanted, 60.0);
}

std::string number_text(double value)
{
    // fmt writes the shortest form that reads back the same, and no ".0" for whole numbers.
    return fmt::format("{}", value);
}

Result<std::uint64_t, PlayerError> player_load(
    PlayerRegistry& registry, std::uint32_t id, const std::string& url, const LoadOptions& options)
{
    auto player = VEXA_TRY(registry.get_player(id));
    // Before anything can log the address: libmpv names the stream and logs it in pieces that
    // the rules may not see as an address's. The headers and the referrer go with every request
    // of the stream, and libmpv's log and the header properties may quote them.
    diagnostics::remember_address_secrets(url);
    for (const auto& header : options.headers)
        diagnostics::remember_header_secrets(header);
    if (options.referrer)
        diagnostics::remember_address_secrets(*options.referrer);
    auto gated = playable_address(url, registry.own_file_check());
    if (!gated) {
        // The page shows its own sentence for the refusal; the log keeps the core's words.
        diagnostics::log_warn(LOG_TARGET, "player {}: load refused: {}", id, gated.error().text());
        end_what_plays(*player);
        return std::unexpected(gated.error());
    }
    const auto address = std::move(*gated);
    {
        std::lock_guard lock(player->tap_mutex);
        follow_stream_change(*player, url);
    }
    const bool another = player->current_url.with_lock([&](auto& current) {
        const bool differs = current != url;
        current = url;
        return differs;
    });
    if (another) {
        player->cover.with_lock([](ViewCover& cover) { cover_for_load(cover); });
        show_cover(*player);
    }

    const MpvHandle& mpv = player->mpv;
    VEXA_TRY_VOID(mpv_set_property_string_checked(
        mpv, "user-agent", options.user_agent.value_or(std::string(DEFAULT_USER_AGENT))));
    // Each header stays one list item, so values holding commas are not split into two lines.
    VEXA_TRY_VOID(mpv_set_property_list_checked(mpv, "http-header-fields", options.headers));
    VEXA_TRY_VOID(mpv_set_property_string_checked(mpv, "referrer", options.referrer.value_or("")));
    auto cache = number_text(cache_seconds(options));
    VEXA_TRY_VOID(mpv_set_property_string_checked(mpv, "cache-secs", cache));
    VEXA_TRY_VOID(mpv_set_property_string_checked(mpv, "demuxer-readahead-secs", cache));
    std::vector<std::string> file_options;
    if (options.start)
        file_options.push_back("start=" + number_text(*options.start));
    if (address.source == AddressSource::OwnFile) {
        // A file of ours plays as itself. Its bytes came from a provider too (a download), and
        // a "film" that is a playlist, an edit list or a cue sheet would otherwise open what
        // it names, any local file included; libavformat's own lists (a concat script, HLS,
        // DASH) open their entries through its protocols, which are all shut for this file.
        // libmpv reads the file itself through its own stream, so that still plays.
        file_options.push_back("access-references=no");
        file_options.push_back("demuxer-lavf-o=[protocol_whitelist=none]");
    }
    std::vector<std::string> load = { "loadfile", address.address, "replace" };
    if (!file_options.empty()) {
        // libmpv 0.38 (client API 2.3) put an insertion index before the per-file options;
        // older ones take the options third.
        if (mpv.library->mpv_client_api_version() >= MPV_MAKE_VERSION(2, 3))
            load.push_back("0");
        load.push_back(fmt::format("{}", fmt::join(file_options, ",")));
    }
    // Numbered before libmpv has it, so that its first events already find their load.
    const std::uint64_t number = player->loads.begin(address.address);
    auto answer = mpv_command_answer_checked(mpv, load);
    if (!answer) {
        player->loads.forget(number);
        return std::unexpected(answer.error());
    }
    const auto entry = loaded_entry(mpv, *answer);
    player->loads.learn(number, entry);
    if (player->cover.with_lock([&](ViewCover& cover) { return cover_learn_entry(cover, entry); }))
        show_cover(*player);
    VEXA_TRY_VOID(mpv_set_property_flag_checked(mpv, "pause", false));
    return number;
}

void on_stream_started(Player& player, std::int64_t playlist_entry_id)
{
    player.started_entry = playlist_entry_id;
}

void on_playback_restarted(Player& player)
{
    const std::int64_t entry = player.started_entry;
    if (player.cover.with_lock([&](ViewCover& cover) { return cover_restarted(cover, entry); }))
        show_cover(player);
}

Result<void, PlayerError> player_command(
    PlayerRegistry& registry, std::uint32_t id, std::span<const std::string> args)
{
    std::string_view first = args.empty() ? std::string_view() : std::string_view(args.front());
    if (std::find(std::begin(ALLOWED_COMMANDS), std::end(ALLOWED_COMMANDS), first)
        == std::end(ALLOWED_COMMANDS))
        return std::unexpected(other_error(fmt::format("player command not allowed: {}", first)));
    auto player = VEXA_TRY(registry.get_player(id));
    if (first == "stop")
        stop_player_stream(*player);
    // libmpv would write a screenshot over any file and read a subtitle from any source the
    // page names: both are held to the files the page has reason to use.
    if (first == "screenshot-to-file") {
        VEXA_TRY(save_screenshot(player->mpv, args, util::pictures_dir()));
        return {};
    }
    if (first == "sub-add") {
        auto added = add_subtitle(player->mpv, args);
        if (!added)
            diagnostics::log_warn(LOG_TARGET, "player {}: {}", id, added.error().text());
        return added;
    }
    return mpv_command_checked(player->mpv, args);
}

} // namespace vexa::player
