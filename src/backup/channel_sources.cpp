#include "backup/channel_sources.h"

#include <algorithm>
#include <map>
#include <unordered_set>

#include <fmt/format.h>

#include "backup/backup_error.h"
#include "backup/channel_index.h"
#include "backup/db_text.h"
#include "backup/playlist_health.h"
#include "data/statement.h"
#include "meta/titles/title_chars.h"
#include "util/sql_marks.h"

namespace vexa::backup {
namespace {

// Words that set channels of one brand apart (sub-brands, genres, regions, languages), as the
// analysis leaves them: lower case, a plural "s" gone from words of five bytes or more.
const std::unordered_set<std::string_view>& generic_words()
{
    static const std::unordered_set<std::string_view> s_words { "max", "plus", "extra", "xtra", "premium",
        "premier", "select", "junior", "jr", "kid", "kids", "hit", "hits", "xd", "action", "drama", "comedy",
        "family", "classic", "west", "pacific", "mountain", "central", "news", "life", "wild", "cinema",
        "movie", "serie", "sport", "music", "black", "white", "red", "blue", "green", "gold", "world",
        "international", "internacional", "english", "espanol", "arabic", "francai", "deutsch", "turkce",
        "hindi", "urdu", "africa", "asia", "latino", "latin", "america", "europe", "arena", "fight", "golf",
        "racing", "tennis", "football", "soccer", "baseball", "basketball", "hockey", "nba", "nfl", "nhl",
        "mlb", "f1", "replay", "radio", "fm", "local", "regional", "documentary", "doc", "history", "science",
        "nature", "animal", "food", "travel", "series", "show", "deporte", "desporto", "spor", "laliga",
        "liga", "league", "cam", "prime", "start", "premiere", "east" };
    return s_words;
}

bool is_generic(std::string_view word)
{
    return generic_words().contains(word);
}

// Characters of valid UTF-8: the bytes that do not continue a sequence.
std::size_t char_count(std::string_view text)
{
    return static_cast<std::size_t>(std::count_if(
        text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

bool accounted_for(std::string_view word, const ChannelKey& other)
{
    const auto matches = [&](const std::vector<std::string>& words) {
        return std::any_of(
            words.begin(), words.end(), [&](const std::string& w) { return fuzzy_token_equal(word, w); });
    };
    return matches(other.tokens) || matches(other.qualifier_words) || matches(other.minor_words);
}

// A token or qualifier word of `a` that a word of `b` accounts for.
bool any_accounted_for(const ChannelKey& a, const ChannelKey& b)
{
    const auto accounted = [&](const std::string& word) { return accounted_for(word, b); };
    return std::any_of(a.tokens.begin(), a.tokens.end(), accounted)
        || std::any_of(a.qualifier_words.begin(), a.qualifier_words.end(), accounted);
}

// The words of both lists joined without separators are the same text.
bool same_joined(const std::vector<std::string>& a, const std::vector<std::string>& b)
{
    std::size_t a_size = 0;
    std::size_t b_size = 0;
    for (const auto& word : a)
        a_size += word.size();
    for (const auto& word : b)
        b_size += word.size();
    if (a_size != b_size)
        return false;
    std::string left;
    std::string right;
    left.reserve(a_size);
    right.reserve(b_size);
    for (const auto& word : a)
        left += word;
    for (const auto& word : b)
        right += word;
    return left == right;
}

bool contains(const std::vector<std::string>& words, std::string_view word)
{
    return std::find(words.begin(), words.end(), word) != words.end();
}

bool same_word_sets(const std::vector<std::string>& a, const std::vector<std::string>& b)
{
    const std::unordered_set<std::string_view> left(a.begin(), a.end());
    const std::unordered_set<std::string_view> right(b.begin(), b.end());
    return left == right;
}

// Neither key has a language and both have the same tokens in order, the same qualifier words,
// the same minor words and the same quality.
bool same_name_without_language(const ChannelKey& s, const ChannelKey& c)
{
    return !s.language && !c.language && s.tokens == c.tokens && s.qualifier_words == c.qualifier_words
        && same_word_sets(s.minor_words, c.minor_words) && s.quality == c.quality;
}

// The token factor of two keys whose extras are known; none when they name other channels.
std::optional<float> token_factor(const ChannelKey& s, const ChannelKey& c,
    const std::vector<std::string>& es, const std::vector<std::string>& ec, bool same_guide_id)
{
    if (es.empty() && ec.empty())
        return 1.0F;
    // "Orbit Sport" against "Orbitsport": the same words, written apart or together.
    if (same_joined(s.tokens, c.tokens) && s.qualifier_words == c.qualifier_words)
        return 1.0F;
    if (!es.empty() && !ec.empty()) {
        const bool shared_word = std::any_of(
            s.tokens.begin(), s.tokens.end(), [&](const std::string& w) { return contains(c.tokens, w); });
        if (same_guide_id && shared_word && es.size() == 1 && ec.size() == 1 && !is_generic(es.front())
            && !is_generic(ec.front()))
            return 0.9F;
        return std::nullopt;
    }
    const auto& extras = es.empty() ? ec : es;
    if (std::any_of(extras.begin(), extras.end(), [](const std::string& w) { return is_generic(w); }))
        return std::nullopt;
    if (extras.size() >= 2 && !same_guide_id)
        return std::nullopt;
    const auto overlapping = std::count_if(extras.begin(), extras.end(),
        [&](const std::string& w) { return contains(s.tokens, w) || contains(c.tokens, w); });
    std::unordered_set<std::string_view> fuzzy_shared;
    for (const auto& word : s.tokens) {
        if (contains_letter(word) && std::any_of(c.tokens.begin(), c.tokens.end(), [&](const std::string& w) {
                return fuzzy_token_equal(word, w);
            }))
            fuzzy_shared.insert(word);
    }
    const std::size_t shared = fuzzy_shared.size();
    if (!(shared >= 2 || same_guide_id || (overlapping == 0 && shared == 1)))
        return std::nullopt;
    if (same_guide_id)
        return 0.92F;
    return overlapping == 0 ? 0.9F : 0.88F;
}

struct Source {
    std::int64_t playlist_id = 0;
    std::string name;
    std::optional<std::string> group;
    std::optional<std::string> tvg_id;
};

Result<Source, std::string> load_source(data::Connection& db, std::int64_t channel_id)
{
    auto row = VEXA_TRY(
        single_row(db, "SELECT playlist_id, name, group_name, tvg_id FROM channels WHERE id=?1", channel_id));
    return Source { VEXA_TRY(column<std::int64_t>(row, 0)), VEXA_TRY(column<std::string>(row, 1)),
        VEXA_TRY(column<std::optional<std::string>>(row, 2)),
        VEXA_TRY(column<std::optional<std::string>>(row, 3)) };
}

Result<std::string, std::string> playlist_name(data::Connection& db, std::int64_t playlist_id)
{
    auto row = VEXA_TRY(single_row(db, "SELECT name FROM playlists WHERE id=?1", playlist_id));
    return column<std::string>(row, 0);
}

struct ChannelRow {
    std::string name;
    std::optional<std::string> group;
    std::string stream_url;
    std::optional<std::string> logo_url;
};

// The rows of the kept hits by id; rows that cannot be read are left out.
Result<std::map<std::int64_t, ChannelRow>, std::string> load_details(
    data::Connection& db, const std::vector<ChannelHit>& hits)
{
    auto stmt = VEXA_TRY(db_text(data::Statement::prepare(db,
        fmt::format("SELECT id, name, group_name, stream_url, logo_url FROM channels WHERE id IN ({})",
            util::sql_marks(hits.size())))));
    for (std::size_t i = 0; i < hits.size(); ++i)
        VEXA_TRY_VOID(db_text(stmt.bind(static_cast<int>(i + 1), hits[i].channel_id)));
    std::map<std::int64_t, ChannelRow> rows;
    for (auto step = stmt.step(); step && *step == data::Step::Row; step = stmt.step()) {
        auto id = stmt.get<std::int64_t>(0);
        auto name = stmt.get<std::string>(1);
        auto group = stmt.get<std::optional<std::string>>(2);
        auto stream_url = stmt.get<std::string>(3);
        auto logo_url = stmt.get<std::optional<std::string>>(4);
        if (id && name && group && stream_url && logo_url)
            rows[*id] = { std::move(*name), std::move(*group), std::move(*stream_url), std::move(*logo_url) };
    }
    return rows;
}

// The playing channel's words, looked up in sets: the finder asks of every indexed channel
// whether it can score at all before it scores it, and nearly all cannot.
class SourceWords {
public:
    explicit SourceWords(const ChannelKey& key)
        : m_key(key)
    {
        for (const auto* words : { &key.tokens, &key.qualifier_words }) {
            for (const auto& word : *words) {
                m_named.insert(word);
                m_all.insert(word);
                if (word.size() >= 6)
                    m_long_named.push_back(word);
            }
        }
        for (const auto& word : key.minor_words)
            m_all.insert(word);
        for (const auto& word : m_all) {
            if (word.size() >= 6)
                m_long_all.push_back(word);
        }
        for (const auto& token : key.tokens)
            m_joined += token;
    }

    // False only when score_channel_candidate would give no score: other numbers or variant,
    // or no guide id, word or joined spelling that the two share (see its pre-check).
    bool worth_scoring(const ChannelKey& c) const
    {
        if (m_key.numbers != c.numbers || m_key.variant != c.variant)
            return false;
        if (m_key.tvg_id && c.tvg_id && *m_key.tvg_id == *c.tvg_id)
            return true;
        // A token or qualifier of the source that a word of the candidate accounts for.
        for (const auto* words : { &c.tokens, &c.qualifier_words, &c.minor_words }) {
            for (const auto& word : *words) {
                if (m_named.contains(word))
                    return true;
                if (word.size() >= 6) {
                    for (const auto named : m_long_named) {
                        if (fuzzy_token_equal(named, word))
                            return true;
                    }
                }
            }
        }
        // A token or qualifier of the candidate that a word of the source accounts for.
        for (const auto* words : { &c.tokens, &c.qualifier_words }) {
            for (const auto& word : *words) {
                if (m_all.contains(word))
                    return true;
                if (word.size() >= 6) {
                    for (const auto any : m_long_all) {
                        if (fuzzy_token_equal(word, any))
                            return true;
                    }
                }
            }
        }
        return joins_to_source(c.tokens);
    }

private:
    bool joins_to_source(const std::vector<std::string>& tokens) const
    {
        std::size_t at = 0;
        for (const auto& token : tokens) {
            if (m_joined.compare(at, token.size(), token) != 0)
                return false;
            at += token.size();
        }
        return at == m_joined.size();
    }

    const ChannelKey& m_key;
    std::unordered_set<std::string_view> m_named; // tokens and qualifier words
    std::unordered_set<std::string_view> m_all; // and minor words
    std::vector<std::string_view> m_long_named; // of six bytes or more: the only ones a fuzzy
    std::vector<std::string_view> m_long_all; // comparison can find equal
    std::string m_joined;
};

// The hits of one playlist worth offering: the exact ones (at most 8) when the best is exact,
// else the best 3.
std::vector<ChannelHit> kept_hits(std::vector<ChannelHit> hits, const std::optional<std::string>& preferred)
{
    std::stable_sort(hits.begin(), hits.end(), [&](const ChannelHit& x, const ChannelHit& y) {
        return compare_backup_sources(x, y, preferred) < 0;
    });
    if (!hits.empty() && hits.front().score >= EXACT_SCORE) {
        const auto exact_end = std::find_if(
            hits.begin(), hits.end(), [](const ChannelHit& hit) { return hit.score < EXACT_SCORE; });
        hits.erase(exact_end, hits.end());
        if (hits.size() > MAX_EXACT_HITS)
            hits.resize(MAX_EXACT_HITS);
    } else if (hits.size() > MAX_OTHER_HITS) {
        hits.resize(MAX_OTHER_HITS);
    }
    return hits;
}

} // namespace

bool fuzzy_token_equal(std::string_view a, std::string_view b)
{
    if (a == b)
        return true;
    // Lengths first: every scored pair of words gets here. Deleting one character removes one
    // to four bytes, and a character takes at least one byte.
    const std::size_t longer_bytes = std::max(a.size(), b.size());
    const std::size_t shorter_bytes = std::min(a.size(), b.size());
    if (shorter_bytes < 6 || longer_bytes - shorter_bytes < 1 || longer_bytes - shorter_bytes > 4)
        return false;
    const std::size_t a_chars = char_count(a);
    const std::size_t b_chars = char_count(b);
    if (a_chars < 6 || b_chars < 6 || (a_chars != b_chars + 1 && b_chars != a_chars + 1))
        return false;
    if (std::any_of(a.begin(), a.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return false;
    const std::string_view longer = a_chars > b_chars ? a : b;
    const std::string_view shorter = a_chars > b_chars ? b : a;
    // The first differing character of the longer one is the one deleted.
    std::size_t at = 0;
    while (at < shorter.size()) {
        const auto cp = meta::code_point_at(shorter, at);
        if (longer.compare(at, cp.size, shorter, at, cp.size) != 0)
            break;
        at += cp.size;
    }
    const std::size_t skipped = at + meta::code_point_at(longer, at).size;
    return longer.substr(skipped) == shorter.substr(at);
}

bool generic_only(std::span<const std::string> words)
{
    return std::all_of(words.begin(), words.end(), [](const std::string& word) {
        return is_generic(word) || (!word.empty() && std::all_of(word.begin(), word.end(), [](char c) {
            return c >= '0' && c <= '9';
        }));
    });
}

std::vector<std::string> extra_tokens(const ChannelKey& a, const ChannelKey& b)
{
    std::vector<std::string> extras;
    for (const auto* words : { &a.tokens, &a.qualifier_words }) {
        for (const auto& word : *words) {
            if (!accounted_for(word, b))
                extras.push_back(word);
        }
    }
    return extras;
}

std::optional<float> score_channel_candidate(const ChannelKey& s, const ChannelKey& c)
{
    // The cheap rejections first: every indexed channel of every searched playlist gets here.
    if (s.numbers != c.numbers || s.variant != c.variant)
        return std::nullopt;
    float language = 0.9F;
    if (s.language && c.language) {
        if (!languages_compatible(*s.language, *c.language))
            return std::nullopt;
        language = *s.language == *c.language ? 1.0F : 0.97F;
    }
    const bool same_guide_id = s.tvg_id && c.tvg_id && *s.tvg_id == *c.tvg_id;
    // Without a word of either side accounted for by the other, both have extras, and only a
    // shared guide id or the same words written together can still make them one channel.
    if (!same_guide_id && !any_accounted_for(s, c) && !any_accounted_for(c, s)
        && !same_joined(s.tokens, c.tokens))
        return std::nullopt;
    if (!is_matchable(s) || !is_matchable(c))
        return std::nullopt;
    const auto es = extra_tokens(s, c);
    const auto ec = extra_tokens(c, s);
    // A name of only generic words ("Sport 1") is told apart by its other words alone.
    if ((generic_only(s.tokens) || generic_only(c.tokens)) && !same_word_sets(s.minor_words, c.minor_words))
        return std::nullopt;
    const auto tokens = token_factor(s, c, es, ec, same_guide_id);
    if (!tokens)
        return std::nullopt;
    // A missing language only makes a pair uncertain when something else could tell the two
    // apart: the same guide id, or two names without a language that read alike word for word,
    // are the same channel.
    if (*tokens == 1.0F && !(s.language && c.language) && (same_guide_id || same_name_without_language(s, c)))
        language = 1.0F;
    return language * *tokens;
}

int quality_rank(const std::optional<std::string>& label)
{
    if (!label || label->size() < 2)
        return 2;
    const std::string_view text = *label;
    int rank = 2;
    if (text.starts_with("8K") || text.starts_with("4K"))
        rank = 8;
    else if (text.size() >= 3 && text.starts_with("FHD"))
        rank = 6;
    else if (text.starts_with("HD"))
        rank = 4;
    else if (text.starts_with("SD"))
        rank = 0;
    if (text.find("RAW") != std::string_view::npos)
        ++rank;
    return rank;
}

std::weak_ordering compare_backup_sources(
    const ChannelHit& x, const ChannelHit& y, const std::optional<std::string>& preferred)
{
    if (x.score != y.score)
        return x.score > y.score ? std::weak_ordering::less : std::weak_ordering::greater;
    const auto is_preferred
        = [&](const ChannelHit& hit) { return preferred && hit.quality && *hit.quality == *preferred; };
    if (is_preferred(x) != is_preferred(y))
        return is_preferred(x) ? std::weak_ordering::less : std::weak_ordering::greater;
    const int x_rank = quality_rank(x.quality);
    const int y_rank = quality_rank(y.quality);
    if (x_rank != y_rank)
        return x_rank > y_rank ? std::weak_ordering::less : std::weak_ordering::greater;
    return std::weak_ordering::equivalent;
}

Result<std::vector<BackupSource>, std::string> find_channel_sources(
    data::Connection& db, std::int64_t channel_id, std::span<const std::int64_t> exclude)
{
    const Source source = VEXA_TRY(load_source(db, channel_id));
    const ChannelKey key = analyse_channel_name(source.name, source.group, source.tvg_id);
    if (!is_matchable(key))
        return std::vector<BackupSource> {};
    auto playlists = VEXA_TRY(usable_backup_playlists(db, exclude));
    // The playing channel's own playlist is searched even when excluded or not usable.
    if (std::none_of(playlists.begin(), playlists.end(),
            [&](const UsablePlaylist& playlist) { return playlist.first == source.playlist_id; }))
        playlists.emplace_back(source.playlist_id, VEXA_TRY(playlist_name(db, source.playlist_id)));

    const SourceWords words(key);
    std::vector<BackupSource> found;
    for (const auto& [playlist_id, name] : playlists) {
        const ChannelIndexHandle index = VEXA_TRY(build_channel_index(db, playlist_id));
        std::vector<ChannelHit> hits;
        for (const auto& entry : index->entries) {
            if (entry.channel_id == channel_id || !words.worth_scoring(entry.key))
                continue;
            const auto score = score_channel_candidate(key, entry.key);
            if (score && *score >= MIN_CHANNEL_SCORE)
                hits.push_back({ entry.channel_id, *score, entry.key.quality });
        }
        hits = kept_hits(std::move(hits), key.quality);
        if (hits.empty())
            continue;
        const auto rows = VEXA_TRY(load_details(db, hits));
        for (auto& hit : hits) {
            const auto row = rows.find(hit.channel_id);
            // A channel deleted since the index was built.
            if (row == rows.end())
                continue;
            BackupSource out;
            out.playlist_id = playlist_id;
            out.playlist_name = name;
            out.id = hit.channel_id;
            out.name = row->second.name;
            out.group = row->second.group;
            out.quality = std::move(hit.quality);
            out.score = hit.score;
            out.exact = hit.score >= EXACT_SCORE;
            out.same_playlist = playlist_id == source.playlist_id;
            out.stream_url = row->second.stream_url;
            out.image = row->second.logo_url;
            found.push_back(std::move(out));
        }
    }
    return found;
}

} // namespace vexa::backup
