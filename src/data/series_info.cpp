/*
 * Converts a series' episode record to compact JSON text and back, without building a JSON
 * document in either direction. Writing appends ready-made key fragments and escaped values to one
 * string. Reading first checks the nesting depth, then lets the parser call a reader whose value
 * events meet in `scalar`, and whose container events meet in `open` and `close`. These work on a
 * stack of frames, one per open container, and look up what is allowed in the field tables. A
 * field's position in its table is its identity throughout the reader, so tables and accessors
 * must change together. An event that returns false ends the parse, and the half-filled record is
 * dropped.
 */
#include "data/series_info.h"

#include <cstdint>
#include <limits>
#include <memory>
#include <span>
#include <unordered_set>
#include <vector>

#include <nlohmann/json.hpp>

#include "util/json_depth.h"
#include "util/json_text.h"

namespace vexa::data {
namespace {

// The stored text is written by hand: a document built first would cost several times the
// text's own memory for a long series, and a key order kept by searching the keys written so
// far would cost the square of its seasons.
void append_text(std::string& out, std::string_view key, std::string_view text)
{
    // The key is a raw JSON fragment with its brace or comma, quotes and colon, such as
    // `,"title":`, so it is appended unescaped; only the value is escaped.
    out += key;
    util::append_json_string_lossy(out, text);
}

void append_optional_text(std::string& out, std::string_view key, const std::optional<std::string>& text)
{
    out += key;
    if (text)
        util::append_json_string_lossy(out, *text);
    else
        out += "null";
}

void append_integer(std::string& out, std::string_view key, std::int64_t value)
{
    out += key;
    util::append_json_int(out, value);
}

// The first fragment opens the object and the later ones bring their own comma, so a field put in
// front of the name has to take over the brace.
void append_detail(std::string& out, const SeriesDetail& info)
{
    append_text(out, "{\"name\":", info.name);
    append_optional_text(out, ",\"cover\":", info.cover);
    append_optional_text(out, ",\"plot\":", info.plot);
    append_optional_text(out, ",\"cast\":", info.cast);
    append_optional_text(out, ",\"director\":", info.director);
    append_optional_text(out, ",\"genre\":", info.genre);
    append_optional_text(out, ",\"releaseDate\":", info.release_date);
    append_optional_text(out, ",\"rating\":", info.rating);
    out += ",\"backdrop_path\":[";
    for (std::size_t i = 0; i < info.backdrop_path.size(); ++i) {
        if (i > 0)
            out += ',';
        util::append_json_string_lossy(out, info.backdrop_path[i]);
    }
    out += ']';
    append_optional_text(out, ",\"youtube_trailer\":", info.youtube_trailer);
    append_optional_text(out, ",\"episode_run_time\":", info.episode_run_time);
    append_optional_text(out, ",\"tmdb_id\":", info.tmdb_id);
    out += '}';
}

void append_episode(std::string& out, const Episode& episode)
{
    append_text(out, "{\"id\":", episode.id);
    append_integer(out, ",\"episode_num\":", episode.episode_num);
    append_text(out, ",\"title\":", episode.title);
    append_text(out, ",\"container_extension\":", episode.container_extension);
    append_integer(out, ",\"season\":", episode.season);
    append_optional_text(out, ",\"movie_image\":", episode.movie_image);
    append_optional_text(out, ",\"plot\":", episode.plot);
    append_optional_text(out, ",\"direct_source\":", episode.direct_source);
    append_optional_text(out, ",\"duration\":", episode.duration);
    out += '}';
}

// What a field of the stored layout holds.
enum class FieldKind { Text, OptionalText, Integer, Backdrops, Detail, Seasons };

// The index of an entry in its table is the field number: it selects the bit in `Frame::seen`, the
// slot in `optional_field` and the position in a record written as an array. As `seen` has 32
// bits, a table can't grow beyond 32 entries.
struct FieldSpec {
    std::string_view key;
    FieldKind kind;
};

// Info is bit 0 and episodes bit 1, which `close` relies on when it compares with 0b11.
constexpr FieldSpec TOP_FIELDS[] = { { "info", FieldKind::Detail }, { "episodes", FieldKind::Seasons } };
// Twelve entries, so the array form needs exactly twelve values. Positions 0 (name) and 8
// (backdrop_path) aren't optional texts, which is why `optional_field` has null slots there.
constexpr FieldSpec DETAIL_FIELDS[] = { { "name", FieldKind::Text }, { "cover", FieldKind::OptionalText },
    { "plot", FieldKind::OptionalText }, { "cast", FieldKind::OptionalText },
    { "director", FieldKind::OptionalText }, { "genre", FieldKind::OptionalText },
    { "releaseDate", FieldKind::OptionalText }, { "rating", FieldKind::OptionalText },
    { "backdrop_path", FieldKind::Backdrops }, { "youtube_trailer", FieldKind::OptionalText },
    { "episode_run_time", FieldKind::OptionalText }, { "tmdb_id", FieldKind::OptionalText } };
// `scalar` tells the two integers apart by position: episode_num is 1 and season is 4. Likewise
// `text_field` expects id at 0 and title at 2.
constexpr FieldSpec EPISODE_FIELDS[]
    = { { "id", FieldKind::Text }, { "episode_num", FieldKind::Integer }, { "title", FieldKind::Text },
          { "container_extension", FieldKind::Text }, { "season", FieldKind::Integer },
          { "movie_image", FieldKind::OptionalText }, { "plot", FieldKind::OptionalText },
          { "direct_source", FieldKind::OptionalText }, { "duration", FieldKind::OptionalText } };

using Sax = nlohmann::json;

// Reads a stored text event by event straight into the record, so that a long series never
// exists as a document as well (which took several times the text's memory and most of the
// time). Each open array or object is a frame that knows what it holds; anything the layout
// does not allow ends the parse, and every object, known or not, is checked for a key given
// twice.
class StoredReader {
public:
    // Filled while parsing, so it is complete only once the parse has succeeded.
    SeriesInfo series;

