// A large guide imported end to end: the Roku guide of the shared test data rebuilt as a
// 215 MB document (its channels first, then its programmes written 6 times: 388,182
// programmes) and as one twice as large (12 times), served gzip-compressed from a loopback
// HTTP server in a child process and imported through the guide importer into a library
// whose channels carry every guide channel id. For each size it prints wall time, programmes
// per second and the importer's peak resident memory, then the floor: a bare expat pass over
// the same decompressed bytes, and the XMLTV reader alone over them (nothing stored), which
// tells the reader's share from the store's. The figures to keep are the ratios to the floor
// and the memory.
//
//     vexa_guide_import_bench
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include <expat.h>
#include <fmt/format.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include "commands/event_sink.h"
#include "data/app_state.h"
#include "data/library_database.h"
#include "data/playlist_store.h"
#include "data/statement.h"
#include "fakes/fake_http_server.h"
#include "guide/epg_source_store.h"
#include "guide/guide_import.h"
#include "guide/xmltv_reader.h"
#include "loopback_child.h"
#include "test_support.h"

namespace {

using namespace vexa;
using Clock = std::chrono::steady_clock;

constexpr int SIZES[] = { 6, 12 };
// 2026-08-23 00:00 UTC: the guide's own days, so that the purge keeps them.
constexpr std::int64_t GUIDE_DAY_MS = 1'787'443'200'000;

double peak_rss_mib()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// The Roku guide split into its head, its channel blocks and its programme blocks.
struct GuideParts {
    std::string head;
    std::string channels;
    std::string programmes;
    std::vector<std::string> channel_ids;
};

GuideParts split_roku()
{
    const std::string xml
        = test::read_gzip_file(test::testdata("xmltv/large/roku-all-2026-08.xml.gz").string());
    GuideParts parts;
    const std::size_t body = xml.find("<channel");
    parts.head = xml.substr(0, body);
    for (std::size_t at = body; at < xml.size();) {
        const std::size_t channel = xml.find("<channel", at);
        const std::size_t programme = xml.find("<programme", at);
        if (channel == std::string::npos && programme == std::string::npos)
            break;
        const bool is_channel = channel < programme;
        const std::size_t begin = is_channel ? channel : programme;
        const std::string close = is_channel ? "</channel>" : "</programme>";
        const std::size_t end = xml.find(close, begin) + close.size();
        (is_channel ? parts.channels : parts.programmes).append(xml, begin, end - begin).append("\n");
        if (is_channel) {
            const std::size_t id = xml.find("id=\"", begin) + 4;
            parts.channel_ids.push_back(xml.substr(id, xml.find('"', id) - id));
        }
        at = end;
    }
    return parts;
}

// Hands the document of `copies` copies to `sink` piece by piece.
void write_guide(const GuideParts& parts, int copies, const std::function<void(std::string_view)>& sink)
{
    sink(parts.head);
    sink(parts.channels);
    for (int i = 0; i < copies; ++i)
        sink(parts.programmes);
    sink("</tv>\n");
}

std::string gzip_guide(const GuideParts& parts, int copies, std::uint64_t& plain_bytes)
{
    z_stream z {};
    deflateInit2(&z, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
    std::string out;
    std::vector<unsigned char> buffer(1 << 16);
    const auto feed = [&](std::string_view piece, int flush) {
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(piece.data()));
        z.avail_in = static_cast<uInt>(piece.size());
        do {
            z.next_out = buffer.data();
            z.avail_out = static_cast<uInt>(buffer.size());
            deflate(&z, flush);
            out.append(reinterpret_cast<const char*>(buffer.data()), buffer.size() - z.avail_out);
        } while (z.avail_out == 0);
    };
    plain_bytes = 0;
    write_guide(parts, copies, [&](std::string_view piece) {
        plain_bytes += piece.size();
        feed(piece, Z_NO_FLUSH);
    });
    feed({}, Z_FINISH);
    deflateEnd(&z);
    return out;
}

struct Imported {
    double seconds = 0;
    std::int64_t programmes = 0;
    std::string status;
};

Imported import(std::uint16_t port, int copies, const std::vector<std::string>& channel_ids)
{
    test::TempDir dir;
    auto database = data::open_library_database(dir.path()).value();
    auto state = data::make_app_state(database);
    const std::int64_t playlist = database.writer->with_lock([&](data::Connection& db) {
        const std::int64_t id = data::insert_playlist(
            db, data::NewPlaylist { .name = "Bench", .url = "http://127.0.0.1/x.m3u" })
                                    .value();
        auto insert = data::Statement::prepare(db,
            "INSERT INTO channels (playlist_id, name, stream_url, tvg_id) VALUES (?1, ?2, 'http://h/s', ?2)")
                          .value();
        for (const auto& channel : channel_ids) {
            insert.reset();
            (void)insert.bind(1, id);
            (void)insert.bind(2, channel);
            (void)insert.execute();
        }
        (void)guide::upsert_epg_source(db,
            guide::EpgSource { "auto_1", id, "Roku",
                fmt::format("http://127.0.0.1:{}/guide-{}.xml.gz", port, copies), true, {}, {}, {} });
        return id;
    });
    auto events = std::make_shared<commands::EventSink>();
    Imported result;
    events->add_listener([&](std::string_view, const nlohmann::ordered_json& payload) {
        if (payload["status"] == "syncing")
            return;
        result.status = payload["status"];
        if (payload.contains("programs"))
            result.programmes = payload["programs"];
        else
            result.status += ": " + payload["message"].get<std::string>();
    });
    guide::GuideImporter importer(state, guide::GuideImportServices { events, [] { return GUIDE_DAY_MS; } });
    const auto started = Clock::now();
    importer.run(playlist);
    result.seconds = std::chrono::duration<double>(Clock::now() - started).count();
    return result;
}

// The document of write_guide() as a byte source, in 64 KiB pieces, made as it is read.
class GeneratedGuide final : public net::ByteSource {
public:
    GeneratedGuide(const GuideParts& parts, int copies)
    {
        m_pieces.push_back(parts.head);
        m_pieces.push_back(parts.channels);
        for (int i = 0; i < copies; ++i)
            m_pieces.push_back(parts.programmes);
        m_pieces.push_back("</tv>\n");
    }

