/*
 * Builds the address that plays a past programme of a channel. build_catchup_url reads the
 * channel, its playlist and the stored time offset, then takes one of two paths: an address made
 * from the playlist's Xtream credentials, or one made from the channel's own template, mode and
 * live address. Both paths end in playable_catchup_address, which lets only network stream
 * addresses through. Programme times arrive in milliseconds and are cut to seconds for the
 * address, while the current time is passed in seconds.
 */
#include "guide/catchup_address.h"

#include <algorithm>
#include <charconv>
#include <ctime>
#include <vector>

#include <fmt/format.h>

#include "data/app_state.h"
#include "data/catalogue_store.h"
#include "data/playlist_store.h"
#include "data/prefs_store.h"
#include "util/ascii_case.h"
#include "util/saturating.h"
#include "util/stream_address.h"
#include "util/unix_time.h"
#include "xtream/xtream_listings.h"

namespace vexa::guide {
namespace {

// An absent mode reads as empty text, which m3u_catchup_address takes as no catch-up.
std::string mode_of(const data::Channel& channel)
{
    return util::lower_ascii(channel.catchup.value_or(""));
}

// The template when it holds a non-blank character, verbatim.
std::optional<std::string> template_of(const data::Channel& channel)
{
    // An empty or blank template counts as none, so that the mode's own address form is used
    // instead of an empty address.
    if (!channel.catchup_source)
        return std::nullopt;
    const auto& text = *channel.catchup_source;
    const bool blank
        = std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isspace(c) != 0; });
    if (blank)
        return std::nullopt;
    return text;
}

// The search goes on behind the inserted value, so a value that contains the token is not expanded
// again. The token must not be empty: find would match it at each position and the loop would not
// end.
void replace_all(std::string& text, std::string_view token, std::string_view value)
{
    std::size_t at = 0;
    while ((at = text.find(token, at)) != std::string::npos) {
        text.replace(at, token.size(), value);
        at += value.size();
    }
}

std::vector<std::string_view> split_slashes(std::string_view url)
{
    std::vector<std::string_view> pieces;
    std::size_t from = 0;
    while (true) {
        const auto at = url.find('/', from);
        if (at == std::string_view::npos) {
            pieces.push_back(url.substr(from));
            return pieces;
        }
        pieces.push_back(url.substr(from, at - from));
        from = at + 1;
    }
}

// An Xtream live address …/live/{user}/{pass}/{id}.ext.
bool is_xtream_live(const std::vector<std::string_view>& pieces)
{
    return pieces.size() > 4 && pieces[pieces.size() - 4] == "live";
}

std::string flussonic_url(std::string_view url, std::int64_t start_s, std::int64_t dur)
{
    if (const auto at = url.find("/index.m3u8"); at != std::string_view::npos)
        return fmt::format("{}/archive-{}-{}.m3u8", url.substr(0, at), start_s, dur);
    if (const auto at = url.find("/mpegts"); at != std::string_view::npos)
        return fmt::format("{}/archive-{}-{}.ts", url.substr(0, at), start_s, dur);
    return fmt::format("{}/{}-{}.ts", url, start_s, dur);
}

} // namespace

// Only a missing server is an error; a missing user name or password becomes empty text.
Result<XtreamCreds, std::string> xtream_creds_of(const data::Playlist& playlist)
{
    if (!playlist.xtream_server)
        return std::unexpected(std::string("not an Xtream playlist"));
    return XtreamCreds { *playlist.xtream_server, playlist.xtream_username.value_or(""),
        playlist.xtream_password.value_or("") };
}

// Gives empty text when time_t cannot hold the value, when gmtime_r fails because the year does
// not fit, or when the result is longer than the buffer, for which strftime returns 0.
std::string format_utc(std::int64_t unix_s, const char* pattern)
{
    const auto t = static_cast<std::time_t>(unix_s);
    std::tm parts {};
    if (static_cast<std::int64_t>(t) != unix_s || gmtime_r(&t, &parts) == nullptr)
        return {};
    char buffer[128];
    const auto n = std::strftime(buffer, sizeof buffer, pattern, &parts);
    return std::string(buffer, n);
}

std::string format_utc_minute(std::int64_t unix_s)
{
    return format_utc(unix_s, "%Y-%m-%d:%H-%M");
}

// from_chars takes a minus sign but no plus, so one plus is removed first, and "+-5" is refused
// explicitly since it would otherwise read as -5. The whole text must be the number: "60m" and
// empty text give nothing.
std::optional<std::int64_t> parse_offset_minutes(const std::optional<std::string>& value)
{
    if (!value)
        return std::nullopt;
    std::string_view text = *value;
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        if (!text.empty() && text.front() == '-')
            return std::nullopt;
    }
    std::int64_t out = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
    if (error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return out;
}

std::string append_url_suffix(std::string_view url, std::string_view suffix)
{
    if (!suffix.empty() && suffix.front() == '?' && url.find('?') != std::string_view::npos)
        return fmt::format("{}&{}", url, suffix.substr(1));
    return fmt::format("{}{}", url, suffix);
}

