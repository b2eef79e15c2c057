// Listing the crash reports (crash-{unix seconds}.txt) that the crash handlers left in the
// log folder, for the page's notice that the last run ended in a crash. Any thread; reads
// the folder and the reports, changes nothing.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace vexa::diagnostics {

struct CrashReportInfo {
    std::string file; // the report's full path, as display text
    std::int64_t time = 0; // Unix seconds, from the file name
    std::string summary; // the report's first "Panic:" line without the marker; may be empty
};

// The reports whose time is greater than last_seen, oldest first (equal times keep the
// folder's order). Names that are not crash-{signed 64-bit decimal}.txt are skipped; a
// missing or unreadable folder gives an empty list, an unreadable report an empty summary.
std::vector<CrashReportInfo> list_crash_reports(const std::filesystem::path& folder, std::int64_t last_seen);

} // namespace vexa::diagnostics
