/*
 * Turns a picked search hit into a checked subtitle file on disk and a record that points to it.
 * download_subtitle works out the path, claims it, and either reuses the file there or gets a link
 * from the service, fetches the body, unpacks it, repairs and checks the text, writes it and
 * stores the record. ZIP archives are walked here by their local headers, with zlib doing only the
 * inflating. Size limits are applied while bytes are gathered, and any failure before the write
 * leaves the stored record as it was.
 */
#include "subtitles/subtitle_download.h"

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <mutex>
#include <set>

#include <fmt/format.h>
#include <zlib.h>

#include "subtitles/fix.h"
#include "subtitles/os_account.h"
#include "subtitles/subtitle_files.h"
#include "util/ascii_case.h"
#include "util/json_read.h"
#include "util/utf8.h"

namespace vexa::subtitles {
namespace {

namespace fs = std::filesystem;

// Lower case, because is_subtitle_extension compares exactly; callers lower the extension first.
constexpr std::string_view SUBTITLE_EXTENSIONS[] = { "srt", "vtt", "ass", "ssa", "sub", "xml", "ttml" };

// The text after the last "." (the whole text without one), lower-cased.
std::string extension_of(std::string_view name)
{
    const auto dot = name.rfind('.');
    return util::lower_ascii(dot == std::string_view::npos ? name : name.substr(dot + 1));
}

// Little-endian, as ZIP stores its numbers: bytes 14 00 read as 0x0014. The casts to unsigned char
// keep a byte of 0x80 or more from being sign-extended. Nothing is bounds-checked, so the caller
// must know that at + 1 is inside.
std::uint16_t read_u16(std::string_view bytes, std::size_t at)
{
    return static_cast<std::uint16_t>(
        static_cast<unsigned char>(bytes[at]) | static_cast<unsigned char>(bytes[at + 1]) << 8);
}

std::uint32_t read_u32(std::string_view bytes, std::size_t at)
{
    return static_cast<std::uint32_t>(read_u16(bytes, at))
        | static_cast<std::uint32_t>(read_u16(bytes, at + 2)) << 16;
}

// Inflates with the given window bits (31: gzip, -15: raw deflate) up to max_bytes.
Result<std::string, UnpackFailure> inflate_capped(
    std::string_view input, int window_bits, std::size_t max_bytes)
{
    z_stream stream {};
    if (inflateInit2(&stream, window_bits) != Z_OK)
        return std::unexpected(UnpackFailure::Unsupported);
    std::string out;
    std::string block(64 * 1024, '\0');
    // zlib's next_in is not const by default, but inflate does not write through it. The input is
    // handed over once and never refilled.
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
    stream.avail_in
        = static_cast<uInt>(std::min<std::size_t>(input.size(), std::numeric_limits<uInt>::max()));
    int result = Z_OK;
    while (result != Z_STREAM_END) {
        stream.next_out = reinterpret_cast<Bytef*>(block.data());
        stream.avail_out = static_cast<uInt>(block.size());
        result = inflate(&stream, Z_NO_FLUSH);
        // Z_BUF_ERROR ends here too: inflate gives it when it can make no progress, as with input
        // that stops early. What was unpacked so far is discarded.
        if (result != Z_OK && result != Z_STREAM_END) {
            inflateEnd(&stream);
            return std::unexpected(UnpackFailure::Unsupported);
        }
        const std::size_t produced = block.size() - stream.avail_out;
        // Tested before the append, so out never grows past max_bytes, and a small input that
        // expands enormously costs at most one extra block. Exactly max_bytes is accepted.
        if (out.size() + produced > max_bytes) {
            inflateEnd(&stream);
            return std::unexpected(UnpackFailure::TooLarge);
        }
        out.append(block.data(), produced);
        // Input used up without the stream's end: the data is cut short.
        if (result == Z_OK && produced == 0 && stream.avail_in == 0) {
            inflateEnd(&stream);
            return std::unexpected(UnpackFailure::Unsupported);
        }
    }
    // Input after the stream's end is left unread. take_zip_entry relies on this when it passes
    // the whole rest of an archive for an entry of unknown length.
    inflateEnd(&stream);
    return out;
}

std::uint64_t read_u64(std::string_view bytes, std::size_t at)
{
    return static_cast<std::uint64_t>(read_u32(bytes, at))
        | static_cast<std::uint64_t>(read_u32(bytes, at + 4)) << 32;
}

// The length counts from the data's start, while next is a position in the archive. With data at
// 40 and a 16-byte descriptor at 100, length is 60 and next is 116.
struct DataDescriptor {
    std::size_t length = 0; // of the entry's data
    std::size_t next = 0; // where the next header starts
};

bool starts_a_header(std::string_view archive, std::size_t at)
{
    // substr throws for a start beyond the end, hence the std::min; a remainder shorter than four
    // bytes simply matches none of the marks.
    const std::string_view mark = archive.substr(std::min(at, archive.size()), 4);
    return mark == "PK\x03\x04" || mark == "PK\x01\x02" || mark == "PK\x05\x06";
}

// The descriptor after an entry's data, when the local header left the sizes out: the first
// descriptor signature whose compressed size is the distance from the data's start (with 32-bit
// sizes, or 64-bit ones when a header or the archive's end follows those), or, for writers that
// leave the signature out, the 12 bytes before the next header when their size field says so.
std::optional<DataDescriptor> find_data_descriptor(std::string_view archive, std::size_t data_start)
{
    for (auto at = archive.find("PK", data_start); at != std::string_view::npos;
         at = archive.find("PK", at + 1)) {
        const std::size_t length = at - data_start;
        if (archive.substr(at, 4) == "PK\x07\x08") {
            // After the signature come a four-byte checksum and then the compressed size, at
            // offset 8. Requiring it to equal the distance covered keeps a chance "PK" signature
            // inside the compressed data from being taken for the descriptor.
            const bool short_sizes = at + 16 <= archive.size() && read_u32(archive, at + 8) == length;
            const bool long_sizes = at + 24 <= archive.size() && read_u64(archive, at + 8) == length;
            // The long form has to be tried first: a 64-bit size below 4 GiB has the same low
            // half, so the short test passes as well and would put next eight bytes too early.
            if (long_sizes && (at + 24 == archive.size() || starts_a_header(archive, at + 24)))
                return DataDescriptor { length, at + 24 };
            if (short_sizes)
                return DataDescriptor { length, at + 16 };
        } else if (starts_a_header(archive, at) && length >= 12 && read_u32(archive, at - 8) == length - 12) {
            // Without a signature the descriptor is checksum, compressed size and full size, four
            // bytes each, so the compressed size lies 8 bytes before the header. With data at 40
            // and a header at 152, length is 112 and the field at 144 must say 100. The minimum of
            // 12 keeps that read inside the entry.
            return DataDescriptor { length - 12, at };
        }
    }
    return std::nullopt;
}

// Downloads of one path take turns: the second finds the first one's file and uses it.
class PathClaim {
public:
    explicit PathClaim(std::string path)
        : m_path(std::move(path))
    {
        // The test and the insert happen under one lock, so two waiters cannot both take a freed
        // path. A thread that already holds a path must not claim it again, as it would wait for
        // itself.
        std::unique_lock lock(s_mutex);
        s_released.wait(lock, [&] { return !s_busy.contains(m_path); });
        s_busy.insert(m_path);
    }
    ~PathClaim()
    {
        {
            std::lock_guard lock(s_mutex);
            s_busy.erase(m_path);
        }
        // Waiters for different paths share one condition variable; waking just one could pick a
        // waiter whose path is still busy and leave the right one asleep.
        s_released.notify_all();
    }
    // A copy would release the same path a second time, perhaps while another download holds it.
    PathClaim(const PathClaim&) = delete;
    PathClaim& operator=(const PathClaim&) = delete;

private:
    std::string m_path;
    static inline std::mutex s_mutex;
    static inline std::condition_variable s_released;
    static inline std::set<std::string> s_busy; // inside s_mutex
};

SubtitleError unsupported_archive()
{
    return { std::string(ARCHIVE_WITHOUT_SUBTITLE_TEXT), 415 };
}

SubtitleError not_a_subtitle()
{
    return { not_a_subtitle_text(), 415 };
}

// A file an earlier download left is used again only when it still reads as a subtitle: one
// saved before files were checked, or changed since, is fetched anew.
bool holds_subtitle(const std::string& path)
{
    auto bytes = read_subtitle_file(path);
    if (!bytes)
        return false;
    // A copy is passed because the original is compared below. Any failure counts as no subtitle,
    // including a player library that does not load, and the error itself is dropped.
    const auto kept = subtitle_bytes_to_keep(*bytes, not_a_subtitle());
    // Kept only as it is: a form the check would rewrite is fetched anew and written so.
    return kept && *kept == *bytes;
}

SubtitleError too_large()
{
    return { std::string(SUBTITLE_TOO_LARGE_TEXT), 413 };
}

SubtitleError unpack_error(UnpackFailure failure)
{
    return failure == UnpackFailure::TooLarge ? too_large() : unsupported_archive();
}

// The body of the file behind the link, at most max_bytes of it.
Result<std::string, SubtitleError> fetch_subtitle_body(const std::string& link)
{
    auto response = os_fetch(link);
    if (!response)
        return std::unexpected(os_network_error_message(response.error()));
    if (!response->is_success())
        return std::unexpected(SubtitleError { fetch_failed_text(response->status()), response->status() });
    std::string body;
    bool over = false;
    auto read = response->read_each([&](std::string_view piece) {
        // A piece that would cross the limit is refused whole, so body never exceeds
        // MAX_SUBTITLE_BYTES.
        if (body.size() + piece.size() > MAX_SUBTITLE_BYTES) {
            over = true;
            return false;
        }
        body.append(piece);
        return true;
    });
    // Tested before the read's own result, so a transfer stopped by the limit is reported as too
    // large whatever read_each returns for it.
    if (over)
        return std::unexpected(too_large());
    if (!read)
        return std::unexpected(os_network_error_message(read.error()));
    return body;
}

std::string with_extension(const std::string& path, std::string_view extension)
{
    fs::path changed(path);
    changed.replace_extension(extension);
    return changed.string();
}

Result<void, SubtitleError> write_subtitle(const std::string& path, std::string_view bytes)
{
    // The text goes to a neighbouring ".part" file first and is renamed at the end, so a
    // half-written file never stands under the final name. Being in the same folder, the rename
    // stays within one filesystem.
    const std::string temporary = with_extension(path, "part");
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        // A stream need not set errno, and an error code of 0 would read as success, so EIO stands
        // in for it.
        if (!out)
            return std::unexpected(
                subtitle_io_error(std::error_code(errno != 0 ? errno : EIO, std::generic_category())));
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        // Closing flushes the buffer, so a full disk shows in the stream's state only after this;
        // test it afterwards.
        out.close();
        if (!out)
            return std::unexpected(
                subtitle_io_error(std::error_code(errno != 0 ? errno : EIO, std::generic_category())));
    }
    std::error_code error;
    fs::rename(temporary, path, error);
    if (error)
        return std::unexpected(subtitle_io_error(error));
    return {};
}

std::optional<std::int64_t> json_i64(const nlohmann::json& object, std::string_view key)
{
    const auto found = object.find(key);
    if (found == object.end())
        return std::nullopt;
    // Unsigned comes first because is_number_integer is also true for unsigned values, and reading
    // 9223372036854775808 as signed would wrap to a negative number. Such a value gives none, as
    // do fractions and strings.
    if (found->is_number_unsigned()) {
        const auto number = found->get<std::uint64_t>();
        if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return std::nullopt;
        return static_cast<std::int64_t>(number);
    }
    if (found->is_number_integer())
        return found->get<std::int64_t>();
    return std::nullopt;
}

} // namespace

