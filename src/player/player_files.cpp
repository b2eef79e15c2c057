#include "player/player_files.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include "diagnostics/log.h"
#include "player/lavf_probe.h"
#include "player/libmpv.h"
#include "player/mpv_handle.h"
#include "player/ttml_subtitle.h"
#include "util/capped_file.h"
#include "util/guarded.h"
#include "util/subtitle_format.h"

namespace vexa::player {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view OUTSIDE_PICTURES
    = "screenshot refused: only a new file directly inside the Pictures folder can be written";
// Two screenshots in one second share the page's name; a thousand in one second is no use.
constexpr int MAX_NUMBERED_NAMES = 1000;
// The longest number suffix a name may get, " (1000)".
constexpr std::size_t NUMBER_SUFFIX_BYTES = 7;
constexpr std::string_view TEMPORARY_PREFIX = ".vexa-screenshot-";
// What a temporary name holds before the extension: the prefix, a process id and a counter.
constexpr std::size_t TEMPORARY_STEM_BYTES = 48;

bool is_utf8_continuation(char c)
{
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

bool is_digits(std::string_view text)
{
    return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

// ".vexa-screenshot-{pid}-{counter}{extension}", as create_temporary names them.
bool is_temporary_name(std::string_view name)
{
    if (!name.starts_with(TEMPORARY_PREFIX))
        return false;
    name.remove_prefix(TEMPORARY_PREFIX.size());
    const auto dash = name.find('-');
    if (dash == std::string_view::npos || !is_digits(name.substr(0, dash)))
        return false;
    name.remove_prefix(dash + 1);
    const auto dot = name.find('.');
    return is_digits(name.substr(0, dot));
}

constexpr std::string_view NOT_REGULAR = "subtitle refused: not a regular file";
constexpr std::string_view NOT_SUBTITLE = "subtitle refused: not a subtitle file";
constexpr std::string_view TOO_LARGE = "subtitle refused: larger than 10 MiB";
constexpr std::string_view LOG_TARGET = "vizuzidevadovizud_eri::player";

PlayerError not_a_subtitle()
{
    return other_error(fmt::format("{} ({})", NOT_SUBTITLE, util::SUBTITLE_FORMATS_TEXT));
}

// libavformat's reader of each format, as its prober names it; TTML reaches libmpv as SubRip.
std::string_view lavf_reader(util::SubtitleFormat format)
{
    switch (format) {
    case util::SubtitleFormat::SubRip:
    case util::SubtitleFormat::Ttml:
        return "srt";
    case util::SubtitleFormat::WebVtt:
        return "webvtt";
    case util::SubtitleFormat::Ass:
        return "ass";
    case util::SubtitleFormat::MicroDvd:
        return "microdvd";
    case util::SubtitleFormat::Pgs:
        return "sup";
    }
    return {};
}

// A SubRip text's cues without a number get one (util::numbered_subrip); other formats stay.
void number_cues(util::SubtitleFormat format, std::string& bytes)
{
    if (format != util::SubtitleFormat::SubRip)
        return;
    if (auto numbered = util::numbered_subrip(bytes))
        bytes = std::move(*numbered);
}

// The addresses of subtitle bytes handed to libmpv: "vexasub://{number}", and
// "vexasub://{number}/ttml" for a TTML file's cues as SubRip.
constexpr std::string_view SUBTITLE_PROTOCOL = "vexasub";
constexpr std::string_view TTML_SUFFIX = "/ttml";

// Subtitle bytes that a running "sub-add" has handed to libmpv, by the number in their address.
util::Guarded<std::map<std::uint64_t, std::shared_ptr<const std::string>>>& pending_subtitles()
{
    static util::Guarded<std::map<std::uint64_t, std::shared_ptr<const std::string>>> s_pending;
    return s_pending;
}

// One stream libmpv opened on subtitle bytes; libmpv's threads read it, one at a time.
struct SubtitleStream {
    std::shared_ptr<const std::string> bytes;
    std::uint64_t position = 0;
};

std::int64_t read_subtitle_stream(void* cookie, char* buffer, std::uint64_t wanted)
{
    auto& stream = *static_cast<SubtitleStream*>(cookie);
    const std::uint64_t left = stream.bytes->size() - stream.position;
    const std::uint64_t count = std::min(wanted, left);
    std::memcpy(buffer, stream.bytes->data() + stream.position, count);
    stream.position += count;
    return static_cast<std::int64_t>(count);
}

std::int64_t seek_subtitle_stream(void* cookie, std::int64_t offset)
{
    auto& stream = *static_cast<SubtitleStream*>(cookie);
    if (offset < 0 || static_cast<std::uint64_t>(offset) > stream.bytes->size())
        return MPV_ERROR_GENERIC;
    stream.position = static_cast<std::uint64_t>(offset);
    return offset;
}

std::int64_t subtitle_stream_size(void* cookie)
{
    return static_cast<std::int64_t>(static_cast<SubtitleStream*>(cookie)->bytes->size());
}

void close_subtitle_stream(void* cookie)
{
    std::unique_ptr<SubtitleStream> { static_cast<SubtitleStream*>(cookie) };
}

// Called by libmpv, on its own thread, for "vexasub://{number}": nothing may be thrown.
int open_subtitle_stream(void*, char* uri, mpv_stream_cb_info* info)
{
    try {
        std::string_view address(uri ? uri : "");
        const std::string prefix = fmt::format("{}://", SUBTITLE_PROTOCOL);
        if (!address.starts_with(prefix))
            return MPV_ERROR_LOADING_FAILED;
        address.remove_prefix(prefix.size());
        if (address.ends_with(TTML_SUFFIX))
            address.remove_suffix(TTML_SUFFIX.size());
        std::uint64_t number = 0;
        const auto [end, error] = std::from_chars(address.data(), address.data() + address.size(), number);
        if (error != std::errc() || end != address.data() + address.size())
            return MPV_ERROR_LOADING_FAILED;
        auto bytes = pending_subtitles().with_lock([&](const auto& pending) {
            const auto found = pending.find(number);
            return found == pending.end() ? nullptr : found->second;
        });
        if (!bytes)
            return MPV_ERROR_LOADING_FAILED;
        auto stream = std::make_unique<SubtitleStream>(SubtitleStream { std::move(bytes) });
        info->cookie = stream.release();
        info->read_fn = &read_subtitle_stream;
        info->seek_fn = &seek_subtitle_stream;
        info->size_fn = &subtitle_stream_size;
        info->close_fn = &close_subtitle_stream;
        return 0;
    } catch (...) {
        return MPV_ERROR_NOMEM;
    }
}

// The name the page chose as the folder gets it: control characters (a stream's title may
// carry a newline) become "_", and so does a leading ".", so that a picture is neither hidden
// nor taken for one of our temporary files (TEMPORARY_PREFIX), as media folder names are.
std::string visible_file_name(std::string_view name)
{
    std::string out;
    for (std::size_t at = 0; at < name.size(); ++at) {
        const auto byte = static_cast<unsigned char>(name[at]);
        if (byte < 0x20 || byte == 0x7F) {
            out.push_back('_');
        } else if (byte == 0xC2 && at + 1 < name.size() && static_cast<unsigned char>(name[at + 1]) >= 0x80
            && static_cast<unsigned char>(name[at + 1]) <= 0x9F) {
            // U+0080 to U+009F, the second set of control characters.
            out.push_back('_');
            ++at;
        } else {
            out.push_back(name[at]);
        }
    }
    if (out.starts_with('.'))
        out.front() = '_';
    return out;
}

PlayerError file_error(std::string_view what, int error)
{
    return other_error(fmt::format("{}: {}", what, std::strerror(error)));
}

// A new empty file of ours in the folder, named so that it neither shows among the pictures
// nor meets another's; libmpv writes the picture into it. The extension is the requested
// one, since libmpv chooses the image format by it.
Result<fs::path, PlayerError> create_temporary(const fs::path& folder, std::string_view extension)
{
    static std::atomic<std::uint64_t> s_counter = 0;
    for (int attempt = 0; attempt < 100; ++attempt) {
        const auto path = folder / fmt::format(".vexa-screenshot-{}-{}{}", getpid(), ++s_counter, extension);
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd >= 0) {
            ::close(fd);
            return path;
        }
        if (errno != EEXIST)
            return std::unexpected(file_error("screenshot not saved", errno));
    }
    return std::unexpected(file_error("screenshot not saved", EEXIST));
}

// Gives the written picture its name without ever replacing a file: the rename fails rather
// than overwrite, and the next number is tried. File systems without such a rename get a
// hard link, which fails the same way, and the temporary name is then removed.
Result<fs::path, PlayerError> place_picture(
    const fs::path& temporary, const fs::path& folder, const std::string& stem, const std::string& extension)
{
    for (int n = 1; n <= MAX_NUMBERED_NAMES; ++n) {
        const auto candidate
            = folder / (n == 1 ? stem + extension : fmt::format("{} ({}){}", stem, n, extension));
        if (::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, candidate.c_str(), RENAME_NOREPLACE) == 0)
            return candidate;
        if (errno == EEXIST)
            continue;
        if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP)
            return std::unexpected(file_error("screenshot not saved", errno));
        if (::link(temporary.c_str(), candidate.c_str()) == 0) {
            ::unlink(temporary.c_str());
            return candidate;
        }
        if (errno != EEXIST)
            return std::unexpected(file_error("screenshot not saved", errno));
    }
    return std::unexpected(file_error("screenshot not saved", EEXIST));
}

} // namespace

