/*
 * Takes a snapshot of the cache's files with their sizes and modification times, adds up the sizes
 * and, above the start mark, deletes from the oldest on. The listing is complete before the first
 * deletion, so files written meanwhile are neither counted nor removed by this pass.
 */
#include "thumbs/cache_trim.h"

#include <algorithm>
#include <string>
#include <system_error>
#include <vector>

#include <sys/stat.h>

#include "diagnostics/log.h"

namespace vexa::thumbs {
namespace {

constexpr std::string_view LOG_TARGET = "vizuzidevadovizud_eri::thumbs";

struct TrimEntry {
    std::int64_t seconds = 0;
    std::int64_t nanoseconds = 0;
    std::uintmax_t size_bytes = 0;
    std::filesystem::path path;
};

// Looks exactly two levels deep, matching the layout of cache_entry_path. A file that vanishes
// before its lstat is left out.
std::vector<TrimEntry> list_entries(const std::filesystem::path& folder)
{
    std::vector<TrimEntry> entries;
    std::error_code error;
    std::filesystem::directory_iterator top(folder, error);
    if (error)
        return entries;
    for (const auto& item : top) {
        // Plain files and unreadable folders at the top are skipped; a symbolic link to a
        // folder elsewhere is not followed.
        if (item.is_symlink(error) || !item.is_directory(error))
            continue;
        std::filesystem::directory_iterator inner(item.path(), error);
        if (error)
            continue;
        for (const auto& file : inner) {
            struct stat info { };
            if (::lstat(file.path().c_str(), &info) != 0)
                continue;
            entries.push_back({ info.st_mtim.tv_sec, info.st_mtim.tv_nsec,
                static_cast<std::uintmax_t>(info.st_size), file.path() });
        }
    }
    return entries;
}

} // namespace

TrimReport trim_thumb_cache(const std::filesystem::path& folder, std::stop_token stop, TrimLimits limits)
{
    auto entries = list_entries(folder);
    TrimReport report;
    for (const auto& entry : entries)
        report.total_bytes += entry.size_bytes;
    report.remaining_bytes = report.total_bytes;
    if (report.total_bytes <= limits.start_bytes)
        return report;
    report.trimmed = true;

    // Nanoseconds decide between files written within the same second; files with equal times keep
    // their listing order.
    std::stable_sort(entries.begin(), entries.end(), [](const TrimEntry& a, const TrimEntry& b) {
        return a.seconds != b.seconds ? a.seconds < b.seconds : a.nanoseconds < b.nanoseconds;
    });
    for (const auto& entry : entries) {
        // Checked before each deletion, so the last file removed may take the total below the
        // target: with 510 MiB left, deleting a 20 MiB file ends at 490.
        if (report.remaining_bytes <= limits.target_bytes || stop.stop_requested())
            break;
        std::error_code error;
        // For a file that is already gone, remove returns false without an error, so only
        // deletions made here are counted.
        if (std::filesystem::remove(entry.path, error) && !error) {
            report.remaining_bytes -= std::min(entry.size_bytes, report.remaining_bytes);
            ++report.deleted_files;
        }
    }
    diagnostics::log_info(LOG_TARGET, "thumbnail cache trimmed to {} MB", report.remaining_bytes / 1'048'576);
    return report;
}

} // namespace vexa::thumbs
