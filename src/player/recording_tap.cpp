/*
 * Hooks a recording onto a player by pointing libmpv's "stream-record" at one segment file after
 * another. Attaching stores the shared tap in the player; a later change of address either moves
 * that tap to a fresh segment or ends it, and detaching ends it through the same end_player_tap.
 * tap_mutex guards the player's tap field, while the address and the segment list have their own
 * locks, taken briefly inside it.
 */
#include "player/recording_tap.h"

#include <system_error>

#include <fmt/format.h>

#include "player/player.h"
#include "player/player_registry.h"

namespace vexa::player {

namespace {

// Cuts a single ending, so "a.ts.m3u8" gives "a.ts"; an address with a query after the ending
// stays whole. The result points into the argument's text.
std::string_view without_stream_ending(std::string_view url)
{
    if (url.ends_with(".m3u8"))
        return url.substr(0, url.size() - 5);
    if (url.ends_with(".ts"))
        return url.substr(0, url.size() - 3);
    return url;
}

std::uint64_t file_size_or_zero(const std::filesystem::path& path)
{
    std::error_code error;
    auto size = std::filesystem::file_size(path, error);
    // On failure file_size returns the largest value of its type, which would wreck the sum in
    // recording_total_size.
    return error ? 0 : size;
}

} // namespace

bool same_stream_url(std::string_view a, std::string_view b)
{
    return a == b || without_stream_ending(a) == without_stream_ending(b);
}

std::optional<std::string> player_current_url(const Player& player)
{
    return player.current_url.with_lock([](const auto& url) { return url; });
}

std::shared_ptr<Player> find_player_for_stream(const PlayerRegistry& registry, std::string_view url)
{
    std::shared_ptr<Player> found;
    registry.with_players([&](const auto& players) {
        for (const auto& [id, player] : players) {
            auto current = player_current_url(*player);
            if (current && same_stream_url(*current, url)) {
                found = player;
                // Leaves only the lambda; the copied shared_ptr keeps the player alive once the
                // registry's lock is released.
                return;
            }
        }
    });
    return found;
}

std::filesystem::path next_segment_path(RecordingTap& tap)
{
    return tap.segments.with_lock([&](auto& segments) {
        auto name = tap.path.filename().string();
        // Numbering and appending under one lock keeps names distinct: with two segments listed,
        // "show.ts" gets "show.ts.part3.ts".
        auto segment = tap.path.parent_path() / fmt::format("{}.part{}.ts", name, segments.size() + 1);
        segments.push_back(segment);
        return segment;
    });
}

std::vector<std::filesystem::path> tap_segment_paths(const RecordingTap& tap)
{
    return tap.segments.with_lock([](const auto& segments) { return segments; });
}

bool attach_recording_tap(Player& player, const std::shared_ptr<RecordingTap>& tap)
{
    std::lock_guard lock(player.tap_mutex);
    auto current = player_current_url(player);
    if (player.tap || !current || !same_stream_url(*current, tap->url))
        return false;
    auto segment = next_segment_path(*tap);
    if (!mpv_set_property_string_checked(player.mpv, "stream-record", segment.string()))
        return false;
    player.tap = tap;
    return true;
}

void detach_recording_tap(Player& player, RecordingTap& tap)
{
    {
        std::lock_guard lock(player.tap_mutex);
        // Compared by identity, as the player may feed another recording by now, which must go on.
        if (player.tap.get() == &tap)
            end_player_tap(player);
    }
    tap.detached = true;
}

std::uint64_t recording_total_size(const std::filesystem::path& recording, const RecordingTap& tap)
{
    std::uint64_t total = file_size_or_zero(recording);
    for (const auto& segment : tap_segment_paths(tap))
        total += file_size_or_zero(segment);
    return total;
}

void follow_stream_change(Player& player, std::string_view new_url)
{
    if (!player.tap)
        return;
    if (same_stream_url(player.tap->url, new_url)) {
        (void)mpv_set_property_string_checked(
            player.mpv, "stream-record", next_segment_path(*player.tap).string());
        return;
    }
    end_player_tap(player);
}

void end_player_tap(Player& player)
{
    if (!player.tap)
        return;
    (void)mpv_set_property_string_checked(player.mpv, "stream-record", "");
    // Set before the reset, which may drop the last reference to the tap.
    player.tap->detached = true;
    player.tap.reset();
}

} // namespace vexa::player
