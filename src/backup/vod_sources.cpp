/*
 * Finds copies of one title in two passes: a title index lookup in each playlist and a query on
 * the catalogue id, both of which yield only row ids. The merged ids are loaded in one statement,
 * then filtered, scored, sorted and cut to the limit per playlist. Which pass found a row matters
 * later, because a catalogue match skips the filters that a mere title match must pass. The item
 * itself goes through the same loader as its copies, so both sides' years and catalogue ids are
 * derived alike.
 */
#include "backup/vod_sources.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <set>

#include <fmt/format.h>

#include "backup/backup_error.h"
#include "backup/channel_name.h"
#include "backup/db_text.h"
#include "backup/playlist_health.h"
#include "meta/titles/clean_title.h"
#include "meta/titles/title_index.h"
#include "meta/titles/title_text.h"
#include "util/sql_marks.h"
#include "util/white_space.h"

namespace vexa::backup {
namespace {

std::string_view table_of(meta::MetaKind kind)
{
    return kind == meta::MetaKind::Movie ? "vod" : "series";
}

// Providers write "0" or blanks when they know no catalogue id.
std::optional<std::string> known_tmdb(std::optional<std::string> tmdb)
{
    if (!tmdb)
        return std::nullopt;
    // The trimmed view only decides whether an id is known; the text is returned as stored,
    // because it is later compared with the raw column in SQL.
    const std::string_view trimmed = util::trim_white_space(*tmdb);
    if (trimmed.empty() || trimmed == "0")
        return std::nullopt;
    return tmdb;
}

// The column numbers follow the SELECT in load_vod_candidates, so the two must change together.
Result<VodCandidate, std::string> read_candidate(const data::Statement& row, meta::MetaKind kind)
{
    VodCandidate out;
    out.id = VEXA_TRY(column<std::int64_t>(row, 0));
    out.playlist_id = VEXA_TRY(column<std::int64_t>(row, 1));
    out.name = VEXA_TRY(column<std::string>(row, 2));
    out.genre = VEXA_TRY(column<std::optional<std::string>>(row, 3));
    out.stream_url = VEXA_TRY(column<std::optional<std::string>>(row, 4));
    out.cover_url = VEXA_TRY(column<std::optional<std::string>>(row, 5));
    out.tmdb = known_tmdb(VEXA_TRY(column<std::optional<std::string>>(row, 6)));
    const auto release_date = VEXA_TRY(column<std::optional<std::string>>(row, 7));
    // A year in the title wins over the release date, which is consulted only for movies.
    out.year = meta::clean_title(out.name).year;
    if (!out.year && kind == meta::MetaKind::Movie && release_date)
        out.year = meta::release_date_year(*release_date);
    return out;
}

std::string upper_ascii(std::string text)
{
    for (char& c : text) {
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    }
    return text;
}

// A version with another (or no) tag is another language or cut: likely the same film, but
// not for certain.
float tag_factor(const std::optional<std::string>& source, const std::optional<std::string>& candidate)
{
    // Two equal tags, or none on either side, cost nothing; one missing tag gives 0.9 and two
    // different ones 0.85.
    if (!source && !candidate)
        return 1.0F;
    if (source && candidate)
        return *source == *candidate ? 1.0F : 0.85F;
    return 0.9F;
}

// Dereferences source.tmdb, so the caller must have checked that it is set.
Result<std::vector<std::int64_t>, std::string> catalogue_matches(data::Connection& db, meta::MetaKind kind,
    const VodCandidate& source, const std::vector<UsablePlaylist>& playlists)
{
    auto stmt = VEXA_TRY(bound_statement(db,
        fmt::format("SELECT id, playlist_id FROM {} WHERE tmdb=?1 AND id<>?2", table_of(kind)), *source.tmdb,
        source.id));
    std::vector<std::int64_t> ids;
    // A failure after the first step ends the rows with those read so far.
    for (Result<data::Step, data::AppError> step = VEXA_TRY(db_text(stmt.step()));
         step && *step == data::Step::Row; step = stmt.step()) {
        const auto id = stmt.get<std::int64_t>(0);
        const auto playlist_id = stmt.get<std::int64_t>(1);
        if (!id || !playlist_id)
            continue;
        // The query covers the whole table, so rows of playlists that are excluded or not usable
        // are dropped here.
        if (std::any_of(playlists.begin(), playlists.end(),
                [&](const UsablePlaylist& playlist) { return playlist.first == *playlist_id; }))
            ids.push_back(*id);
    }
    return ids;
}

} // namespace

Result<std::vector<VodCandidate>, std::string> load_vod_candidates(
    data::Connection& db, meta::MetaKind kind, std::span<const std::int64_t> ids)
{
    // Reached from find_vod_sources when neither pass found a copy.
    if (ids.empty())
        return std::vector<VodCandidate> {};
    const bool movie = kind == meta::MetaKind::Movie;
    // NULL takes the place of the two movie columns for series, which keeps the column numbers the
    // same for both kinds.
    auto stmt = VEXA_TRY(db_text(data::Statement::prepare(db,
        fmt::format("SELECT id, playlist_id, name, genre, {}, cover_url, tmdb, {} FROM {} WHERE id IN ({})",
            movie ? "stream_url" : "NULL", movie ? "release_date" : "NULL", table_of(kind),
            util::sql_marks(ids.size())))));
    // SQLite numbers its parameters from 1.
    for (std::size_t i = 0; i < ids.size(); ++i)
        VEXA_TRY_VOID(db_text(stmt.bind(static_cast<int>(i + 1), ids[i])));
    std::vector<VodCandidate> rows;
    // Here a failing step fails the whole load, while catalogue_matches keeps the rows it already
    // has.
    while (VEXA_TRY(db_text(stmt.step())) == data::Step::Row)
        rows.push_back(VEXA_TRY(read_candidate(stmt, kind)));
    return rows;
}

Result<std::vector<BackupSource>, std::string> find_vod_sources(
    data::Connection& db, meta::MetaKind kind, std::int64_t id, std::span<const std::int64_t> exclude)
{
    auto loaded = VEXA_TRY(load_vod_candidates(db, kind, std::span(&id, 1)));
    if (loaded.empty())
        return std::unexpected(std::string(NO_SUCH_TITLE_TEXT));
    const VodCandidate source = std::move(loaded.front());

    auto playlists = VEXA_TRY(usable_backup_playlists(db, exclude));
    // The item's own playlist is searched even when excluded or not usable: its other versions.
    if (std::none_of(playlists.begin(), playlists.end(),
            [&](const UsablePlaylist& playlist) { return playlist.first == source.playlist_id; })) {
        // The name is needed because the added entry also supplies playlist_name for the copies
        // found there.
        auto row = VEXA_TRY(single_row(db, "SELECT name FROM playlists WHERE id=?1", source.playlist_id));
        playlists.emplace_back(source.playlist_id, VEXA_TRY(column<std::string>(row, 0)));
    }

    const std::string key = meta::title_key(source.name);
    const auto source_tag = meta::title_version_tag(source.name);
    std::vector<std::int64_t> ids;
    for (const auto& playlist : playlists) {
        auto index = meta::load_title_index(db, playlist.first, kind, {});
        // One index that cannot be loaded ends the whole search instead of leaving its playlist
        // out.
        if (!index)
            return std::unexpected(index.error().message);
        if (const auto* entries = (*index)->find(key)) {
            for (const auto& entry : *entries) {
                if (entry.id != source.id)
                    ids.push_back(entry.id);
            }
        }
    }
    // Remembers which ids the catalogue confirmed; a row found by both passes counts as confirmed.
    std::set<std::int64_t> by_catalogue;
    if (source.tmdb) {
        for (const auto match : VEXA_TRY(catalogue_matches(db, kind, source, playlists))) {
            by_catalogue.insert(match);
            ids.push_back(match);
        }
    }
    // std::unique removes only neighbours, so the ids are sorted first; a row found twice is then
    // loaded once.
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());

