/*
 * Loads the rows of one kind one by one over a single read connection and collects their JSON in
 * an array. The first database error ends the call and discards what was gathered.
 */
#include "meta/library/library_item.h"

#include "data/catalogue.h"
#include "data/catalogue_store.h"

namespace vexa::meta {

Result<OrderedJson, MetaError> serialize_local_item(
    const data::AppState& st, MetaKind kind, std::span<const std::int64_t> ids)
{
    OrderedJson items = OrderedJson::array();
    // Returns before a connection is opened, so an empty request can't fail.
    if (ids.empty())
        return items;
    auto read = data::open_read_connection(st);
    if (!read)
        return std::unexpected(meta_error_from_app_error(read.error()));
    for (const std::int64_t id : ids) {
        if (kind == MetaKind::Movie) {
            auto vod = data::load_vod_row(*read, id);
            // Two separate outcomes: an error in the Result is a failed read, while an empty
            // optional inside it is an id without a row, which is skipped.
            if (!vod)
                return std::unexpected(meta_error_from_app_error(vod.error()));
            if (*vod)
                items.push_back(data::serialize_vod_item(**vod));
        } else {
            auto series = data::load_series_row(*read, id);
            if (!series)
                return std::unexpected(meta_error_from_app_error(series.error()));
            if (*series) {
                // The stored episode data is not part of the record.
                (*series)->raw_episodes_json.reset();
                items.push_back(data::serialize_series_row(**series));
            }
        }
    }
    return items;
}

} // namespace vexa::meta
