/*
 * Tests the demo playlist and its programme guide. ensure_demo_playlist writes the catalogue and
 * then a version marker in the playlist's epg_url; later calls go by that marker to keep or
 * replace the rows, and check the guide separately. The guide is computed by demo_guide_programmes
 * from an instant and a time zone, and seed_demo_guide_at stores it. Tests with a fixed instant
 * and zone can therefore expect exact numbers, while those through ensure_demo_playlist depend on
 * the current time. The last test takes the same path through the commands.
 */
#include <algorithm>

#include <date/tz.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "demo/demo_catalog.h"
#include "playlist/load_fixture.h"

namespace vexa::test {
namespace {

using namespace std::chrono;

// Joins the row ids into one string. Comparing it before and after a call tells whether rows were
// left alone or written anew, even when their contents are equal.
std::string demo_id_list(LoadLibrary& lib, const std::string& table)
{
    return lib.query_text("SELECT group_concat(id, ',') FROM " + table);
}

// Builds the instant from UTC parts, so the tests don't depend on the machine's zone.
sys_time<milliseconds> utc(int y, unsigned m, unsigned d, int h, int min, int s = 0, int ms = 0)
{
    return sys_days { year(y) / month(m) / day(d) } + hours(h) + minutes(min) + seconds(s) + milliseconds(ms);
}

TEST(DemoCatalog, AFreshLibraryGetsTheWholeCatalogue)
{
    LoadLibrary lib;
    auto id = demo::ensure_demo_playlist(*lib.database().writer);
    ASSERT_TRUE(id) << data::app_error_text(id.error());
    const std::string where = " WHERE playlist_id=" + std::to_string(*id);
    // In SQLite, || with a NULL gives NULL, so one missing column would spoil the whole text. The
    // sync time varies and is reduced to 1 for "set".
    EXPECT_EQ(lib.query_text(
                  "SELECT name || '|' || type || '|' || url || '|' || epg_url || '|' || channel_count || '|' "
                  "|| (last_synced > 0) FROM playlists"),
        "Demo Playlist|M3U|vexa://demo|vexa://demo/catalog-v3|8|1");
    EXPECT_EQ(lib.query_int("SELECT COUNT(*) FROM channels" + where), 8);
    EXPECT_EQ(lib.query_int("SELECT COUNT(*) FROM vod" + where), 8);
    EXPECT_EQ(lib.query_int("SELECT COUNT(*) FROM series" + where), 3);
    lib.expect_summary_matches();

    // Channels add their own ?demo= part to this address; the movie checked below uses it as it
    // is.
    const std::string stream(demo::demo_stream_url());
    EXPECT_EQ(lib.query_text(
                  "SELECT stream_id || '|' || name || '|' || logo_url || '|' || stream_url || '|' || "
                  "group_name || '|' || tvg_id || '|' || tvg_chno || '|' || catchup || '|' || catchup_days "
                  "|| '|' || sort_order FROM channels WHERE sort_order=0"),
        "demo_ch_news24|Demo News 24|vexa-demo-art://demo_logo_news|" + stream
            + "?demo=ch_news24|Demo \u00b7 News|demo.news24|1|default|7|0");
    // sort_order counts from 0, so 7 is the eighth movie.
    EXPECT_EQ(lib.query_text(
                  "SELECT stream_id || '|' || release_date || '|' || rating || '|' || stream_url FROM vod "
                  "WHERE sort_order=7"),
        "demo_movie_8|2024|7.6|" + stream);
    EXPECT_EQ(lib.query_text("SELECT group_concat(episode_count, ',') FROM series"), "6,4,4");

    const auto signal_lost
        = nlohmann::json::parse(lib.query_text("SELECT raw_episodes_json FROM series WHERE "
                                               "series_id='demo_series_1'"));
    // Seasons are keyed by text and episodes counted from 0: ["2"][1] is season 2, episode 2, as
    // the s2e2 in its id says.
    const auto& episode = signal_lost["episodes"]["2"][1];
    EXPECT_EQ(episode["id"], stream + "?demo=s2e2");
    EXPECT_EQ(episode["title"], "Ground Truth");
    EXPECT_EQ(episode["movie_image"], "vexa-demo-art://demo_backdrop_signal_lost_2");
    EXPECT_EQ(signal_lost["episodes"]["2"][0]["movie_image"], "vexa-demo-art://demo_backdrop_signal_lost");
    EXPECT_EQ(signal_lost["info"]["releaseDate"], "2024");
    // Keys are stored in sorted order, compactly.
    EXPECT_TRUE(
        lib.query_text("SELECT raw_episodes_json FROM series WHERE series_id='demo_series_2'")
            .starts_with(R"({"episodes":{"1":[{"container_extension":"m3u8","duration":"00:29:00",)"));
    // The same call has also filled the guide.
    EXPECT_GT(lib.query_int("SELECT COUNT(*) FROM epg_programs WHERE channel_tvg_id='demo.news24'"), 0);
}

TEST(DemoCatalog, IsIdempotentAndReplacesAnOlderCatalogueOnce)
{
    LoadLibrary lib;
    const std::int64_t id = demo::ensure_demo_playlist(*lib.database().writer).value();
    const std::string channels = demo_id_list(lib, "channels");
    const std::string series = demo_id_list(lib, "series");
    // Stands for a change made by the user, which survives only if the channel rows aren't
    // rewritten.
    lib.exec("UPDATE channels SET is_favorite=1 WHERE sort_order=0");

    auto again = demo::ensure_demo_playlist(*lib.database().writer);
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, id);
    EXPECT_EQ(demo_id_list(lib, "channels"), channels);
    EXPECT_EQ(demo_id_list(lib, "series"), series);
    EXPECT_EQ(lib.query_int("SELECT COUNT(*) FROM playlists"), 1);
    EXPECT_EQ(lib.query_int("SELECT is_favorite FROM channels WHERE sort_order=0"), 1);