    Result<std::string_view, std::string> read() override
    {
        while (m_piece < m_pieces.size() && m_at == m_pieces[m_piece].size()) {
            ++m_piece;
            m_at = 0;
        }
        if (m_piece == m_pieces.size())
            return std::string_view();
        const std::string_view piece = m_pieces[m_piece].substr(m_at, 65536);
        m_at += piece.size();
        return piece;
    }

private:
    std::vector<std::string_view> m_pieces;
    std::size_t m_piece = 0;
    std::size_t m_at = 0;
};

// The XMLTV reader alone over the same bytes, no programme matched (nothing is stored).
double reader_alone(const GuideParts& parts, int copies)
{
    test::TempDir dir;
    auto database = data::open_library_database(dir.path()).value();
    guide::GuideRunContext context;
    context.writer = database.writer;
    GeneratedGuide source(parts, copies);
    const auto started = Clock::now();
    const auto stats = guide::parse_xmltv(source, {}, context);
    const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
    if (!stats)
        std::fprintf(stderr, "reader: %s\n", stats.error().c_str());
    return seconds;
}

double expat_floor(const GuideParts& parts, int copies)
{
    XML_Parser parser = XML_ParserCreate(nullptr);
    const auto started = Clock::now();
    bool ok = true;
    write_guide(parts, copies, [&](std::string_view piece) {
        // Pieces of 64 KiB, as the importer reads them.
        for (std::size_t at = 0; ok && at < piece.size(); at += 65536) {
            const std::size_t n = std::min<std::size_t>(65536, piece.size() - at);
            ok = XML_Parse(parser, piece.data() + at, static_cast<int>(n), 0) == XML_STATUS_OK;
        }
    });
    ok = ok && XML_Parse(parser, nullptr, 0, 1) == XML_STATUS_OK;
    const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
    if (!ok)
        std::fprintf(stderr, "expat: %s\n", XML_ErrorString(XML_GetErrorCode(parser)));
    XML_ParserFree(parser);
    return seconds;
}

// The channel ids of the guide, read as a stream so that the parent never holds the guide
// before the imports are measured.
std::vector<std::string> stream_channel_ids()
{
    gzFile file = gzopen(test::testdata("xmltv/large/roku-all-2026-08.xml.gz").c_str(), "rb");
    std::vector<std::string> ids;
    std::string window;
    std::vector<char> buffer(1 << 16);
    int got = 0;
    while ((got = gzread(file, buffer.data(), static_cast<unsigned>(buffer.size()))) > 0) {
        window.append(buffer.data(), static_cast<std::size_t>(got));
        std::size_t at = 0;
        while (true) {
            const std::size_t tag = window.find("<channel id=\"", at);
            const std::size_t close = tag == std::string::npos ? tag : window.find('"', tag + 13);
            if (close == std::string::npos)
                break;
            ids.push_back(window.substr(tag + 13, close - tag - 13));
            at = close;
        }
        window.erase(0, window.size() > 256 ? window.size() - 256 : 0);
        // What was kept may hold the start of a tag found already: skip past it next time.
        const std::size_t last = window.rfind("<channel id=\"");
        if (last != std::string::npos && window.find('"', last + 13) != std::string::npos)
            window.erase(0, last + 13);
    }
    gzclose(file);
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    return ids;
}

} // namespace

