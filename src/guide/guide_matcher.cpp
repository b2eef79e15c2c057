/*
 * Decides under which tvg ids a guide channel's programmes are stored. The constructor indexes the
 * playlist's channels by tvg id and by normalized name; channel() then matches each guide channel
 * against those indexes, and programme() looks up the outcome. A guide channel must therefore go
 * through channel() before its programmes, or matches by name are not found. The database helpers
 * load the keys beforehand and write back the ids that name matching assigns.
 */
#include "guide/guide_matcher.h"

#include <algorithm>

#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

#include "data/app_error.h"
#include "data/statement.h"
#include "data/writer.h"

namespace vexa::guide {
namespace {

// ASCII is decided by hand, and U+0080 to U+00A9 hold no letters or digits, so the Unicode
// property lookups run from U+00AA upwards.
bool is_alphanumeric(UChar32 c)
{
    if (c < 0x80)
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (c < 0xAA)
        return false;
    return u_hasBinaryProperty(c, UCHAR_ALPHABETIC) || (U_GET_GC_MASK(c) & U_GC_N_MASK) != 0;
}

void append_lower(std::string& out, UChar32 c)
{
    if (c < 0x80) {
        out.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c));
        return;
    }
    icu::UnicodeString one(c);
    if (c >= 0xC0)
        one.toLower(icu::Locale::getRoot());
    one.toUTF8String(out);
}

} // namespace

// NFKD splits an accented letter into base letter and combining mark, and the loop drops the mark:
// "Télé 5" gives "tele5". An ICU failure gives an empty string, which GuideMatcher treats as a
// name that matches nothing.
std::string normalize_channel_name(std::string_view name)
{
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfkd = icu::Normalizer2::getNFKDInstance(status);
    if (U_FAILURE(status))
        return {};
    const icu::UnicodeString source
        = icu::UnicodeString::fromUTF8(icu::StringPiece(name.data(), static_cast<std::int32_t>(name.size())));
    const icu::UnicodeString decomposed = nfkd->normalize(source, status);
    if (U_FAILURE(status))
        return {};
    std::string out;
    for (std::int32_t i = 0; i < decomposed.length();) {
        const UChar32 c = decomposed.char32At(i);
        i += U16_LENGTH(c);
        // Marks are tested on their own because some of them, such as Indic vowel signs, count as
        // alphabetic.
        if (c > 0xFFFF || (U_GET_GC_MASK(c) & U_GC_M_MASK) != 0 || !is_alphanumeric(c))
            continue;
        append_lower(out, c);
    }
    return out;
}

Result<std::vector<GuideChannelKey>, std::string> load_channel_keys(
    const data::AppState& st, std::int64_t playlist_id)
{
    // The lambda lets the database steps fail with an AppError, which is turned into text in one
    // place below. COALESCE makes a NULL tvg id empty, the form GuideMatcher takes as having none.
    auto keys = [&]() -> Result<std::vector<GuideChannelKey>, data::AppError> {
        auto read = VEXA_TRY(data::open_read_connection(st));
        auto stmt = VEXA_TRY(data::Statement::prepare(
            read, "SELECT id, COALESCE(tvg_id, ''), name FROM channels WHERE playlist_id=?1"));
        VEXA_TRY_VOID(stmt.bind(1, playlist_id));
        return read_epg_channel_keys(stmt);
    }();
    if (!keys)
        return std::unexpected(data::app_error_text(keys.error()));
    return std::move(*keys);
}

void backfill_tvg_id(data::Writer& writer, std::int64_t channel_id, const std::string& tvg_id)
{
    writer.with_lock([&](data::Connection& db) {
        // The condition is checked again in the database because the matcher works from keys
        // loaded earlier.
        auto stmt = data::Statement::prepare(
            db, "UPDATE channels SET tvg_id=?2 WHERE id=?1 AND (tvg_id IS NULL OR tvg_id='')");
        if (!stmt || !stmt->bind(1, channel_id) || !stmt->bind(2, tvg_id))
            return;
        (void)stmt->execute();
    });
}