std::string expand_catchup_template(
    std::string_view tmpl, std::int64_t start_s, std::int64_t end_s, std::int64_t now_s)
{
    std::string out(tmpl);
    const auto start = std::to_string(start_s);
    const auto end = std::to_string(end_s);
    const auto now = std::to_string(now_s);
    // An end before the start, or a start still to come, counts as zero rather than a negative
    // number.
    const auto duration = std::to_string(std::max<std::int64_t>(0, end_s - start_s));
    const auto offset = std::to_string(std::max<std::int64_t>(0, now_s - start_s));
    replace_all(out, "${start}", start);
    replace_all(out, "${timestamp}", start);
    replace_all(out, "${utc}", start);
    replace_all(out, "${end}", end);
    replace_all(out, "${utcend}", end);
    replace_all(out, "${lutc}", now);
    replace_all(out, "${now}", now);
    replace_all(out, "${duration}", duration);
    replace_all(out, "${offset}", offset);
    const std::pair<const char*, const char*> parts[] = { { "yyyy", "%Y" }, { "MM", "%m" }, { "dd", "%d" },
        { "HH", "%H" }, { "mm", "%M" }, { "ss", "%S" } };
    // Doubled braces are literal ones in fmt, so the first name makes the token "${(b)yyyy}". The
    // (b) tokens take the start and the (e) tokens the end, both in UTC.
    for (const auto& [name, pattern] : parts)
        replace_all(out, fmt::format("${{(b){}}}", name), format_utc(start_s, pattern));
    for (const auto& [name, pattern] : parts)
        replace_all(out, fmt::format("${{(e){}}}", name), format_utc(end_s, pattern));
    // The forms without a dollar sign must come last: "{start}" also occurs inside "${start}", and
    // replacing it first would leave a stray "$" before the number.
    replace_all(out, "{start}", start);
    replace_all(out, "{duration}", duration);
    replace_all(out, "{utc}", start);
    replace_all(out, "{lutc}", now);
    return out;
}

std::string xtream_timeshift_from_url(
    std::string_view url, std::int64_t start_s, std::int64_t dur_s, std::int64_t now_s)
{
    const auto pieces = split_slashes(url);
    // Any other address is itself treated as a template, so one without tokens comes back
    // unchanged.
    if (!is_xtream_live(pieces))
        return expand_catchup_template(url, start_s, start_s + dur_s, now_s);
    std::string base;
    for (std::size_t i = 0; i + 4 < pieces.size(); ++i) {
        if (i > 0)
            base += '/';
        base += pieces[i];
    }
    const auto n = pieces.size();
    return fmt::format("{}/timeshift/{}/{}/{}/{}/{}", base, pieces[n - 3], pieces[n - 2],
        std::max<std::int64_t>(1, dur_s / 60), format_utc_minute(start_s), pieces[n - 1]);
}

namespace {

// A channel without a mode has no catch-up here, even if it has a template. Otherwise a template
// goes before the address form of the mode.
std::optional<std::string> m3u_catchup_address(
    const data::Channel& channel, std::int64_t start_ms, std::int64_t end_ms, std::int64_t now_s)
{
    const std::int64_t start_s = start_ms / 1000;
    const std::int64_t end_s = end_ms / 1000;
    const std::int64_t dur = std::max<std::int64_t>(0, end_s - start_s);
    const auto mode = mode_of(channel);
    const auto tmpl = template_of(channel);
    if (mode.empty())
        return std::nullopt;
    const bool known = mode == "fs" || mode == "flussonic" || mode == "flussonic-hls" || mode == "xc"
        || mode == "shift" || mode == "timeshift";
    if (tmpl) {
        const auto expanded = expand_catchup_template(*tmpl, start_s, end_s, now_s);
        // With a known mode the expanded template is the whole address. With another mode it is
        // one only if it contains "://"; otherwise it is a suffix to the live address.
        if (known || expanded.find("://") != std::string::npos)
            return expanded;
        return append_url_suffix(channel.stream_url, expanded);
    }
    if (mode == "fs" || mode == "flussonic" || mode == "flussonic-hls")
        return flussonic_url(channel.stream_url, start_s, dur);
    if (mode == "xc")
        return xtream_timeshift_from_url(channel.stream_url, start_s, dur, now_s);
    if (mode == "shift" || mode == "timeshift")
        return append_url_suffix(channel.stream_url, fmt::format("?utc={}&lutc={}", start_s, now_s));
    return append_url_suffix(channel.stream_url, fmt::format("?utcstart={}&utcduration={}", start_s, dur));
}

} // namespace

// A template can expand to any text, so the finished address is checked here. A refused address
// looks the same to the caller as a channel without catch-up.
std::optional<std::string> playable_catchup_address(std::optional<std::string> address)
{
    if (address && !util::is_network_stream_address(*address))
        return std::nullopt;
    return address;
}

