/*
 * Keeps a content key's subtitle record as JSON text in the settings table. A load parses the text
 * strictly, then tests that the file is still on disk, so a broken record, a missing row and a
 * vanished file all come back as no value. Writes and the delete hold the writer's lock, while
 * reads open a connection of their own.
 */
#include "subtitles/saved_subtitle.h"

#include <algorithm>
#include <filesystem>

#include "data/settings_store.h"
#include "data/statement.h"
#include "subtitles/fix.h"
#include "subtitles/subtitle_files.h"
#include "util/json_read.h"
#include "util/json_repeated_fields.h"

namespace vexa::subtitles {
namespace {

std::string saved_key(std::string_view content)
{
    return std::string(SAVED_SETTING_PREFIX) + std::string(content);
}

// Handed to the parser as the names that may not repeat; keep it in step with the fields
// read_saved looks up.
constexpr std::string_view SAVED_FIELDS[] = { "path", "language", "label", "offset" };

} // namespace

nlohmann::ordered_json saved_json(const Saved& saved)
{
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["path"] = saved.path;
    out["language"] = saved.language;
    out["label"] = saved.label;
    out["offset"] = saved.offset;
    return out;
}

std::string serialize_saved(const Saved& saved)
{
    // Indent -1 gives one line without spaces. The replace handler matters for a path or label
    // that is not valid UTF-8: the default handler would throw, this one writes U+FFFD instead.
    return saved_json(saved).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

Result<double, std::string> json_read_f64(const nlohmann::json& value)
{
    if (!value.is_number())
        return std::unexpected(util::invalid_type(value, "f64"));
    return value.get<double>();
}

std::optional<Saved> read_saved(std::string_view text)
{
    auto parsed = util::parse_refusing_repeated_fields(text, SAVED_FIELDS);
    if (!parsed)
        return std::nullopt;
    const nlohmann::json& value = *parsed;
    Saved saved;
    const auto text_of = [](const nlohmann::json& field, std::string& out) {
        if (!field.is_string())
            return false;
        out = field.get<std::string>();
        return true;
    };
    const auto offset_of = [&](const nlohmann::json& field) {
        auto read = json_read_f64(field);
        if (read)
            saved.offset = *read;
        return read.has_value();
    };
    if (value.is_object()) {
        // On a const JSON object, operator[] needs the key to exist, so presence is tested before
        // the values are read.
        for (const auto key : { "path", "language", "label" })
            if (!value.contains(key))
                return std::nullopt;
        if (!text_of(value["path"], saved.path) || !text_of(value["language"], saved.language)
            || !text_of(value["label"], saved.label))
            return std::nullopt;
        if (value.contains("offset") && !offset_of(value["offset"]))
            return std::nullopt;
        return saved;
    }
    // The positional form follows the order saved_json writes: ["/a.srt","en","English",1.5] gives
    // an offset of 1.5, and without the fourth value it stays 0.0.
    if (value.is_array() && (value.size() == 3 || value.size() == 4)) {
        if (!text_of(value[0], saved.path) || !text_of(value[1], saved.language)
            || !text_of(value[2], saved.label))
            return std::nullopt;
        if (value.size() == 4 && !offset_of(value[3]))
            return std::nullopt;
        return saved;
    }
    return std::nullopt;
}

std::optional<Saved> load_saved_subtitle(const data::AppState& st, std::string_view content)
{
    auto read = data::open_read_connection(st);
    if (!read)
        return std::nullopt;
    auto stored = data::load_setting(*read, saved_key(content));
    // The outer test catches a failed read, the inner one a key without a row.
    if (!stored || !*stored)
        return std::nullopt;
    auto saved = read_saved(**stored);
    if (!saved)
        return std::nullopt;
    std::error_code error;
    // The error_code overload does not throw; a path that cannot be examined counts as missing,
    // and the row stays.
    if (!std::filesystem::is_regular_file(saved->path, error))
        return std::nullopt;
    return saved;
}

void store_saved_subtitle(const data::AppState& st, std::string_view content, const Saved& saved)
{
    const std::string text = serialize_saved(saved);
    auto held = st.writer->lock();
    (void)data::store_setting(held, saved_key(content), text);
}

std::optional<Saved> opensubs_saved_blocking(const data::AppState& st, std::string_view content)
{
    auto saved = load_saved_subtitle(st, content);
    if (!saved)
        return std::nullopt;
    // Only a file this program wrote is rewritten: a record pointing elsewhere is still
    // answered, but its file is left alone.
    if (is_in_subtitles_dir(saved->path)) {
        // The repair is best effort: the record is answered even when the file cannot be read or
        // replaced.
        if (const auto bytes = read_subtitle_file(saved->path)) {
            if (const auto repaired = fix_subtitle_text(*bytes))
                (void)replace_file_contents(saved->path, *repaired);
        }
    }
    return saved;
}

void set_saved_offset_blocking(const data::AppState& st, std::string_view content, double offset)
{
    auto saved = load_saved_subtitle(st, content);
    if (!saved)
        return;
    // 45 becomes 30 and -45 becomes -30. NaN becomes -30, because std::max keeps its first
    // argument when the comparison is false; NaN would be dumped as null, which read_saved
    // refuses.
    saved->offset = std::min(MAX_OFFSET_SECONDS, std::max(-MAX_OFFSET_SECONDS, offset));
    store_saved_subtitle(st, content, *saved);
}

void forget_saved_subtitle(const data::AppState& st, std::string_view content)
{
    auto held = st.writer->lock();
    auto stmt = data::Statement::prepare(held, "DELETE FROM settings WHERE key=?1");
    if (stmt && stmt->bind_all(saved_key(content)))
        (void)stmt->execute();
}

} // namespace vexa::subtitles