    bool null() { return scalar(Scalar::Null); }
    bool boolean(bool) { return scalar(Scalar::Other); }
    bool number_integer(Sax::number_integer_t value)
    {
        m_integer = value;
        return scalar(Scalar::Integer);
    }
    bool number_unsigned(Sax::number_unsigned_t value)
    {
        // The parser reports non-negative integers here. One above 9223372036854775807 doesn't fit
        // the record: as Other it is refused in an integer field, yet still passes inside an
        // ignored member.
        if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return scalar(Scalar::Other);
        m_integer = static_cast<std::int64_t>(value);
        return scalar(Scalar::Integer);
    }
    // A number with a fraction or exponent is not taken as an integer, so an episode_num of 1.0
    // ends the parse.
    bool number_float(Sax::number_float_t, const std::string&) { return scalar(Scalar::Other); }
    bool string(std::string& value)
    {
        // Points into the parser's own string, which `scalar` may move from; it is good only until
        // this event returns.
        m_text = &value;
        return scalar(Scalar::Text);
    }
    bool binary(Sax::binary_t&) { return false; }

    bool start_object(std::size_t) { return open(true); }
    bool start_array(std::size_t) { return open(false); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }

    bool key(std::string& key)
    {
        Frame& frame = m_frames.back();
        const std::span<const FieldSpec> fields = fields_of(frame.role);
        // Clears the previous member's field, so that the value of an unknown key is not stored
        // under the key before it.
        frame.field = -1;
        for (std::size_t i = 0; i < fields.size(); ++i)
            if (fields[i].key == key) {
                // The bit is already set, so this known key was given before in the same object.
                if (frame.seen & (1u << i))
                    return false;
                frame.seen |= 1u << i;
                frame.field = static_cast<int>(i);
                return true;
            }
        if (!frame.other_keys)
            frame.other_keys = std::make_unique<std::unordered_set<std::string>>();
        // Season keys are in no table, so they arrive here too and share the duplicate check. The
        // copy must be taken before the next statement moves the key away.
        if (frame.role == Role::Seasons)
            m_season_key = key;
        return frame.other_keys->insert(std::move(key)).second;
    }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

private:
    enum class Role { Top, Detail, Backdrops, Seasons, Season, Episode, Skip };
    enum class Scalar { Null, Integer, Text, Other };

    struct Frame {
        Role role = Role::Skip;
        bool object = false;
        std::size_t elements = 0; // values taken so far, in an array
        int field = -1; // the index of the current member's field; -1 for a key the layout ignores
        std::uint32_t seen = 0; // the fields given, in an object
        std::unique_ptr<std::unordered_set<std::string>> other_keys; // made at the first such key
    };