std::optional<std::string> fitted_screenshot_stem(std::string_view stem, std::string_view extension)
{
    // The temporary name carries the extension as well.
    if (extension.size() + TEMPORARY_STEM_BYTES > MAX_FILE_NAME_BYTES)
        return std::nullopt;
    const std::size_t room = MAX_FILE_NAME_BYTES - NUMBER_SUFFIX_BYTES - extension.size();
    if (stem.size() <= room)
        return std::string(stem);
    std::size_t cut = room;
    while (cut > 0 && is_utf8_continuation(stem[cut]))
        --cut;
    return std::string(stem.substr(0, cut));
}

void remove_stale_screenshot_temporaries(const fs::path& folder, fs::file_time_type now)
{
    std::error_code error;
    fs::directory_iterator entries(folder, error);
    if (error)
        return;
    for (const auto& entry : entries) {
        const auto name = entry.path().filename().string();
        if (!is_temporary_name(name))
            continue;
        // Not followed: a link of that name is not ours, and neither is what it leads to.
        if (!fs::is_regular_file(entry.symlink_status(error)) || error)
            continue;
        const auto written = entry.last_write_time(error);
        if (!error && now - written >= STALE_SCREENSHOT_AGE)
            ::unlink(entry.path().c_str());
    }
}

Result<ScreenshotTarget, PlayerError> screenshot_target(std::string_view requested, const fs::path& pictures)
{
    const auto refused = std::unexpected(other_error(std::string(OUTSIDE_PICTURES)));
    // A NUL would cut the path short where the system reads it, after these checks.
    if (requested.empty() || requested.front() != '/' || requested.find('\0') != std::string_view::npos)
        return refused;
    const fs::path path(requested);
    for (const auto& part : path) {
        if (part == "..")
            return refused;
    }
    const auto name = path.filename();
    if (name.empty() || name == ".")
        return refused;

    std::error_code error;
    const auto wanted = fs::canonical(pictures, error);
    if (error)
        return std::unexpected(other_error(
            fmt::format("screenshot refused: the Pictures folder cannot be opened ({})", error.message())));
    const auto folder = fs::canonical(path.parent_path(), error);
    if (error || folder != wanted)
        return refused;
    return ScreenshotTarget { wanted, visible_file_name(name.string()) };
}

