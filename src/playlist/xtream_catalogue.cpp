#include "playlist/xtream_catalogue.h"

#include <array>
#include <bitset>
#include <charconv>
#include <limits>

#include "net/http_client.h"
#include "playlist/playlist_error.h"
#include "util/json_depth.h"
#include "util/json_quick_check.h"
#include "util/json_repair.h"
#include "util/utf8.h"
#include "util/white_space.h"

namespace vexa::playlist {
namespace {

using Json = nlohmann::json;

// One provider record's fields by their index in the kind's key table: the value of each key
// that was present. A key given twice (aliases included) breaks the record.
template <std::size_t N> struct RecordFields {
    std::array<Json, N> values;
    std::bitset<N> present;
    bool broken = false;

    const Json* get(std::size_t i) const { return present[i] ? &values[i] : nullptr; }
    std::optional<std::string> text(std::size_t i) const { return lenient_string_field(get(i)); }
    std::int64_t integer(std::size_t i) const { return lenient_int_field(get(i)); }
};

// A streaming reader of a JSON array of records. Each element object is read field by field
// straight into a RecordFields, handed to the sink and dropped: the list never exists as a
// JSON tree. Elements that are no object are skipped; a body that is no array gives no
// records; text that is not JSON stops the parse (sax_parse then answers false).
template <typename Schema, typename Sink> class ListReader {
public:
    static constexpr std::size_t N = Schema::KEYS.size();
    using Fields = RecordFields<N>;

    explicit ListReader(Sink& sink)
        : m_sink(sink)
    {
    }

    bool null()
    {
        return value([] { return Json(nullptr); });
    }
    bool boolean(bool value)
    {
        return this->value([&] { return Json(value); });
    }
    bool number_integer(std::int64_t value)
    {
        return this->value([&] { return Json(value); });
    }
    bool number_unsigned(std::uint64_t value)
    {
        return this->value([&] { return Json(value); });
    }
    bool number_float(double value, const std::string&)
    {
        return this->value([&] { return Json(value); });
    }
    bool string(std::string& value)
    {
        return this->value([&] { return Json(std::move(value)); });
    }
    bool binary(Json::binary_t&) { return true; }

    bool start_object(std::size_t) { return open(Json::object()); }
    bool start_array(std::size_t) { return open(Json::array()); }
    bool end_object() { return close(true); }
    bool end_array() { return close(false); }

    bool key(std::string& key)
    {
        if (m_depth == 2 && m_in_record) {
            m_field = Schema::index_of_key(key);
            if (m_field >= 0) {
                if (m_record.present[static_cast<std::size_t>(m_field)])
                    m_record.broken = true;
                m_record.present.set(static_cast<std::size_t>(m_field));
                m_record.values[static_cast<std::size_t>(m_field)] = nullptr;
            }
        } else if (!m_nested.empty()) {
            m_pending_key = std::move(key);
        }
        return true;
    }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

    bool is_list() const { return m_list; }
    // Elements of the list that were no record, or a record that gave a field twice.
    std::size_t dropped() const { return m_dropped; }

private:
    bool wanted() const { return (m_depth == 2 && m_in_record && m_field >= 0) || !m_nested.empty(); }

    // A scalar value; those of keys the records do not read are dropped without being copied.
    template <typename Make> bool value(Make&& make)
    {
        if (m_depth == 1 && m_list) {
            ++m_dropped;
            return true;
        }
        return !wanted() || scalar(make());
    }

    bool scalar(Json value)
    {
        if (m_depth == 2 && m_in_record) {
            if (m_field >= 0)
                m_record.values[static_cast<std::size_t>(m_field)] = std::move(value);
        } else if (!m_nested.empty()) {
            add(std::move(value));
        }
        return true;
    }

    Json* add(Json value)
    {
        Json& top = *m_nested.back();
        if (top.is_object()) {
            Json& slot = top[m_pending_key];
            slot = std::move(value);
            return &slot;
        }
        top.push_back(std::move(value));
        return &top.back();
    }

    bool open(Json container)
    {
        // Deeper than any provider record: refused like text that is not JSON, before any
        // walk over the value could exhaust the stack.
        if (m_depth >= util::MAX_JSON_DEPTH)
            return false;
        if (m_depth == 0) {
            m_list = container.is_array();
        } else if (m_depth == 1 && m_list) {
            m_in_record = container.is_object();
            if (m_in_record)
                m_record = Fields {};
            else
                ++m_dropped;
        } else if (m_depth == 2 && m_in_record) {
            if (m_field >= 0) {
                Json& slot = m_record.values[static_cast<std::size_t>(m_field)];
                slot = std::move(container);
                m_nested.push_back(&slot);
            }
        } else if (!m_nested.empty()) {
            m_nested.push_back(add(std::move(container)));
        }
        ++m_depth;
        return true;
    }

    bool close(bool object)
    {
        --m_depth;
        if (!m_nested.empty()) {
            m_nested.pop_back();
        } else if (m_depth == 1 && m_in_record && object) {
            m_in_record = false;
            // A sink that answers false stops the parse.
            if (!m_record.broken)
                return m_sink(m_record);
            ++m_dropped;
        }
        return true;
    }

    Sink& m_sink;
    std::size_t m_depth = 0;
    bool m_list = false;
    bool m_in_record = false;
    int m_field = -1;
    Fields m_record;
    std::vector<Json*> m_nested; // the containers being built inside a known field
    std::string m_pending_key;
    std::size_t m_dropped = 0;
};

template <std::size_t N> int index_in(const std::array<std::string_view, N>& keys, std::string_view key)
{
    for (std::size_t i = 0; i < N; ++i)
        if (keys[i] == key)
            return static_cast<int>(i);
    return -1;
}

struct LiveSchema {
    static constexpr std::array<std::string_view, 8> KEYS = { "stream_id", "name", "stream_icon",
        "epg_channel_id", "category_id", "tv_archive", "tv_archive_duration", "num" };
    static int index_of_key(std::string_view key) { return index_in(KEYS, key); }
};

// Keys after the first N_FIELDS are aliases of a field, listed with the field they fill.
struct VodSchema {
    static constexpr std::array<std::string_view, 10> KEYS = { "stream_id", "name", "stream_icon", "plot",
        "genre", "rating", "releaseDate", "container_extension", "category_id", "tmdb" };
    static int index_of_key(std::string_view key)
    {
        // Providers name the release date three ways and the TMDB id two ways; two names of
        // one field in one record count as the field given twice.
        if (key == "release_date" || key == "releasedate")
            return 6;
        if (key == "tmdb_id")
            return 9;
        return index_in(KEYS, key);
    }
};

struct SeriesSchema {
    static constexpr std::array<std::string_view, 8> KEYS
        = { "series_id", "name", "cover", "plot", "genre", "rating", "category_id", "tmdb" };
    static int index_of_key(std::string_view key)
    {
        if (key == "tmdb_id")
            return 7;
        return index_in(KEYS, key);
    }
};

std::optional<std::string> category_name(const CategoryNames& names, const std::optional<std::string>& id)
{
    if (!id)
        return std::nullopt;
    const auto it = names.find(*id);
    if (it == names.end())
        return std::nullopt;
    return it->second;
}

std::string stream_address(
    const XtreamCreds& creds, std::string_view kind, std::string_view id, std::string_view ext)
{
    std::string url = xtream::xtream_path_prefix(creds, kind);
    url += id;
    url += '.';
    url += ext;
    return url;
}

// Hands rows on in batches of a fixed size, the last one shorter. A batch larger than this
// grows as it fills.
constexpr std::size_t RESERVED_ROWS = 1024;

template <typename Row> class Batcher {
public:
    Batcher(std::size_t batch_rows, const RowBatches<Row>& take)
        : m_batch_rows(std::max<std::size_t>(batch_rows, 1))
        , m_take(take)
    {
        m_batch.reserve(std::min<std::size_t>(m_batch_rows, RESERVED_ROWS));
    }

    bool push(Row row)
    {
        ++m_count;
        m_batch.push_back(std::move(row));
        if (m_batch.size() < m_batch_rows)
            return true;
        return hand_on();
    }

    bool finish() { return m_batch.empty() || hand_on(); }
    std::size_t count() const { return m_count; }

private:
    bool hand_on()
    {
        std::vector<Row> full = std::exchange(m_batch, {});
        m_batch.reserve(std::min<std::size_t>(m_batch_rows, RESERVED_ROWS));
        return m_take(std::move(full));
    }

    std::size_t m_batch_rows;
    const RowBatches<Row>& m_take;
    std::vector<Row> m_batch;
    std::size_t m_count = 0;
};

// Walks a body as the list reader does, keeping nothing: whether the list reader takes it
// whole (well-formed JSON, no deeper than it reads).
class BodyCheck {
public:
    bool null() { return true; }
    bool boolean(bool) { return true; }
    bool number_integer(std::int64_t) { return true; }
    bool number_unsigned(std::uint64_t) { return true; }
    bool number_float(double, const std::string&) { return true; }
    bool string(std::string&) { return true; }
    bool binary(Json::binary_t&) { return true; }
    bool key(std::string&) { return true; }
    bool start_object(std::size_t) { return open(); }
    bool start_array(std::size_t) { return open(); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

private:
    bool open()
    {
        if (m_depth >= util::MAX_JSON_DEPTH)
            return false;
        ++m_depth;
        return true;
    }
    bool close()
    {
        --m_depth;
        return true;
    }

    std::size_t m_depth = 0;
};

template <typename Handler> bool parse_body(std::string_view body, Handler& handler)
{
    try {
        return Json::sax_parse(body.data(), body.data() + body.size(), &handler);
    } catch (const std::exception&) {
        return false;
    }
}

// The whole list as one batch.
constexpr std::size_t WHOLE_LIST = std::numeric_limits<std::size_t>::max();

// Reads a list body, handing its rows on in batches. A body that is not JSON hands on nothing:
// unless the whole list is one batch, the body is checked whole before the rows are read.
template <typename Schema, typename Row, typename Convert>
Result<ListReport, XtreamError> read_list_batches(
    std::string_view body, Convert&& convert, std::size_t batch_rows, const RowBatches<Row>& take)
{
    // The parser takes only valid UTF-8; a provider's stray bytes become U+FFFD rather than
    // costing the whole list.
    std::string repaired;
    if (!util::is_valid_utf8(body)) {
        repaired = util::to_valid_utf8(body);
        body = repaired;
    }
    constexpr std::string_view BYTE_ORDER_MARK = "\xEF\xBB\xBF";
    if (body.starts_with(BYTE_ORDER_MARK))
        body.remove_prefix(BYTE_ORDER_MARK.size());
    // The quick check settles a provider's usual list at a fraction of a parse; what it is not
    // sure of may hold a value that the parser refuses, which costs only that value, and then
    // the parser decides.
    const bool well_formed = batch_rows != WHOLE_LIST
        && util::quick_json_check(body, util::MAX_JSON_DEPTH) == util::JsonCheck::WellFormed;
    if (!well_formed) {
        if (!repaired.empty()) {
            util::repair_json_values(repaired); // in place: the body still views it
        } else if (auto rewritten = util::repaired_json_values(body)) {
            repaired = std::move(*rewritten);
            body = repaired;
        }
    }
    const auto unexpected = [] { return std::unexpected(XtreamError { XtreamError::Kind::Unexpected, {} }); };
    if (batch_rows != WHOLE_LIST && !well_formed) {
        BodyCheck check;
        if (!parse_body(body, check))
            return unexpected();
    }
    Batcher<Row> out(batch_rows, take);
    bool stopped = false;
    std::size_t without_id = 0;
    auto sink = [&](const RecordFields<Schema::KEYS.size()>& fields) {
        auto row = convert(fields);
        if (!row)
            ++without_id;
        stopped = row && !out.push(std::move(*row));
        return !stopped;
    };
    ListReader<Schema, decltype(sink)> reader(sink);
    const bool parsed = parse_body(body, reader);
    if (stopped)
        return std::unexpected(XtreamError { XtreamError::Kind::Cancelled, {} });
    if (!parsed)
        return unexpected();
    // A well-formed body that is no array is an empty list.
    if (!reader.is_list())
        return ListReport {};
    if (!out.finish())
        return std::unexpected(XtreamError { XtreamError::Kind::Cancelled, {} });
    return ListReport { out.count(), reader.dropped() + without_id };
}

template <typename Row> Result<std::vector<Row>, XtreamError> collect_batches(auto&& read)
{
    std::vector<Row> rows;
    const RowBatches<Row> take = [&](std::vector<Row> batch) {
        if (rows.empty())
            rows = std::move(batch);
        else
            std::move(batch.begin(), batch.end(), std::back_inserter(rows));
        return true;
    };
    VEXA_TRY(read(take));
    return rows;
}

// The body of a list request, read whole with a look at the cancel flag after every read.
Result<std::string, XtreamError> fetch_list_body(
    const XtreamCreds& creds, std::string_view action, const std::atomic<bool>& cancel)
{
    net::HttpRequest request;
    request.url = xtream_api_url(creds, action, {});
    request.cancel_flag = &cancel;
    auto response = net::build_http_client().send(request);
    if (!response) {
        if (response.error().kind == net::NetErrorKind::Cancelled)
            return std::unexpected(XtreamError { XtreamError::Kind::Cancelled, {} });
        return std::unexpected(XtreamError::message(net::friendly_network_error(response.error())));
    }
    if (!response->is_success())
        return std::unexpected(XtreamError::message(net::playlist_http_error(response->status())));
    if (cancel.load())
        return std::unexpected(XtreamError { XtreamError::Kind::Cancelled, {} });
    std::string body;
    if (const auto length = response->content_length())
        body.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(*length, XTREAM_MAX_LIST_BYTES)));
    while (true) {
        auto piece = response->read_some(XTREAM_READ_BYTES);
        if (!piece) {
            switch (piece.error().kind) {
            case net::NetErrorKind::Cancelled:
                return std::unexpected(XtreamError { XtreamError::Kind::Cancelled, {} });
            case net::NetErrorKind::Timeout:
                return std::unexpected(XtreamError::message("Server not responding. Try again later."));
            default:
                return std::unexpected(XtreamError::message(std::string(CATALOGUE_INTERRUPTED_TEXT)));
            }
        }
        if (piece->empty())
            return body;
        if (body.size() + piece->size() > XTREAM_MAX_LIST_BYTES)
            return std::unexpected(XtreamError::message(std::string(XTREAM_LIST_TOO_LARGE_TEXT)));
        body.append(*piece);
        if (cancel.load())
            return std::unexpected(XtreamError { XtreamError::Kind::Cancelled, {} });
    }
}

} // namespace

