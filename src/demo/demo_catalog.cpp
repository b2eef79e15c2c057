/*
 * Fills the demo playlist from constant tables: channels, movies, series with episodes, and a
 * guide laid out around today's local midnight. ensure_demo_playlist finds the playlist by its
 * URL, and a marker in the playlist's guide URL field decides whether the catalogue is written
 * again or only the guide is checked. Catalogue rows go in as one transaction, the guide in
 * batches. Channels and programmes meet through ids made of "demo." and the channel's key, which
 * the guide's deletion and check rely on too. ensure_demo_playlist and the guide seeding take the
 * writer lock themselves and its mutex is not recursive, so callers must not hold it.
 */
#include "demo/demo_catalog.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <ctime>
#include <optional>
#include <string>

#include <date/tz.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "data/catalogue_store.h"
#include "data/channel_summary_store.h"
#include "data/playlist_store.h"
#include "data/statement.h"
#include "data/transaction.h"
#include "data/writer.h"
#include "util/expected.h"

#ifndef VEXA_DEMO_STREAM_URL
#error "VEXA_DEMO_STREAM_URL comes from the build (CMakeLists.txt)"
#endif

namespace vexa::demo {
namespace {

using data::AppError;
using data::Connection;
using data::Statement;

// The tables hold bare picture names; art() puts this in front of them when a row is built.
constexpr std::string_view ART_PREFIX = "vexa-demo-art://";

// The key is the root of three ids: news24 gives the stream id demo_ch_news24, the stream
// parameter ch_news24 and the guide id demo.news24. It must be unique, or two channels would share
// one guide.
struct DemoChannel {
    std::string_view key;
    std::string_view name;
    std::string_view group;
    std::string_view logo;
    std::string_view category; // of its programmes
};

// The position counts: it gives the channel number and the sort order, and it is the index into
// guide_days(). Move a row here and its day must move there too.
constexpr std::array<DemoChannel, 8> CHANNELS = { {
    { "news24", "Demo News 24", "Demo \u00b7 News", "demo_logo_news", "News" },
    { "business", "Demo Business", "Demo \u00b7 News", "demo_logo_business", "Business" },
    { "sports1", "Demo Sports 1", "Demo \u00b7 Sports", "demo_logo_sports1", "Sports" },
    { "sports2", "Demo Sports 2", "Demo \u00b7 Sports", "demo_logo_sports2", "Sports" },
    { "movies", "Demo Movies HD", "Demo \u00b7 Entertainment", "demo_logo_movies", "Movie" },
    { "series", "Demo Series", "Demo \u00b7 Entertainment", "demo_logo_series", "Series" },
    { "kids", "Demo Kids", "Demo \u00b7 Entertainment", "demo_logo_kids", "Kids" },
    { "music", "Demo Music", "Demo \u00b7 Entertainment", "demo_logo_music", "Music" },
} };

// Year and rating are text because the catalogue row takes them as strings.
struct DemoMovie {
    std::string_view name;
    std::string_view genre;
    std::string_view year;
    std::string_view rating;
    std::string_view poster;
    std::string_view plot;
};

// The position becomes the stream id, demo_movie_1 for the first, so a movie put in the middle
// renames those after it.
constexpr std::array<DemoMovie, 8> MOVIES = { {
    { "Skyline Run", "Demo \u00b7 Action", "2024", "7.8", "demo_poster_skyline_run",
        "A courier with one night left on the job races across the rooftops of a city that never sleeps." },
    { "Iron Tide", "Demo \u00b7 Action", "2023", "7.1", "demo_poster_iron_tide",
        "When a storm cuts off an offshore rig, its crew must hold out against the sea and the men who came "
        "for "
        "its cargo." },
    { "Orbit Nine", "Demo \u00b7 Sci-Fi", "2025", "8.4", "demo_poster_orbit_nine",
        "The last engineer aboard a research station discovers that the station's ninth orbit was never "
        "logged." },
    { "Quiet Harbor", "Demo \u00b7 Drama", "2022", "8.1", "demo_poster_quiet_harbor",
        "A retired ferry captain and his estranged daughter spend one summer repairing the boat that divided "
        "them." },
    { "Two Left Feet", "Demo \u00b7 Comedy", "2024", "6.9", "demo_poster_two_left_feet",
        "An accountant who cannot dance enters a ballroom contest to win back his office's lost bonus." },
    { "Deep Blue Atlas", "Demo \u00b7 Documentary", "2023", "8.7", "demo_poster_deep_blue_atlas",
        "A voyage along the ocean floor maps the places where light has never reached." },
    { "Pocket Dragons: The Movie", "Demo \u00b7 Kids", "2025", "7.4", "demo_poster_pocket_dragons",
        "Three tiny dragons leave their teapot home to find the lost key of the Great Library." },
    { "Midnight Ledger", "Demo \u00b7 Thriller", "2024", "7.6", "demo_poster_midnight_ledger",
        "A night-shift bookkeeper finds one entry that should not exist, and someone who wants it erased." },
} };

// Episode numbers start at 1: the picture is chosen by (episode - 1) % 2, and a 0 would give an
// index outside the two backdrops. The duration is display text, not a number to add up.
struct DemoEpisode {
    int season;
    int episode;
    std::string_view title;
    std::string_view duration;
    std::string_view plot;
};

// One series with its episodes in the order they are stored. Seasons are not listed apart; they
// come from the season number of each episode.
struct DemoSeries {
    std::string_view name;
    std::string_view genre;
    std::string_view year;
    std::string_view rating;
    std::string_view run_time;
    std::string_view poster;
    // Exactly two, because the episodes take them in turn.
    std::array<std::string_view, 2> backdrops;
    std::string_view plot;
    std::string_view cast;
    std::string_view director;
    std::vector<DemoEpisode> episodes;
};

// Built on the first call, which the language makes safe between threads, and kept until the
// process ends, so the reference stays valid. The episode vectors keep it from being a constexpr
// table like the others. The position of a series gives its stored id, demo_series_1 for the
// first.
const std::vector<DemoSeries>& series_table()
{
    static const std::vector<DemoSeries> s_series = {
        { "Signal Lost", "Demo \u00b7 Sci-Fi", "2024", "8.6", "45", "demo_series_signal_lost",
            { "demo_backdrop_signal_lost", "demo_backdrop_signal_lost_2" },
            "A radio operator on a remote island picks up a broadcast from a ship that sank forty years ago.",
            "Mara Olsen, Teo Varga, Ines Kalani", "Ruth Abernathy",
            {
                { 1, 1, "Static", "00:45:00",
                    "Nell hears a voice in the static on her first night at the station." },
                { 1, 2, "Carrier Wave", "00:44:00",
                    "The signal returns at the same minute, and it knows her name." },
                { 1, 3, "Dead Air", "00:46:00", "A supply boat fails to arrive and the island goes silent." },
                { 2, 1, "Relay", "00:45:00",
                    "Nell builds a relay to answer the ship and draws unwanted attention." },
                { 2, 2, "Ground Truth", "00:47:00",
                    "The island's old records reveal who sent the first message." },
                { 2, 3, "Last Transmission", "00:55:00",
                    "One final broadcast decides who leaves the island." },
            } },
        { "Kitchen Stories", "Demo \u00b7 Comedy", "2023", "7.9", "30", "demo_series_kitchen_stories",
            { "demo_backdrop_kitchen_stories", "demo_backdrop_kitchen_stories_2" },
            "Behind the swinging doors of a small bistro, a chaotic kitchen crew tries to earn its first "
            "star.",
            "Luca Bianchi, Amara Obi, Jonas Lind", "Priya Raman",
            {
                { 1, 1, "Soft Launch", "00:29:00",
                    "Opening night goes wrong before the first plate leaves the pass." },
                { 1, 2, "Table Nine", "00:30:00",
                    "A mysterious regular always orders what is not on the menu." },
                { 1, 3, "The Supplier", "00:28:00",
                    "The crew hunts for tomatoes after their supplier vanishes." },
                { 1, 4, "Health Inspection", "00:31:00",
                    "An inspector arrives on the one day the walk-in freezer dies." },
            } },
        { "Wild Planet", "Demo \u00b7 Documentary", "2025", "9.0", "50", "demo_series_wild_planet",
            { "demo_backdrop_wild_planet", "demo_backdrop_wild_planet_2" },
            "A journey to the planet's most extreme places and the life that thrives there against all odds.",
            "Narrated by Elena Marsh", "Samuel Okafor",
            {
                { 1, 1, "Rivers of Ice", "00:50:00",
                    "Glaciers carve valleys while seals raise their pups on the ice." },
                { 1, 2, "The Red Desert", "00:50:00",
                    "In the hottest sands on earth, every drop of water counts." },
                { 2, 1, "Cloud Forest", "00:50:00",
                    "High in the mist, orchids and hummingbirds share a hidden world." },
                { 2, 2, "The Long Night", "00:52:00", "Polar animals endure months without the sun." },
            } },
    };
    return s_series;
}

// Holds a length and no start: a programme begins where the one before it ends, so changing one
// length moves the rest of that day.
struct GuideEntry {
    int minutes;
    std::string_view title;
};

// The entries should add up to 1440 minutes. The last one is stretched or cut to finish the 24
// hours, so a wrong sum shows only in the late programmes.
struct ChannelDay {
    std::string_view description; // "{}" takes the programme title
    std::vector<GuideEntry> entries; // from 06:00 local, end to end
};

// Row by row in the order of CHANNELS; the array type fixes the number of rows, but nothing checks
// that a row belongs to its channel. In the first row the entries before the last take 1020
// minutes, so Late Edition starts at 23:00 and its 420 minutes reach 06:00.
const std::array<ChannelDay, 8>& guide_days()
{
    static const std::array<ChannelDay, 8> s_days = { {
        { "{}: the day's headlines and analysis from the Demo News 24 desk.",
            { { 180, "Morning Briefing" }, { 120, "World Report" }, { 30, "Weather Watch" },
                { 30, "Health Hour" }, { 60, "News at Noon" }, { 120, "Tech Today" },
                { 120, "The Interview" }, { 120, "Evening News" }, { 120, "The Debate" },
                { 120, "Night Report" }, { 420, "Late Edition" } } },
        { "{}: markets, companies and the people who run them.",
            { { 180, "Markets Open" }, { 60, "Founders" }, { 60, "The Ledger" }, { 120, "Trade Winds" },
                { 120, "Closing Bell" }, { 60, "Property Hour" }, { 180, "Business Tonight" },
                { 180, "Global Markets" }, { 60, "Late Trade" }, { 420, "Overnight Markets" } } },
        { "{}: live action and highlights on Demo Sports 1.",
            { { 180, "Sports Breakfast" }, { 120, "Match of the Week" }, { 90, "Grand Prix Rewind" },
                { 240, "Tennis Live: Quarter-Finals" }, { 30, "Half-Time Talk" }, { 180, "Football Live" },
                { 180, "Sports Tonight" }, { 420, "Classic Games" } } },
        { "{}: more sport, all day, on Demo Sports 2.",
            { { 180, "Basketball Classics" }, { 60, "Ringside" }, { 240, "Cycling: Mountain Stage" },
                { 60, "Motorsport Hour" }, { 240, "Golf: Round Three" }, { 120, "Extreme Sports" },
                { 120, "Boxing Replay" }, { 420, "Night Session" } } },
        { "{}: a feature presentation on Demo Movies HD.",
            { { 120, "Skyline Run" }, { 120, "Quiet Harbor" }, { 120, "Two Left Feet" },
                { 150, "Orbit Nine" }, { 30, "Behind the Scenes" }, { 120, "Midnight Ledger" },
                { 150, "Iron Tide" }, { 120, "Deep Blue Atlas" }, { 90, "Pocket Dragons: The Movie" },
                { 420, "Late Night Classics" } } },
        { "{}: the best of the Demo Series line-up.",
            { { 60, "Signal Lost \u2014 Ep. 1 \"Static\"" },
                { 60, "Signal Lost \u2014 Ep. 2 \"Carrier Wave\"" },
                { 30, "Kitchen Stories \u2014 \"Soft Launch\"" },
                { 30, "Kitchen Stories \u2014 \"Table Nine\"" },
                { 60, "Wild Planet \u2014 \"Rivers of Ice\"" },
                { 60, "Wild Planet \u2014 \"The Red Desert\"" },
                { 60, "Signal Lost \u2014 Ep. 3 \"Dead Air\"" },
                { 30, "Kitchen Stories \u2014 \"The Supplier\"" },
                { 30, "Kitchen Stories \u2014 \"Health Inspection\"" },
                { 60, "Wild Planet \u2014 \"Cloud Forest\"" },
                { 60, "Wild Planet \u2014 \"The Long Night\"" }, { 60, "Signal Lost \u2014 Ep. 4 \"Relay\"" },
                { 60, "Signal Lost \u2014 Ep. 5 \"Ground Truth\"" },
                { 60, "Signal Lost \u2014 Season Finale" }, { 300, "Signal Lost \u2014 Marathon" },
                { 420, "Night Marathon" } } },
        { "{}: fun and learning for young viewers on Demo Kids.",
            { { 60, "Wake-Up Songs" }, { 30, "Pocket Dragons" }, { 30, "Count With Me" },
                { 60, "Story Corner" }, { 60, "Build It!" }, { 180, "Playtime Mix" },
                { 30, "Pocket Dragons" }, { 60, "Animal Friends" }, { 90, "Afternoon Movie: Pocket Dragons" },
                { 60, "Craft Club" }, { 120, "Quiz Kids" }, { 120, "Family Hour" },
                { 60, "Nature Explorers" }, { 60, "Bedtime Stories" }, { 420, "Lullaby Hour" } } },
        { "{}: non-stop music on Demo Music.",
            { { 180, "Morning Mix" }, { 120, "Top 20 Countdown" }, { 60, "Acoustic Sessions" },
                { 120, "Decades: The 90s" }, { 60, "New Releases" }, { 180, "Afternoon Hits" },
                { 180, "Live at the Arena" }, { 120, "Club Night" }, { 420, "Late Night Chill" } } },
    } };
    return s_days;
}

std::string art(std::string_view name)
{
    return std::string(ART_PREFIX) + std::string(name);
}

// The stored episode list of a demo series: compact JSON with every object's keys sorted.
std::string demo_episodes_json(const DemoSeries& series)
{
    using Json = nlohmann::json; // a std::map object: keys in sorted order
    // Set to an object at once, so that a series without episodes is stored with an empty object
    // and not with null.
    Json seasons = Json::object();
    for (const auto& episode : series.episodes) {
        // Episodes 1 and 3 get the first backdrop, 2 and 4 the second.
        const std::string image = art(series.backdrops[static_cast<std::size_t>((episode.episode - 1) % 2)]);
        // Duration, plot and picture are written twice, on the episode itself and in its info
        // object. The id names only season and episode, so the first episodes of two series have
        // the same one; it tells episodes apart within a series.
        Json record = {
            { "container_extension", "m3u8" },
            { "duration", episode.duration },
            { "episode_num", episode.episode },
            { "id", fmt::format("{}?demo=s{}e{}", demo_stream_url(), episode.season, episode.episode) },
            { "info",
                { { "duration", episode.duration }, { "movie_image", image }, { "plot", episode.plot } } },
            { "movie_image", image },
            { "plot", episode.plot },
            { "season", episode.season },
            { "title", episode.title },
        };
        // A season seen for the first time starts as null, which push_back turns into an array.
        // The key is text, so the seasons sort as strings.
        seasons[std::to_string(episode.season)].push_back(std::move(record));
    }
    // The nested braces decide the JSON form: a list made only of pairs that start with a string
    // becomes an object, while the two plain strings under backdrop_path become an array.
    Json info = {
        { "backdrop_path", { art(series.backdrops[0]), art(series.backdrops[1]) } },
        { "cast", series.cast },
        { "cover", art(series.poster) },
        { "director", series.director },
        { "episode_run_time", series.run_time },
        { "genre", series.genre },
        { "name", series.name },
        { "plot", series.plot },
        { "rating", series.rating },
        { "releaseDate", series.year },
    };
    return Json { { "episodes", std::move(seasons) }, { "info", std::move(info) } }.dump();
}

// Through the catalogue's own writes, so that demo rows are stored as a load stores them.
Result<void, AppError> insert_catalog_rows(Connection& db, std::int64_t playlist_id)
{
    // The insert statements are prepared once here and serve all the rows below.
    auto writes = VEXA_TRY(data::CatalogueWrites::prepare(db));
    for (std::size_t i = 0; i < CHANNELS.size(); ++i) {
        const DemoChannel& c = CHANNELS[i];
        // The channel number counts from 1 and the sort order from 0: Demo News 24 gets 1 and 0.
        // The guide id must be built exactly as in guide_programmes_around and seed_demo_guide_at,
        // or the channel shows no programmes.
        VEXA_TRY_VOID(writes.insert_channel(playlist_id,
            { .stream_id = fmt::format("demo_ch_{}", c.key),
                .name = std::string(c.name),
                .logo_url = art(c.logo),
                .stream_url = fmt::format("{}?demo=ch_{}", demo_stream_url(), c.key),
                .group_name = std::string(c.group),
                .tvg_id = fmt::format("demo.{}", c.key),
                .tvg_chno = static_cast<std::int64_t>(i + 1),
                .catchup = "default",
                .catchup_days = 7,
                .sort_order = static_cast<std::int64_t>(i) }));
    }
    for (std::size_t i = 0; i < MOVIES.size(); ++i) {
        const DemoMovie& m = MOVIES[i];
        // The movies all play the same stream, with no parameter to tell them apart; only the
        // stream id does that.
        VEXA_TRY_VOID(writes.insert_vod(playlist_id,
            { .stream_id = fmt::format("demo_movie_{}", i + 1),
                .name = std::string(m.name),
                .cover_url = art(m.poster),
                .plot = std::string(m.plot),
                .genre = std::string(m.genre),
                .rating = std::string(m.rating),
                .release_date = std::string(m.year),
                .stream_url = std::string(demo_stream_url()),
                .sort_order = static_cast<std::int64_t>(i) }));
    }
    const auto& table = series_table();
    for (std::size_t i = 0; i < table.size(); ++i) {
        const DemoSeries& s = table[i];
        // The count comes from the same vector as the JSON, so the two agree: Signal Lost stores 6
        // for its two seasons of three.
        VEXA_TRY_VOID(writes.insert_series(playlist_id,
            { .series_id = fmt::format("demo_series_{}", i + 1),
                .name = std::string(s.name),
                .cover_url = art(s.poster),
                .plot = std::string(s.plot),
                .genre = std::string(s.genre),
                .rating = std::string(s.rating),
                .raw_episodes_json = demo_episodes_json(s),
                .episode_count = static_cast<std::int64_t>(s.episodes.size()) }));
    }
    // Comes last because it counts the rows just inserted; run inside the same transaction, the
    // summary and the rows appear together.
    return data::recount_channel_summary(db, playlist_id);
}

// Commits on its own, before new rows are written. If the rewrite then fails, the playlist stays
// without the current marker, so the next call comes here again.
Result<void, AppError> delete_catalog_rows(data::Writer& writer, std::int64_t playlist_id)
{
    auto transaction = VEXA_TRY(data::Transaction::begin(writer));
    VEXA_TRY_VOID(data::delete_playlist_catalogue(transaction, playlist_id));
    return transaction.commit();
}

// Writes the catalogue, stamps the playlist, marks it current and renews its guide. The
// marker comes after the rows it stands for: a catalogue that failed half-way is then
// written again by the next call instead of being taken as current.
Result<void, AppError> write_catalog(data::Writer& writer, std::int64_t playlist_id)
{
    VEXA_TRY_VOID(insert_demo_catalog(writer, playlist_id));
    VEXA_TRY_VOID(writer.with_lock(
        [&](Connection& db) { return data::set_last_synced(db, playlist_id, DEMO_CHANNEL_COUNT); }));
    VEXA_TRY_VOID(writer.with_lock([&](Connection& db) { return set_demo_catalog_marker(db, playlist_id); }));
    // The guide may come after the marker, because ensure_demo_playlist checks it separately: if
    // this fails, the next call finds the catalogue current and writes only the guide.
    return seed_demo_guide(writer);
}


// Repeats each channel's day from CHANNELS and guide_days() and keeps the programmes that touch
// the three days before or after the anchor. The result depends on the anchor alone, which lets
// demo_guide_current compare it with the stored rows. Rows come channel by channel, in time order
// within each.
std::vector<guide::ProgrammeRow> guide_programmes_around(std::chrono::sys_time<std::chrono::milliseconds> anchor)
{
    using namespace std::chrono;
    const auto window_start = anchor - hours(72);
    const auto window_end = anchor + hours(72);
    // 90 hours before midnight is 06:00 four dates earlier, the hour at which a channel's day
    // begins. It has to lie before the window, so that the programme already running when the
    // window opens is found.
    const auto generation_start = anchor - hours(90);
    auto to_ms
        = [](sys_time<milliseconds> t) { return static_cast<std::int64_t>(t.time_since_epoch().count()); };

    std::vector<guide::ProgrammeRow> programmes;
    for (std::size_t c = 0; c < CHANNELS.size(); ++c) {
        const ChannelDay& day = guide_days()[c];
        // Days start at -90, -66, -42, -18, 6, 30 and 54 hours from the anchor. The seventh ends
        // at 78, past the window's end at 72, and is the last.
        for (auto day_start = generation_start;; day_start += hours(24)) {
            const auto day_end = day_start + hours(24);
            auto start = day_start;
            for (std::size_t e = 0; e < day.entries.size(); ++e) {
                // Cuts a list that is too long at the end of its day, so that it cannot run into
                // the next one.
                auto end = std::min(start + minutes(day.entries[e].minutes), day_end);
                // Fills a list that is too short, so that no gap is left before the next day.
                if (e + 1 == day.entries.size())
                    end = day_end;
                // Keeps a programme that overlaps the window even in part, with its full times.
                // Late Edition of the first day runs from -73 to -66 hours and stays; the rest of
                // that day ends by -73 and is dropped. The first channel so gets 1 + 6 * 11 = 67
                // programmes.
                if (end > window_start && start < window_end) {
                    // The description is a format string known only at run time, hence
                    // fmt::runtime. A brace in it other than the {} must be doubled, or formatting
                    // throws.
                    programmes.push_back(guide::ProgrammeRow {
                        .channel_tvg_id = fmt::format("demo.{}", CHANNELS[c].key),
                        .title = std::string(day.entries[e].title),
                        .description = fmt::format(fmt::runtime(day.description), day.entries[e].title),
                        .start_time = to_ms(start),
                        .end_time = to_ms(end),
                        .category = std::string(CHANNELS[c].category),
                    });
                }
                // Moves on for dropped programmes too, since the next start depends on it.
                start = end;
            }
            if (!(day_end < window_end))
                break;
        }
    }
    return programmes;
}

// Today's local midnight as the C library sees it: no time-zone database to load (that costs
// a walk over every zone file). None when midnight does not exist today, or happens twice.
std::optional<std::chrono::sys_time<std::chrono::milliseconds>> local_midnight_today(
    std::chrono::system_clock::time_point now)
{
    // The reentrant localtime_r fills our own struct, so other threads using the C time functions
    // cannot change it.
    const std::time_t now_t = std::chrono::system_clock::to_time_t(now);
    std::tm today {};
    if (localtime_r(&now_t, &today) == nullptr)
        return std::nullopt;
    std::tm midnight = today;
    midnight.tm_hour = 0;
    midnight.tm_min = 0;
    midnight.tm_sec = 0;
    // Lets the C library work out whether summer time holds at midnight; the flag copied from now
    // would be wrong on a day when the clocks change later.
    midnight.tm_isdst = -1;
    const std::time_t midnight_t = std::mktime(&midnight);
    // mktime moves a midnight that was skipped to some other time instead of failing, so the
    // result is turned back into local time and must still read 00:00:00 of the same day.
    std::tm check {};
    if (midnight_t == -1 || localtime_r(&midnight_t, &check) == nullptr || check.tm_hour != 0
        || check.tm_min != 0 || check.tm_sec != 0 || check.tm_mday != today.tm_mday)
        return std::nullopt;
    // Twice when the same wall-clock midnight is also an hour either side of this instant.
    for (const std::time_t other : { midnight_t - 3600, midnight_t + 3600 }) {
        std::tm near {};
        if (localtime_r(&other, &near) == nullptr
            || (near.tm_hour == 0 && near.tm_min == 0 && near.tm_mday == today.tm_mday))
            return std::nullopt;
    }
    // Whole seconds widened to milliseconds, the unit the guide is built in.
    return std::chrono::time_point_cast<std::chrono::milliseconds>(std::chrono::system_clock::from_time_t(midnight_t));
}

// True when the stored demo guide is the one seeding would write now: the same programmes
// around the same midnight (their number, first start, last end and total length agree).
bool demo_guide_current(data::Writer& writer, std::chrono::system_clock::time_point now)
{
    // Without a clear midnight there is nothing to compare with, and the answer is to seed again.
    const auto anchor = local_midnight_today(now);
    if (!anchor)
        return false;
    const std::vector<guide::ProgrammeRow> expected = guide_programmes_around(*anchor);
    if (expected.empty())
        return false;
    // Gathers over all rows, because they are ordered by channel and the last row need not end
    // latest. With today's tables each channel covers 151 hours, from -73 to 78, and the eight
    // together 4348800000 ms, more than 32 bits hold.
    std::int64_t first = expected.front().start_time, last = expected.front().end_time, length = 0;
    for (const auto& row : expected) {
        first = std::min(first, row.start_time);
        last = std::max(last, row.end_time);
        length += row.end_time - row.start_time;
    }
    const auto stored = writer.with_lock([&](Connection& db) -> Result<std::array<std::int64_t, 4>, AppError> {
        // The slash is the character right after the dot, so this range takes exactly the ids that
        // begin with "demo." and needs no LIKE. Rows of a demo channel no longer in CHANNELS are
        // counted too and make the guide count as outdated.
        auto stmt = VEXA_TRY(Statement::prepare(db,
            "SELECT COUNT(*), MIN(start_time), MAX(end_time), SUM(end_time - start_time) FROM epg_programs "
            "WHERE channel_tvg_id >= 'demo.' AND channel_tvg_id < 'demo/'"));
        if (VEXA_TRY(stmt.step()) != data::Step::Row)
            return std::array<std::int64_t, 4> {};
        return std::array<std::int64_t, 4> { stmt.int64(0), stmt.int64(1), stmt.int64(2), stmt.int64(3) };
    });
    // A failed query also counts as not current; the caller then seeds, and an error that persists
    // comes back from there.
    return stored
        && *stored == std::array<std::int64_t, 4> { static_cast<std::int64_t>(expected.size()), first, last, length };
}

} // namespace

std::string_view demo_stream_url()
{
    return VEXA_DEMO_STREAM_URL;
}

// Returns the playlist's id in each of three cases: not there yet, there with the current marker,
// or there with another marker or none. The last covers both an older catalogue and one whose
// writing was cut short.
Result<std::int64_t, AppError> ensure_demo_playlist(data::Writer& writer)
{
    auto playlists = VEXA_TRY(writer.with_lock([](Connection& db) { return data::list_playlists(db); }));
    // Points into the playlists vector, which must stay unchanged while this is in use.
    const data::Playlist* found = nullptr;
    for (const auto& playlist : playlists) {
        if (playlist.url && *playlist.url == DEMO_PLAYLIST_URL) {
            found = &playlist;
            break;
        }
    }
    // The playlist row is stored before its catalogue, because the rows need its id. If the
    // catalogue then fails, the row stays, and the next call finds it without a marker and fills
    // it.
    if (found == nullptr) {
        data::NewPlaylist demo;
        demo.name = "Demo Playlist";
        demo.kind = data::PlaylistKind::M3U;
        demo.url = std::string(DEMO_PLAYLIST_URL);
        // No marker yet: it is set once the catalogue is in.
        const std::int64_t id
            = VEXA_TRY(writer.with_lock([&](Connection& db) { return data::insert_playlist(db, demo); }));
        VEXA_TRY_VOID(write_catalog(writer, id));
        return id;
    }
    const std::int64_t id = found->id;
    // The guide URL field holds the marker here, not an address. Changing the constant is how a
    // new version of the tables reaches playlists already stored.
    if (found->epg_url && *found->epg_url == DEMO_CATALOG_MARKER) {
        // Written again only when missing or no longer around today: most starts find it current.
        if (!demo_guide_current(writer, std::chrono::system_clock::now()))
            VEXA_TRY_VOID(seed_demo_guide(writer));
        return id;
    }
    // Old rows go first, as the new ones are plain additions. The playlist row itself and its id
    // are kept.
    VEXA_TRY_VOID(delete_catalog_rows(writer, id));
    VEXA_TRY_VOID(write_catalog(writer, id));
    return id;
}

// All rows or none: an error returns before the commit, so a half-written catalogue never becomes
// visible. It does not set the marker; write_catalog does that afterwards.
Result<void, AppError> insert_demo_catalog(data::Writer& writer, std::int64_t playlist_id)
{
    auto transaction = VEXA_TRY(data::Transaction::begin(writer));
    VEXA_TRY_VOID(insert_catalog_rows(transaction, playlist_id));
    return transaction.commit();
}

Result<void, AppError> set_demo_catalog_marker(Connection& writer, std::int64_t playlist_id)
{
    return data::set_playlist_epg_url(writer, playlist_id, std::string(DEMO_CATALOG_MARKER));
}

// Takes the time and the zone as arguments, so the same input gives the same guide whatever the
// machine's settings.
std::vector<guide::ProgrammeRow> demo_guide_programmes(
    std::chrono::system_clock::time_point now, const date::time_zone& zone)
{
    using namespace std::chrono;
    const auto now_ms = time_point_cast<milliseconds>(now);
    // Today's local midnight as an instant; the current instant when midnight does not
    // exist or happens twice today.
    auto anchor = now_ms;
    const auto local_now = zone.to_local(now_ms);
    // Cuts the local time down to its date. This is still wall-clock time and not an instant; the
    // zone has to say which instant it was.
    const date::local_seconds local_midnight { floor<days>(local_now).time_since_epoch() };
    const date::local_info info = zone.get_info(local_midnight);
    // Local time minus the offset gives the instant: at two hours ahead of UTC, midnight is 22:00
    // UTC of the day before. In the other cases the anchor stays at now, and the channels' days
    // then begin 90 hours before now and not at 06:00.
    if (info.result == date::local_info::unique)
        anchor = time_point_cast<milliseconds>(
            sys_seconds { local_midnight.time_since_epoch() } - info.first.offset);
    return guide_programmes_around(anchor);
}


// Replaces the guide of the demo channels and leaves other channels' programmes alone. Deletion
// and batches are separate steps; if one fails, the number of stored rows no longer fits and
// demo_guide_current has the guide seeded again.
Result<void, AppError> seed_demo_guide_at(
    data::Writer& writer, std::chrono::system_clock::time_point now, const date::time_zone& zone)
{
    std::vector<std::string> ids;
    for (const auto& channel : CHANNELS)
        ids.push_back(fmt::format("demo.{}", channel.key));
    // Comes before the inserts, so that programmes laid around an earlier day do not stay beside
    // the new ones.
    VEXA_TRY_VOID(
        writer.with_lock([&](Connection& db) { return guide::delete_channel_programmes(db, ids); }));
    const std::vector<guide::ProgrammeRow> programmes = demo_guide_programmes(now, zone);
    // Each batch takes the lock anew, which lets other writers in between. The last batch holds
    // what is left and is never empty, because the loop stops once everything is written.
    for (std::size_t at = 0; at < programmes.size(); at += DEMO_GUIDE_BATCH) {
        const std::span<const guide::ProgrammeRow> batch(
            programmes.data() + at, std::min(DEMO_GUIDE_BATCH, programmes.size() - at));
        VEXA_TRY(writer.with_lock([&](Connection& db) { return guide::insert_programmes(db, batch); }));
    }
    return {};
}

// Supplies the current time and the machine's zone to seed_demo_guide_at. The zone library reports
// a missing zone or database by throwing, so the exceptions are caught here and only a failure of
// both lookups becomes an AppError.
Result<void, AppError> seed_demo_guide(data::Writer& writer)
{
    const date::time_zone* zone = nullptr;
    try {
        zone = date::current_zone();
    } catch (const std::exception&) {
        try {
            // Without a readable local zone the guide is laid out in UTC.
            zone = date::locate_zone("UTC");
        } catch (const std::exception& error) {
            return std::unexpected(AppError::message(std::string("time zone: ") + error.what()));
        }
    }
    return seed_demo_guide_at(writer, std::chrono::system_clock::now(), *zone);
}

} // namespace vexa::demo