Result<Pick, std::string> read_value(const nlohmann::json& value, std::type_identity<Pick>)
{
    // The first field that fails ends the read with its error. The std::type_identity argument
    // carries no data; it only selects this overload by the wanted type.
    VEXA_TRY_VOID(util::expect_object(value, "Pick"));
    Pick pick;
    pick.file_id = VEXA_TRY(util::read_field<std::int64_t>(value, "fileId"));
    pick.content = VEXA_TRY(util::read_field<std::string>(value, "content"));
    pick.label = VEXA_TRY(util::read_field<std::string>(value, "label"));
    pick.language = VEXA_TRY(util::read_field<std::string>(value, "language"));
    pick.file_name = VEXA_TRY(util::read_field<std::optional<std::string>>(value, "fileName"));
    return pick;
}

nlohmann::ordered_json subtitle_download_json(const SubtitleDownload& download)
{
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["saved"] = saved_json(download.saved);
    // The key is written even when the value is unknown, as null, which is the case for a cached
    // file.
    out["remaining"] = download.remaining ? nlohmann::ordered_json(*download.remaining) : nullptr;
    out["resetTimeUtc"]
        = download.reset_time_utc ? nlohmann::ordered_json(*download.reset_time_utc) : nullptr;
    out["cached"] = download.cached;
    return out;
}