std::optional<std::string> tmdb_id_text(const std::optional<std::string>& id)
{
    if (!id)
        return std::nullopt;
    const std::string_view text = util::trim_white_space(*id);
    std::string_view digits = text;
    if (digits.starts_with('+'))
        digits.remove_prefix(1);
    if (digits.empty())
        return std::nullopt;
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (error != std::errc() || end != digits.data() + digits.size() || value == 0)
        return std::nullopt;
    return std::string(text);
}

namespace {

// Each turns one record into its row; nothing when the record has no id.
std::optional<ChannelRow> live_row(
    const RecordFields<LiveSchema::KEYS.size()>& f, const XtreamCreds& creds, const CategoryNames& names)
{
    std::optional<std::string> id = f.text(0);
    if (!id)
        return std::nullopt;
    ChannelRow row;
    row.stream_url = stream_address(creds, "live", *id, "ts");
    row.stream_id = std::move(id);
    row.name = f.text(1).value_or("");
    row.logo_url = f.text(2);
    row.tvg_id = f.text(3);
    row.group_name = category_name(names, f.text(4));
    if (f.integer(5) > 0)
        row.catchup = "xc";
    row.catchup_days = f.integer(6);
    if (const std::int64_t number = f.integer(7); number > 0)
        row.tvg_chno = number;
    return row;
}

std::optional<VodRow> vod_row(
    const RecordFields<VodSchema::KEYS.size()>& f, const XtreamCreds& creds, const CategoryNames& names)
{
    std::optional<std::string> id = f.text(0);
    if (!id)
        return std::nullopt;
    VodRow row;
    row.stream_url = stream_address(creds, "movie", *id, f.text(7).value_or("mp4"));
    row.stream_id = std::move(*id);
    row.name = f.text(1).value_or("");
    row.cover_url = f.text(2);
    row.plot = f.text(3);
    row.genre = category_name(names, f.text(8));
    if (!row.genre)
        row.genre = f.text(4);
    row.rating = f.text(5);
    row.release_date = f.text(6);
    row.tmdb = tmdb_id_text(f.text(9));
    return row;
}

std::optional<SeriesRow> series_row(
    const RecordFields<SeriesSchema::KEYS.size()>& f, const XtreamCreds&, const CategoryNames& names)
{
    std::optional<std::string> id = f.text(0);
    if (!id)
        return std::nullopt;
    SeriesRow row;
    row.series_id = std::move(*id);
    row.name = f.text(1).value_or("");
    row.cover_url = f.text(2);
    row.plot = f.text(3);
    row.genre = category_name(names, f.text(6));
    if (!row.genre)
        row.genre = f.text(4);
    row.rating = f.text(5);
    row.tmdb = tmdb_id_text(f.text(7));
    return row;
}

template <typename Schema, typename Row, typename Make>
Result<ListReport, XtreamError> read_kind(std::string_view body, const XtreamCreds& creds,
    const CategoryNames& names, std::size_t batch_rows, const RowBatches<Row>& take, Make make)
{
    return read_list_batches<Schema, Row>(
        body, [&](const auto& fields) { return make(fields, creds, names); }, batch_rows, take);
}

} // namespace

