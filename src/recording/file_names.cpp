#include "recording/file_names.h"

#include <algorithm>
#include <ctime>

#include <fmt/format.h>

#include "util/utf8.h"
#include "util/white_space.h"

namespace vexa::recording {
namespace {

constexpr std::size_t MAX_NAME_CHARS = 120;

// The code point at `at` (valid UTF-8) and its length.
std::pair<char32_t, std::size_t> code_point_at(std::string_view text, std::size_t at)
{
    const auto lead = static_cast<unsigned char>(text[at]);
    const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    char32_t value = length == 1 ? lead : length == 2 ? lead & 0x1F : length == 3 ? lead & 0x0F : lead & 0x07;
    for (std::size_t i = 1; i < length && at + i < text.size(); ++i)
        value = (value << 6) | (static_cast<unsigned char>(text[at + i]) & 0x3F);
    return { value, length };
}

bool replaced(char32_t c)
{
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F))
        return true;
    switch (c) {
    case '"':
    case '*':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '\\':
    case '|':
        return true;
    default:
        return false;
    }
}

// The first 120 characters of a name (valid UTF-8), and at most `max_bytes` of it, cut at a
// character boundary. When the byte limit cut the name, white space and dots left at its end
// go as sanitize_file_name removes them (some file systems of removable drives refuse names
// ending in them), unless nothing would be left.
std::string cut_name(std::string_view name, std::size_t max_bytes = MAX_NAME_BYTES)
{
    std::size_t at = 0;
    bool bytes_cut = false;
    for (std::size_t count = 0; at < name.size() && count < MAX_NAME_CHARS; ++count) {
        const auto length = code_point_at(name, at).second;
        if (at + length > max_bytes) {
            bytes_cut = true;
            break;
        }
        at += length;
    }
    std::string_view kept = name.substr(0, std::min(at, name.size()));
    if (!bytes_cut)
        return std::string(kept);
    std::string_view trimmed = kept;
    while (true) {
        const auto before = trimmed.size();
        trimmed = util::trim_white_space(trimmed);
        while (!trimmed.empty() && trimmed.back() == '.')
            trimmed.remove_suffix(1);
        if (trimmed.size() == before)
            break;
    }
    return std::string(trimmed.empty() ? kept : trimmed);
}

} // namespace

std::string sanitize_file_name(std::string_view name)
{
    const std::string text = util::to_valid_utf8(name);
    std::string cleaned;
    for (std::size_t at = 0; at < text.size();) {
        auto [c, length] = code_point_at(text, at);
        if (replaced(c))
            cleaned.push_back('_');
        else
            cleaned.append(text, at, length);
        at += length;
    }
    std::string trimmed(util::trim_white_space(cleaned));
    while (!trimmed.empty() && trimmed.back() == '.')
        trimmed.pop_back();
    if (trimmed.empty())
        return "untitled";
    // A name starting with a dot is hidden, and the page is never served hidden files: the
    // application's own files must stay visible ("...And Justice for All").
    if (trimmed.front() == '.')
        trimmed.front() = '_';
    return cut_name(trimmed);
}

std::vector<std::string> download_file_suffixes(std::string_view extension)
{
    return { fmt::format(".{}", extension), fmt::format(".{}.part", extension), ".json", "-poster.jpg",
        "-thumb.jpg" };
}

std::vector<std::string> recording_file_suffixes()
{
    return { ".ts", ".ts.hls.ts", fmt::format(".ts.part{}.ts", std::string(MAX_PIECE_DIGITS, '9')) };
}

std::string candidate_stem(std::string_view base, std::span<const std::string> suffixes, int n)
{
    const std::string number = n > 1 ? fmt::format(" ({})", n) : std::string();
    std::size_t longest = 0;
    for (const auto& suffix : suffixes)
        longest = std::max(longest, suffix.size());
    const std::size_t reserved = number.size() + longest;
    // Suffixes are short: a stem of at least one character always has room.
    const std::size_t max_bytes = reserved < MAX_NAME_BYTES - 4 ? MAX_NAME_BYTES - reserved : 4;
    return cut_name(base, max_bytes) + number;
}

std::string recording_file_name(
    std::string_view channel_name, std::int64_t start_ms, const std::optional<std::string>& title)
{
    std::string date;
    const std::time_t seconds = static_cast<std::time_t>(start_ms / 1000 - (start_ms % 1000 < 0 ? 1 : 0));
    std::tm local {};
    if (localtime_r(&seconds, &local) != nullptr) {
        char buffer[64];
        if (std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H-%M", &local) > 0)
            date = buffer;
    }
    const std::string title_part = title ? fmt::format(" - {}", *title) : std::string();
    const auto cleaned = sanitize_file_name(fmt::format("{} - {}{}", channel_name, date, title_part));
    return candidate_stem(cleaned, recording_file_suffixes(), 1) + ".ts";
}

} // namespace vexa::recording
