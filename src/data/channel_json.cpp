/*
 * Turns statement rows into JSON objects by walking one table that pairs each column with its
 * ready-made key. for_statement resolves the column names to positions once, and append_row then
 * uses those positions for each row, so the row must come from a statement with the same column
 * layout. Text goes straight into the caller's string, which is cut back to its earlier length
 * when a row cannot be finished.
 */
#include "data/channel_json.h"

#include <string_view>

#include <fmt/format.h>

#include "data/statement.h"
#include "util/json_text.h"

namespace vexa::data {
namespace {

// Decides which storage class a column may have and how it is written; only the two Optional kinds
// accept NULL.
enum class Kind { Integer, OptionalInteger, Bool, Text, OptionalText };

struct Field {
    std::string_view column;
    std::string_view key; // with its separator, ready to append
    Kind kind;
};

// serialize_channel_row's keys in its order.
constexpr Field FIELDS[ChannelJsonWriter::FIELD_COUNT] = {
    { "id", "{\"id\":", Kind::Integer },
    { "playlist_id", ",\"playlistId\":", Kind::Integer },
    { "stream_id", ",\"streamId\":", Kind::OptionalText },
    { "name", ",\"name\":", Kind::Text },
    { "logo_url", ",\"logoUrl\":", Kind::OptionalText },
    { "stream_url", ",\"streamUrl\":", Kind::Text },
    { "group_name", ",\"groupName\":", Kind::OptionalText },
    { "tvg_id", ",\"tvgId\":", Kind::OptionalText },
    { "tvg_chno", ",\"tvgChno\":", Kind::OptionalInteger },
    { "catchup", ",\"catchup\":", Kind::OptionalText },
    { "catchup_source", ",\"catchupSource\":", Kind::OptionalText },
    { "catchup_days", ",\"catchupDays\":", Kind::Integer },
    { "sort_order", ",\"sortOrder\":", Kind::Integer },
    { "is_favorite", ",\"isFavorite\":", Kind::Bool },
    { "last_watched", ",\"lastWatched\":", Kind::OptionalInteger },
    { "watch_count", ",\"watchCount\":", Kind::Integer },
};

} // namespace

Result<ChannelJsonWriter, AppError> ChannelJsonWriter::for_statement(const Statement& stmt)
{
    ChannelJsonWriter writer;
    for (std::size_t i = 0; i < FIELD_COUNT; ++i) {
        const auto index = stmt.column_index(FIELDS[i].column);
        if (!index)
            return std::unexpected(
                AppError::database(fmt::format("Invalid column name: {}", FIELDS[i].column)));
        // Position i here belongs to FIELDS[i]; append_row walks both with the same index.
        writer.m_columns[i] = *index;
    }
    return writer;
}

Result<bool, AppError> ChannelJsonWriter::append_row(std::string& out, const Statement& row) const
{
    // Earlier rows may already be in the string, so a failure cuts back to this length instead of
    // clearing it.
    const std::size_t start = out.size();
    for (std::size_t i = 0; i < FIELD_COUNT; ++i) {
        const Field& field = FIELDS[i];
        const int column = m_columns[i];
        const ColumnType type = row.column_type(column);
        const bool optional = field.kind == Kind::OptionalInteger || field.kind == Kind::OptionalText;
        out += field.key;
        // NULL in a column of another kind falls through to the type checks below and fails the
        // row.
        if (optional && type == ColumnType::Null) {
            out += "null";
            continue;
        }
        const bool text = field.kind == Kind::Text || field.kind == Kind::OptionalText;
        if (text && type != ColumnType::Text) {
            out.resize(start);
            // The typed read is made only for its error, so a mismatch reports what a normal read
            // of the column would.
            return std::unexpected(row.get<std::string>(column).error());
        }
        if (!text && type != ColumnType::Integer) {
            out.resize(start);
            return std::unexpected(row.get<std::int64_t>(column).error());
        }
        if (text) {
            if (!util::append_json_string(out, row.text_view(column))) {
                out.resize(start);
                return false;
            }
        } else if (field.kind == Kind::Bool) {
            // Any non-zero integer counts as true, so 2 gives true as 1 does.
            out += row.int64(column) != 0 ? "true" : "false";
        } else {
            util::append_json_int(out, row.int64(column));
        }
    }
    out += '}';
    return true;
}

} // namespace vexa::data