bool is_subtitle_extension(std::string_view extension)
{
    return std::find(std::begin(SUBTITLE_EXTENSIONS), std::end(SUBTITLE_EXTENSIONS), extension)
        != std::end(SUBTITLE_EXTENSIONS);
}

std::string subtitle_file_name(const Pick& pick)
{
    // Content "tt1:2", id 7 and "My Film.SRT" give "tt1_2-7-My_Film.SRT"; without a file name the
    // last part is "subtitle-7.srt".
    std::string name = sanitize_subtitle_name(
        pick.file_name ? *pick.file_name : fmt::format("subtitle-{}.srt", pick.file_id));
    // Looked for after the cleaning, which also shortens long names: an extension lost that way is
    // replaced by ".srt".
    const auto dot = name.rfind('.');
    if (dot == std::string::npos || !is_subtitle_extension(util::lower_ascii(name.substr(dot + 1))))
        name += ".srt";
    return fmt::format("{}-{}-{}", sanitize_subtitle_name(pick.content), pick.file_id, name);
}

Result<ZipEntry, UnpackFailure> take_zip_entry(std::string_view archive, std::size_t max_bytes)
{
    constexpr std::string_view SIGNATURE = "PK\x03\x04";
    constexpr std::uint16_t SIZES_AFTER_DATA = 0x08;
    std::size_t at = 0;
    while (true) {
        // The size is tested first because archive.size() - 30 would wrap for a shorter archive;
        // 30 is the fixed part of a local header. The walk also ends here when it meets the
        // central directory, whose signature differs, meaning that no entry was a subtitle.
        if (archive.size() < 30 || at > archive.size() - 30 || archive.substr(at, 4) != SIGNATURE)
            return std::unexpected(UnpackFailure::Unsupported);
        const std::uint16_t flags = read_u16(archive, at + 6);
        const std::uint16_t method = read_u16(archive, at + 8);
        const std::uint64_t name_length = read_u16(archive, at + 26);
        const std::uint64_t extra_length = read_u16(archive, at + 28);
        // Name and extra field follow the fixed part. For a first entry "a.nfo" with no extra
        // field and 100 bytes of data, data_start is 35 and the next header is at 135.
        const std::uint64_t data_start = at + 30 + name_length + extra_length;
        if (data_start > archive.size())
            return std::unexpected(UnpackFailure::Unsupported);
        std::string name = util::to_valid_utf8(archive.substr(at + 30, name_length));

        // An archive written as a stream (flag bit 3) gives the sizes in a descriptor after the
        // data; a deflated entry ends by itself, so one that cannot be measured is still read.
        const std::uint64_t header_size = read_u32(archive, at + 18);
        const bool header_fits = data_start + header_size <= archive.size();
        std::optional<std::string_view> data;
        std::optional<std::size_t> next;
        // When the flag is set, a descriptor that matches wins over the header's own size, which
        // such writers usually leave at 0. A nonzero header size is the second choice, and a 0
        // under the flag is taken as unknown, not as an empty entry.
        const auto described
            = (flags & SIZES_AFTER_DATA) != 0 ? find_data_descriptor(archive, data_start) : std::nullopt;
        if (described) {
            data = archive.substr(data_start, described->length);
            next = described->next;
        } else if (header_fits && ((flags & SIZES_AFTER_DATA) == 0 || header_size != 0)) {
            data = archive.substr(data_start, header_size);
            next = data_start + header_size;
        } else if ((flags & SIZES_AFTER_DATA) != 0 && method == 8) {
            // The end is unknown, so everything up to the archive's end is passed on and next
            // stays empty.
            data = archive.substr(data_start);
        }
        if (!data)
            return std::unexpected(UnpackFailure::Unsupported);
        if (!is_subtitle_extension(extension_of(name))) {
            // An entry that is not wanted can be skipped only when its end is known.
            if (!next)
                return std::unexpected(UnpackFailure::Unsupported);
            // next lies at least 30 bytes past at, so the walk moves forward on every turn and
            // must end.
            at = *next;
            continue;
        }
        // Method 0 is stored data, copied as it is once its size is within the limit; 8 is
        // deflate, and other methods are refused.
        if (method == 0) {
            if (data->size() > max_bytes)
                return std::unexpected(UnpackFailure::TooLarge);
            return ZipEntry { std::move(name), std::string(*data) };
        }
        if (method != 8)
            return std::unexpected(UnpackFailure::Unsupported);
        auto inflated = inflate_capped(*data, -15, max_bytes);
        if (!inflated)
            return std::unexpected(inflated.error());
        return ZipEntry { std::move(name), std::move(*inflated) };
    }
}

