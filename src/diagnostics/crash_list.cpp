/*
 * Walks a folder once, picks entries by file name alone, and returns them sorted by the time that
 * name carries. The name and time checks come first, so a file is opened only when its entry will
 * be listed. Reading the text can only fill in the summary: a report that can't be read still
 * appears, with an empty one. No state is kept between calls; the caller supplies the time to
 * start after.
 */
#include "diagnostics/crash_list.h"

#include <algorithm>
#include <exception>
#include <fstream>
#include <iterator>
#include <optional>
#include <string_view>
#include <system_error>

#include "util/decimal.h"
#include "util/utf8.h"
#include "util/white_space.h"

namespace vexa::diagnostics {
namespace {

constexpr std::string_view PREFIX = "crash-";
constexpr std::string_view SUFFIX = ".txt";
constexpr std::string_view PANIC_MARKER = "Panic:";

std::optional<std::int64_t> report_time(std::string_view name)
{
    // The size check demands at least one character between prefix and suffix, so the length
    // computed below is never zero: "crash-.txt" has exactly 6 + 4 characters and is rejected,
    // while "crash-5.txt" passes on "5".
    if (name.size() <= PREFIX.size() + SUFFIX.size() || !name.starts_with(PREFIX) || !name.ends_with(SUFFIX))
        return std::nullopt;
    return util::parse_signed_decimal(
        name.substr(PREFIX.size(), name.size() - PREFIX.size() - SUFFIX.size()));
}

std::string panic_summary(const std::filesystem::path& file)
{
    // Only a plain file is read: the stream library throws when asked to read a folder.
    std::error_code error;
    if (!std::filesystem::is_regular_file(file, error))
        return {};
    std::string text;
    try {
        std::ifstream in(file, std::ios::binary);
        if (!in)
            return {};
        text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    } catch (const std::exception&) {
        return {};
    }
    if (!util::is_valid_utf8(text))
        return {};
    std::string_view rest = text;
    while (!rest.empty()) {
        const auto end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        // Without the npos case, end + 1 would wrap to 0 and a last line with no newline would
        // repeat forever.
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
        if (end != std::string_view::npos && line.ends_with('\r'))
            line.remove_suffix(1);
        if (!line.starts_with(PANIC_MARKER))
            continue;
        // A message that itself begins with the marker loses every repetition of it.
        while (line.starts_with(PANIC_MARKER))
            line.remove_prefix(PANIC_MARKER.size());
        return std::string(util::trim_white_space(line));
    }
    return {};
}

} // namespace

std::vector<CrashReportInfo> list_crash_reports(const std::filesystem::path& folder, std::int64_t last_seen)
{
    std::vector<CrashReportInfo> reports;
    std::error_code error;
    std::filesystem::directory_iterator entries(folder, error);
    if (error)
        return reports;
    for (auto it = entries; it != std::filesystem::directory_iterator(); it.increment(error)) {
        if (error)
            break;
        const std::string name = util::to_valid_utf8(it->path().filename().string());
        const auto time = report_time(name);
        if (!time || *time <= last_seen)
            continue;
        // The file is opened through the entry's own path, because the converted text may differ
        // from the real name.
        reports.push_back({ util::to_valid_utf8(it->path().string()), *time, panic_summary(it->path()) });
    }
    std::stable_sort(reports.begin(), reports.end(),
        [](const CrashReportInfo& a, const CrashReportInfo& b) { return a.time < b.time; });
    return reports;
}

} // namespace vexa::diagnostics
