#include "subtitles/subtitle_files.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <fstream>
#include <system_error>

#include <fmt/format.h>
#include <unistd.h>

#include "diagnostics/log.h"
#include "player/libmpv.h"
#include "subtitles/fix.h"
#include "util/capped_file.h"
#include "util/folders.h"

namespace vexa::subtitles {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t MAX_NAME_CHARS = 120;

// The length of the UTF-8 sequence a lead byte starts (1 for a stray byte).
std::size_t sequence_length(unsigned char lead)
{
    if (lead >= 0xF0 && lead <= 0xF7)
        return 4;
    if (lead >= 0xE0)
        return lead <= 0xEF ? 3 : 1;
    if (lead >= 0xC0)
        return 2;
    return 1;
}

Result<void, SubtitleError> create_folder(const fs::path& folder)
{
    std::error_code error;
    fs::create_directories(folder, error);
    if (error)
        return std::unexpected(subtitle_io_error(error));
    return {};
}

// The last component of a path as the user gave it, or nothing for a root or a parent step.
std::string last_component(const std::string& path)
{
    std::string_view text = path;
    while (text.size() > 1 && text.ends_with('/'))
        text.remove_suffix(1);
    const std::string name = fs::path(text).filename().string();
    if (name.empty() || name == ".." || name == "." || name == "/")
        return {};
    return name;
}

} // namespace

Result<fs::path, SubtitleError> subtitles_dir()
{
    const fs::path folder = util::app_data_dir() / "opensubtitles";
    VEXA_TRY_VOID(create_folder(folder));
    return folder;
}

std::string sanitize_subtitle_name(std::string_view name)
{
    std::string out;
    bool replaced_last = false;
    for (std::size_t at = 0; at < name.size() && out.size() < MAX_NAME_CHARS;) {
        const auto c = static_cast<unsigned char>(name[at]);
        const bool kept = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
            || c == '-' || c == '.' || c == '_';
        if (kept) {
            out.push_back(static_cast<char>(c));
            replaced_last = false;
            ++at;
            continue;
        }
        if (!replaced_last)
            out.push_back('_');
        replaced_last = true;
        at += c < 0x80 ? 1 : sequence_length(c);
    }
    if (out.find_first_not_of('_') == std::string::npos)
        return "subtitle";
    return out;
}

bool is_in_subtitles_dir(const fs::path& path)
{
    std::error_code error;
    const fs::path folder = fs::weakly_canonical(util::app_data_dir() / "opensubtitles", error);
    if (error)
        return false;
    const fs::path file = fs::canonical(path, error);
    if (error || !fs::is_regular_file(file, error))
        return false;
    const auto [end, _] = std::mismatch(folder.begin(), folder.end(), file.begin(), file.end());
    return end == folder.end() && file != folder;
}

Result<void, SubtitleError> replace_file_contents(const fs::path& path, std::string_view bytes)
{
    static std::atomic<std::uint64_t> s_serial { 0 };
    fs::path temporary = path;
    temporary += fmt::format(".{}-{}.tmp", ::getpid(), s_serial.fetch_add(1));
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        out.close();
        if (!out) {
            const std::error_code error(errno != 0 ? errno : EIO, std::generic_category());
            std::error_code ignored;
            fs::remove(temporary, ignored);
            return std::unexpected(subtitle_io_error(error));
        }
    }
    std::error_code error;
    fs::rename(temporary, path, error);
    if (error) {
        std::error_code ignored;
        fs::remove(temporary, ignored);
        return std::unexpected(subtitle_io_error(error));
    }
    return {};
}

std::optional<std::string> read_subtitle_file(const fs::path& path, std::size_t max_bytes)
{
    // The user chose the file: a link to it is taken as the file it names.
    auto bytes = util::read_capped_file(path, max_bytes);
    if (!bytes)
        return std::nullopt;
    return std::move(*bytes);
}

namespace {

constexpr std::string_view LOG_TARGET = "vizuzidevadovizud_eri::subtitles";

// The player's check of subtitle bytes: the player's text when it refuses them, 415.
Result<std::string, SubtitleError> kept_form(std::string bytes)
{
    const auto library = player::load_libmpv();
    if (!library)
        return std::unexpected(
            SubtitleError { fmt::format("subtitle refused: {}", library.error().text()), 500 });
    auto kept = player::subtitle_to_keep(**library, std::move(bytes));
    if (!kept) {
        // The page words the refusal for the user; the log keeps the core's text.
        diagnostics::log_warn(LOG_TARGET, "{}", kept.error().text());
        return std::unexpected(SubtitleError { kept.error().text(), 415 });
    }
    return std::move(*kept);
}

} // namespace

Result<std::string, SubtitleError> subtitle_bytes_to_keep(std::string bytes, const SubtitleError& refusal)
{
    auto kept = kept_form(std::move(bytes));
    if (!kept && kept.error().status == 415)
        return std::unexpected(refusal);
    return kept;
}

Result<std::string, SubtitleError> prepare_subtitle_file(const std::string& path)
{
    const auto bytes = read_subtitle_file(path);
    if (!bytes)
        return path;
    const auto repaired = fix_subtitle_text(*bytes);
    // What the player would be given is checked as the player checks it: a file that is no
    // subtitle is refused here, with the player's own text, and never copied.
    const auto kept = VEXA_TRY(kept_form(repaired ? *repaired : *bytes));
    if (!repaired)
        return path;
    const fs::path local = VEXA_TRY(subtitles_dir()) / "local";
    VEXA_TRY_VOID(create_folder(local));
    std::string name = last_component(path);
    const fs::path target = local / sanitize_subtitle_name(name.empty() ? "subtitle.srt" : name);
    VEXA_TRY_VOID(replace_file_contents(target, kept));
    return target.string();
}

} // namespace vexa::subtitles