    // An older marker is what makes the next call replace the catalogue.
    lib.exec("UPDATE playlists SET epg_url='vexa://demo/catalog-v2'");
    // Any row that survived the replacement would be found by this name.
    lib.exec("UPDATE channels SET name='Old'");
    ASSERT_TRUE(demo::ensure_demo_playlist(*lib.database().writer));
    // New ids show that the channels were inserted again and not updated in place.
    EXPECT_NE(demo_id_list(lib, "channels"), channels);
    EXPECT_EQ(lib.query_int("SELECT COUNT(*) FROM channels WHERE name='Old'"), 0);
    EXPECT_EQ(lib.query_int("SELECT COUNT(*) FROM channels"), 8);
    EXPECT_EQ(lib.query_text("SELECT epg_url FROM playlists"), "vexa://demo/catalog-v3");
    lib.expect_summary_matches();
}

TEST(DemoCatalog, AFailedCatalogueIsWrittenAgainByTheNextCall)
{
    LoadLibrary lib;
    // Makes the catalogue fail at its first series row, with a message that can be recognised in
    // the error.
    lib.exec("CREATE TRIGGER refuse BEFORE INSERT ON series BEGIN SELECT RAISE(ABORT, 'no room'); END");
    auto failed = demo::ensure_demo_playlist(*lib.database().writer);
    ASSERT_FALSE(failed);
    EXPECT_EQ(data::app_error_text(failed.error()), "sqlite: no room");
    // The marker is only written after the catalogue, so the next call sees it missing.
    EXPECT_EQ(lib.query_int("SELECT COUNT(*) FROM playlists WHERE epg_url IS NULL"), 1);
    // No channels stay behind from the failed attempt, although the playlist row itself does.
    EXPECT_EQ(lib.query_int("SELECT COUNT(*) FROM channels"), 0);

    lib.exec("DROP TRIGGER refuse");
    ASSERT_TRUE(demo::ensure_demo_playlist(*lib.database().writer));
    // The retry fills the playlist row left by the failed call and doesn't add a second one.
    EXPECT_EQ(lib.query_int("SELECT COUNT(*) FROM playlists"), 1);
    EXPECT_EQ(lib.query_int("SELECT COUNT(*) FROM series"), 3);
    EXPECT_EQ(lib.query_text("SELECT epg_url FROM playlists"), "vexa://demo/catalog-v3");
}

TEST(DemoGuide, CoversThreeDaysEitherSideOfLocalMidnight)
{
    const date::time_zone& berlin = *date::locate_zone("Europe/Berlin");
    // Mid-June, no clock change within the window; any time of the day gives the same guide.
    const auto morning = demo::demo_guide_programmes(utc(2024, 6, 15, 4, 10), berlin);
    // Berlin is two hours ahead of UTC in June, so the two instants are 06:10 and 23:55:07 on the
    // same local day, 15 June. Both lead to the same local midnight.
    const auto evening = demo::demo_guide_programmes(utc(2024, 6, 15, 21, 55, 7), berlin);
    ASSERT_EQ(morning.size(), 530u);
    EXPECT_EQ(morning, evening);

    std::vector<std::string> noons;
    for (const auto& programme : morning) {
        if (programme.channel_tvg_id == "demo.news24" && programme.title == "News at Noon") {
            // Programme times are milliseconds since the Unix epoch; they go back to local time
            // here because the schedule is laid out by the local clock.
            const auto start = berlin.to_local(sys_time<milliseconds>(milliseconds(programme.start_time)));
            noons.push_back(date::format("%F %H:%M", start) + " "
                + std::to_string(programme.end_time - programme.start_time));
            EXPECT_EQ(programme.category, "News");
        }
    }
    // The window runs from 12 June 00:00 up to 18 June 00:00, three days either side of 15 June,
    // so it holds six noons and not the one on the 18th. 3600000 ms is one hour.
    EXPECT_EQ(noons,
        (std::vector<std::string> { "2024-06-12 12:00 3600000", "2024-06-13 12:00 3600000",
            "2024-06-14 12:00 3600000", "2024-06-15 12:00 3600000", "2024-06-16 12:00 3600000",
            "2024-06-17 12:00 3600000" }));

    // Every channel's day adds up to 24 hours, and the series titles use an em dash.
    const auto first_series = std::find_if(morning.begin(), morning.end(), [](const auto& p) {
        return p.channel_tvg_id == "demo.series" && p.title.starts_with("Signal Lost");
    });
    // Has to stop the test here, as the end iterator must not be dereferenced below.
    ASSERT_NE(first_series, morning.end());
    EXPECT_EQ(first_series->title, "Signal Lost \u2014 Ep. 1 \"Static\"");
}

TEST(DemoGuide, AnchorsAtNowWhenMidnightIsSkipped)
{
    // São Paulo moved its clocks from 00:00 to 01:00 on 4 November 2018.
    const date::time_zone& sao_paulo = *date::locate_zone("America/Sao_Paulo");
    // The seconds and milliseconds are deliberately uneven, so that a guide laid from this instant
    // can be told from one laid from a full hour.
    const auto now = utc(2018, 11, 4, 17, 23, 45, 678);
    const auto programmes = demo::demo_guide_programmes(now, sao_paulo);
    ASSERT_FALSE(programmes.empty());
    const std::int64_t now_ms = now.time_since_epoch().count();
    const std::int64_t generation_start = now_ms - 90 * 3'600'000LL;
    // Entries are laid from the current instant, so they no longer begin on the hour.
    EXPECT_EQ((programmes.front().start_time - generation_start) % 60'000, 0);
    // By the check above, the first start is whole minutes away from now, so it keeps the 45.678
    // seconds past the minute and can't fall on an hour.
    EXPECT_NE(programmes.front().start_time % 3'600'000, 0);
}

TEST(DemoGuide, SeedingReplacesTheGuideInBatches)
{
    LoadLibrary lib;
    const date::time_zone& berlin = *date::locate_zone("Europe/Berlin");
    // One old programme on a demo channel, which must go, and one on another channel, which must
    // stay.
    lib.exec("INSERT INTO epg_programs (channel_tvg_id, title, start_time, end_time) VALUES ('demo.kids', "
             "'Old', 1, 2), "
             "('other', 'Kept', 1, 2)");
    // The same day and zone as in the first guide test, hence the same 530 programmes.
    ASSERT_TRUE(demo::seed_demo_guide_at(*lib.database().writer, utc(2024, 6, 15, 12, 0), berlin));
    EXPECT_EQ(lib.query_int("SELECT COUNT(*) FROM epg_programs WHERE channel_tvg_id LIKE 'demo.%'"), 530);
    EXPECT_EQ(lib.query_int("SELECT COUNT(*) FROM epg_programs WHERE title='Old'"), 0);
    EXPECT_EQ(lib.query_int("SELECT COUNT(*) FROM epg_programs WHERE title='Kept'"), 1);
}

// A start finds the guide written by an earlier one and leaves it; a guide with programmes
// missing, or laid out around another day, is written again.
TEST(DemoGuide, StartsWriteTheGuideOnlyWhenMissingOrStale)
{
    LoadLibrary lib;
    auto& writer = *lib.database().writer;
    const std::string DEMO_IDS = "SELECT group_concat(id, ',') FROM epg_programs WHERE channel_tvg_id LIKE 'demo.%'";
    const std::string DEMO_COUNT = "SELECT COUNT(*) FROM epg_programs WHERE channel_tvg_id LIKE 'demo.%'";
    ASSERT_TRUE(demo::ensure_demo_playlist(writer));
    const std::string seeded = lib.query_text(DEMO_IDS);
    const std::int64_t count = lib.query_int(DEMO_COUNT);
    ASSERT_GT(count, 0);

    ASSERT_TRUE(demo::ensure_demo_playlist(writer));
    // Equal ids, not just an equal count, show that nothing was deleted and inserted again.
    EXPECT_EQ(lib.query_text(DEMO_IDS), seeded) << "a current guide is left as it is";

    // One missing programme is enough to have the guide written again: the count returns to its
    // old value, but with new ids.
    lib.exec("DELETE FROM epg_programs WHERE id = (SELECT MIN(id) FROM epg_programs)");
    ASSERT_TRUE(demo::ensure_demo_playlist(writer));
    EXPECT_EQ(lib.query_int(DEMO_COUNT), count);
    EXPECT_NE(lib.query_text(DEMO_IDS), seeded);

    // ensure_demo_playlist takes neither a time nor a zone, so the expected guide is computed for
    // the machine's own.
    const date::time_zone& zone = *date::current_zone();
    const auto now = system_clock::now();
    // A complete guide, but laid out around the day 48 hours back, so its age alone must cause the
    // rewrite.
    ASSERT_TRUE(demo::seed_demo_guide_at(writer, now - hours(48), zone));
    ASSERT_TRUE(demo::ensure_demo_playlist(writer));
    const auto today = demo::demo_guide_programmes(now, zone);
    // The earliest start tells which day the stored guide is laid around. It is searched for, so
    // the order of the computed list doesn't matter.
    EXPECT_EQ(lib.query_int("SELECT MIN(start_time) FROM epg_programs WHERE channel_tvg_id LIKE 'demo.%'"),
        std::min_element(today.begin(), today.end(), [](const auto& a, const auto& b) {
            return a.start_time < b.start_time;
        })->start_time);
    EXPECT_EQ(lib.query_int(DEMO_COUNT), static_cast<std::int64_t>(today.size()));
}

TEST(DemoCommands, SeedAnswersTheIdAndADemoLoadOnlyRenewsTheGuide)
{
    LoadLibrary lib;
    const auto first = lib.call("demo_seed");
    ASSERT_TRUE(first.ok) << first.text();
    // Seeding twice answers the same id, so the existing playlist is found again.
    EXPECT_EQ(lib.call("demo_seed").json_text, first.json_text);

    // The command's JSON is the bare id, so it can be parsed as a number and also pasted into the
    // expected text below.
    const std::int64_t id = std::stoll(first.json_text);
    const auto done = lib.load(id);
    EXPECT_EQ(done.dump(),
        R"({"status":"done","playlistId":)" + first.json_text
            + R"(,"live":8,"vod":8,"series":3,"guide":false})");
    EXPECT_EQ(lib.states_seen().size(), 1u) << "no progress states for the demo";
    EXPECT_EQ(lib.notified(), std::vector<int> { 5 });
}

} // namespace
} // namespace vexa::test