Result<std::vector<ChannelRow>, XtreamError> read_live_streams(
    std::string_view body, const XtreamCreds& creds, const CategoryNames& names)
{
    return collect_batches<ChannelRow>([&](const RowBatches<ChannelRow>& take) {
        return read_kind<LiveSchema>(body, creds, names, WHOLE_LIST, take, live_row);
    });
}

Result<std::vector<VodRow>, XtreamError> read_vod_streams(
    std::string_view body, const XtreamCreds& creds, const CategoryNames& names)
{
    return collect_batches<VodRow>([&](const RowBatches<VodRow>& take) {
        return read_kind<VodSchema>(body, creds, names, WHOLE_LIST, take, vod_row);
    });
}

Result<std::vector<SeriesRow>, XtreamError> read_series_list(
    std::string_view body, const XtreamCreds& creds, const CategoryNames& names)
{
    return collect_batches<SeriesRow>([&](const RowBatches<SeriesRow>& take) {
        return read_kind<SeriesSchema>(body, creds, names, WHOLE_LIST, take, series_row);
    });
}

Result<ListReport, XtreamError> read_live_streams(std::string_view body, const XtreamCreds& creds,
    const CategoryNames& names, std::size_t batch_rows, const RowBatches<ChannelRow>& take)
{
    return read_kind<LiveSchema>(body, creds, names, batch_rows, take, live_row);
}

