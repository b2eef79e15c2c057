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

// The first 120 characters of a name (valid UTF-8).
std::string cut_name(std::string_view name)
{
    std::size_t at = 0;
    for (std::size_t count = 0; at < name.size() && count < MAX_NAME_CHARS; ++count)
        at += code_point_at(name, at).second;
    return std::string(name.substr(0, std::min(at, name.size())));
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
    return cut_name(trimmed);
}

std::string candidate_stem(std::string_view base, std::string_view /*extension*/, int n)
{
    std::string stem = cut_name(base);
    if (n > 1)
        stem += fmt::format(" ({})", n);
    return stem;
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
    return sanitize_file_name(fmt::format("{} - {}{}", channel_name, date, title_part)) + ".ts";
}

} // namespace vexa::recording
