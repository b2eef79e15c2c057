/*
 * Keeps one text per playlist and key, and answers whether a playlist has guide gap filling
 * switched on. Values go in and out unparsed; only epg_fill_gaps_enabled looks inside one, after
 * the helpers at the top have cut Unicode white space from both ends. Those helpers work on the
 * UTF-8 bytes and only narrow a view, so the text they are given must outlive the result.
 */
#include "data/prefs_store.h"

#include "data/statement.h"
#include "util/expected.h"
#include "util/unix_time.h"

namespace vexa::data {
namespace {

bool is_unicode_space(char32_t c)
{
    // These are the code points with Unicode's White_Space property. The zero width space U+200B
    // is not among them and is not trimmed.
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680
        || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F
        || c == 0x3000;
}

// Length of the UTF-8 sequence that starts with this byte, 0 for a continuation byte.
std::size_t sequence_length(unsigned char lead)
{
    if (lead < 0x80)
        return 1;
    if ((lead & 0xE0) == 0xC0)
        return 2;
    if ((lead & 0xF0) == 0xE0)
        return 3;
    if ((lead & 0xF8) == 0xF0)
        return 4;
    // Bytes from 0xF8 up, which start no UTF-8 sequence, end here too.
    return 0;
}

// Decodes the sequence at text[at] (of length len); invalid text decodes to a non-space.
char32_t decode(std::string_view text, std::size_t at, std::size_t len)
{
    // Also catches a sequence cut off by the end of the text, so the reads below stay in range.
    if (len == 0 || at + len > text.size())
        return 0xFFFD;
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[at + i]); };
    if (len == 1)
        return byte(0);
    // The shift leaves the lead byte's payload bits. For E3 80 80, len is 3, the mask 0x0F and the
    // start value 3; two rounds of six bits make it 0x3000, the ideographic space.
    char32_t c = byte(0) & (0x7F >> len);
    for (std::size_t i = 1; i < len; ++i)
        c = (c << 6) | (byte(i) & 0x3F);
    return c;
}

std::string_view trim_unicode_space(std::string_view text)
{
    while (!text.empty()) {
        const std::size_t len = sequence_length(static_cast<unsigned char>(text.front()));
        if (len == 0 || !is_unicode_space(decode(text, 0, len)))
            break;
        text.remove_prefix(len);
    }
    while (!text.empty()) {
        // Steps back over at most three continuation bytes to find where the last character
        // starts.
        std::size_t start = text.size() - 1;
        while (
            start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80 && text.size() - start < 4)
            --start;
        const std::size_t len = text.size() - start;
        // The lead byte must announce exactly the bytes found, so stray continuation bytes stop
        // the trimming.
        if (sequence_length(static_cast<unsigned char>(text[start])) != len
            || !is_unicode_space(decode(text, start, len)))
            break;
        text.remove_suffix(len);
    }
    return text;
}

} // namespace

Result<std::optional<std::string>, AppError> playlist_pref_get(
    Connection& db, std::int64_t playlist_id, std::string_view key)
{
    auto stmt = VEXA_TRY(
        Statement::prepare(db, "SELECT value FROM playlist_prefs WHERE playlist_id=?1 AND key=?2"));
    VEXA_TRY_VOID(stmt.bind(1, playlist_id));
    VEXA_TRY_VOID(stmt.bind(2, key));
    // No row gives none, which differs from a row holding an empty text.
    if (VEXA_TRY(stmt.step()) == Step::Done)
        return std::nullopt;
    return VEXA_TRY(stmt.get<std::string>(0));
}

Result<void, AppError> playlist_pref_set(
    Connection& writer, std::int64_t playlist_id, std::string_view key, std::string_view value_json)
{
    const std::int64_t now = util::now_unix_ms();
    // The upsert relies on (playlist_id, key) being unique in the table.
    auto stmt = VEXA_TRY(Statement::prepare(writer,
        "INSERT INTO playlist_prefs (playlist_id, key, value, updated_at) VALUES (?1, ?2, ?3, ?4)\n"
        "         ON CONFLICT(playlist_id, key) DO UPDATE SET value=excluded.value, "
        "updated_at=excluded.updated_at"));
    VEXA_TRY_VOID(stmt.bind(1, playlist_id));
    VEXA_TRY_VOID(stmt.bind(2, key));
    VEXA_TRY_VOID(stmt.bind(3, value_json));
    VEXA_TRY_VOID(stmt.bind(4, now));
    return stmt.execute();
}

Result<void, AppError> playlist_pref_delete(
    Connection& writer, std::int64_t playlist_id, std::string_view key)
{
    auto stmt
        = VEXA_TRY(Statement::prepare(writer, "DELETE FROM playlist_prefs WHERE playlist_id=?1 AND key=?2"));
    VEXA_TRY_VOID(stmt.bind(1, playlist_id));
    VEXA_TRY_VOID(stmt.bind(2, key));
    return stmt.execute();
}

bool epg_fill_gaps_enabled(Connection& db, std::int64_t playlist_id)
{
    auto value = playlist_pref_get(db, playlist_id, "epg_fill_gaps");
    // The order matters: the read must have succeeded and found a row before the text is touched.
    // "True" or a quoted "true" counts as false.
    return value && *value && trim_unicode_space(**value) == "true";
}

} // namespace vexa::data
