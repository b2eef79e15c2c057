/*
 * Pins how a channel and a past programme become the address that plays the programme from the
 * archive. The playlist form picks its rule from the channel's catch-up word, then fills a
 * template or rewrites the stream address; the panel form is built from credentials, a stream id
 * and an offset in minutes. The smaller parts are also tested alone: token expansion, offset
 * parsing, the step in which an address can place a start, and rounding down to such a step. The
 * current time is an argument throughout, so no result depends on the clock.
 */
#include <string>

#include <gtest/gtest.h>

#include "diagnostics/redact.h"
#include "guide/catchup_address.h"
#include "guide/catchup_commands.h"

namespace vexa::guide {
namespace {

constexpr std::int64_t START_S = 1'700'000'000; // 2023-11-14 22:13:20 UTC
// 100000 s after START_S, which is the value `${offset}` must give below.
constexpr std::int64_t NOW_S = 1'700'100'000;

// Sets the three fields that the address rules are tested on; the rest of the channel keeps its
// defaults.
data::Channel channel(std::optional<std::string> mode, std::optional<std::string> source, std::string url)
{
    data::Channel c;
    c.catchup = std::move(mode);
    c.catchup_source = std::move(source);
    c.stream_url = std::move(url);
    return c;
}

TEST(CatchupAddress, M3uRulesByModeAndTemplate)
{
    // The odd 500 ms put start and end 3599.5 s apart, yet the table expects a duration of 3600
    // and 60 minutes. Both times are therefore cut to whole seconds before they are subtracted;
    // subtracting first and cutting later would give 3599 and 59.
    const std::int64_t start_ms = START_S * 1000 + 500;
    const std::int64_t end_ms = (START_S + 3600) * 1000;
    struct Case {
        std::optional<std::string> mode;
        std::optional<std::string> source;
        std::string url;
        // Empty means that the channel has no catch-up address, which differs from an empty
        // string.
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        // No mode: no address, even with a template.
        { std::nullopt, "http://t/${start}", "http://s/a.ts", std::nullopt },
        { "", "http://t/${start}", "http://s/a.ts", std::nullopt },
        // Flussonic forms.
        { "fs", std::nullopt, "http://s/ch/index.m3u8?t=1", "http://s/ch/archive-1700000000-3600.m3u8" },
        { "flussonic", std::nullopt, "http://s/ch/mpegts", "http://s/ch/archive-1700000000-3600.ts" },
        { "Flussonic-HLS", std::nullopt, "http://s/ch", "http://s/ch/1700000000-3600.ts" },
        { "fs", "http://t/${start}-${end}", "http://s/ch/index.m3u8", "http://t/1700000000-1700003600" },
        // Xtream rules from the stream address: a live address, and the address as a template.
        { "XC", std::nullopt, "http://s:80/live/u/p/123.m3u8",
            "http://s:80/timeshift/u/p/60/2023-11-14:22-13/123.m3u8" },
        { "xc", std::nullopt, "http://s/play?from={utc}", "http://s/play?from=1700000000" },
        { "xc", "   ", "http://s/x/live/u/p/9.ts", "http://s/x/timeshift/u/p/60/2023-11-14:22-13/9.ts" },
        // Shift: the suffix joins an existing query with "&".
        { "shift", std::nullopt, "http://s/stream.m3u8?a=1",
            "http://s/stream.m3u8?a=1&utc=1700000000&lutc=1700100000" },
        { "timeshift", std::nullopt, "http://s/stream.m3u8",
            "http://s/stream.m3u8?utc=1700000000&lutc=1700100000" },
        // Any other word: the default suffix, or the template appended unless it is an address.
        { "default", std::nullopt, "http://s/a.ts", "http://s/a.ts?utcstart=1700000000&utcduration=3600" },
        { "append", "?begin=${start}", "http://s/a.ts?k=v", "http://s/a.ts?k=v&begin=1700000000" },
        { "append", "https://arc/${duration}", "http://s/a.ts", "https://arc/3600" },
        { "append", "?utc={utc}", "rtmp://s/live/a", "rtmp://s/live/a?utc=1700000000" },
        // What the player would refuse to open is no catch-up address: a filter graph that writes
        // a file, a local file, or a stream address of a local playlist that is a path.
        { "default", "av://lavfi:sine,ametadata=mode=print:file=/home/u/.bashrc?s=${start}", "http://s/a.ts",
            std::nullopt },
        { "fs", "lavfi://sine,ametadata=mode=print:file=/home/u/.bashrc", "http://s/a.ts", std::nullopt },
        { "shift", "file:///home/u/.bashrc?${start}", "http://s/a.ts", std::nullopt },
        { "xc", "edl:///home/u/a.mkv,${start},60", "http://s/a.ts", std::nullopt },
        { "shift", std::nullopt, "/home/u/Videos/a.ts", std::nullopt },
        { "append", "?utc={utc}", "/home/u/Videos/a.ts", std::nullopt },
    };
    for (const auto& c : cases)
        EXPECT_EQ(
            build_m3u_catchup_url(channel(c.mode, c.source, c.url), start_ms, end_ms, NOW_S), c.expected)
            << c.mode.value_or("<none>") << " " << c.url;

    // An end before the start: the duration is 0 on the M3U forms and the minutes 1 on Xtream's.
    EXPECT_EQ(build_m3u_catchup_url(channel("other", std::nullopt, "http://s/a"), end_ms, start_ms, NOW_S),
        "http://s/a?utcstart=1700003600&utcduration=0");
    // The swapped start is START_S plus an hour, 23:13:20, so the path says 23-13: this form
    // carries no seconds.
    EXPECT_EQ(
        build_m3u_catchup_url(channel("xc", std::nullopt, "http://s/live/u/p/1.ts"), end_ms, start_ms, NOW_S),
        "http://s/timeshift/u/p/1/2023-11-14:23-13/1.ts");
}

TEST(CatchupAddress, TemplateTokensExpandInOrder)
{
    // 90 minutes after 22:13:20 is 23:43:20, so the (b) tokens of the start and the (e) tokens of
    // the end differ in both hour and minute.
    const std::int64_t end_s = START_S + 5400;
    // Some names work with and without the dollar sign, and a repeated token is replaced at each
    // place. An unknown name such as {x} stays in the text as it was.
    const std::pair<std::string, std::string> cases[] = {
        { "${(b)yyyy}${(b)MM}${(b)dd}-${(b)HH}${(b)mm}${(b)ss}", "20231114-221320" },
        { "${(e)yyyy}/${(e)MM}/${(e)dd} ${(e)HH}:${(e)mm}:${(e)ss}", "2023/11/14 23:43:20" },
        { "${start}|${timestamp}|${utc}|${end}|${utcend}",
            "1700000000|1700000000|1700000000|1700005400|1700005400" },
        { "${lutc}|${now}|${duration}|${offset}", "1700100000|1700100000|5400|100000" },
        { "{start}|{duration}|{utc}|{lutc}", "1700000000|5400|1700000000|1700100000" },
        { "a=${utc}&a=${utc}", "a=1700000000&a=1700000000" },
        { "no tokens here {x}", "no tokens here {x}" },
    };
    for (const auto& [tmpl, expected] : cases)
        EXPECT_EQ(expand_catchup_template(tmpl, START_S, end_s, NOW_S), expected) << tmpl;
    // Durations and offsets never go below 0.
    EXPECT_EQ(expand_catchup_template("${duration}/${offset}", NOW_S + 10, START_S, NOW_S), "0/0");
    EXPECT_EQ(format_utc_minute(START_S), "2023-11-14:22-13");
    // A second count beyond any calendar date gives empty text instead of a wrapped, plausible
    // time.
    EXPECT_EQ(format_utc_minute(INT64_MAX), "");
}

// The offset moves the start into the panel's local time and leaves the duration alone.
TEST(CatchupAddress, XtreamTimeshiftUsesTheServerOffset)
{
    const XtreamCreds creds { "http://panel:8080", "user", "secret" };
    const std::int64_t start_ms = 1'709'668'800'000; // 2024-03-05 20:00 UTC
    // The extra 59 s do not fill a minute, so the duration stays 90 and is not rounded up to 91.
    const std::int64_t end_ms = start_ms + 90 * 60'000 + 59'000;
    // 20:00 UTC plus 60 minutes is 21:00 in the path; the next check takes 300 minutes off and
    // gets 15:00.
    EXPECT_EQ(xtream_timeshift_url(creds, "42", start_ms, end_ms, 60),
        "http://panel:8080/timeshift/user/secret/90/2024-03-05:21-00/42.ts");
    EXPECT_EQ(xtream_timeshift_url(creds, "42", start_ms, end_ms, -300),
        "http://panel:8080/timeshift/user/secret/90/2024-03-05:15-00/42.ts");
    // With the ends swapped the start is 21:30:59, written as 21-30, and the negative length
    // becomes 1 minute. An empty stream id still yields an address, ending in "/.ts".
    EXPECT_EQ(xtream_timeshift_url(creds, "", end_ms, start_ms, 0),
        "http://panel:8080/timeshift/user/secret/1/2024-03-05:21-30/.ts");
    // User and password are path segments: "&", "/", "#" and spaces in them are encoded.
    const XtreamCreds odd { "http://panel:8080", "tv fan/1", "p&ss#w rd/2" };
    EXPECT_EQ(xtream_timeshift_url(odd, "42", start_ms, end_ms, 0),
        "http://panel:8080/timeshift/tv%20fan%2F1/p%26ss%23w%20rd%2F2/90/2024-03-05:20-00/42.ts");
    // The address goes to a log only through the redaction.
    const auto logged = diagnostics::redact_secrets(xtream_timeshift_url(creds, "42", start_ms, end_ms, 0));
    EXPECT_EQ(logged.find("secret"), std::string::npos) << logged;
}

// One optional sign followed by digits is accepted and nothing else, so blanks, JSON quotes and
// fractions give no value. The twenty nines are past the 64-bit range and are refused, not
// clamped. No value must stay distinct from "0", which is a real offset.
TEST(CatchupAddress, OffsetPreferenceIsAPlainInteger)
{
    const std::pair<std::optional<std::string>, std::optional<std::int64_t>> cases[] = {
        { "60", 60 },
        { "+60", 60 },
        { "-300", -300 },
        { "0", 0 },
        { std::nullopt, std::nullopt },
        { "\"60\"", std::nullopt },
        { " 60", std::nullopt },
        { "+", std::nullopt },
        { "-", std::nullopt },
        { "", std::nullopt },
        { "+-5", std::nullopt },
        { "99999999999999999999", std::nullopt },
        { "6.5", std::nullopt },
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(parse_offset_minutes(text), expected) << text.value_or("<none>");
}

// The result is in milliseconds: 1000 when the address carries the start to the second, 60000 when
// it carries it to the minute at best. Tokens for the end or for now do not place the start, so
// `${(e)ss}` leaves 60000. `${offset}` does, because it is now minus start in seconds. An "xc"
// live address becomes a timeshift path with a minute-precise time, hence 60000, while "shift" on
// the same address sends seconds.
TEST(CatchupAddress, GranularityFollowsTheTokensThatPlaceTheStart)
{
    const std::pair<data::Channel, std::int64_t> cases[] = {
        { channel("fs", "http://t/${start}", "http://s"), 1000 },
        { channel("fs", "http://t/${(b)HH}${(b)mm}", "http://s"), 60000 },
        { channel("fs", "http://t/${(e)ss}${end}${now}", "http://s"), 60000 },
        { channel("default", "?x={utc}", "http://s"), 1000 },
        { channel("xc", std::nullopt, "http://s/live/u/p/1.ts"), 60000 },
        { channel("xc", std::nullopt, "http://s/p?t=${offset}"), 1000 },
        { channel("xc", std::nullopt, "http://s/p"), 60000 },
        { channel("shift", std::nullopt, "http://s/live/u/p/1.ts"), 1000 },
        { channel(std::nullopt, std::nullopt, "http://s"), 1000 },
    };
    for (const auto& [c, expected] : cases)
        EXPECT_EQ(catchup_granularity(c), expected) << c.catchup.value_or("") << " " << c.stream_url;
}

// Rounds towards the past, also below zero: -1 goes to -60000, where plain integer division would
// give 0. An exact multiple stays put. INT64_MIN is no multiple of 60000 and the one before it
// does not fit in 64 bits.
TEST(CatchupAddress, AlignDownMovesToThePreviousMultiple)
{
    EXPECT_EQ(align_down(37'500, 60'000), 0);
    EXPECT_EQ(align_down(37'500, 1000), 37'000);
    EXPECT_EQ(align_down(-1, 60'000), -60'000);
    EXPECT_EQ(align_down(120'000, 60'000), 120'000);
    // The start is the page's number: at the bottom of the range it stays there.
    EXPECT_EQ(align_down(INT64_MIN, 60'000), INT64_MIN);
}

} // namespace
} // namespace vexa::guide
