// Fills a playlist's channels from a real M3U file through the importer's own reader and row
// writer, without a load thread or events: the live entries become channel rows in file
// order. For tests and benchmarks of what reads the library.
#pragma once

#include <cstdint>
#include <filesystem>

namespace vexa::data {
class Connection;
}

namespace vexa::test {

// Reads the file `copies` times (each copy's sort order after the last) into the playlist,
// on the writer whose lock the caller holds. Answers the channels written; throws when the
// file cannot be read or a batch fails.
std::int64_t import_m3u_channels(
    data::Connection& writer, std::int64_t playlist_id, const std::filesystem::path& path, int copies = 1);

} // namespace vexa::test
