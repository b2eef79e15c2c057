/*
 * Feeds single sync records to apply_sync_records against a test database, then reads back the
 * rows, playlist preferences and events they leave. A record's key names the playlist by an
 * identity computed from its address, or from its server and user, so the tests build keys from
 * that identity and not from the local row id. Within a test the records share one database, and
 * later expectations build on earlier ones, so the order of the apply calls matters. The rules for
 * settings payloads are checked without the database, by comparing the JSON that
 * apply_settings_payload returns.
 */
#include <gtest/gtest.h>

#include "data/prefs_store.h"
#include "fakes/channel_summary_check.h"
#include "sync/sync_apply.h"
#include "sync/sync_exchange.h"
#include "sync/sync_fixture.h"
#include "sync/sync_records.h"
#include "util/digest.h"

namespace vexa::sync {
namespace {

using nlohmann::json;

// Appends the text the given number of times; zero gives an empty string. The count constructor of
// std::string repeats only a single char, which can't hold a two-byte UTF-8 character.
std::string repeat(const std::string& text, std::size_t times)
{
    std::string out;
    for (std::size_t i = 0; i < times; ++i)
        out += text;
    return out;
}

// Adds to the sync service fixture one M3U playlist with its identity, a shorthand for building
// records, and readers for what applying them changed.
class SyncApply : public SyncServiceTest {
protected:
    // The id of 1 is only a filler: playlists stored under other ids are found by the identity
    // computed here. The result is dereferenced unchecked, so the address must be one that yields
    // an identity.
    static std::string identity_of_m3u(const std::string& url)
    {
        return *playlist_sync_identity(data::Playlist { .id = 1, .url = url });
    }
    static std::string identity_of_xtream(const std::string& server, const std::string& user)
    {
        return *playlist_sync_identity(data::Playlist {
            .id = 1, .kind = data::PlaylistKind::Xtream, .xtream_server = server, .xtream_username = user });
    }

    // Builds a new context for each record, so a test may add playlists and channels between
    // calls. The assertion ends only this helper when a record fails; the test itself runs on. A
    // test that expects a failure has to call apply_sync_records directly.
    void apply(const SyncRecord& record)
    {
        auto context = make_apply_context(*m_db.writer);
        ASSERT_TRUE(apply_sync_records(*m_handle, context, record).has_value()) << record.key;
    }
    // Takes the kind before the key, while SyncRecord holds the key first; both are strings, so a
    // swap would compile. The time defaults to 1000, which the watch tests rely on being older or
    // newer than the stored entries.
    static SyncRecord rec(std::string kind, std::string key, json payload, std::int64_t at = 1000, bool deleted = false)
    {
        return SyncRecord { std::move(key), std::move(kind), std::move(payload), deleted, at, std::nullopt, false };
    }
    std::int64_t value(const std::string& sql) { return count(sql); }
    // Holds the writer for the whole comparison, so the summary and the channels are read in the
    // same state.
    void expect_summary_matches()
    {
        auto held = writer();
        test::expect_summary_matches_channels(held);
    }
    std::string pref(std::int64_t playlist, const std::string& key)
    {
        return data::playlist_pref_get(writer(), playlist, key).value().value_or("<none>");
    }