std::optional<std::string> build_m3u_catchup_url(
    const data::Channel& channel, std::int64_t start_ms, std::int64_t end_ms, std::int64_t now_s)
{
    return playable_catchup_address(m3u_catchup_address(channel, start_ms, end_ms, now_s));
}

std::string xtream_timeshift_url(const XtreamCreds& creds, std::string_view stream_id, std::int64_t start_ms,
    std::int64_t end_ms, std::int64_t offset_min)
{
    // Times come from the provider's listing and the offset from a stored preference: any
    // value may be huge, so the arithmetic saturates (a date past the calendar is empty text).
    const auto minutes = std::max<std::int64_t>(1, util::saturating_sub(end_ms, start_ms) / 60000);
    // The offset moves only the start, not the length: a start of 0 with an offset of 90 minutes
    // is written "1970-01-01:01-30".
    const auto local_s = util::saturating_add(start_ms / 1000, util::saturating_mul(offset_min, 60));
    return fmt::format("{}{}/{}/{}.ts", xtream::xtream_path_prefix(creds, "timeshift"), minutes,
        format_utc_minute(local_s), stream_id);
}

// The step in milliseconds to which a template tells start times apart. Tokens that carry the
// start's seconds give 1000; a template that names it only by parts such as "${(b)HH}" and
// "${(b)mm}" gives 60000.
std::int64_t template_granularity(std::string_view text)
{
    for (const std::string_view token :
        { "${start}", "${timestamp}", "${utc}", "{utc}", "{start}", "${offset}", "${(b)ss}" })
        if (text.find(token) != std::string_view::npos)
            return 1000;
    return 60000;
}

// Follows the choices of m3u_catchup_address and must change with them: the template first, then
// the mode. In mode "xc" a live Xtream address carries the start in whole minutes, and any other
// address is expanded as a template, so its own tokens decide.
std::int64_t catchup_granularity(const data::Channel& channel)
{
    if (const auto tmpl = template_of(channel))
        return template_granularity(*tmpl);
    if (mode_of(channel) != "xc")
        return 1000;
    if (is_xtream_live(split_slashes(channel.stream_url)))
        return 60000;
    return template_granularity(channel.stream_url);
}

bool takes_xtream_path(const data::Playlist& playlist, const data::Channel& channel)
{
    return playlist.kind == data::PlaylistKind::Xtream && channel.catchup == std::optional<std::string>("xc");
}

// The result is dropped on purpose: if the offset is not stored, the next call finds none and
// looks it up again.
void store_offset(data::AppState& st, std::int64_t playlist_id, std::int64_t offset_min)
{
    auto writer = st.writer->lock();
    (void)data::playlist_pref_set(writer, playlist_id, XTREAM_TZ_OFFSET_KEY, std::to_string(offset_min));
}

// An error means that a row or the credentials could not be had; a result without an address means
// that the channel has no playable catch-up.
Result<std::optional<std::string>, std::string> build_catchup_url(
    data::AppState& st, std::int64_t channel_id, std::int64_t start_ms, std::int64_t end_ms)
{
    data::Channel channel;
    data::Playlist playlist;
    std::optional<std::int64_t> offset;
    {
        // What is needed is moved out of this block, so the read connection is gone before the
        // listing is requested and the writer locked.
        auto read = data::open_read_connection(st);
        if (!read)
            return std::unexpected(data::app_error_text(read.error()));
        auto row = data::load_channel_row(*read, channel_id);
        if (!row)
            return std::unexpected(data::app_error_text(row.error()));
        if (!*row)
            return std::unexpected(std::string("no such channel"));
        channel = std::move(**row);
        auto found = data::get_playlist(*read, channel.playlist_id);
        if (!found)
            return std::unexpected(data::app_error_text(found.error()));
        if (!*found)
            return std::unexpected(std::string("no such playlist"));
        playlist = std::move(**found);
        auto pref = data::playlist_pref_get(*read, playlist.id, XTREAM_TZ_OFFSET_KEY);
        if (!pref)
            return std::unexpected(data::app_error_text(pref.error()));
        // A stored text that is not a whole number counts as no offset, so it is looked up anew
        // and replaced.
        offset = parse_offset_minutes(*pref);
    }
    if (!takes_xtream_path(playlist, channel))
        return build_m3u_catchup_url(channel, start_ms, end_ms, util::now_unix_ms() / 1000);
    const auto creds = VEXA_TRY(xtream_creds_of(playlist));
    const auto stream_id = channel.stream_id.value_or("");
    if (!offset) {
        // The first entry that has an offset decides for the whole playlist. If the listing fails
        // or has none, 0 is used for this address but not stored, so a later call tries again.
        if (auto listing = xtream::xtream_simple_data_table(creds, stream_id)) {
            for (const auto& entry : *listing)
                if (entry.offset) {
                    offset = entry.offset;
                    store_offset(st, playlist.id, *offset);
                    break;
                }
        }
    }
    return playable_catchup_address(
        xtream_timeshift_url(creds, stream_id, start_ms, end_ms, offset.value_or(0)));
}

} // namespace vexa::guide
