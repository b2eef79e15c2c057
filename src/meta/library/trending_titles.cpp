/*
 * Answers which titles of a popularity list the playlist holds. meta_trending_blocking picks the
 * source from the configuration, gets its raw list through the cache, turns the elements into
 * cards and matches those against the playlist's title index. Only the raw list is cached, so
 * cards and matches are made anew on each call that gets this far.
 */
#include "meta/library/trending_titles.h"

#include <fmt/format.h>

#include "meta/answer_reading.h"
#include "meta/library/home_rows.h"
#include "meta/library/library_item.h"
#include "meta/sources/catalog_card.h"
#include "meta/sources/meta_cache.h"
#include "meta/sources/meta_http.h"
#include "meta/titles/title_index.h"

namespace vexa::meta {
namespace {

// The elements of an answer's list member; none when it has no such array.
void append_list(std::vector<Json>& list, const Json& answer, std::string_view member_name)
{
    const Json* elements = member(answer, member_name);
    if (elements != nullptr && elements->is_array())
        list.insert(list.end(), elements->begin(), elements->end());
}

Result<Json, MetaError> fetch_tmdb_trending(
    const MetaContext& context, const MetaConfig& config, MetaKind kind)
{
    // The list is shared by every page language, so it is always read in US English.
    const TmdbAuth auth = tmdb_auth_for_language(context.services, config);
    const std::string path = fmt::format("/trending/{}/week", tmdb_path_word(kind));
    std::vector<Json> list;
    // The pages are joined in order, which keeps the ranking. If either one fails the whole fetch
    // fails, so half a list is never returned.
    for (const char* page : { "1", "2" }) {
        const Json answer = VEXA_TRY(tmdb_get(
            context.services, auth.credentials, path, { { "language", "en-US" }, { "page", page } }));
        append_list(list, answer, "results");
    }
    return Json(std::move(list));
}

Result<Json, MetaError> fetch_cinemeta_top(const MetaContext& context, MetaKind kind)
{
    const Json answer
        = VEXA_TRY(cinemeta_get(context.services, fmt::format("/catalog/{}/top.json", kind_word(kind))));
    std::vector<Json> list;
    // The elements are taken out of `metas`, so the list to cache is a plain array, as it is for
    // TMDB.
    append_list(list, answer, "metas");
    return Json(std::move(list));
}

} // namespace

Result<OrderedJson, MetaError> meta_trending_blocking(const MetaContext& context, const MetaConfig& config,
    MetaKind kind, std::int64_t playlist_id, const std::vector<std::string>& hidden)
{
    const MetaSource source = meta_source(config);
    if (source == MetaSource::Off)
        return OrderedJson::array();
    const bool tmdb = source == MetaSource::Tmdb;
    // Source and kind are both part of the key, because the two services' elements need different
    // card readers below. Playlist and language are left out, which lets them share one copy.
    const std::string key = tmdb ? fmt::format("tmdb:trending:{}", tmdb_path_word(kind))
                                 : fmt::format("cine:popular:{}", kind_word(kind));
    const Json list
        = VEXA_TRY(cached_fetch(context.st, key, TMDB_LIST_FRESH_MS, [&]() -> Result<Json, MetaError> {
              return tmdb ? fetch_tmdb_trending(context, config, kind) : fetch_cinemeta_top(context, kind);
          }));

    std::vector<CatalogCard> cards;
    if (list.is_array()) {
        for (const Json& element : list)
            cards.push_back(tmdb ? tmdb_card(context.services, kind, element) : cinemeta_card(element));
    }
    const TitleIndexHandle index = VEXA_TRY(load_title_index_locked(context.st, playlist_id, kind, hidden));
    std::vector<std::int64_t> ids;
    // Cards go in by rank, and the ids are sent on in the order the matches come back.
    for (const auto& match :
        match_cards_to_library(*index, cards, std::nullopt, TRENDING_LIMIT, config.language))
        ids.push_back(match.library_id);
    return serialize_local_item(context.st, kind, ids);
}

} // namespace vexa::meta