    const std::string m_url = "http://example.test/list.m3u";
    // The members below depend on declaration order: the playlist is added with m_url and the
    // identity is computed from it, so m_url must stay first.
    const std::int64_t m_m3u = add_playlist("M", m_url);
    const std::string m_pl = identity_of_m3u(m_url);
};

TEST_F(SyncApply, Favourites)
{
    // The stored address has spaces around it, while the key below digests the bare one. The match
    // therefore depends on trimming before the digest is taken.
    const auto channel = add_channel(m_m3u, "A", " http://example.test/a ");
    const auto movie = add_vod(m_m3u, "Film");
    const auto series = add_series(m_m3u, "Show");
    // These two playlists differ only in the case of the address and a trailing slash, so they
    // share one identity, and both hold a channel with stream id 7.
    const auto x1 = add_xtream_playlist("http://x.test/", "u");
    const auto x2 = add_xtream_playlist("HTTP://X.TEST", "u");
    const auto xc1 = add_channel(x1, "X", "http://x.test/live/u/p/7.ts", ", stream_id", ", '7'");
    const auto xc2 = add_channel(x2, "X", "http://x.test/live/u/p/7.ts", ", stream_id", ", '7'");
    const std::string xpl = identity_of_xtream("http://x.test", "u");
    const auto fav = [&](const std::string& table, std::int64_t id) {
        return value("SELECT is_favorite FROM " + table + " WHERE id=" + std::to_string(id));
    };

    // One record and the is_favorite value expected afterwards in the row with this id of this
    // table.
    struct Case {
        std::string key;
        json payload;
        bool deleted;
        std::string table;
        std::int64_t id;
        std::int64_t expected;
    };
    const std::string channel_key = "fav:" + m_pl + ":live:" + util::short_digest_hex("http://example.test/a");
    // The cases run in order on the same rows. The first channel goes 1, 0, 1, 0: a payload
    // without isFavorite clears the mark, and a deletion clears it even though its payload says
    // true. Of the two Xtream playlists with the same identity only the first one's channel is
    // marked. An unknown section such as "radio" is accepted and changes nothing.
    const std::vector<Case> cases = {
        { channel_key, { { "isFavorite", true } }, false, "channels", channel, 1 },
        { channel_key, json::object(), false, "channels", channel, 0 },
        { channel_key, { { "isFavorite", true } }, false, "channels", channel, 1 },
        { channel_key, { { "isFavorite", true } }, true, "channels", channel, 0 },
        { "fav:" + m_pl + ":vod:" + util::short_digest_hex("http://example.test/movie/Film.mp4"),
            { { "isFavorite", true } }, false, "vod", movie, 1 },
        { "fav:" + m_pl + ":series:sr-Show", { { "isFavorite", true } }, false, "series", series, 1 },
        { "fav:" + xpl + ":live:7", { { "isFavorite", true } }, false, "channels", xc1, 1 },
        { "fav:" + xpl + ":live:7", { { "isFavorite", true } }, false, "channels", xc2, 0 },
        { "fav:" + m_pl + ":radio:1", { { "isFavorite", true } }, false, "channels", xc2, 0 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        // The records share the time 1000 and still take effect one after another, so a favourite
        // isn't refused for being no newer than the last.
        apply(rec("FAVORITE", c.key, c.payload, 1000, c.deleted));
        EXPECT_EQ(fav(c.table, c.id), c.expected);
    }
}

TEST_F(SyncApply, WatchProgress)
{
    const auto movie = add_vod(m_m3u, "Film");
    const auto series = add_series(m_m3u, "Show");
    const auto channel = add_channel(m_m3u, "A", "http://example.test/a", ", last_watched", ", 5000");
    const std::string movie_key = "wh:" + m_pl + ":vod:" + util::short_digest_hex("http://example.test/movie/Film.mp4");
    const auto movie_row = [&](const std::string& column) {
        return value("SELECT " + column + " FROM watch_history WHERE vod_id=" + std::to_string(movie));
    };
    add_history("VOD", "vod_id", movie, "NULL", 2000);
    // There is no WHERE clause, so this has to run while the movie's entry is the only one in the
    // table.
    insert("UPDATE watch_history SET progress_ms=10, duration_ms=900");

    apply(rec("WATCH", movie_key, { { "progressMs", 50 }, { "durationMs", 1000 }, { "watchedAt", 1500 } }));
    EXPECT_EQ(movie_row("progress_ms"), 10) << "the local entry is newer";
    // 3000 is newer than the local 2000, so the progress is taken. A duration of 0 counts as
    // unknown and leaves the stored 900.
    apply(rec("WATCH", movie_key, { { "progressMs", 50 }, { "durationMs", 0 }, { "watchedAt", 3000 } }));
    EXPECT_EQ(movie_row("progress_ms"), 50);
    EXPECT_EQ(movie_row("duration_ms"), 900);
    EXPECT_EQ(movie_row("watched_at"), 3000);
    EXPECT_EQ(value("SELECT last_watched FROM vod WHERE id=" + std::to_string(movie)), 3000);
    // 3.5e3 equals 3500 but is parsed as a floating-point number, so it is not used, and the
    // record's own time of 4000 is stored.
    apply(rec("WATCH", movie_key, { { "progressMs", 60 }, { "watchedAt", 3.5e3 } }, 4000));
    EXPECT_EQ(movie_row("watched_at"), 4000) << "a watchedAt that is no integer gives way to the record's time";
    // Completion removes the entry without comparing times: a watchedAt of 1 is far older than the
    // stored 4000.
    apply(rec("WATCH", movie_key, { { "completed", true }, { "watchedAt", 1 } }));
    EXPECT_EQ(value("SELECT COUNT(*) FROM watch_history WHERE type='VOD'"), 0);

    const std::string live_key = "wh:" + m_pl + ":live:" + util::short_digest_hex("http://example.test/a");
    // A live record only moves the channel's last_watched forward: 4000 loses to the stored 5000,
    // and 6000 replaces it. The deletion at 9000 leaves 6000 in place, and no history row is made
    // for live channels.
    apply(rec("WATCH", live_key, { { "watchedAt", 4000 } }));
    EXPECT_EQ(value("SELECT last_watched FROM channels WHERE id=" + std::to_string(channel)), 5000);
    apply(rec("WATCH", live_key, { { "watchedAt", 6000 } }));
    EXPECT_EQ(value("SELECT last_watched FROM channels WHERE id=" + std::to_string(channel)), 6000);
    apply(rec("WATCH", live_key, json::object(), 9000, true));
    EXPECT_EQ(value("SELECT last_watched FROM channels WHERE id=" + std::to_string(channel)), 6000);
    EXPECT_EQ(value("SELECT COUNT(*) FROM watch_history WHERE type='LIVE'"), 0);

    // Episodes: a key ending in ":" is the entry without an episode.
    const std::string series_key = "wh:" + m_pl + ":series:sr-Show:";
    apply(rec("WATCH", series_key, { { "progressMs", 70 }, { "watchedAt", 7000 } }));
    EXPECT_EQ(value("SELECT COUNT(*) FROM watch_history WHERE type='SERIES' AND episode_id=''"), 1);
    // The episode is everything after the series id, colons included, so this key ends in the
    // episode "e:1" and not in "1".
    apply(rec("WATCH", series_key + "e:1", { { "progressMs", 80 }, { "watchedAt", 7000 } }));
    EXPECT_EQ(value("SELECT progress_ms FROM watch_history WHERE episode_id='e:1'"), 80);
    EXPECT_EQ(value("SELECT last_watched FROM series WHERE id=" + std::to_string(series)), 7000);
    // The sending device keeps such an entry with a NULL episode, and so may this one.
    add_history("SERIES", "series_id", series, "NULL", 100);
    // Three series rows exist by now, with the episodes '', 'e:1' and NULL. Deleting the entry
    // without an episode has to remove both the empty and the NULL one and leave 'e:1'.
    apply(rec("WATCH", series_key, json::object(), 8000, true));
    EXPECT_EQ(value("SELECT COUNT(*) FROM watch_history WHERE type='SERIES'"), 1);
    EXPECT_EQ(value("SELECT COUNT(*) FROM watch_history WHERE episode_id='e:1'"), 1);
}

TEST_F(SyncApply, HiddenListsAndOrders)
{
    // The same address with spaces around it gives the same identity, so a list sent for it is
    // stored for both playlists. Channel B exists only in the first one, which makes the two
    // stored lists differ.
    const auto second = add_playlist("M2", "  " + m_url + " ");
    add_channel(m_m3u, "A", "http://example.test/a");
    add_channel(m_m3u, "B", "http://example.test/b");
    add_channel(second, "A", "http://example.test/a");

    // The number 5 is dropped because it is no string. In the first playlist the digest of b
    // resolves to its address, while the second one has no such channel and keeps the reference.
    // Both stored lists come out sorted: "http" precedes "url", and in the second list the zeros
    // precede b's digest, although b was sent first.
    apply(rec("HIDDEN", "hidden:" + m_pl + ":channels",
        { { "values", { "url:" + util::short_digest_hex("http://example.test/b"), "url:0000000000000000", 5 } } }));
    EXPECT_EQ(pref(m_m3u, "hidden_channels"), R"(["http://example.test/b","url:0000000000000000"])");
    EXPECT_EQ(pref(second, "hidden_channels"), R"(["url:0000000000000000","url:)"
            + util::short_digest_hex("http://example.test/b") + "\"]");
    EXPECT_EQ(value("SELECT COUNT(*) FROM channels WHERE is_hidden=1"), 1);
    EXPECT_EQ(value("SELECT is_hidden FROM channels WHERE stream_url='http://example.test/b'"), 1);
    // One record gives one event, though it changed two playlists.
    EXPECT_EQ(events("sync-devices://prefs").size(), 1u);
    expect_summary_matches();

    apply(rec("HIDDEN", "hidden:" + m_pl + ":seriescats", { { "values", { "Kids" } } }));
    EXPECT_EQ(pref(second, "hidden_series_categories"), R"(["Kids"])");
    expect_summary_matches();
    apply(rec("ORDER", "order:" + m_pl + ":live", { { "values", { "News", "Sport" } } }));
    EXPECT_EQ(pref(m_m3u, "live_category_order"), R"(["News","Sport"])");
    // An empty list is stored as "[]" and does not remove the preference.
    apply(rec("ORDER", "order:" + m_pl + ":live", { { "values", json::array() } }));
    EXPECT_EQ(pref(m_m3u, "live_category_order"), "[]");
    apply(rec("ORDER", "order:" + m_pl + ":vod", { { "values", { "Drama" } } }, 1000, true));
    EXPECT_EQ(pref(m_m3u, "vod_category_order"), "[]") << "a deletion clears the list";
    // The count runs from the start of the test: one for the hidden channels, one for the series
    // categories and three for the orders.
    EXPECT_EQ(events("sync-devices://prefs").size(), 5u);

    // A playlist this device doesn't have and a key without a section are both accepted without an
    // error, and neither announces anything.
    apply(rec("ORDER", "order:0123456789abcdef:live", { { "values", { "X" } } }));
    apply(rec("ORDER", "order:" + m_pl, { { "values", { "X" } } }));
    EXPECT_EQ(events("sync-devices://prefs").size(), 5u);

    // Hidden-channel references of another device resolve for the unhidden channels too.
    apply(rec("HIDDEN", "hidden:" + m_pl + ":channels", { { "values", json::array() } }));
    EXPECT_EQ(value("SELECT COUNT(*) FROM channels WHERE is_hidden=1"), 0);
    expect_summary_matches();
}

TEST_F(SyncApply, AHiddenChannelsRecordIsStoredWholeOrNotAtAll)
{
    // Two playlists share the identity; the second one's channel cannot be hidden.
    const auto second = add_playlist("M2", "  " + m_url + " ");
    add_channel(m_m3u, "A", "http://example.test/a");
    const auto refused = add_channel(second, "A", "http://example.test/a");
    // A TEMP trigger exists only on the connection that created it, so it has to be made on the
    // one that applies the records. It refuses only setting is_hidden to 1 on the second
    // playlist's row; the first playlist's channel could be hidden by itself.
    insert("CREATE TEMP TRIGGER refuse BEFORE UPDATE OF is_hidden ON channels WHEN NEW.id="
        + std::to_string(refused) + " AND NEW.is_hidden=1 BEGIN SELECT RAISE(ABORT, 'hiding refused'); END");

    auto context = make_apply_context(*m_db.writer);
    const auto applied = apply_sync_records(*m_handle, context,
        rec("HIDDEN", "hidden:" + m_pl + ":channels",
            { { "values", { "url:" + util::short_digest_hex("http://example.test/a") } } }));
    ASSERT_FALSE(applied.has_value());
    EXPECT_NE(applied.error().find("hiding refused"), std::string::npos) << applied.error();
    // Neither playlist keeps a list, not even the one whose channel could be hidden, so the
    // failure covers the record as a whole.
    EXPECT_EQ(pref(m_m3u, "hidden_channels"), "<none>");
    EXPECT_EQ(pref(second, "hidden_channels"), "<none>");
    EXPECT_EQ(value("SELECT COUNT(*) FROM channels WHERE is_hidden=1"), 0);
    expect_summary_matches();
    EXPECT_TRUE(events("sync-devices://prefs").empty());
}

TEST_F(SyncApply, AnM3uSeriesIsFoundUnderThisDevicesIdOfThePlaylist)
{
    // M3U series ids begin with the playlist's local id, which differs between devices.
    const auto other = add_playlist("Other", "http://example.test/other.m3u");
    const auto mine = add_series(m_m3u, "Show");
    const auto foreign = add_series(other, "Show");
    insert("UPDATE series SET series_id='" + std::to_string(m_m3u)
        + "_1234567' WHERE id=" + std::to_string(mine));
    insert("UPDATE series SET series_id='" + std::to_string(other)
        + "_1234567' WHERE id=" + std::to_string(foreign));
    // If the local playlist id were 1, the sender's id would be "41_1234567" and would have to
    // find the local "1_1234567".
    const std::string sent = std::to_string(m_m3u + 40) + "_1234567"; // the sender's id of the playlist
    const auto row = [&](std::int64_t id, const std::string& column) {
        return value("SELECT " + column + " FROM series WHERE id=" + std::to_string(id));
    };

    apply(rec("FAVORITE", "fav:" + m_pl + ":series:" + sent, { { "isFavorite", true } }));
    EXPECT_EQ(row(mine, "is_favorite"), 1);
    EXPECT_EQ(row(foreign, "is_favorite"), 0) << "another playlist's series with the same name";
    // The episode is an address with colons of its own and must arrive uncut.
    apply(rec("WATCH", "wh:" + m_pl + ":series:" + sent + ":http://example.test/s/e1.mp4",
        { { "progressMs", 70 }, { "durationMs", 1000 }, { "watchedAt", 7000 } }));
    EXPECT_EQ(value("SELECT progress_ms FROM watch_history WHERE type='SERIES' AND series_id="
                  + std::to_string(mine) + " AND episode_id='http://example.test/s/e1.mp4'"),
        70);

    // Only that shape, and only on M3U playlists.
    for (const std::string& id :
        { std::string("_1234567"), std::string("x40_1234567"), std::string("40_") }) {
        SCOPED_TRACE(id);
        // These ids have no digits before the underscore, a letter among them, or nothing after
        // it. The record says false, so a wrong match would show as the earlier mark turning to 0.
        apply(rec("FAVORITE", "fav:" + m_pl + ":series:" + id, { { "isFavorite", false } }));
        EXPECT_EQ(row(mine, "is_favorite"), 1);
    }
    const auto xtream = add_xtream_playlist("http://x.test", "u");
    const auto provider = add_series(xtream, "Show");
    insert("UPDATE series SET series_id='" + std::to_string(xtream)
        + "_77' WHERE id=" + std::to_string(provider));
    // Apart from the number in front, this id equals the stored one. On an Xtream playlist that
    // isn't enough, as the ids there must match whole.
    apply(rec("FAVORITE",
        "fav:" + identity_of_xtream("http://x.test", "u") + ":series:" + std::to_string(xtream + 1) + "_77",
        { { "isFavorite", true } }));
    EXPECT_EQ(row(provider, "is_favorite"), 0);
}

TEST_F(SyncApply, AChannelNamedByItsAddressIsEveryRowOfThatAddress)
{
    // One stream listed in two groups, and another channel.
    const auto kids = add_channel(m_m3u, "Kids Zone", "http://example.test/shared");
    const auto culture = add_channel(m_m3u, "Culture", "http://example.test/other");
    const auto again = add_channel(m_m3u, "Kids Zone (Family)", " http://example.test/shared ");
    const auto other_playlist = add_playlist("Other", "http://example.test/other.m3u");
    // Same address but another playlist identity, so this row must stay untouched.
    const auto elsewhere = add_channel(other_playlist, "Kids Zone", "http://example.test/shared");
    const std::string ref = util::short_digest_hex("http://example.test/shared");
    // COALESCE turns a last_watched that was never set into 0, so it can be compared as a number.
    const auto row = [&](std::int64_t id, const std::string& column) {
        return value("SELECT COALESCE(" + column + ", 0) FROM channels WHERE id=" + std::to_string(id));
    };

    apply(rec("FAVORITE", "fav:" + m_pl + ":live:" + ref, { { "isFavorite", true } }));
    apply(rec("WATCH", "wh:" + m_pl + ":live:" + ref, { { "watchedAt", 6000 } }));
    for (const auto id : { kids, again }) {
        EXPECT_EQ(row(id, "is_favorite"), 1) << id;
        EXPECT_EQ(row(id, "last_watched"), 6000) << id;
    }
    for (const auto id : { culture, elsewhere }) {
        EXPECT_EQ(row(id, "is_favorite"), 0) << id;
        EXPECT_EQ(row(id, "last_watched"), 0) << id;
    }
    apply(rec("FAVORITE", "fav:" + m_pl + ":live:" + ref, { { "isFavorite", false } }));
    EXPECT_EQ(row(kids, "is_favorite") + row(again, "is_favorite"), 0);
}

TEST_F(SyncApply, SettingsPayloadRules)
{
    // The style starts with all three members set, so a change to one of them also shows that the
    // others are kept.
    const json start = { { "language", "en" }, { "theme", "dark" },
        { "subStyle", { { "background", "box" }, { "backgroundOpacity", 80 }, { "color", "#ffffff" } } } };
    struct Case {
        std::string name;
        json payload;
        std::optional<json> changed; // the members that differ from start; none: nothing changed
    };
    // Sizes are scaled so that 16 becomes 100, then rounded and held between 75 and 175: 13 gives
    // 81.25, stored as 80; 14 gives 87.5, stored as 90; 300 gives 1875, cut to 175. The result
    // goes to both subtitleSize and the style. An opacity of 0.456 becomes 46, while 0 only
    // switches the background to "none" and keeps the stored opacity. Text limits count
    // characters, not bytes, so 1000 two-byte characters pass. Null is a valid value for the
    // language and time format but not for a colour.
    const std::vector<Case> cases = {
        { "not an object", json::array(), std::nullopt },
        { "nothing known", { { "theme", "light" } }, std::nullopt },
        { "language null kept", { { "appLanguage", nullptr } }, json { { "language", nullptr } } },
        { "language text", { { "appLanguage", "de" } }, json { { "language", "de" } } },
        { "language number refused", { { "appLanguage", 5 } }, std::nullopt },
        { "language of the page", { { "appLanguage", "pt" } }, json { { "language", "pt" } } },
        { "language the page lacks", { { "appLanguage", "xx" } }, std::nullopt },
        { "language in capitals", { { "appLanguage", "DE" } }, std::nullopt },
        { "time format of 1000 characters", { { "timeFormat", std::string(1000, 'h') } },
            json { { "timeFormat", std::string(1000, 'h') } } },
        { "time format of 1001 characters", { { "timeFormat", std::string(1001, 'h') } }, std::nullopt },
        { "layout of 1000 two-byte characters", { { "liveLayout", repeat("\u00e9", 1000) } },
            json { { "liveLayout", repeat("\u00e9", 1000) } } },
        { "layout of 1001 characters", { { "liveLayout", repeat("\u00e9", 1001) } }, std::nullopt },
        { "time format object refused", { { "timeFormat", { { "h", 12 } } } }, std::nullopt },
        { "time format null", { { "timeFormat", nullptr } }, json { { "timeFormat", nullptr } } },
        { "layout", { { "liveLayout", "grid" } }, json { { "liveLayout", "grid" } } },
        { "layout bool refused", { { "liveLayout", true } }, std::nullopt },
        { "size 0", { { "subtitleSize", 0 } }, std::nullopt },
        { "size negative", { { "subtitleSize", -3 } }, std::nullopt },
        { "size 16", { { "subtitleSize", 16 } },
            json { { "subtitleSize", 100.0 }, { "subStyle.size", 100.0 } } },
        { "size 13", { { "subtitleSize", 13 } },
            json { { "subtitleSize", 80.0 }, { "subStyle.size", 80.0 } } },
        { "size 14", { { "subtitleSize", 14 } },
            json { { "subtitleSize", 90.0 }, { "subStyle.size", 90.0 } } },
        { "size 300 clamped", { { "subtitleSize", 300 } },
            json { { "subtitleSize", 175.0 }, { "subStyle.size", 175.0 } } },
        { "size 1 clamped", { { "subtitleSize", 1 } },
            json { { "subtitleSize", 75.0 }, { "subStyle.size", 75.0 } } },
        { "size text refused", { { "subtitleSize", "16" } }, std::nullopt },
        { "opacity 0", { { "subtitleBgOpacity", 0 } }, json { { "subStyle.background", "none" } } },
        { "opacity half", { { "subtitleBgOpacity", 0.456 } },
            json { { "subStyle.backgroundOpacity", 46.0 } } },
        { "opacity over 1", { { "subtitleBgOpacity", 1.5 } }, std::nullopt },
        { "colour", { { "subtitleColor", "#AbCd0F" } }, json { { "subStyle.color", "#abcd0f" } } },
        { "colour 6 bytes", { { "subtitleColor", "#FFFFF" } }, std::nullopt },
        { "colour 8 bytes", { { "subtitleColor", "#FFFFFFF" } }, std::nullopt },
        { "colour not hex", { { "subtitleColor", "#GGHHII" } }, std::nullopt },
        { "colour null", { { "subtitleColor", nullptr } }, std::nullopt },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto result = apply_settings_payload(start, c.payload);
        // A payload that changes nothing gives no result at all, not a copy of the start. After
        // this check a present result also means c.changed holds a value, which the loop below
        // dereferences.
        ASSERT_EQ(result.has_value(), c.changed.has_value()) << (result ? result->dump() : "");
        if (!result)
            continue;
        // The whole object is compared, so a member changed by mistake fails the case as well.
        json expected = start;
        for (const auto& [path, member] : c.changed->items()) {
            // The prefix "subStyle." is 9 characters long, so the rest of the path is the member's
            // name inside the style.
            if (path.starts_with("subStyle."))
                expected["subStyle"][path.substr(9)] = member;
            else
                expected[path] = member;
        }
        EXPECT_EQ(*result, expected);
    }
    // A style that is not an object is replaced.
    EXPECT_EQ((*apply_settings_payload({ { "subStyle", 3 } }, { { "subtitleColor", "#000000" } }))["subStyle"],
        (json { { "color", "#000000" } }));
}

TEST_F(SyncApply, SettingsAreStoredAndAnnouncedOnlyWhenSomethingChanges)
{
    insert(R"(INSERT INTO settings (key, value, updated_at) VALUES ('app', '{"theme":"dark"}', 5))");
    // An invalid colour is no error for the record: it applies successfully, but the row keeps its
    // updated_at of 5 and no event is sent.
    apply(rec("SETTINGS", "settings:user", { { "subtitleColor", "bad" } }));
    EXPECT_EQ(value("SELECT updated_at FROM settings WHERE key='app'"), 5);
    EXPECT_TRUE(events("sync-devices://settings").empty());

    apply(rec("SETTINGS", "settings:user", { { "appLanguage", "fr" } }));
    // The text can be compared exactly because nlohmann::json writes object keys in sorted order.
    // The theme was not part of the record and must survive the merge, and the event carries the
    // whole merged object.
    EXPECT_EQ(data::load_setting(writer(), "app").value().value(), R"({"language":"fr","theme":"dark"})");
    EXPECT_EQ(events("sync-devices://settings"), (std::vector<json> { { { "language", "fr" }, { "theme", "dark" } } }));
}

} // namespace
} // namespace vexa::sync
