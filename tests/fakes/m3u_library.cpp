#include "fakes/m3u_library.h"

#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "data/catalogue_store.h"
#include "playlist/import_batch.h"
#include "playlist/import_writer.h"
#include "playlist/m3u_reader.h"
#include "test_support.h"

namespace vexa::test {

std::int64_t import_m3u_channels(
    data::Connection& writer, std::int64_t playlist_id, const std::filesystem::path& path, int copies)
{
    const std::string content = read_file(path);
    if (content.empty())
        throw std::runtime_error("cannot read " + path.string());
    std::vector<playlist::ChannelRow> rows;
    for (int copy = 0; copy < copies; ++copy) {
        const std::int64_t order_base = rows.empty() ? 0 : rows.back().sort_order + 1;
        playlist::M3uReader reader({ .on_item =
                                         [&](playlist::M3uItem item) {
                                             if (auto* row = std::get_if<playlist::ChannelRow>(&item)) {
                                                 row->sort_order += order_base;
                                                 rows.push_back(std::move(*row));
                                             }
                                             return true;
                                         },
            .on_progress = [](std::uint64_t) { return true; } });
        for (std::size_t at = 0; at < content.size(); at += playlist::M3U_READ_BYTES) {
            if (!reader.feed(std::string_view(content).substr(at, playlist::M3U_READ_BYTES)))
                throw std::runtime_error("the reader stopped");
        }
        reader.finish();
    }
    auto index = playlist::existing_channels_map(writer, playlist_id, playlist::MatchBy::Address);
    if (!index)
        throw std::runtime_error("existing rows");
    auto writes = data::CatalogueWrites::prepare(writer);
    if (!writes)
        throw std::runtime_error("prepare");
    for (std::size_t at = 0; at < rows.size(); at += playlist::IMPORT_BATCH_ROWS) {
        const auto batch
            = std::span(rows).subspan(at, std::min(playlist::IMPORT_BATCH_ROWS, rows.size() - at));
        if (!playlist::upsert_channel_batch(
                writer, *writes, playlist_id, batch, *index, playlist::MatchBy::Address))
            throw std::runtime_error("batch");
    }
    return static_cast<std::int64_t>(rows.size());
}

} // namespace vexa::test
