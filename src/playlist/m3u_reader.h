// The streaming M3U/M3U8 reader: fed the input in pieces as they arrive (a download or a
// file, read 64 KiB at a time), it splits lines, recognises the header, entry and address
// lines, and hands one item per entry to its item hook, never holding more than one line.
// Input that is plainly not a playlist (an over-long line, megabytes without a marker)
// stops it early. One reader per attempt, used on the load thread only.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "playlist/classify.h"
#include "playlist/playlist_error.h"

namespace vexa::playlist {

// The most a load reads from its source at once.
inline constexpr std::size_t M3U_READ_BYTES = 65'536;
// A line may hold this many bytes before its line feed; a longer one is not a playlist.
inline constexpr std::size_t M3U_MAX_LINE_BYTES = 1'048'575;
// Input read without an "#EXTM3U" or "#EXTINF:" line before the reader gives up.
inline constexpr std::uint64_t M3U_MARKER_SEARCH_BYTES = 8'388'608;
// The parse reports come after every further mebibyte and every further 1000 entries.
inline constexpr std::uint64_t M3U_REPORT_BYTES = 1'048'576;
inline constexpr std::uint64_t M3U_REPORT_ENTRIES = 1000;

struct M3uReaderHooks {
    // The entry sink: takes each item (moved on, never copied); false stops reading.
    std::function<bool(M3uItem&&)> on_item;
    // The parse report, given the bytes of complete lines so far; false stops reading.
    std::function<bool(std::uint64_t bytes_read)> on_progress;
};

// Entries built so far by kind, counted before the item hook sees them (so entries that a
// live-only playlist drops count too), and the entries skipped without being built.
struct M3uEntryCounts {
    std::uint64_t live = 0;
    std::uint64_t movies = 0;
    std::uint64_t episodes = 0;
    // Entries whose address holds a NUL: whatever reads it as a C string would request
    // another address, so the entry is not built at all. Not part of total().
    std::uint64_t skipped = 0;

    std::uint64_t total() const { return live + movies + episodes; }
};

class M3uReader {
public:
    explicit M3uReader(M3uReaderHooks hooks);

    // Takes the next bytes of input, of any length. False once reading must stop: a hook
    // answered false, or the input broke a limit (input_error() then says which). Nothing
    // more may be fed after that.
    [[nodiscard]] bool feed(std::string_view bytes);

    // The end of the input: a last line without a line feed is handled as a complete line,
    // then the final report is made (its answer is not needed). Call once, unless feed()
    // answered false.
    void finish();

    // NOT_A_PLAYLIST_TEXT when the input broke a limit; nothing otherwise.
    const std::optional<std::string>& input_error() const { return m_input_error; }
    const M3uEntryCounts& entry_counts() const { return m_counts; }
    // Bytes of complete lines so far, line feeds included.
    std::uint64_t total_bytes() const { return m_total_bytes; }
    bool marker_seen() const { return m_marker_seen; }

    // The entry attributes the reader uses (see the table in m3u_reader.cpp).
    static constexpr std::size_t ATTRIBUTE_COUNT = 8;

private:
    struct PendingEntry {
        std::array<std::optional<std::string>, ATTRIBUTE_COUNT> values; // trimmed, by table index
        std::string title;
    };

    bool complete_line(std::string_view raw);
    bool handle_line(std::string_view text);
    void take_info_line(std::string_view text);
    bool take_address_line(std::string_view address);
    bool stop_with_input_error();

    M3uReaderHooks m_hooks;
    std::string m_line; // the current line's bytes before its line feed
    std::uint64_t m_total_bytes = 0;
    bool m_marker_seen = false;
    std::optional<PendingEntry> m_pending; // the last "#EXTINF:" line not yet followed by an address
    M3uEntryCounts m_counts;
    std::int64_t m_sort_position = 0; // entries accepted by the item hook
    std::uint64_t m_reported_bytes = 0;
    std::uint64_t m_reported_entries = 0;
    std::optional<std::string> m_input_error;
    bool m_stopped = false;
};

} // namespace vexa::playlist
