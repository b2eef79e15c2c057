// Fuzz entry for the M3U reader: the input is split into pieces of a size its last byte
// chooses, as a download would deliver it, and read to the end. The whole input is read, so
// that a seed playlist keeps its "#EXTM3U" header and the header's attributes are explored.
// Any crash, sanitizer report or broken invariant is a fault.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "fuzz/coverage_hint.h"
#include "playlist/m3u_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace vexa::playlist;
    if (size == 0)
        return 0;
    const std::size_t piece = 1 + data[size - 1] % 64;
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    std::uint64_t entries = 0; // header items are no entries
    std::uint64_t headers = 0;
    M3uReader reader({
        .on_item =
            [&](M3uItem item) {
                // An address never carries a NUL or a line end.
                if (const auto* channel = std::get_if<ChannelRow>(&item);
                    channel && channel->stream_url.find_first_of(std::string_view("\0\r\n", 3)) != std::string::npos)
                    std::abort();
                if (std::holds_alternative<M3uHeader>(item))
                    ++headers;
                else
                    ++entries;
                // The kind of each item and the rough length of its address.
                const std::size_t bytes = std::visit(
                    [](const auto& i) -> std::size_t {
                        if constexpr (requires { i.stream_url; })
                            return i.stream_url.size();
                        else
                            return i.guide_url.size();
                    },
                    item);
                vexa_fuzz_hint(static_cast<unsigned>(item.index() * 16 + std::min<std::size_t>(bytes / 8, 15)));
                return true;
            },
        .on_progress = [](std::uint64_t) { return true; },
    });
    bool stopped = false;
    for (std::size_t at = 0; at < input.size() && !stopped; at += piece)
        stopped = !reader.feed(input.substr(at, piece));
    if (!stopped)
        reader.finish();
    // Every entry counted was handed over, and nothing else was.
    if (reader.entry_counts().total() != entries)
        std::abort();
    const auto& counts = reader.entry_counts();
    vexa_fuzz_hint(64 + static_cast<unsigned>(std::min<std::uint64_t>(headers, 3)));
    vexa_fuzz_hint(128 + (reader.input_error() ? 64 : 0) + (reader.marker_seen() ? 32 : 0)
        + static_cast<unsigned>(std::min<std::uint64_t>(counts.live, 3) * 8 + std::min<std::uint64_t>(counts.movies, 3) * 2
            + std::min<std::uint64_t>(counts.episodes, 1)));
    return 0;
}