Result<fs::path, PlayerError> save_screenshot(
    const MpvHandle& mpv, std::span<const std::string> args, const fs::path& pictures)
{
    if (args.size() < 2)
        return std::unexpected(other_error(std::string(OUTSIDE_PICTURES)));
    const auto target = VEXA_TRY(screenshot_target(args[1], pictures));
    const fs::path name(target.name);
    const std::string extension = name.extension().string();
    // Titles in scripts of several bytes a character make long names; the page cuts them,
    // but a name the file system refuses would lose the picture.
    const auto stem = fitted_screenshot_stem(name.stem().string(), extension);
    if (!stem)
        return std::unexpected(file_error("screenshot not saved", ENAMETOOLONG));

    remove_stale_screenshot_temporaries(target.folder, fs::file_time_type::clock::now());
    const auto temporary = VEXA_TRY(create_temporary(target.folder, extension));
    std::vector<std::string> command(args.begin(), args.end());
    command[1] = temporary.string();
    if (auto written = mpv_command_checked(mpv, command); !written) {
        ::unlink(temporary.c_str());
        return std::unexpected(written.error());
    }
    auto placed = place_picture(temporary, target.folder, *stem, extension);
    if (!placed)
        ::unlink(temporary.c_str());
    return placed;
}

Result<std::string, PlayerError> read_subtitle_file(std::string_view path)
{
    // Only a plain absolute path: libmpv would take "fd://", "av://" and other such names as
    // sources of their own.
    if (path.empty() || path.front() != '/' || path.find('\0') != std::string_view::npos)
        return std::unexpected(other_error("subtitle refused: not a file path"));
    // The file's own bytes go to libmpv, never its path: a path swapped for a FIFO or a link
    // after the check can't make the player open something else. A link the user chose is
    // read as the file it names, since only what was read reaches libmpv.
    auto bytes = util::read_capped_file(std::string(path), MAX_SUBTITLE_BYTES);
    if (!bytes) {
        switch (bytes.error().kind) {
        case util::CappedFileError::Kind::NotRegular:
            return std::unexpected(other_error(std::string(NOT_REGULAR)));
        case util::CappedFileError::Kind::TooLarge:
            return std::unexpected(other_error(std::string(TOO_LARGE)));
        case util::CappedFileError::Kind::System:
            return std::unexpected(file_error("subtitle refused", bytes.error().error_number));
        }
    }
    return std::move(*bytes);
}

