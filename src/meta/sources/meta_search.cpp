/*
 * Finds match candidates by cleaning the typed query, asking TMDB and then, if its list is short,
 * adding Cinemeta entries that are not listed yet. Each service's JSON passes through its own
 * reader into one common record, which meta_search_json writes out for the page. TMDB has to come
 * first: its count decides whether Cinemeta is asked, and its entry wins when both services know a
 * title.
 */
#include "meta/sources/meta_search.h"

#include <algorithm>

#include "meta/answer_reading.h"
#include "meta/sources/catalog_card.h"
#include "meta/sources/catalogue_match.h"
#include "meta/sources/meta_http.h"
#include "meta/titles/clean_title.h"

namespace vexa::meta {
MetaSearchResult read_tmdb_search_result(const MetaServices& services, MetaKind kind, const Json& result)
{
    auto titles = tmdb_title_and_date(kind, result);
    MetaSearchResult candidate;
    candidate.title = std::move(titles.title);
    candidate.original_title = std::move(titles.original_title);
    candidate.year = titles.year;
    candidate.overview = text_member(result, "overview");
    // TMDB gives only a path, so the full address is built here; Cinemeta's poster text is used as
    // it stands.
    if (const auto path = text_member(result, "poster_path"))
        candidate.poster = tmdb_image_url(services, "w185", *path);
    candidate.tmdb = id_member(result, "id");
    candidate.source = "tmdb";
    return candidate;
}

MetaSearchResult read_cinemeta_search_result(const Json& meta)
{
    MetaSearchResult candidate;
    candidate.source = "cinemeta";
    // An entry that is no object still yields a candidate, with an empty title and only its source
    // set. Having no TMDB id, it also passes the duplicate check in meta_search_blocking.
    if (!meta.is_object())
        return candidate;
    candidate.title = text_member(meta, "name").value_or("");
    candidate.year = cinemeta_year(meta);
    candidate.overview = text_member(meta, "description");
    candidate.poster = text_member(meta, "poster");
    candidate.tmdb = id_member(meta, "moviedb_id");
    // "id" speaks only when "imdb_id" says nothing: an "imdb_id" that is no IMDb id means
    // the entry has none, whatever its "id" looks like.
    auto imdb = text_member(meta, "imdb_id");
    if (!imdb)
        imdb = text_member(meta, "id");
    if (imdb && imdb->starts_with("tt"))
        candidate.imdb = std::move(imdb);
    return candidate;
}

Result<std::vector<MetaSearchResult>, MetaError> meta_search_blocking(
    const MetaServices& services, const MetaConfig& config, MetaKind kind, std::string_view query)
{
    const CleanTitle clean = clean_title(query);
    std::vector<MetaSearchResult> list;
    if (config.tmdb) {
        const TmdbAuth auth = tmdb_auth_for_language(services, config);
        auto results = VEXA_TRY(tmdb_search(services, auth, kind, clean.title, clean.year));
        // The year may be wrong or belong to another edition, so an empty answer is worth a second
        // request. Without a year the repeat would be identical and is left out.
        if (results.empty() && clean.year)
            results = VEXA_TRY(tmdb_search(services, auth, kind, clean.title, std::nullopt));
        const auto count = std::min(results.size(), SEARCH_RESULTS_PER_SERVICE);
        for (std::size_t i = 0; i < count; ++i)
            list.push_back(read_tmdb_search_result(services, kind, results[i]));
    }
    // Four listed candidates still lead to Cinemeta, five do not. With TMDB switched off the list
    // is empty, so only the setting decides.
    if (config.cinemeta && list.size() <= CINEMETA_SEARCH_BELOW) {
        auto metas = cinemeta_catalog_search(services, kind, clean.title);
        // Whatever TMDB gave is returned, even an empty list.
        if (!metas)
            return list;
        const auto count = std::min(metas->size(), SEARCH_RESULTS_PER_SERVICE);
        for (std::size_t i = 0; i < count; ++i) {
            auto candidate = read_cinemeta_search_result((*metas)[i]);
            // Only TMDB ids are compared, so a candidate without one is always added. The list
            // grows during the loop, so a repeated id within Cinemeta's own answer is dropped too.
            const bool listed = candidate.tmdb
                && std::any_of(list.begin(), list.end(),
                    [&](const MetaSearchResult& other) { return other.tmdb == candidate.tmdb; });
            if (!listed)
                list.push_back(std::move(candidate));
        }
    }
    return list;
}

OrderedJson meta_search_json(const std::vector<MetaSearchResult>& results)
{
    // Created as an array explicitly, so that no candidates give [] and not null.
    OrderedJson array = OrderedJson::array();
    for (const auto& r : results) {
        array.push_back(OrderedJson {
            { "title", r.title },
            { "originalTitle", or_null(r.original_title) },
            { "year", or_null(r.year) },
            { "overview", or_null(r.overview) },
            { "poster", or_null(r.poster) },
            { "tmdb", or_null(r.tmdb) },
            { "imdb", or_null(r.imdb) },
            { "source", r.source },
        });
    }
    return array;
}

} // namespace vexa::meta