int main()
{
    // Forked before any thread exists.
    pid_t child = 0;
    const std::uint16_t port = bench::serve_in_child(
        [](test::FakeHttpServer& server) {
            const GuideParts parts = split_roku();
            for (const int copies : SIZES) {
                std::uint64_t plain = 0;
                test::FakeReply reply = test::FakeReply::text(gzip_guide(parts, copies, plain));
                reply.content_type = "application/gzip";
                server.route(fmt::format("/guide-{}.xml.gz", copies), reply);
            }
        },
        child);
    if (port == 0) {
        std::fprintf(stderr, "the guide server did not start\n");
        return 1;
    }
    const std::vector<std::string> ids = stream_channel_ids();
    std::vector<Imported> imports;
    std::vector<double> rss;
    for (const int copies : SIZES) {
        imports.push_back(import(port, copies, ids));
        rss.push_back(peak_rss_mib());
    }
    bench::end_child(child);

    const GuideParts parts = split_roku();
    for (std::size_t i = 0; i < std::size(SIZES); ++i) {
        const int copies = SIZES[i];
        std::uint64_t plain_bytes = 0;
        write_guide(parts, copies, [&](std::string_view piece) { plain_bytes += piece.size(); });
        const double floor_s = expat_floor(parts, copies);
        const double reader_s = reader_alone(parts, copies);
        const Imported& imported = imports[i];
        fmt::print(
            "guide:  {:.0f} MB decompressed ({} copies of the Roku programmes), {} channels, gzip over "
            "loopback HTTP\n",
            plain_bytes / 1e6, copies, ids.size());
        fmt::print("import: {:.2f} s wall, {} programmes written, {:.0f} programmes/s ({})\n",
            imported.seconds, imported.programmes, imported.programmes / imported.seconds, imported.status);
        fmt::print("floor:  {:.2f} s for a bare expat pass over the same decompressed bytes\n", floor_s);
        fmt::print(
            "reader: {:.2f} s for the XMLTV reader alone over the same bytes, nothing stored\n", reader_s);
        fmt::print("ratio:  import {:.2f}x the floor, the reader alone {:.2f}x\n", imported.seconds / floor_s,
            reader_s / floor_s);
        fmt::print("memory: peak RSS {:.1f} MiB after this import\n\n", rss[i]);
    }
    return 0;
}