    // An empty span means the role is not a record; `next_position` and `close` then apply no
    // limit on the number of elements.
    static std::span<const FieldSpec> fields_of(Role role)
    {
        switch (role) {
        case Role::Top:
            return TOP_FIELDS;
        case Role::Detail:
            return DETAIL_FIELDS;
        case Role::Episode:
            return EPISODE_FIELDS;
        case Role::Backdrops:
        case Role::Seasons:
        case Role::Season:
        case Role::Skip:
            return {};
        }
        return {};
    }

    // In an array of a record's fields the next value is the next field; none may follow
    // the last.
    bool next_position(Frame& frame)
    {
        // In an object, `key` has already chosen the field.
        if (frame.object)
            return true;
        const std::size_t count = fields_of(frame.role).size();
        if (count > 0 && frame.elements >= count)
            return false;
        // The first value of an array gets field 0 and the next field 1. In an array-form detail
        // record the twelfth value gets 11, and a thirteenth is refused above.
        frame.field = static_cast<int>(frame.elements++);
        return true;
    }

    // The kind of the current member of a record, none for a member the layout ignores.
    std::optional<FieldKind> current_kind(const Frame& frame) const
    {
        const std::span<const FieldSpec> fields = fields_of(frame.role);
        if (frame.field < 0 || static_cast<std::size_t>(frame.field) >= fields.size())
            return std::nullopt;
        return fields[static_cast<std::size_t>(frame.field)].kind;
    }

    bool scalar(Scalar value)
    {
        // No open frame means the whole text is a bare value such as `5`, which can't be a record.
        if (m_frames.empty())
            return false;
        Frame& frame = m_frames.back();
        if (!next_position(frame))
            return false;
        switch (frame.role) {
        case Role::Skip:
            return true;
        case Role::Backdrops:
            // Null is refused here as well: a backdrop list has no absent entries.
            if (value != Scalar::Text)
                return false;
            series.info.backdrop_path.push_back(std::move(*m_text));
            return true;
        case Role::Seasons:
        case Role::Season:
            return false;
        case Role::Top:
        case Role::Detail:
        case Role::Episode:
            break;
        }
        const std::optional<FieldKind> kind = current_kind(frame);
        if (!kind)
            return true;
        switch (*kind) {
        case FieldKind::Text:
            if (value != Scalar::Text)
                return false;
            *text_field(frame) = std::move(*m_text);
            return true;
        case FieldKind::OptionalText:
            // The field is already empty, because the record and each episode start out fresh and
            // a field can't be given twice.
            if (value == Scalar::Null)
                return true;
            if (value != Scalar::Text)
                return false;
            *optional_field(frame) = std::move(*m_text);
            return true;
        case FieldKind::Integer:
            if (value != Scalar::Integer)
                return false;
            (frame.field == 1 ? m_episode.episode_num : m_episode.season) = m_integer;
            return true;
        case FieldKind::Backdrops:
        case FieldKind::Detail:
        case FieldKind::Seasons:
            return false;
        }
        return false;
    }

    // Called only for fields of kind Text. A detail record has one, its name; in an episode the
    // default case is position 3, container_extension.
    std::string* text_field(const Frame& frame)
    {
        if (frame.role == Role::Detail)
            return &series.info.name;
        switch (frame.field) {
        case 0:
            return &m_episode.id;
        case 2:
            return &m_episode.title;
        default:
            return &m_episode.container_extension;
        }
    }

    // Called only for fields of kind OptionalText, so the null slots are never returned. They keep
    // the array indexes equal to the table positions.
    std::optional<std::string>* optional_field(const Frame& frame)
    {
        SeriesDetail& d = series.info;
        if (frame.role == Role::Detail) {
            std::optional<std::string>* texts[]
                = { nullptr, &d.cover, &d.plot, &d.cast, &d.director, &d.genre, &d.release_date, &d.rating,
                      nullptr, &d.youtube_trailer, &d.episode_run_time, &d.tmdb_id };
            return texts[frame.field];
        }
        std::optional<std::string>* texts[] = { nullptr, nullptr, nullptr, nullptr, nullptr,
            &m_episode.movie_image, &m_episode.plot, &m_episode.direct_source, &m_episode.duration };
        return texts[frame.field];
    }

