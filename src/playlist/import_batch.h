// The message from an M3U load's reading thread to its writer thread: a batch of channels
// or of movies, moved whole into the channel and released by the writer after writing.
#pragma once

#include <cstddef>
#include <variant>
#include <vector>

#include "playlist/import_rows.h"
#include "util/channel.h"

namespace vexa::playlist {

// Rows per batch; each batch is written in one transaction.
inline constexpr std::size_t IMPORT_BATCH_ROWS = 1000;
// Batches that may wait for the writer: parsing runs at most this far ahead of the database.
inline constexpr std::size_t IMPORT_QUEUE_BATCHES = 8;

struct ImportBatch {
    std::variant<std::vector<ChannelRow>, std::vector<VodRow>> rows;
};

// Closed by the reader when it has sent everything, or by the writer when it gives up, so
// that a blocked send or receive on the other side ends at once.
using ImportBatchChannel = util::Channel<ImportBatch>;

} // namespace vexa::playlist
