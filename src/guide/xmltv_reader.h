// Reads one XMLTV guide document into programme rows for the channels of one playlist: the
// document streams through the pull tokenizer, guide channels go to the matcher, finished
// programmes are handed to the programme store in batches of 2000. On the import thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>

#include "guide/guide_input.h"
#include "guide/guide_matcher.h"
#include "guide/programme_store.h"
#include "util/expected.h"

namespace vexa::guide {

// Rows handed to the store at once (one transaction).
inline constexpr std::size_t PROGRAMME_BATCH_ROWS = 2000;

struct XmltvStats {
    std::uint64_t kept = 0; // programmes that produced at least one row
    std::uint64_t aliased = 0; // rows beyond the first of each kept programme
    std::uint64_t skipped = 0; // programmes of channels no playlist channel matched
    std::uint64_t xmltv_channels = 0; // `channel` elements outside programmes
    std::uint64_t backfilled = 0; // playlist channels given a tvg id by this document

    bool operator==(const XmltvStats&) const = default;
};

// Reads the source (plain or gzip XML) to its end. A broken document fails with "XML error at
// byte {offset}: {why}", the rows already handed to the store staying written. A store
// failure stops reading without an error: the counts so far come back and the store's text
// is in context.error. Backfills are written through context.writer as they happen.
[[nodiscard]] Result<XmltvStats, std::string> parse_xmltv(
    ByteSource& source, std::span<const GuideChannelKey> keys, GuideRunContext& context);

} // namespace vexa::guide
