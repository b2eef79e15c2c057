/*
 * Checks the pure functions that build sync identities, item keys and payloads, without a store.
 * Most cases are tables of input and exact expected result, because another device finds the same
 * item only if it derives the same text. Identities and references are compared with digests of
 * their normalised source strings, and payloads as parsed fields or as compact JSON.
 */
#include "sync/sync_records.h"
#include "util/digest.h"

#include <gtest/gtest.h>

namespace vexa::sync {
namespace {

data::Playlist xtream(std::optional<std::string> server, std::optional<std::string> user)
{
    data::Playlist p;
    p.kind = data::PlaylistKind::Xtream;
    p.xtream_server = std::move(server);
    p.xtream_username = std::move(user);
    return p;
}

// The kind is left at its default, which the M3U cases below rely on.
data::Playlist m3u(std::optional<std::string> url)
{
    data::Playlist p;
    p.url = std::move(url);
    return p;
}

TEST(SyncRecords, PlaylistIdentity)
{
    const auto same = playlist_sync_identity(xtream("http://box.test:80", "Me"));
    ASSERT_TRUE(same.has_value());
    // The digest covers the kind, the server and the user name in this exact spelling. A change to
    // the prefix or separator would give each playlist a new identity.
    EXPECT_EQ(*same, util::short_digest_hex("XTREAM:http://box.test:80|Me"));
    EXPECT_EQ(same->size(), 16u);

    struct Case {
        std::string name;
        data::Playlist playlist;
        std::optional<std::string> identity;
    };
    // The server is trimmed, lowercased and stripped of its trailing slashes, while the user name
    // keeps its case. Missing and empty differ: no server gives no identity, a blank one still
    // does. The demo address is recognised after trimming but only in lowercase, so the version in
    // capitals is digested like any other address.
    const Case cases[] = {
        { "server case, spaces and slashes", xtream("  HTTP://Box.TEST:80// ", "Me"), same },
        { "user case differs", xtream("http://box.test:80", "me"),
            util::short_digest_hex("XTREAM:http://box.test:80|me") },
        { "no server", xtream(std::nullopt, "Me"), std::nullopt },
        { "no user", xtream("http://box.test", std::nullopt), std::nullopt },
        { "empty server", xtream("  ", "Me"), util::short_digest_hex("XTREAM:|Me") },
        { "m3u trimmed", m3u(" http://a.test/x.m3u\n"), util::short_digest_hex("M3U:http://a.test/x.m3u") },
        { "demo", m3u("  vexa://demo "), std::nullopt },
        { "demo scheme in capitals", m3u("VEXA://demo"), util::short_digest_hex("M3U:VEXA://demo") },
        { "no url", m3u(std::nullopt), std::nullopt },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(playlist_sync_identity(c.playlist), c.identity);
    }
}

TEST(SyncRecords, ItemReferencesAndWatchKeys)
{
    // The stream id is used only when the first argument is true and the id is not empty;
    // otherwise the trimmed address is digested.
    EXPECT_EQ(item_sync_ref(true, std::string("42"), "http://x"), "42");
    EXPECT_EQ(item_sync_ref(true, std::string(""), " http://x "), util::short_digest_hex("http://x"));
    EXPECT_EQ(item_sync_ref(false, std::string("42"), "http://x"), util::short_digest_hex("http://x"));
    EXPECT_EQ(item_sync_ref(true, std::nullopt, "http://x"), util::short_digest_hex("http://x"));
    EXPECT_EQ(watch_item_key("pl", "vod", "9", std::nullopt), "wh:pl:vod:9");
    // An empty episode still adds its colon, whereas a missing one in the line above adds nothing.
    EXPECT_EQ(watch_item_key("pl", "series", "s1", std::string("")), "wh:pl:series:s1:");
}

TEST(SyncRecords, CompletedAtNinetyFivePercent)
{
    struct Case {
        std::int64_t progress, duration;
        bool completed;
    };
    // The limit behaves like 95 percent of the duration cut to a whole number: 99 gives 94.05, so
    // 94 counts and 93 does not. A duration of zero or less never counts as completed. The largest
    // values must not overflow when scaled.
    const Case cases[] = {
        { 950, 1000, true },
        { 949, 1000, false },
        { 5000, 0, false },
        { 94, 99, true },
        { 93, 99, false },
        { 0, -5, false },
        { INT64_MAX, INT64_MAX, true },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.progress << "/" << c.duration);
        auto payload = watch_payload(c.progress, c.duration, "VOD", "Name", std::nullopt);
        EXPECT_EQ(payload["completed"], c.completed);
        EXPECT_TRUE(payload["cover"].is_null());
        EXPECT_GT(payload["watchedAt"].get<std::int64_t>(), 0);
    }
}

TEST(SyncRecords, SettingsPayload)
{
    struct Case {
        std::string app;
        std::string expected;
    };
    // An absent size gives 16, while 300 ends at 28 and 50 at 12. Opacity 72.6 becomes 0.73, an
    // absent one with a box gives 0.5, and background none forces 0.0 even with 80 stored. Input
    // that is not an object is treated like an empty one.
    const Case cases[] = {
        { R"({})",
            R"({"appLanguage":null,"liveLayout":null,"subtitleBgOpacity":0.0,"subtitleColor":null,"subtitleSize":16,"timeFormat":null})" },
        { R"({"language":"de","timeFormat":"24h","liveLayout":{"x":1},"subStyle":{"size":300,"color":"#ffaa00","background":"box","backgroundOpacity":72.6}})",
            R"({"appLanguage":"de","liveLayout":{"x":1},"subtitleBgOpacity":0.73,"subtitleColor":"#FFAA00","subtitleSize":28,"timeFormat":"24h"})" },
        { R"({"subtitleSize":50,"subStyle":{"background":"none","backgroundOpacity":80}})",
            R"({"appLanguage":null,"liveLayout":null,"subtitleBgOpacity":0.0,"subtitleColor":null,"subtitleSize":12,"timeFormat":null})" },
        { R"({"subStyle":{"background":"box"}})",
            R"({"appLanguage":null,"liveLayout":null,"subtitleBgOpacity":0.5,"subtitleColor":null,"subtitleSize":16,"timeFormat":null})" },
        { R"("not an object")",
            R"({"appLanguage":null,"liveLayout":null,"subtitleBgOpacity":0.0,"subtitleColor":null,"subtitleSize":16,"timeFormat":null})" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.app);
        // Comparing text also pins the number format, such as 0.0 instead of 0. The JSON library
        // sorts object keys, so their order is stable.
        EXPECT_EQ(settings_payload(nlohmann::json::parse(c.app)).dump(), c.expected);
    }
}

} // namespace
} // namespace vexa::sync
