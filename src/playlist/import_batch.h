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
// Written batches handed back to the reader, which empties and refills them: their rows are
// freed by the thread that made them and their room is not allocated again for every batch.
inline constexpr std::size_t IMPORT_SPARE_BATCHES = 2;

struct ImportBatch {
    std::variant<std::vector<ChannelRow>, std::vector<VodRow>> rows;
};

// Closed by the reader when it has sent everything, or by the writer when it gives up, so
// that a blocked send or receive on the other side ends at once. The spares go the other
// way, never block and may be dropped.
using ImportBatchChannel = util::Channel<ImportBatch>;

} // namespace vexa::playlist