Result<std::string, UnpackFailure> gunzip(std::string_view body, std::size_t max_bytes)
{
    // 15 is the largest window, and adding 16 makes zlib require the gzip wrapper and check its
    // trailer.
    return inflate_capped(body, 15 + 16, max_bytes);
}

Result<SubtitleDownload, SubtitleError> download_subtitle(
    const data::AppState& st, const OsService& service, const Pick& pick)
{
    const fs::path folder = VEXA_TRY(subtitles_dir());
    std::string path = util::to_valid_utf8((folder / subtitle_file_name(pick)).string());
    // A timing offset belongs to one file: it is carried over when the same path is picked again,
    // and another file starts at 0.
    const auto previous = load_saved_subtitle(st, pick.content);
    Saved saved { path, pick.language, pick.label,
        previous && previous->path == path ? previous->offset : 0.0 };

    // Claimed before looking at the disk and held until the function returns, error returns
    // included. A second download of the path then waits and finds the finished file.
    const PathClaim claim(path);
    if (holds_subtitle(path)) {
        // The record is stored again even though the file is not new: the item may have pointed at
        // another subtitle, or the label may differ.
        store_saved_subtitle(st, pick.content, saved);
        return SubtitleDownload { std::move(saved), std::nullopt, std::nullopt, true };
    }

    const OsSession session = opensubs_session(st, service);
    const nlohmann::json reply = VEXA_TRY(os_request_with_fallback(service,
        OsRequest { .host = session.host,
            .method = OsMethod::Post,
            .path = "download",
            .token = session.token,
            .body = nlohmann::json { { "file_id", pick.file_id } },
            .label = std::string(DOWNLOAD_LABEL) }));
    const auto link = reply.is_object() ? reply.find("link") : reply.end();
    // The order of the tests matters: the link is looked at only once the reply is known to be an
    // object that has one, and get_ref would throw for a value that is not a string.
    if (!reply.is_object() || link == reply.end() || !link->is_string()
        || link->get_ref<const std::string&>().empty())
        return std::unexpected(SubtitleError { std::string(EMPTY_LINK_TEXT), 502 });
    SubtitleDownload answer;
    answer.remaining = json_i64(reply, "remaining");
    if (const auto reset = reply.find("reset_time_utc"); reset != reply.end() && reset->is_string())
        answer.reset_time_utc = reset->get<std::string>();

    // The link comes from the network: only a web address is fetched, never a local file, and
    // one that no transfer can take fails at once.
    const std::string& address = link->get_ref<const std::string&>();
    if (!is_web_address(address))
        return std::unexpected(SubtitleError { std::string(LINK_NOT_WEB_TEXT), 502 });
    std::string bytes = VEXA_TRY(fetch_subtitle_body(address));
    if (bytes.empty())
        return std::unexpected(SubtitleError { std::string(EMPTY_SUBTITLE_TEXT), 502 });

    std::optional<std::string> entry_name;
    // The packing is told from the first bytes, not from a name or a header; a body with neither
    // mark is taken as the subtitle itself.
    if (bytes.size() >= 2 && bytes[0] == '\x1F' && bytes[1] == '\x8B') {
        auto unpacked = gunzip(bytes, MAX_SUBTITLE_BYTES);
        if (!unpacked)
            return std::unexpected(unpack_error(unpacked.error()));
        bytes = std::move(*unpacked);
    } else if (bytes.size() >= 4 && bytes.starts_with("PK\x03\x04")) {
        auto entry = take_zip_entry(bytes, MAX_SUBTITLE_BYTES);
        if (!entry)
            return std::unexpected(unpack_error(entry.error()));
        bytes = std::move(entry->bytes);
        entry_name = std::move(entry->name);
    }
    if (auto repaired = fix_subtitle_text(bytes))
        bytes = std::move(*repaired);
    // The service stores what anyone uploads. Checked after the repair, which may turn an
    // encoded "&#35;" into the "#" of an edit list's first line.
    // What is written is what the player hands libmpv, read by libavformat as the subtitle it
    // is and nothing else: a SubRip text whose cues had no numbers is kept numbered.
    bytes = VEXA_TRY(
        subtitle_bytes_to_keep(std::move(bytes), entry_name ? unsupported_archive() : not_a_subtitle()));

    if (entry_name) {
        // Without a separator find_last_of gives npos, and npos + 1 is 0, so the whole name is
        // kept. Both slashes are accepted, as archives may use either.
        const std::string base = entry_name->substr(entry_name->find_last_of("/\\") + 1);
        const std::string extension = extension_of(base);
        const std::string file_name = util::lower_ascii(fs::path(path).filename().string());
        // A ZIP entry "subs/Film.ass" turns a path ending in ".srt" into one ending in ".ass", so
        // the name matches the content. take_zip_entry returns only listed extensions, so nothing
        // else from the archive's name reaches the path.
        if (!file_name.ends_with("." + extension)) {
            path = util::to_valid_utf8(with_extension(path, extension));
            saved.path = path;
        }
    }
    // Written before the account and the record are touched, so a failed write changes neither.
    VEXA_TRY_VOID(write_subtitle(path, bytes));

    // Without a stored account there is no count to update. Otherwise it is overwritten even when
    // the reply named no number.
    update_os_account(st, [&](std::optional<Account>& stored) {
        if (!stored)
            return false;
        stored->user.remaining_downloads = answer.remaining;
        return true;
    });
    store_saved_subtitle(st, pick.content, saved);
    // Moved only after the store above has used it.
    answer.saved = std::move(saved);
    return answer;
}

} // namespace vexa::subtitles
