/*
 * Finds the rows of a playlist that are versions of one item. title_variants_blocking gathers
 * candidates from two sides, the title index and the `tmdb` column, loads their rows and keeps
 * those that pass the comparison helpers. A shared `tmdb` value is enough by itself; a shared
 * title key also needs `tmdb` values, years and stored matches that don't contradict each other.
 * Each read connection lives in a block of its own, so it is closed before a later step opens
 * another.
 */
#include "meta/library/title_variants.h"

#include <algorithm>
#include <set>
#include <unordered_set>

#include <fmt/format.h>

#include "data/statement.h"
#include "meta/answer_reading.h"
#include "meta/library/item_meta.h"
#include "meta/library/stored_match.h"
#include "meta/sources/meta_cache.h"
#include "meta/titles/clean_title.h"
#include "meta/titles/title_index.h"
#include "meta/titles/title_text.h"
#include "util/sql_marks.h"

namespace vexa::meta {
namespace {

// Versions may be a year apart (a festival release and the cinema release).
constexpr int YEAR_TOLERANCE = 1;

std::string_view table_of(MetaKind kind)
{
    return kind == MetaKind::Movie ? "vod" : "series";
}

Result<data::ReadConnection, MetaError> open_read(const data::AppState& st)
{
    auto read = data::open_read_connection(st);
    if (!read)
        return std::unexpected(meta_error_from_app_error(read.error()));
    return std::move(*read);
}

// Reads the columns by position, so the indexes must follow the SELECT list in load_variant_rows,
// including the column it fills with NULL for each kind.
Result<VariantRow, data::AppError> map_variant_row(const data::Statement& row)
{
    VariantRow out;
    auto& v = out.variant;
    v.id = VEXA_TRY(row.get<std::int64_t>(0));
    v.name = VEXA_TRY(row.get<std::string>(1));
    v.category = VEXA_TRY(row.get<std::optional<std::string>>(2));
    v.cover_url = VEXA_TRY(row.get<std::optional<std::string>>(3));
    v.rating = VEXA_TRY(row.get<std::optional<std::string>>(4));
    out.tmdb = VEXA_TRY(row.get<std::optional<std::string>>(5));
    const auto release_date = VEXA_TRY(row.get<std::optional<std::string>>(6));
    v.episode_count = VEXA_TRY(row.get<std::optional<std::int64_t>>(7));
    v.is_favorite = VEXA_TRY(row.get<std::int64_t>(8)) != 0;
    v.last_watched = VEXA_TRY(row.get<std::optional<std::int64_t>>(9));
    if (auto tag = title_version_tag(v.name)) {
        // Shifts by the fixed distance between the cases, 'd' (100) to 'D' (68), which relies on
        // the tag holding only lower-case ASCII letters.
        std::transform(
            tag->begin(), tag->end(), tag->begin(), [](char c) { return static_cast<char>(c - 'a' + 'A'); });
        v.tag = std::move(tag);
    }
    // The year in the name wins; the release date is asked only when the name has none. For a
    // series that column is NULL, so only the name counts.
    v.year = clean_title(v.name).year;
    if (!v.year && release_date)
        v.year = release_date_year(*release_date);
    return out;
}

Result<std::int64_t, MetaError> item_playlist(data::Connection& db, MetaKind kind, std::int64_t id)
{
    auto stmt = VEXA_TRY(db_result(
        data::Statement::prepare(db, fmt::format("SELECT playlist_id FROM {} WHERE id=?1", table_of(kind)))));
    VEXA_TRY_VOID(db_result(stmt.bind_all(id)));
    if (VEXA_TRY(db_result(stmt.step())) != data::Step::Row)
        return std::unexpected(meta_error("db", "Query returned no rows"));
    return VEXA_TRY(db_result(stmt.get<std::int64_t>(0)));
}

// The rows of the playlist with the same `tmdb` text, hidden categories left out.
Result<std::vector<std::int64_t>, MetaError> same_tmdb_ids(data::Connection& db, MetaKind kind,
    std::int64_t playlist_id, const std::string& tmdb, const std::vector<std::string>& hidden)
{
    auto stmt = VEXA_TRY(db_result(data::Statement::prepare(
        db, fmt::format("SELECT id, genre FROM {} WHERE playlist_id=?1 AND tmdb=?2", table_of(kind)))));
    VEXA_TRY_VOID(db_result(stmt.bind_all(playlist_id, tmdb)));
    // The set holds views into `hidden`, which must outlive it. It spares a walk through the list
    // for each row.
    const std::unordered_set<std::string_view> hidden_set(hidden.begin(), hidden.end());
    std::vector<std::int64_t> ids;
    auto step = VEXA_TRY(db_result(stmt.step()));
    // A failure while stepping ends the scan with the ids read so far.
    for (Result<data::Step, data::AppError> next = step; next && *next == data::Step::Row;
         next = stmt.step()) {
        auto id = stmt.get<std::int64_t>(0);
        auto genre = stmt.get<std::optional<std::string>>(1);
        if (!id || !genre)
            continue;
        // A row without a category can't be hidden.
        if (!*genre || !hidden_set.contains(**genre))
            ids.push_back(*id);
    }
    return ids;
}

// An unknown year agrees with any other. 1999 and 2000 agree, 1999 and 2001 don't.
bool years_agree(std::optional<std::uint16_t> a, std::optional<std::uint16_t> b)
{
    return !a || !b || std::abs(static_cast<int>(*a) - static_cast<int>(*b)) <= YEAR_TOLERANCE;
}

template <typename T> bool absent_or_equal(const std::optional<T>& a, const std::optional<T>& b)
{
    return !a || !b || *a == *b;
}

// Only two known ids that differ count as disagreement. An item with just TMDB id 5 agrees with
// one that has only an IMDb id, and with one that has no usable match at all.
bool matches_agree(const std::map<std::int64_t, MatchIds>& matches, std::int64_t a, std::int64_t b)
{
    const auto first = matches.find(a);
    const auto second = matches.find(b);
    if (first == matches.end() || second == matches.end())
        return true;
    return absent_or_equal(first->second.tmdb, second->second.tmdb)
        && absent_or_equal(first->second.imdb, second->second.imdb);
}

} // namespace

OrderedJson title_variant_json(const TitleVariant& v)
{
    OrderedJson out = OrderedJson::object();
    out["id"] = v.id;
    out["name"] = v.name;
    out["tag"] = or_null(v.tag);
    out["category"] = or_null(v.category);
    out["coverUrl"] = or_null(v.cover_url);
    out["year"] = or_null(v.year);
    out["rating"] = or_null(v.rating);
    out["episodeCount"] = or_null(v.episode_count);
    out["isFavorite"] = v.is_favorite;
    out["lastWatched"] = or_null(v.last_watched);
    return out;
}

OrderedJson title_variants_json(const std::vector<TitleVariant>& variants)
{
    OrderedJson out = OrderedJson::array();
    for (const auto& variant : variants)
        out.push_back(title_variant_json(variant));
    return out;
}

Result<std::vector<VariantRow>, MetaError> load_variant_rows(
    data::Connection& db, MetaKind kind, std::span<const std::int64_t> ids)
{
    const bool movie = kind == MetaKind::Movie;
    // Both kinds select ten columns in the same positions, so one mapper serves them: NULL takes
    // the place of release_date for series and of episode_count for movies. The calls below pass
    // at least one id.
    const std::string sql
        = fmt::format("SELECT id, name, genre, cover_url, rating, tmdb, {}, {}, is_favorite, "
                      "last_watched FROM {} WHERE id IN ({})",
            movie ? "release_date" : "NULL", movie ? "NULL" : "episode_count", table_of(kind),
            util::sql_marks(ids.size()));
    auto stmt = VEXA_TRY(db_result(data::Statement::prepare(db, sql)));
    for (std::size_t i = 0; i < ids.size(); ++i)
        VEXA_TRY_VOID(db_result(stmt.bind(static_cast<int>(i + 1), ids[i])));
    std::vector<VariantRow> rows;
    while (VEXA_TRY(db_result(stmt.step())) == data::Step::Row)
        rows.push_back(VEXA_TRY(db_result(map_variant_row(stmt))));
    return rows;
}

std::map<std::int64_t, MatchIds> variant_match_lookup(
    const data::AppState& st, MetaKind kind, std::span<const std::int64_t> ids)
{
    std::map<std::int64_t, MatchIds> matches;
    for (const std::int64_t id : ids) {
        const auto text = meta_cache_get(st, match_key(kind, id), ANY_AGE_MS);
        if (!text)
            continue;
        auto ids_read = read_match_ids(*text);
        if (ids_read && !ids_read->off)
            matches.emplace(id, std::move(*ids_read));
    }
    return matches;
}

Result<std::vector<TitleVariant>, MetaError> title_variants_blocking(
    const data::AppState& st, MetaKind kind, std::int64_t id, const std::vector<std::string>& hidden)
{
    std::int64_t playlist_id = 0;
    VariantRow item;
    {
        auto read = VEXA_TRY(open_read(st));
        playlist_id = VEXA_TRY(item_playlist(read, kind, id));
        auto rows = VEXA_TRY(load_variant_rows(read, kind, std::span(&id, 1)));
        // item_playlist has already failed for an id without a row, so this is reached only if the
        // row went away between the two statements.
        if (rows.empty())
            return std::unexpected(meta_error("not_found", std::string(NO_SUCH_TITLE_TEXT)));
        item = std::move(rows.front());
    }

    std::set<std::int64_t> title_side;
    const std::string key = title_key(item.variant.name);
    const auto index = VEXA_TRY(load_title_index_locked(st, playlist_id, kind, hidden));
    // A name that gives no key has no title side; otherwise unrelated names without a key would be
    // looked up under the same empty text.
    if (const auto* entries = key.empty() ? nullptr : index->find(key)) {
        for (const auto& entry : *entries)
            title_side.insert(entry.id);
    }
    std::set<std::int64_t> tmdb_side;
    if (item.tmdb) {
        auto read = VEXA_TRY(open_read(st));
        for (const auto other : VEXA_TRY(same_tmdb_ids(read, kind, playlist_id, *item.tmdb, hidden)))
            tmdb_side.insert(other);
    }

    std::vector<std::int64_t> candidates;
    // set_union needs both ranges sorted, which std::set provides, and yields an id found on both
    // sides once.
    std::set_union(title_side.begin(), title_side.end(), tmdb_side.begin(), tmdb_side.end(),
        std::back_inserter(candidates));
    // The item can turn up under its own title key and `tmdb` value, so it is removed here and put
    // into the answer directly. That is also why a hidden category can't drop it.
    std::erase(candidates, id);
    std::vector<TitleVariant> answer { item.variant };
    if (candidates.empty())
        return answer;

    std::vector<VariantRow> rows;
    {
        auto read = VEXA_TRY(open_read(st));
        rows = VEXA_TRY(load_variant_rows(read, kind, candidates));
    }
    std::vector<std::int64_t> looked_up = candidates;
    // matches_agree compares each row with the item, so the item's own match is needed too.
    looked_up.push_back(id);
    const auto matches = variant_match_lookup(st, kind, looked_up);
    for (auto& row : rows) {
        const std::int64_t other = row.variant.id;
        const bool same_tmdb = tmdb_side.contains(other);
        // A row from the `tmdb` side skips the other checks: equal values outweigh years that
        // differ. A row found by title alone fails on one known difference, such as `tmdb` values
        // 5 and 6 under the same name.
        if (same_tmdb
            || (absent_or_equal(item.tmdb, row.tmdb) && years_agree(item.variant.year, row.variant.year)
                && matches_agree(matches, id, other)))
            answer.push_back(std::move(row.variant));
    }
    std::sort(answer.begin(), answer.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
    return answer;
}

} // namespace vexa::meta
