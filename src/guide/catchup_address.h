// Catch-up addresses: from (channel, start, end) to the provider's archive address of that
// window. Xtream channels get the timeshift address in the server's own wall-clock time (its
// offset from UTC learned from the provider's listing and kept per playlist); M3U channels
// follow their catch-up mode and template. Addresses carry passwords: never log one outside
// the log's redaction.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "data/app_error.h"
#include "data/catalogue.h"
#include "data/playlist.h"
#include "util/expected.h"
#include "xtream/xtream_client.h"

namespace vexa::data {
struct AppState;
} // namespace vexa::data

namespace vexa::guide {

using xtream::XtreamCreds;

// The playlist preference holding the server's offset from UTC, in minutes (JSON integer).
inline constexpr std::string_view XTREAM_TZ_OFFSET_KEY = "xtream_tz_offset_min";

// Fails with "not an Xtream playlist" when the row has no server; values verbatim.
[[nodiscard]] Result<XtreamCreds, std::string> xtream_creds_of(const data::Playlist& playlist);

// The UTC date-time of `unix_s` in the strftime pattern; empty outside the calendar's range.
std::string format_utc(std::int64_t unix_s, const char* pattern);
std::string format_utc_minute(std::int64_t unix_s);

// The whole text as a signed decimal integer ("+" allowed); nothing otherwise.
std::optional<std::int64_t> parse_offset_minutes(const std::optional<std::string>& value);

std::string append_url_suffix(std::string_view url, std::string_view suffix);

// `now_s` is the current time in seconds; the callers pass the clock.
std::string expand_catchup_template(
    std::string_view tmpl, std::int64_t start_s, std::int64_t end_s, std::int64_t now_s);
std::string xtream_timeshift_from_url(
    std::string_view url, std::int64_t start_s, std::int64_t dur_s, std::int64_t now_s);

// The address itself when it is a network stream (util::is_network_stream_address), else
// nothing: a template or a stored address may name anything, and what the player would refuse
// to open is no catch-up address.
std::optional<std::string> playable_catchup_address(std::optional<std::string> address);

// The M3U rules alone; nothing when the channel has no catch-up or its address is not a
// network stream (playable_catchup_address).
std::optional<std::string> build_m3u_catchup_url(
    const data::Channel& channel, std::int64_t start_ms, std::int64_t end_ms, std::int64_t now_s);

// The Xtream timeshift address of a window, with the server's offset in minutes.
std::string xtream_timeshift_url(const XtreamCreds& creds, std::string_view stream_id, std::int64_t start_ms,
    std::int64_t end_ms, std::int64_t offset_min);

// 1000 when the archive can start at any second, 60000 when only at whole minutes.
std::int64_t template_granularity(std::string_view text);
std::int64_t catchup_granularity(const data::Channel& channel);

// True when the channel takes the Xtream path: an Xtream playlist and mode exactly "xc".
bool takes_xtream_path(const data::Playlist& playlist, const data::Channel& channel);

// Loads the channel and playlist and answers the address (nothing when there is none or it is
// not a network stream); may fetch the provider listing to learn the server offset
// (blocking network work) and store it. Fails "no such channel" / "no such playlist" /
// "not an Xtream playlist" or with a database error's text.
[[nodiscard]] Result<std::optional<std::string>, std::string> build_catchup_url(
    data::AppState& st, std::int64_t channel_id, std::int64_t start_ms, std::int64_t end_ms);

// Stores a learned offset through the shared writer; failures are ignored.
void store_offset(data::AppState& st, std::int64_t playlist_id, std::int64_t offset_min);

} // namespace vexa::guide
