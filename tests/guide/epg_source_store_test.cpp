/*
 * Tests the stored guide sources of a playlist against a test database. A sync turns up to two
 * addresses, the provider's and the user's own, into rows named after the playlist's id (auto_1,
 * custom_1) and returns the chosen one. Before a sync, custom_epg_url decides whether the stored
 * address counts as a source of its own, and it may clear that address in the playlist row.
 * Further tests cover merging duplicates, fresh ids, masking of credentials held in addresses, and
 * the JSON and channel key forms.
 */
#include <gtest/gtest.h>

#include "data/playlist_store.h"
#include "data/store_fixture.h"
#include "diagnostics/known_secrets.h"
#include "diagnostics/known_secrets_support.h"
#include "guide/epg_source_store.h"

namespace vexa::guide {
namespace {

using namespace vexa::data;

// Adds short helpers for listing, storing and syncing sources. The ids the tests expect, such as
// auto_1, rely on each test starting with an empty database.
class EpgSourceStore : public test::StoreTest {
protected:
    // "id:selected" of the playlist's listed rows, in list order.
    std::vector<std::string> rows(std::int64_t playlist)
    {
        auto read = reader();
        std::vector<std::string> out;
        const auto listed = list_epg_sources(read, playlist).value();
        for (const auto& source : listed)
            out.push_back(source.id + (source.selected ? "*" : "") + "=" + source.url);
        return out;
    }
    // Without a playlist the source is shared and is listed for playlists too. The function
    // returns void because ASSERT_TRUE needs that; a failure leaves the helper, not the calling
    // test.
    void add_source(
        const std::string& id, std::optional<std::int64_t> playlist, const std::string& url, bool selected)
    {
        auto held = writer();
        ASSERT_TRUE(upsert_epg_source(held, EpgSource { id, playlist, "n", url, selected }).has_value());
    }
    // The title is always "TV", so a custom row is named "TV (custom)". The result is the source
    // selected after the sync, or empty when there is none.
    std::optional<EpgSource> sync(
        std::int64_t playlist, std::optional<std::string> provider, std::optional<std::string> custom)
    {
        return sync_playlist_epg_sources(*m_db.writer, playlist, "TV", provider, custom);
    }
};

TEST_F(EpgSourceStore, FirstSyncChoosesCustomOverProvider)
{
    auto playlist = add_playlist();
    auto chosen = sync(playlist, "http://provider/xmltv", "http://mine/guide.xml");
    ASSERT_TRUE(chosen.has_value());
    EXPECT_EQ(chosen->id, "custom_1");
    EXPECT_EQ(chosen->name, "TV (custom)");
    // The provider's row is stored as well, unselected, so the user can still switch to it.
    EXPECT_EQ(rows(playlist),
        (std::vector<std::string> { "auto_1=http://provider/xmltv", "custom_1*=http://mine/guide.xml" }));

    auto other = add_playlist("Two", "http://example.test/2.m3u");
    EXPECT_EQ(sync(other, "http://p2", std::nullopt)->id, "auto_2");
    auto none = add_playlist("Three", "http://example.test/3.m3u");
    EXPECT_FALSE(sync(none, std::nullopt, std::nullopt).has_value());
    // Empty and blank addresses count as missing.
    EXPECT_FALSE(sync(none, std::string(""), std::string("  ")).has_value());
}

// The first sync selects custom_1 and the user then picks auto_1. Repeating the same custom
// address must not undo that pick, but moving from /a to /b is a new wish and selects custom_1
// again.
TEST_F(EpgSourceStore, AChangedCustomAddressWinsAndTheSameOneKeepsTheUsersChoice)
{
    auto playlist = add_playlist();
    sync(playlist, "http://provider", "http://mine/a");
    {
        // The block ends the held writer before sync is handed the database's writer.
        auto held = writer();
        ASSERT_TRUE(select_epg_source(held, playlist, "auto_1").has_value());
    }
    EXPECT_EQ(sync(playlist, "http://provider", "http://mine/a")->id, "auto_1");
    EXPECT_EQ(sync(playlist, "http://provider", "http://mine/b")->id, "custom_1");
}

TEST_F(EpgSourceStore, CustomAddressThatRepeatsTheProvidersIsDropped)
{
    // Written by SQL so that the blanks around the address reach the column unchanged.
    auto playlist = insert("INSERT INTO playlists (name, type, url, epg_url) VALUES ('P', 'M3U', 'http://x', "
                           "' http://provider/g ')");
    // Leaves a custom_1 row behind, which the later sync without a custom address has to remove.
    sync(playlist, "http://provider/g", "http://old/custom");
    // Reads the row afresh on each call, because custom_epg_url changes it in the database and an
    // earlier copy would still show the old address.
    auto read_playlist = [&] {
        auto read = reader();
        return get_playlist(read, playlist).value().value();
    };
    // The stored address equals the provider's: it is no source of its own, and it is cleared.
    EXPECT_FALSE(custom_epg_url(*m_db.writer, read_playlist(), std::string("http://provider/g")).has_value());
    EXPECT_FALSE(read_playlist().epg_url.has_value());
    // With custom_1 gone, the selection falls to auto_1.
    auto chosen = sync(playlist, "http://provider/g", std::nullopt);
    EXPECT_EQ(chosen->id, "auto_1");
    EXPECT_EQ(rows(playlist), (std::vector<std::string> { "auto_1*=http://provider/g" }));

    insert("UPDATE playlists SET epg_url='vexa://demo-guide'");
    // No provider is given, so the demo address is turned down for what it is and not for matching
    // another one.
    EXPECT_FALSE(custom_epg_url(*m_db.writer, read_playlist(), std::nullopt).has_value());
    insert("UPDATE playlists SET epg_url=' http://own '");
    // The surrounding blanks are trimmed from the result.
    EXPECT_EQ(custom_epg_url(*m_db.writer, read_playlist(), std::string("http://provider/g")), "http://own");
}

// The account's own guide typed in another spelling is the provider's guide: no second source
// is added and chosen, and the typed address is forgotten. Path and values are compared exactly.
TEST_F(EpgSourceStore, SpellingsOfTheProvidersGuideAddNoSecondSource)
{
    const std::string provider = "http://panel.test/xmltv.php?username=tv%20fan&password=s3cret";
    struct Case {
        std::string typed;
        bool same;
    };
    // Equal despite differences: the case of scheme and host, port 80 spelled out for http, the
    // order of the parameters, empty parameters, and a space against %20. Different: another
    // scheme, another port, the case of path or values, and an extra or absent parameter. With
    // https, port 80 is not the default, so that row fails on more than its scheme.
    const Case cases[] = {
        { " http://panel.test/xmltv.php?username=tv fan&password=s3cret ", true },
        { "HTTP://panel.test/xmltv.php?username=tv%20fan&password=s3cret", true },
        { "http://PANEL.Test/xmltv.php?username=tv%20fan&password=s3cret", true },
        { "http://panel.test:80/xmltv.php?username=tv%20fan&password=s3cret", true },
        { "http://panel.test/xmltv.php?password=s3cret&username=tv%20fan", true },
        { "http://panel.test/xmltv.php?username=tv%20fan&password=s3cret&", true },
        { "Http://Panel.test:80/xmltv.php?&password=s3cret&&username=tv fan&", true },
        { "https://panel.test/xmltv.php?username=tv%20fan&password=s3cret", false },
        { "https://panel.test:80/xmltv.php?username=tv%20fan&password=s3cret", false },
        { "http://panel.test:8080/xmltv.php?username=tv%20fan&password=s3cret", false },
        { "http://panel.test/XMLTV.php?username=tv%20fan&password=s3cret", false },
        { "http://panel.test/xmltv.php?username=tv%20fan&password=S3cret", false },
        { "http://panel.test/xmltv.php?username=tv%20fan&password=s3cret&type=all", false },
        { "http://panel.test/xmltv.php?username=tv%20fan", false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        // Each case gets its own playlist, so no row or choice carries over; the expected ids are
        // built from the playlist's id for that reason.
        const auto playlist = add_playlist();
        {
            auto held = writer();
            ASSERT_TRUE(set_playlist_epg_url(held, playlist, c.typed).has_value());
        }
        auto read = reader();
        const auto row = get_playlist(read, playlist).value().value();
        // Runs before the sync, since its answer is the custom address that the sync receives:
        // empty for a mere respelling, otherwise the typed one.
        const auto custom = custom_epg_url(*m_db.writer, row, provider);
        const auto chosen = sync(playlist, provider, custom);
        const auto id = std::to_string(playlist);
        if (c.same) {
            EXPECT_FALSE(custom.has_value());
            EXPECT_EQ(chosen->id, "auto_" + id);
            EXPECT_EQ(rows(playlist), (std::vector<std::string> { "auto_" + id + "*=" + provider }));
        } else {
            EXPECT_EQ(chosen->id, "custom_" + id);
            EXPECT_EQ(rows(playlist).size(), 2u);
        }
    }
}

// Addresses are compared without surrounding blanks. auto_1 beats user_1000, and user_5000 beats
// user_999, which makes two removals. The shared source repeats auto_1's address but belongs to no
// playlist, so it stays and keeps its selection. The surviving user_5000 keeps its own stored
// text, line end included.
TEST_F(EpgSourceStore, DuplicatesKeepTheStrongerRowAndItsSelection)
{
    auto playlist = add_playlist();
    add_source("auto_1", playlist, "http://same", false);
    add_source("user_1000", playlist, " http://same ", false);
    add_source("user_999", playlist, "http://two", true);
    add_source("user_5000", playlist, "http://two\n", false);
    add_source("shared", std::nullopt, "http://same", true);
    std::int64_t removed = 0;
    {
        auto held = writer();
        removed = dedupe_playlist_epg_sources(held, playlist).value();
    }
    EXPECT_EQ(removed, 2);
    // Ids compare as text: user_5000 comes before user_999, stays, and takes the selection.
    EXPECT_EQ(rows(playlist),
        (std::vector<std::string> {
            "auto_1=http://same", "shared*=http://same", "user_5000*=http://two\n" }));
}

TEST_F(EpgSourceStore, UserSourcesAddedInOneMillisecondGetTheirOwnIds)
{
    auto playlist = add_playlist();
    auto held = writer();
    std::vector<std::string> ids;
    for (int i = 0; i < 3; ++i) {
        // The same millisecond is passed each time, so the number has to move past ids already
        // taken: ...000, then ...001, then ...002. Each id is stored before the next is requested,
        // which lets the clash show.
        auto id = next_user_epg_source_id(held, 1'700'000'000'000).value();
        ASSERT_TRUE(upsert_epg_source(held, EpgSource { id, playlist, "n", "http://u" + std::to_string(i) })
                        .has_value());
        ids.push_back(id);
    }
    EXPECT_EQ(
        ids, (std::vector<std::string> { "user_1700000000000", "user_1700000000001", "user_1700000000002" }));
    // Three rows prove that no upsert overwrote an earlier source.
    EXPECT_EQ(test::query_int(held, "SELECT COUNT(*) FROM epg_sources"), 3);
}

// The credentials of a source's address are known for as long as it is stored: until it is
// deleted, or its playlist is.
TEST_F(EpgSourceStore, TheCredentialsOfItsAddressAreKnownWhileItIsStored)
{
    // The known secrets outlive a single test, so they are cleared here and again at the end to
    // keep the tests apart.
    diagnostics::forget_known_secrets_for_testing();
    auto playlist = add_playlist();
    // Belongs to no playlist, so deleting the playlist below leaves it stored and its token
    // masked.
    add_source("user_1", std::nullopt, "http://g.test/a.xml?token=UserToken01", false);
    add_source("user_2", playlist, "http://g.test/b.xml?token=UserToken02", false);
    add_source("user_3", playlist, "http://g.test/c.xml?token=UserToken03", true);
    test::push_out_seen_secrets("a");
    const std::string text = "UserToken01 UserToken02 UserToken03";
    EXPECT_EQ(test::masked_by_known_secrets(text), "*** *** ***");
    {
        auto held = writer();
        ASSERT_TRUE(delete_epg_source(held, "user_2").has_value());
        // Takes user_3 along with the playlist, so its token is no longer masked although the
        // source was not deleted by name.
        ASSERT_TRUE(delete_playlist(held, playlist).has_value());
    }
    test::push_out_seen_secrets("b");
    EXPECT_EQ(test::masked_by_known_secrets(text), "*** UserToken02 UserToken03");
    diagnostics::forget_known_secrets_for_testing();
}

TEST_F(EpgSourceStore, JsonFormAndChannelKeys)
{
    // Compares the dumped text, which fixes the order of the keys too; a source without a playlist
    // must write null and not drop the key.
    EXPECT_EQ(
        serialize_epg_source(EpgSource { "user_1", std::nullopt, "Mine", "http://g", true, 5, "boom", 12 })
            .dump(),
        R"({"id":"user_1","playlistId":null,"name":"Mine","url":"http://g","selected":true,"lastSynced":5,)"
        R"("lastError":"boom","channels":12})");
    auto playlist = add_playlist();
    add_channel(playlist, "One", "http://1", ", tvg_id", ", 'one.tv'");
    add_channel(playlist, "Two", "http://2");
    auto read = reader();
    // The columns must come in the order of the key's fields: id, tvg_id, name. COALESCE turns the
    // missing tvg_id of "Two" into empty text.
    auto statement
        = Statement::prepare(read, "SELECT id, COALESCE(tvg_id, ''), name FROM channels WHERE playlist_id=?1")
              .value();
    // The playlist is bound by the caller; read_epg_channel_keys just receives the prepared
    // statement and collects its rows.
    ASSERT_TRUE(statement.bind(1, playlist).has_value());
    EXPECT_EQ(read_epg_channel_keys(statement).value(),
        (std::vector<EpgChannelKey> { { 1, "one.tv", "One" }, { 2, "", "Two" } }));
}

} // namespace
} // namespace vexa::guide