Result<std::string, PlayerError> subtitle_to_keep(const Libmpv& library, std::string bytes)
{
    const auto format = util::subtitle_format(bytes);
    if (!format)
        return std::unexpected(not_a_subtitle());
    number_cues(*format, bytes);
    VEXA_TRY(subtitle_for_libmpv(library, bytes));
    return bytes;
}

Result<std::string, PlayerError> subtitle_for_libmpv(const Libmpv& library, std::string bytes)
{
    const auto format = util::subtitle_format(bytes);
    if (!format)
        return std::unexpected(not_a_subtitle());
    if (*format == util::SubtitleFormat::Ttml) {
        // libmpv has no TTML reader: it gets the cues as SubRip.
        auto converted = ttml_to_subrip(bytes);
        if (!converted)
            return std::unexpected(other_error(std::string(ttml_error_text(converted.error()))));
        bytes = std::move(*converted);
    } else {
        number_cues(*format, bytes);
    }
    // The bytes are handed over only when libavformat's prober, which libmpv asks, picks the
    // reader of the format read here and never another.
    const auto probed = VEXA_TRY(lavf_probe(library, bytes, lavf_reader(*format)));
    if (probed.verdict != LavfVerdict::OnlyThat) {
        diagnostics::log_warn(LOG_TARGET, "subtitle refused: libavformat reads it as {}",
            probed.verdict == LavfVerdict::Other ? probed.winner : std::string("nothing"));
        return std::unexpected(not_a_subtitle());
    }
    return bytes;
}

Result<void, PlayerError> add_subtitle(const MpvHandle& mpv, std::span<const std::string> args)
{
    const std::string path = args.size() > 1 ? args[1] : std::string();
    auto file = VEXA_TRY(read_subtitle_file(path));
    const bool ttml = util::subtitle_format(file) == util::SubtitleFormat::Ttml;
    auto bytes
        = std::make_shared<const std::string>(VEXA_TRY(subtitle_for_libmpv(*mpv.library, std::move(file))));
    if (!mpv.library->mpv_stream_cb_add_ro)
        return std::unexpected(
            other_error("subtitle refused: this libmpv cannot read subtitles from memory"));
    {
        auto guard = VEXA_TRY(lock_player_handle(mpv));
        // Once per core; libmpv refuses the protocol's later registrations, which is no error.
        (void)mpv.library->mpv_stream_cb_add_ro(
            mpv.handle, std::string(SUBTITLE_PROTOCOL).c_str(), nullptr, &open_subtitle_stream);
    }
    static std::atomic<std::uint64_t> s_next = 0;
    const std::uint64_t number = ++s_next;
    pending_subtitles().with_lock([&](auto& pending) { pending.emplace(number, bytes); });

    std::vector<std::string> command(args.begin(), args.end());
    // libmpv reports a TTML file's track as the SubRip it got: its address tells the page.
    command[1] = fmt::format("{}://{}{}", SUBTITLE_PROTOCOL, number, ttml ? TTML_SUFFIX : "");
    if (command.size() < 3)
        command.push_back("select");
    if (command.size() < 4)
        command.push_back(fs::path(path).filename().string());
    auto added = mpv_command_checked(mpv, command);
    // libmpv opens the stream within the command, and an open stream holds the bytes itself.
    pending_subtitles().with_lock([&](auto& pending) { pending.erase(number); });
    return added;
}

} // namespace vexa::player