    std::vector<BackupSource> copies;
    for (auto& candidate : VEXA_TRY(load_vod_candidates(db, kind, ids))) {
        const bool catalogue = by_catalogue.contains(candidate.id);
        const bool both_years = source.year && candidate.year;
        if (!catalogue) {
            // The same title with another catalogue id, or years apart, is another film (a remake).
            if (source.tmdb && candidate.tmdb && *source.tmdb != *candidate.tmdb)
                continue;
            // 2010 and 2011 pass and lose a little score below, since sources often differ by a
            // year; 2010 and 2012 are dropped.
            if (both_years
                && std::abs(static_cast<int>(*source.year) - static_cast<int>(*candidate.year)) >= 2)
                continue;
        }
        const auto tag = meta::title_version_tag(candidate.name);
        float score = tag_factor(source_tag, tag);
        // Differing years cost 5 percent, even for a catalogue match: with different tags, 0.85 *
        // 0.95 = 0.8075. A year known on one side only costs 2 percent, and nothing when the
        // catalogue id agrees.
        if (both_years && *source.year != *candidate.year)
            score *= 0.95F;
        else if (source.year.has_value() != candidate.year.has_value() && !catalogue)
            score *= 0.98F;

        const auto playlist = std::find_if(playlists.begin(), playlists.end(),
            [&](const UsablePlaylist& p) { return p.first == candidate.playlist_id; });
        BackupSource out;
        out.playlist_id = candidate.playlist_id;
        out.playlist_name = playlist != playlists.end() ? playlist->second : std::string();
        out.id = candidate.id;
        // The name is moved out here, so the version tag had to be read before, and the quality
        // below is taken from out.name.
        out.name = std::move(candidate.name);
        out.group = std::move(candidate.genre);
        out.quality = analyse_channel_name(out.name, std::nullopt, std::nullopt).quality;
        if (tag)
            out.lang = upper_ascii(*tag);
        out.year = candidate.year;
        out.score = score;
        out.exact = score >= EXACT_SCORE;
        out.same_playlist = candidate.playlist_id == source.playlist_id;
        out.stream_url = std::move(candidate.stream_url);
        out.image = std::move(candidate.cover_url);
        copies.push_back(std::move(out));
    }

    // The row id breaks ties, so equal scores come out in the same order on every run.
    std::stable_sort(copies.begin(), copies.end(), [](const BackupSource& a, const BackupSource& b) {
        if (a.same_playlist != b.same_playlist)
            return !a.same_playlist;
        if (a.score != b.score)
            return a.score > b.score;
        return a.id < b.id;
    });
    std::map<std::int64_t, std::size_t> per_playlist;
    // Must follow the sort, since the first copies counted are the ones kept: the ninth of a
    // playlist brings its count to 9, above 8, and goes. The counts are captured by reference, so
    // copies of the predicate share them.
    std::erase_if(copies,
        [&](const BackupSource& copy) { return ++per_playlist[copy.playlist_id] > MAX_TITLE_COPIES; });
    return copies;
}

} // namespace vexa::backup
