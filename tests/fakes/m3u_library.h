// Fills a library's channels from a real M3U file without the playlist importer: each #EXTINF
// entry's name, address, group, tvg id and logo become one channel row, in file order. Enough
// for the browsing commands and their benchmark; import rules live with the importer.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vexa::data {
class Connection;
}

namespace vexa::test {

struct M3uEntry {
    std::string name;
    std::string url;
    std::optional<std::string> group; // none when the attribute is absent or empty
    std::optional<std::string> tvg_id;
    std::optional<std::string> logo;
};

// The entries of the file; lines that are not part of an entry are skipped.
std::vector<M3uEntry> read_m3u_entries(const std::filesystem::path& path);

// Inserts the entries `copies` times into the playlist's channels in one transaction;
// sort_order counts from 0 in insertion order. Answers the number of rows written.
std::int64_t insert_channels(
    data::Connection& writer, std::int64_t playlist_id, const std::vector<M3uEntry>& entries, int copies = 1);

} // namespace vexa::test
