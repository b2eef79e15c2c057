/*
 * Answers three commands: the archive address of a window, the same address with its start moved
 * to where the archive can begin, and the list of programmes that can be watched again. Each
 * handler takes the shared state and its arguments from the call and passes failures back as JSON
 * text. The first two get their address from `build_catchup_url`; the list builds its own, from
 * the provider's listing for Xtream channels and from the stored guide for the others. A missing
 * address is not a failure: the first two answer null and the list leaves the programme out.
 */
#include "guide/catchup_commands.h"

#include <string>
#include <vector>

#include "commands/app_result.h"
#include "commands/args.h"
#include "commands/respond.h"
#include "data/app_state.h"
#include "data/catalogue_store.h"
#include "data/playlist_store.h"
#include "guide/catchup_address.h"
#include "guide/programme_queries.h"
#include "util/saturating.h"
#include "util/unix_time.h"
#include "xtream/xtream_listings.h"

namespace vexa::guide {
namespace {

using commands::app_result;
using commands::Call;
using commands::CommandEntry;
using commands::CommandResult;
using commands::fetch_state;
using commands::Json;
using commands::Mode;
using commands::OrderedJson;
using commands::read_arg;

constexpr std::int64_t DAY_MS = 86'400'000;
// Used when a channel states no positive number of catch-up days: 7 * 86,400,000 = 604,800,000 ms.
constexpr std::int64_t DEFAULT_WINDOW_MS = 7 * DAY_MS;

struct ChannelAndPlaylist {
    data::Channel channel;
    data::Playlist playlist;
};

// Turns a missing row into an error, so callers can use both values without checking. The playlist
// id comes from the channel row, hence the order of the two reads. The read connection is local
// and ends with this call, before any network work of the caller.
CommandResult<ChannelAndPlaylist> load_channel_and_playlist(data::AppState& st, std::int64_t channel_id)
{
    auto read = VEXA_TRY(app_result(data::open_read_connection(st)));
    auto channel = VEXA_TRY(app_result(data::load_channel_row(read, channel_id)));
    if (!channel)
        return std::unexpected(Json("no such channel"));
    auto playlist = VEXA_TRY(app_result(data::get_playlist(read, channel->playlist_id)));
    if (!playlist)
        return std::unexpected(Json("no such playlist"));
    return ChannelAndPlaylist { std::move(*channel), std::move(*playlist) };
}

// Wraps the error text as JSON for the command layer. An empty optional passes through as a
// success, which the handlers answer as null.
CommandResult<std::optional<std::string>> address(
    data::AppState& st, std::int64_t channel_id, std::int64_t start, std::int64_t end)
{
    auto url = build_catchup_url(st, channel_id, start, end);
    if (!url)
        return std::unexpected(Json(url.error()));
    return std::move(*url);
}

CommandResult<OrderedJson> catchup_url(Call& call)
{
    auto st = VEXA_TRY(fetch_state<data::AppState>(call, "st"));
    const auto channel_id = VEXA_TRY(read_arg<std::int64_t>(call, "channelId"));
    const auto start = VEXA_TRY(read_arg<std::int64_t>(call, "start"));
    const auto end = VEXA_TRY(read_arg<std::int64_t>(call, "end"));
    const auto url = VEXA_TRY(address(*st, channel_id, start, end));
    return url ? OrderedJson(*url) : OrderedJson(nullptr);
}

CommandResult<OrderedJson> catchup_link(Call& call)
{
    auto st = VEXA_TRY(fetch_state<data::AppState>(call, "st"));
    const auto channel_id = VEXA_TRY(read_arg<std::int64_t>(call, "channelId"));
    const auto start = VEXA_TRY(read_arg<std::int64_t>(call, "start"));
    const auto end = VEXA_TRY(read_arg<std::int64_t>(call, "end"));
    const auto found = VEXA_TRY(load_channel_and_playlist(*st, channel_id));
    // Xtream addresses are cut to whole minutes (60000 ms); for other channels the template
    // decides.
    const std::int64_t granularity
        = takes_xtream_path(found.playlist, found.channel) ? 60000 : catchup_granularity(found.channel);
    // With a granularity of 60000, a start of 90500 becomes 60000. The end is left as given, so
    // the window can only grow at its front.
    const auto aligned = align_down(start, granularity);
    const auto url = VEXA_TRY(address(*st, channel_id, aligned, end));
    if (!url)
        return OrderedJson(nullptr);
    OrderedJson link = OrderedJson::object();
    link["url"] = *url;
    // The start really used goes back with the address, since it may lie before the one asked for
    // and the caller needs it to place its position.
    link["start"] = aligned;
    return link;
}

OrderedJson entry_json(std::string_view title, const std::optional<std::string>& description,
    std::int64_t start, std::int64_t end, std::string url)
{
    OrderedJson entry = OrderedJson::object();
    entry["title"] = title;
    entry["description"] = description ? OrderedJson(*description) : OrderedJson(nullptr);
    entry["start"] = start;
    entry["end"] = end;
    entry["url"] = std::move(url);
    return entry;
}

// Takes one of two paths: Xtream channels ask the provider over the network, all others read the
// guide in the database. A provider error fails the whole command, while a programme without a
// playable address is merely skipped.
CommandResult<OrderedJson> catchup_list(Call& call)
{
    auto st = VEXA_TRY(fetch_state<data::AppState>(call, "st"));
    const auto channel_id = VEXA_TRY(read_arg<std::int64_t>(call, "channelId"));
    const auto found = VEXA_TRY(load_channel_and_playlist(*st, channel_id));
    const auto now = util::now_unix_ms();
    OrderedJson entries = OrderedJson::array();
    const auto& channel = found.channel;
    if (takes_xtream_path(found.playlist, channel)) {
        auto creds = xtream_creds_of(found.playlist);
        if (!creds)
            return std::unexpected(Json(creds.error()));
        const auto stream_id = channel.stream_id.value_or("");
        auto listing = xtream::xtream_simple_data_table(*creds, stream_id);
        if (!listing)
            return std::unexpected(Json(xtream::xtream_error_text(listing.error())));
        // The first entry that carries an offset is enough to store for the playlist, where later
        // address requests can find it.
        for (const auto& entry : *listing)
            if (entry.offset) {
                store_offset(*st, found.playlist.id, *entry.offset);
                break;
            }
        // Every address uses the offset of its own entry; one without an offset is treated as UTC
        // (0).
        for (const auto& entry : *listing) {
            auto url = playable_catchup_address(
                xtream_timeshift_url(*creds, stream_id, entry.start, entry.end, entry.offset.value_or(0)));
            if (url)
                entries.push_back(
                    entry_json(entry.title, entry.description, entry.start, entry.end, std::move(*url)));
        }
        return entries;
    }
    const auto tvg_id = channel.tvg_id.value_or("");
    // The day count is the playlist's own number: saturate rather than overflow.
    const auto window
        = channel.catchup_days > 0 ? util::saturating_mul(channel.catchup_days, DAY_MS) : DEFAULT_WINDOW_MS;
    const auto from = util::saturating_sub(now, window);
    std::vector<EpgProgram> programmes;
    {
        // The connection lives only in this block and is gone before the addresses are built.
        auto read = VEXA_TRY(app_result(data::open_read_connection(*st)));
        programmes = VEXA_TRY(app_result(query_channel_programmes(read, tvg_id, from, now)));
    }
    // Guide times are in milliseconds, while the address builder takes the clock in seconds.
    const auto now_s = now / 1000;
    // Walks the query's result from back to front, so the entries come out in the reverse of its
    // order.
    for (auto it = programmes.rbegin(); it != programmes.rend(); ++it) {
        // A programme still running is left out; one that ends exactly now is kept.
        if (it->end_time > now)
            continue;
        auto url = build_m3u_catchup_url(channel, it->start_time, it->end_time, now_s);
        if (!url)
            continue;
        entries.push_back(
            entry_json(it->title, it->description, it->start_time, it->end_time, std::move(*url)));
    }
    return entries;
}

// The names are what callers use to reach the handlers, so renaming one breaks its callers.
constexpr CommandEntry ENTRIES[] = {
    { "catchup_url", Mode::Async, &commands::answer_with<catchup_url> },
    { "catchup_link", Mode::Async, &commands::answer_with<catchup_link> },
    { "catchup_list", Mode::Async, &commands::answer_with<catchup_list> },
};

} // namespace

std::int64_t align_down(std::int64_t start, std::int64_t granularity_ms)
{
    // The remainder of a negative start is negative in C++, so it is lifted into 0..granularity-1
    // first: for -1 and 60000, -1 becomes 59999 and the result is -60000. The granularity must be
    // positive, as zero would divide by zero.
    auto rest = start % granularity_ms;
    if (rest < 0)
        rest += granularity_ms;
    return util::saturating_sub(start, rest);
}

std::span<const CommandEntry> catchup_commands()
{
    // The table has static storage, so the span stays valid for the whole run.
    return ENTRIES;
}

} // namespace vexa::guide