Result<ListReport, XtreamError> read_vod_streams(std::string_view body, const XtreamCreds& creds,
    const CategoryNames& names, std::size_t batch_rows, const RowBatches<VodRow>& take)
{
    return read_kind<VodSchema>(body, creds, names, batch_rows, take, vod_row);
}

Result<ListReport, XtreamError> read_series_list(std::string_view body, const XtreamCreds& creds,
    const CategoryNames& names, std::size_t batch_rows, const RowBatches<SeriesRow>& take)
{
    return read_kind<SeriesSchema>(body, creds, names, batch_rows, take, series_row);
}

namespace {

// The list body fetched whole, then read and handed on in batches.
template <typename Schema, typename Row, typename Make>
Result<ListReport, XtreamError> fetch_kind(const XtreamCreds& creds, std::string_view action,
    const CategoryNames& names, const std::atomic<bool>& cancel, std::size_t batch_rows,
    const RowBatches<Row>& take, Make make)
{
    const std::string body = VEXA_TRY(fetch_list_body(creds, action, cancel));
    return read_kind<Schema>(body, creds, names, batch_rows, take, make);
}

} // namespace

Result<ListReport, XtreamError> fetch_live_streams(const XtreamCreds& creds, const CategoryNames& names,
    const std::atomic<bool>& cancel, std::size_t batch_rows, const RowBatches<ChannelRow>& take)
{
    return fetch_kind<LiveSchema>(creds, "get_live_streams", names, cancel, batch_rows, take, live_row);
}

Result<ListReport, XtreamError> fetch_vod_streams(const XtreamCreds& creds, const CategoryNames& names,
    const std::atomic<bool>& cancel, std::size_t batch_rows, const RowBatches<VodRow>& take)
{
    return fetch_kind<VodSchema>(creds, "get_vod_streams", names, cancel, batch_rows, take, vod_row);
}

Result<ListReport, XtreamError> fetch_series(const XtreamCreds& creds, const CategoryNames& names,
    const std::atomic<bool>& cancel, std::size_t batch_rows, const RowBatches<SeriesRow>& take)
{
    return fetch_kind<SeriesSchema>(creds, "get_series", names, cancel, batch_rows, take, series_row);
}

} // namespace vexa::playlist