GuideMatcher::GuideMatcher(std::span<const GuideChannelKey> keys, BackfillFn backfill)
    : m_backfill(std::move(backfill))
{
    for (const auto& key : keys) {
        if (!key.tvg_id.empty())
            m_tvg_ids.insert(key.tvg_id);
    }
    // Channels sharing a name share an entry. "BBC One" with id bbc1 and another "BBC One" without
    // one put bbc1 in the first map and the second channel's row id in the other, both under
    // "bbcone".
    for (const auto& key : keys) {
        std::string n = normalize_channel_name(key.name);
        if (n.empty())
            continue;
        if (!key.tvg_id.empty()) {
            auto& list = m_names_with_tvg[std::move(n)];
            if (std::find(list.begin(), list.end(), key.tvg_id) == list.end())
                list.push_back(key.tvg_id);
        } else {
            m_names_without_tvg[std::move(n)].emplace_back(key.channel_id, key.name);
        }
    }
}

std::size_t GuideMatcher::channel(const std::string& id, std::span<const std::string> display_names)
{
    // An id that matched nothing is not recorded, so a later definition of it is still tried.
    if (id.empty() || m_aliases.contains(id) || m_backfilled_ids.contains(id))
        return 0;
    const bool direct = m_tvg_ids.contains(id);
    std::vector<std::string> aliases;
    std::vector<std::int64_t> candidates;
    for (const auto& display_name : display_names) {
        const std::string n = normalize_channel_name(display_name);
        if (n.empty())
            continue;
        // An id the playlist already uses needs no alias, but it can still be given to same-named
        // channels without one.
        if (!direct) {
            if (auto found = m_names_with_tvg.find(n); found != m_names_with_tvg.end()) {
                for (const auto& tvg_id : found->second) {
                    if (std::find(aliases.begin(), aliases.end(), tvg_id) == aliases.end())
                        aliases.push_back(tvg_id);
                }
            }
        }
        if (auto found = m_names_without_tvg.find(n); found != m_names_without_tvg.end()) {
            for (const auto& candidate : found->second) {
                if (std::find(candidates.begin(), candidates.end(), candidate.first) == candidates.end())
                    candidates.push_back(candidate.first);
            }
        }
    }
    if (!aliases.empty())
        m_aliases.emplace(id, std::move(aliases));
    std::size_t backfilled = 0;
    for (const std::int64_t channel_id : candidates) {
        // A channel row takes one guide id per matcher; later guide channels with the same name
        // pass it over.
        if (!m_backfilled_channels.insert(channel_id).second)
            continue;
        if (m_backfill)
            m_backfill(channel_id, id);
        ++backfilled;
    }
    // Without this, programme() would not know the new id, as m_tvg_ids holds just the ids from
    // the constructor.
    if (backfilled > 0 && !direct)
        m_backfilled_ids.insert(id);
    return backfilled;
}

// The result is a reference to m_targets, which the next call overwrites.
const std::vector<std::string>& GuideMatcher::programme(const std::string& channel)
{
    m_targets.clear();
    if (m_tvg_ids.contains(channel) || m_backfilled_ids.contains(channel)) {
        m_claims[channel] = channel;
        m_targets.push_back(channel);
        return m_targets;
    }
    auto aliases = m_aliases.find(channel);
    if (aliases == m_aliases.end())
        return m_targets;
    for (const auto& tvg_id : aliases->second) {
        // If guide channels A and B both alias tvg id x, the one whose programme comes first, say
        // A, claims it and B gets nothing for x. Once a programme of guide channel x itself
        // arrives, the claim above passes to x and A is refused from then on.
        auto [claim, inserted] = m_claims.try_emplace(tvg_id, channel);
        if (inserted || claim->second == channel)
            m_targets.push_back(tvg_id);
    }
    return m_targets;
}

} // namespace vexa::guide