    // The role of a container opened in the current frame, none when the layout refuses it.
    std::optional<Role> child_role(Frame& frame, bool object)
    {
        // A nested container takes up a position in its parent array just as a plain value does.
        if (!next_position(frame))
            return std::nullopt;
        switch (frame.role) {
        case Role::Skip:
            return Role::Skip;
        case Role::Backdrops:
            return std::nullopt;
        case Role::Seasons:
            if (object)
                return std::nullopt;
            m_season.clear();
            return Role::Season;
        case Role::Season:
            // Members the episode leaves out keep their defaults, for instance season 1 and
            // episode_num 0, instead of the values of the episode before.
            m_episode = Episode {};
            return Role::Episode;
        case Role::Top:
        case Role::Detail:
        case Role::Episode:
            break;
        }
        const std::optional<FieldKind> kind = current_kind(frame);
        // Everything beneath an unknown member is skipped too, since a Skip frame yields only Skip
        // children; their keys are still checked for duplicates.
        if (!kind)
            return Role::Skip;
        switch (*kind) {
        case FieldKind::Detail:
            return Role::Detail;
        case FieldKind::Seasons:
            return object ? std::optional(Role::Seasons) : std::nullopt;
        case FieldKind::Backdrops:
            return object ? std::nullopt : std::optional(Role::Backdrops);
        case FieldKind::Text:
        case FieldKind::OptionalText:
        case FieldKind::Integer:
            return std::nullopt;
        }
        return std::nullopt;
    }

    bool open(bool object)
    {
        // The outermost container may be an object or an array, the latter holding info and then
        // episodes.
        std::optional<Role> role = Role::Top;
        if (!m_frames.empty())
            role = child_role(m_frames.back(), object);
        if (!role)
            return false;
        // Pushing may move the frames in memory, so the parent is consulted before this and not
        // used after it.
        m_frames.push_back(Frame { .role = *role, .object = object });
        return true;
    }

    bool close()
    {
        // Taken off the stack first, so that the checks below work on the closed frame's own copy.
        const Frame frame = std::move(m_frames.back());
        m_frames.pop_back();
        const std::size_t fields = fields_of(frame.role).size();
        // A record written as an array holds exactly its fields.
        if (!frame.object && fields > 0 && frame.elements != fields)
            return false;
        switch (frame.role) {
        case Role::Top:
            // The object form needs both members; the array form has already passed the count of
            // two above.
            return !frame.object || frame.seen == 0b11;
        case Role::Episode:
            // The id is the one member an episode object must give. A detail object has no such
            // demand, so `{}` is accepted and leaves the name empty.
            if (frame.object && !(frame.seen & 1u))
                return false;
            m_season.push_back(std::move(m_episode));
            return true;
        case Role::Season:
            // Replaces no earlier season, since `key` refuses a repeated one. An empty array still
            // leaves an entry with no episodes.
            series.episodes[m_season_key] = std::move(m_season);
            m_season = {};
            return true;
        case Role::Detail:
        case Role::Backdrops:
        case Role::Seasons:
        case Role::Skip:
            return true;
        }
        return true;
    }

    std::vector<Frame> m_frames;
    std::string m_season_key; // the key of the season being read
    std::vector<Episode> m_season;
    // One season and one episode under construction are enough, because the layout never has two
    // of either open at once.
    Episode m_episode;
    // The value of the event being taken.
    std::int64_t m_integer = 0;
    std::string* m_text = nullptr;
};

} // namespace

std::optional<SeriesInfo> read_series_info(std::string_view text)
{
    // Done before parsing, as the reader keeps a frame for each open container.
    if (!util::json_depth_within(text))
        return std::nullopt;
    StoredReader reader;
    // Syntax errors come back as false through `parse_error`; what is caught here, such as a
    // failed allocation, also counts as unreadable.
    try {
        if (!Sax::sax_parse(text.begin(), text.end(), &reader))
            return std::nullopt;
    } catch (const std::exception&) {
        return std::nullopt;
    }
    // A member is not moved implicitly on return, so without the move the whole record would be
    // copied.
    return std::move(reader.series);
}

std::string write_series_info(const SeriesInfo& series)
{
    std::string out = "{\"info\":";
    append_detail(out, series.info);
    out += ",\"episodes\":{";
    // A map can't be indexed like the episode list, so a flag decides about the comma. With no
    // seasons the loop writes nothing and the text ends in `"episodes":{}}`.
    bool first_season = true;
    for (const auto& [key, episodes] : series.episodes) {
        if (!first_season)
            out += ',';
        first_season = false;
        util::append_json_string_lossy(out, key);
        out += ":[";
        for (std::size_t i = 0; i < episodes.size(); ++i) {
            if (i > 0)
                out += ',';
            append_episode(out, episodes[i]);
        }
        out += ']';
    }
    out += "}}";
    return out;
}

} // namespace vexa::data
