/*
 * Runs the playlist commands against a test library and checks their JSON replies, the database
 * rows and the files on disk. Each test gets a fresh fixture, so the first playlist added has id 1
 * and nothing carries over between tests. A command goes through m_lib, which hands back the reply
 * of one that worked, the error text of one that failed, or the raw JSON text where key order
 * matters. Imports join both halves: playlist_import_file replies with the path of a copy, that
 * path serves as a playlist's address, and playlist_delete decides whether the copy goes too.
 */
#include <filesystem>
#include <string>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <nlohmann/json.hpp>

#include "data/local_playlist_copy.h"
#include "data/playlist.h"
#include "fakes/command_library.h"
#include "test_support.h"

namespace vexa::playlist {
namespace {

using namespace vexa::commands;

using nlohmann::json;

class PlaylistCommands : public ::testing::Test {
protected:
    // Leaves the url key out altogether when there is no address, instead of sending null. Returns
    // the id that the command replies with.
    std::int64_t add(const std::string& name, const std::optional<std::string>& url)
    {
        json playlist = { { "name", name }, { "type", "M3U" } };
        if (url)
            playlist["url"] = *url;
        return m_lib.ok("playlist_add", { { "playlist", playlist } }).get<std::int64_t>();
    }
    // The reply is the path of the copy, not of the source, so it can be passed to add() as an
    // address.
    std::string import_file(const std::filesystem::path& path)
    {
        return m_lib.ok("playlist_import_file", { { "path", path.string() } }).get<std::string>();
    }

