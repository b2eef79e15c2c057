/*
 * Decides which search result of TMDB or Cinemeta stands for a given title. match_tmdb_item and
 * match_cinemeta_item each build a cache key and two callbacks, one that searches the service and
 * one that reads a result into titles and a year, and pass them to match_item. There a remembered
 * decision ends the work at once; otherwise the search runs, pick_best scores the results, and the
 * winner or the text "null" is stored under the key. The score joins title similarity with
 * year_bonus, so a year can lift a near title over the threshold or push an equal one below it.
 */
#include "meta/sources/catalogue_match.h"

#include <algorithm>
#include <functional>
#include <variant>

#include <fmt/format.h>

#include "meta/answer_reading.h"
#include "meta/sources/catalog_card.h"
#include "meta/sources/meta_cache.h"
#include "meta/titles/title_text.h"
#include "util/percent_encode.h"
#include "util/white_space.h"

namespace vexa::meta {
namespace {

// Both ages apply to the same row. NO_MATCH_FRESH_MS has to stay the shorter one, because
// remembered_decision reads with the longer age first and a "null" row that fails that read is
// gone already.
constexpr std::int64_t MATCH_FRESH_MS = THIRTY_DAYS_MS;
constexpr std::int64_t NO_MATCH_FRESH_MS = THREE_DAYS_MS;
// A later candidate wins only with a clearly higher score: ties go to the service's order.
constexpr double TIE_MARGIN = 1e-9;

// Copies the elements because the answer is a local of the calling search function. A missing or
// non-array member gives an empty list, which match_item treats like a search without hits and
// remembers as "no match".
std::vector<Json> array_member_copy(const Json& answer, std::string_view key)
{
    const Json* list = member(answer, key);
    if (list == nullptr || !list->is_array())
        return {};
    return std::vector<Json>(list->begin(), list->end());
}

// What the scoring needs from a result, whichever service it came from. The best of the titles
// counts, and an absent year neither helps nor hurts.
struct Candidate {
    std::vector<std::string> titles;
    std::optional<std::uint16_t> year;
};

// The remembered decision: a match, "no match" while it is fresh, or nothing to go by.
enum class Remembered { Nothing, NoMatch };
std::variant<Remembered, Json> remembered_decision(const data::AppState& st, const std::string& key)
{
    const auto text = meta_cache_get(st, key, MATCH_FRESH_MS);
    if (!text)
        return Remembered::Nothing;
    // With exceptions turned off, a broken text gives a discarded value instead of throwing. It
    // counts as nothing remembered, so the search runs again and its decision replaces the row.
    Json value = Json::parse(*text, nullptr, false);
    if (value.is_discarded())
        return Remembered::Nothing;
    if (!value.is_null())
        return value;
    // A "null" row passed the 30-day read above and must now pass the 3-day one. At 2 days old it
    // still means "no match"; at 5 days it gives Nothing and the service is asked again.
    return meta_cache_get(st, key, NO_MATCH_FRESH_MS) ? Remembered::NoMatch : Remembered::Nothing;
}

// The best acceptable candidate, the earlier one on equal scores.
std::optional<Json> pick_best(std::vector<Json>& results, std::string_view clean_title,
    std::optional<std::uint16_t> year, const std::function<Candidate(const Json&)>& read)
{
    std::optional<Json> best;
    double best_score = 0;
    for (auto& result : results) {
        const Candidate candidate = read(result);
        // Starting at 0 means a candidate without titles can reach at most the 0.25 year bonus,
        // far below the threshold.
        double similarity = 0;
        for (const auto& title : candidate.titles)
            similarity = std::max(similarity, title_similarity(clean_title, title));
        // A similarity of 0.6 with the same year gives 0.85 and is accepted, while 0.75 with an
        // unknown year stays at 0.75 and is dropped.
        const double score = similarity + year_bonus(year, candidate.year);
        if (score < MATCH_THRESHOLD)
            continue;
        if (!best || score > best_score + TIE_MARGIN) {
            // Moves the result out of the caller's list, so the list must not be read for its
            // contents afterwards. A later winner simply replaces this one.
            best = std::move(result);
            best_score = score;
        }
    }
    return best;
}

// A remembered match is returned without comparing title or year again, so the key must hold
// everything that can change the decision. The callbacks run before this function returns, which
// lets the callers capture their locals by reference.
Result<std::optional<Json>, MetaError> match_item(const data::AppState& st, const std::string& key,
    std::string_view clean_title, std::optional<std::uint16_t> year,
    const std::function<Result<std::vector<Json>, MetaError>()>& search,
    const std::function<Candidate(const Json&)>& read)
{
    auto remembered = remembered_decision(st, key);
    if (auto* match = std::get_if<Json>(&remembered))
        return std::optional<Json>(std::move(*match));
    // The Json alternative has returned above, so the variant holds a Remembered here and std::get
    // cannot throw.
    if (std::get<Remembered>(remembered) == Remembered::NoMatch)
        return std::nullopt;
    // An error returns from here, before the store below, so the next call searches again.
    auto results = VEXA_TRY(search());
    auto best = pick_best(results, clean_title, year, read);
    // The whole result is stored, so a later call gets the same object without a request. The text
    // "null" is what remembered_decision recognises as "no match".
    meta_cache_put(st, key, best ? best->dump() : "null");
    return best;
}

} // namespace

std::string best_match_key(std::string_view source, MetaKind kind, std::string_view locale,
    std::string_view clean_title, std::optional<std::uint16_t> year)
{
    // Titles that normalise to the same text share one decision. The year is part of the key
    // because it changes the score; without one the key ends in a colon, so it differs from the
    // key of any dated query.
    return fmt::format("best:{}:{}:{}:{}:{}", source, kind_word(kind), locale, normalize_title(clean_title),
        year ? std::to_string(*year) : std::string());
}

double year_bonus(std::optional<std::uint16_t> query, std::optional<std::uint16_t> candidate)
{
    if (!query || !candidate)
        return 0;
    // 1999 against 2000 is 1 apart and gives 0.1. 1999 against 2001 is 2 apart and gives -0.35,
    // which takes a similarity of 1.0 down to 0.65 and so rejects it.
    const int apart = std::abs(static_cast<int>(*query) - static_cast<int>(*candidate));
    if (apart == 0)
        return 0.25;
    return apart == 1 ? 0.1 : -0.35;
}

Result<std::vector<Json>, MetaError> tmdb_search(const MetaServices& services, const TmdbAuth& auth,
    MetaKind kind, std::string_view query, std::optional<std::uint16_t> year)
{
    QueryPairs pairs { { "query", std::string(query) }, { "language", auth.locale },
        { "include_adult", "false" } };
    // The name of the year filter depends on the kind. Without a year no filter is sent and
    // results of any year come back.
    if (year)
        pairs.emplace_back(kind == MetaKind::Series ? "first_air_date_year" : "year", std::to_string(*year));
    const Json answer = VEXA_TRY(
        tmdb_get(services, auth.credentials, fmt::format("/search/{}", tmdb_path_word(kind)), pairs));
    return array_member_copy(answer, "results");
}

Result<std::vector<Json>, MetaError> cinemeta_catalog_search(
    const MetaServices& services, MetaKind kind, std::string_view query)
{
    std::string spaced(query);
    // The query becomes part of the request path, so a slash is turned into a space before
    // encoding: "Face/Off" is searched as "Face Off". Doing this before the trim also removes a
    // slash at either end.
    std::replace(spaced.begin(), spaced.end(), '/', ' ');
    const std::string encoded = util::percent_encode(util::trim_white_space(spaced));
    const Json answer = VEXA_TRY(
        cinemeta_get(services, fmt::format("/catalog/{}/top/search={}.json", kind_word(kind), encoded)));
    return array_member_copy(answer, "metas");
}

Result<std::optional<Json>, MetaError> match_tmdb_item(const MetaContext& context, const MetaConfig& config,
    MetaKind kind, std::string_view clean_title, std::optional<std::uint16_t> year)
{
    // The credentials come first because their locale goes into the key; results in different
    // languages are remembered apart.
    const TmdbAuth auth = tmdb_auth_for_language(context.services, config);
    const std::string key = best_match_key("tmdb", kind, auth.locale, clean_title, year);
    const auto search = [&]() -> Result<std::vector<Json>, MetaError> {
        auto results = VEXA_TRY(tmdb_search(context.services, auth, kind, clean_title, year));
        // The filter can hide the right entry when the given year is slightly off. The second
        // search drops it, and year_bonus still judges the year of what comes back. A first list
        // that is not empty is kept even if nothing in it scores high enough.
        if (results.empty() && year)
            results = VEXA_TRY(tmdb_search(context.services, auth, kind, clean_title, std::nullopt));
        return results;
    };
    const auto read = [kind](const Json& result) {
        auto read = tmdb_title_and_date(kind, result);
        // The localised title and the original one are both offered for scoring, so a query in
        // either language can match.
        Candidate candidate { { std::move(read.title) }, read.year };
        if (read.original_title)
            candidate.titles.push_back(std::move(*read.original_title));
        return candidate;
    };
    return match_item(context.st, key, clean_title, year, search, read);
}

Result<std::optional<Json>, MetaError> match_cinemeta_item(const MetaContext& context, MetaKind kind,
    std::string_view clean_title, std::optional<std::uint16_t> year)
{
    // The locale is a fixed "en" because the Cinemeta search sends no language. Its own source
    // word keeps these decisions apart from those of TMDB.
    const std::string key = best_match_key("cine", kind, "en", clean_title, year);
    // The year is not part of this request; it counts only in the scoring and in the key.
    const auto search = [&] { return cinemeta_catalog_search(context.services, kind, clean_title); };
    const auto read = [](const Json& meta) {
        return Candidate { { text_member(meta, "name").value_or("") }, cinemeta_year(meta) };
    };
    return match_item(context.st, key, clean_title, year, search, read);
}

} // namespace vexa::meta