    // Declared before m_lib, so it is set up before the library is built and torn down after it is
    // gone.
    test::ScopedXdg m_xdg; // the application data folder, where local copies go
    test::TempDir m_sources;
    test::CommandLibrary m_lib;
};

TEST_F(PlaylistCommands, AddReadChangeAndDelete)
{
    EXPECT_EQ(m_lib.ok("playlists_list"), json::array());
    const auto one = add("One", "http://p/one.m3u");
    const auto two = add("Two", std::nullopt);
    EXPECT_EQ(m_lib.ok("playlists_list").size(), 2u);
    // Compares raw text because nlohmann::json sorts object keys when it parses, which would hide
    // a change in their order.
    EXPECT_EQ(m_lib.call("playlist_get", { { "id", one } }).json_text,
        R"({"id":1,"name":"One","type":"M3U","url":"http://p/one.m3u","xtreamServer":null,"xtreamUsername":null,)"
        R"("xtreamPassword":null,"epgUrl":null,"lastSynced":null,"channelCount":0,"hasPin":false,"remoteId":null,)"
        R"("liveOnly":false})");

    // Two has no address and the update sends none: a missing url is accepted here as it was in
    // the add.
    EXPECT_EQ(m_lib.ok("playlist_update",
                  { { "id", two },
                      { "playlist", { { "name", "Renamed" }, { "type", "M3U" }, { "liveOnly", true } } } }),
        nullptr);
    EXPECT_EQ(m_lib.ok("playlist_get", { { "id", two } })["liveOnly"], true);
    // No playlist has id 99. Updating it replies null, just as a real update does, and is not an
    // error.
    EXPECT_EQ(
        m_lib.ok("playlist_update", { { "id", 99 }, { "playlist", { { "name", "X" }, { "type", "M3U" } } } }),
        nullptr);

    // Both channels go to playlist 1, which is the id of One.
    m_lib.exec(
        "INSERT INTO channels (playlist_id, name, stream_url) VALUES (1, 'A', 'u'), (1, 'B', 'u');"
        "INSERT INTO epg_programs (channel_tvg_id, title, start_time, end_time) VALUES ('x', 't', 1, 2)");
    // The rows above were written by plain SQL, so the summaries are recounted before any count is
    // read.
    m_lib.recount_channel_summaries();
    EXPECT_EQ(m_lib.call("playlist_counts", { { "id", one } }).json_text,
        R"({"channels":2,"vod":0,"series":0,"programs":1})");
    // The program row names no playlist, so programs stays 1 even for an id that does not exist,
    // while the other three counts are 0.
    EXPECT_EQ(m_lib.call("playlist_counts", { { "id", 99 } }).json_text,
        R"({"channels":0,"vod":0,"series":0,"programs":1})");

    EXPECT_EQ(m_lib.ok("playlist_delete", { { "id", one } }), nullptr);
    EXPECT_EQ(m_lib.ok("playlist_get", { { "id", one } }), nullptr);
    EXPECT_EQ(m_lib.query_int("SELECT COUNT(*) FROM channels"), 0);
    EXPECT_EQ(m_lib.query_int("SELECT COUNT(*) FROM channel_group_counts"), 0);
    // Deleting the same id a second time replies null again, so a caller need not check that the
    // playlist still exists.
    EXPECT_EQ(m_lib.ok("playlist_delete", { { "id", one } }), nullptr);
    EXPECT_EQ(m_lib.fails("playlist_add", { { "playlist", { { "name", "No kind" } } } }),
        "invalid args `playlist` for command `playlist_add`: missing field `type`");
}

TEST_F(PlaylistCommands, AddAndUpdateTakeOnlyAddressesALoadCanRead)
{
    const auto kept = add("Kept", "http://p/kept.m3u");
    // An address that is taken must pass both add and update and be stored unchanged. One that is
    // not must fail both with the same text.
    struct Case {
        std::string url;
        bool taken;
    };
    const Case cases[] = {
        // Web addresses with a host, the scheme in any letter case.
        { "http://h.test/list.m3u", true },
        { "HTTPS://h.test:8443/list.m3u?u=a&p=b", true },
        { "http://[::1]:8080/list.m3u", true },
        // Local files, in each form a load opens; whether the file is there is the load's to say.
        { "file:///etc/passwd", true },
        { "/srv/lists/not-yet-there.m3u", true },
        { "C:/lists/list.m3u", true },
        { "vexa://demo", true }, // the demo catalogue's row keeps its address through an edit
        // Nothing a load could request.
        { "http://", false },
        { "http:///x", false },
        { "https://:8080/list.m3u", false },
        { "http://user@/list.m3u", false },
        { "javascript:alert(1)", false },
        { "ftp://h.test/list.m3u", false },
        { "data:text/plain,%23EXTM3U", false },
        { "FILE:///etc/passwd", false },
        { "file://localhost/etc/passwd", false },
        { "//h.test/list.m3u", false },
        { "list.m3u", false },
        { "", false },
    };
    const auto url_of = [&](std::int64_t id) { return m_lib.ok("playlist_get", { { "id", id } })["url"]; };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        const json playlist = { { "name", "P" }, { "type", "M3U" }, { "url", c.url } };
        // Counted before the add so that a refused one can be shown to leave no row behind.
        const auto before = m_lib.ok("playlists_list").size();
        if (c.taken) {
            const auto id = m_lib.ok("playlist_add", { { "playlist", playlist } }).get<std::int64_t>();
            EXPECT_EQ(url_of(id), c.url);
            EXPECT_EQ(m_lib.ok("playlist_update", { { "id", kept }, { "playlist", playlist } }), nullptr);
            EXPECT_EQ(url_of(kept), c.url);
            m_lib.ok("playlist_update",
                { { "id", kept },
                    { "playlist",
                        { { "name", "Kept" }, { "type", "M3U" }, { "url", "http://p/kept.m3u" } } } });
        } else {
            EXPECT_EQ(m_lib.fails("playlist_add", { { "playlist", playlist } }),
                data::INVALID_PLAYLIST_ADDRESS_TEXT);
            EXPECT_EQ(m_lib.ok("playlists_list").size(), before);
            EXPECT_EQ(m_lib.fails("playlist_update", { { "id", kept }, { "playlist", playlist } }),
                data::INVALID_PLAYLIST_ADDRESS_TEXT);
            // A refused update leaves the stored address as it was.
            EXPECT_EQ(url_of(kept), "http://p/kept.m3u");
        }
    }
}

TEST_F(PlaylistCommands, AnXtreamServerKeepsItsSchemeInAnyLetterCase)
{
    struct Case {
        std::string typed;
        std::string stored;
    };
    const Case cases[] = {
        { "HTTPS://box.test:8443/", "https://box.test:8443" },
        { " Http://Box.test ", "http://Box.test" },
        { "box.test:8080", "http://box.test:8080" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        const json playlist = { { "name", "Box" }, { "type", "XTREAM" }, { "xtreamServer", c.typed },
            { "xtreamUsername", "u" }, { "xtreamPassword", "p" } };
        const auto id = m_lib.ok("playlist_add", { { "playlist", playlist } }).get<std::int64_t>();
        EXPECT_EQ(m_lib.ok("playlist_get", { { "id", id } })["xtreamServer"], c.stored);
    }
}

TEST_F(PlaylistCommands, ImportFileCopiesIntoThePlaylistsFolder)
{
    struct Case {
        std::string file_name;
        std::string copy_suffix;
    };
    // A short extension is kept as typed, letter case included. A missing or long one becomes
    // .m3u, while the lone dot of "list." stays a lone dot.
    const Case cases[] = {
        { "list.m3u8", ".m3u8" },
        { "list.M3U", ".M3U" },
        { "list.abcdef", ".m3u" }, // an extension of 6 bytes or more
        { "list", ".m3u" },
        { "list.", "." },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file_name);
        const auto source = m_sources.path() / c.file_name;
        test::write_file(source, "#EXTM3U\n" + c.file_name + "\n");
        const auto copy = import_file(source);
        EXPECT_TRUE(copy.ends_with(c.copy_suffix));
        EXPECT_EQ(std::filesystem::path(copy).parent_path(), m_xdg.data_dir() / "playlists");
        // The stem has 16 characters whatever the source is called, so the source's own name does
        // not show in the copy's.
        EXPECT_EQ(std::filesystem::path(copy).stem().string().size(), 16u);
        EXPECT_EQ(test::read_file(copy), "#EXTM3U\n" + c.file_name + "\n");
    }

    // A file of many read blocks arrives byte for byte; importing it again rewrites the same copy.
    const auto big = m_sources.path() / "big.m3u";
    std::string content;
    // The loop ends on size, not on a number of entries. The text has no #EXTM3U line, yet it is
    // copied all the same: an import does not ask for one.
    for (int i = 0; content.size() < 300'000; ++i)
        content += "#EXTINF:-1," + std::to_string(i) + "\nhttp://s/" + std::to_string(i) + "\n";
    test::write_file(big, content);
    const auto copy = import_file(big);
    EXPECT_EQ(test::read_file(copy), content);
    // The second content is far shorter than the first, so a copy that was overwritten without
    // being cut to length would still show the old tail.
    test::write_file(big, "#EXTM3U\n");
    EXPECT_EQ(import_file(big), copy);
    EXPECT_EQ(test::read_file(copy), "#EXTM3U\n");

    // An empty path leaves nothing between "Cannot read " and the colon. Only the start is
    // compared, since the reason after it comes from elsewhere.
    const auto missing = m_lib.fails("playlist_import_file", { { "path", "" } });
    EXPECT_TRUE(missing.starts_with("Cannot read : ")) << missing;
    const auto folder = m_lib.fails("playlist_import_file", { { "path", m_sources.path().string() } });
    EXPECT_TRUE(folder.starts_with("Cannot read " + m_sources.path().string() + ": ")) << folder;
}

TEST_F(PlaylistCommands, ImportTakesOnlyRegularFilesAndKeepsTheCopyPrivate)
{
    // A device never ends and a FIFO blocks its reader: both are refused at once.
    const auto fifo = m_sources.path() / "pipe.m3u";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    for (const std::string path : { std::string("/dev/zero"), fifo.string() }) {
        SCOPED_TRACE(path);
        EXPECT_EQ(m_lib.fails("playlist_import_file", { { "path", path } }),
            "Cannot read " + path + ": not a regular file");
    }
    // Past the size cap, without writing a byte of it.
    const auto huge = m_sources.path() / "huge.m3u";
    test::write_file(huge, "#EXTM3U\n");
    // One byte over the cap is enough to be refused. Growing the file by resize avoids writing a
    // gigabyte of test data.
    std::filesystem::resize_file(huge, data::MAX_LOCAL_PLAYLIST_BYTES + 1);
    EXPECT_EQ(m_lib.fails("playlist_import_file", { { "path", huge.string() } }),
        "Cannot read " + huge.string() + ": larger than 1 GiB");

    const auto source = m_sources.path() / "mine.m3u";
    test::write_file(source, "#EXTM3U\n");
    const std::filesystem::path copy = import_file(source);
    using std::filesystem::perms;
    // The copy must be 0600 and its folder 0700, so no other user can read the list or even see
    // its name.
    EXPECT_EQ(std::filesystem::status(copy).permissions() & perms::mask, perms::owner_read | perms::owner_write);
    EXPECT_EQ(std::filesystem::status(copy.parent_path()).permissions() & perms::mask, perms::owner_all);
}

TEST_F(PlaylistCommands, DeletingTheLastPlaylistOfACopyRemovesIt)
{
    const auto source = m_sources.path() / "shared.m3u";
    test::write_file(source, "#EXTM3U\n");
    // Both playlists below name this one copy, so the file must outlive the first delete and go
    // with the second.
    const auto copy = import_file(source);
    const auto first = add("First", copy);
    const auto second = add("Second", copy);
    const auto outside = m_sources.path() / "outside.m3u";
    test::write_file(outside, "#EXTM3U\n");
    // As text this path begins inside the playlists folder, but ".." leads back out to the data
    // folder. Comparing prefixes alone would take it for a copy. The import above has already
    // created the folder the path passes through.
    const auto escaping = (m_xdg.data_dir() / "playlists" / ".." / "escape.m3u").string();
    test::write_file(escaping, "#EXTM3U\n");
    const auto third = add("Outside", outside.string());
    const auto fourth = add("Escaping", escaping);

    EXPECT_EQ(m_lib.ok("playlist_delete", { { "id", first } }), nullptr);
    EXPECT_TRUE(std::filesystem::exists(copy)); // still named by the second
    EXPECT_EQ(m_lib.ok("playlist_delete", { { "id", second } }), nullptr);
    EXPECT_FALSE(std::filesystem::exists(copy));
    // Neither of these two files is an imported copy, so deleting their playlists removes the rows
    // and leaves the files alone.
    EXPECT_EQ(m_lib.ok("playlist_delete", { { "id", third } }), nullptr);
    EXPECT_EQ(m_lib.ok("playlist_delete", { { "id", fourth } }), nullptr);
    EXPECT_TRUE(std::filesystem::exists(outside));
    EXPECT_TRUE(std::filesystem::exists(escaping));
}

} // namespace
} // namespace vexa::playlist
