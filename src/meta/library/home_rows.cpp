/*
 * Builds the Home screen's rows by loading catalogue lists and tying their entries to titles the
 * playlist owns. Control starts in build_home_rows: the lists load in parallel, one thread per
 * row, and are then linked one after another on the calling thread, each through the title index
 * of its kind. A list entry becomes a card, the card finds a library id, and the id fetches the
 * library item that goes out with the metadata built from the entry. Entries and cards stay
 * parallel by position, which is how a match leads back to its entry. The hero is picked once the
 * rows exist, and with TMDB its items are completed in a second parallel round.
 */
#include "meta/library/home_rows.h"

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <functional>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "diagnostics/crash_report.h"
#include "meta/answer_reading.h"
#include "meta/library/item_meta_builders.h"
#include "meta/library/item_meta_store.h"
#include "meta/library/library_item.h"
#include "meta/library/stored_match.h"
#include "meta/sources/meta_cache.h"
#include "meta/sources/meta_http.h"
#include "meta/sources/tmdb_details.h"
#include "meta/titles/title_text.h"

namespace vexa::meta {
namespace {

// Library items whose year is further than this from the card's are another title.
constexpr int YEAR_TOLERANCE = 1;
constexpr std::string_view US_ENGLISH = "en-US";

// Copies the elements out, so the result doesn't depend on the document it came from. The check on
// the type matters because an object can be iterated too and would yield its member values as if
// they were entries.
std::vector<Json> array_elements(const Json& value)
{
    if (!value.is_array())
        return {};
    return std::vector<Json>(value.begin(), value.end());
}

// One TMDB list in one locale: the cached copy, the service, or an older copy.
Result<std::vector<Json>, MetaError> tmdb_list(const MetaContext& context,
    const std::vector<TmdbCredential>& credentials, const HomeRowSpec& row, std::string_view locale)
{
    // Page count and locale are part of the key, as "tmdb:list:/movie/popular:3:en-US", so
    // changing a row's page count can't pick up a shorter cached list, and the same path in two
    // locales is kept as two lists.
    const std::string key = fmt::format("tmdb:list:{}:{}:{}", row.path, row.pages, locale);
    const Json list = VEXA_TRY(
        cached_fetch(context.st, key, TMDB_LIST_FRESH_MS, [&]() -> Result<Json, MetaError> {
            return Json(VEXA_TRY(tmdb_list_page(context.services, credentials, row.path, locale, row.pages)));
        }));
    return array_elements(list);
}

// Reads the list in the page's locale and, where needed, the US English one, then joins the two by
// TMDB id. Ids are used for the join because positions in the two lists needn't agree.
Result<CatalogRow, MetaError> load_tmdb_row(
    const MetaContext& context, const MetaConfig& config, const HomeRowSpec& row)
{
    const TmdbAuth auth = tmdb_auth_for_language(context.services, config);
    CatalogRow out;
    out.entries = VEXA_TRY(tmdb_list(context, auth.credentials, row, auth.locale));

    // English titles by TMDB id, so that a localized card still finds an English library name.
    std::map<std::uint64_t, std::string> english;
    // The test is for exactly "en-US", so any other locale, another English one included, costs a
    // second list. For "en-US" the map stays empty and the cards keep the titles they came with.
    if (auth.locale != US_ENGLISH) {
        for (const Json& entry : VEXA_TRY(tmdb_list(context, auth.credentials, row, US_ENGLISH))) {
            // An entry that isn't an object or has no usable id can't be joined to a card, so it
            // is passed over and doesn't fail the row.
            const auto id = entry.is_object() ? id_member(entry, "id") : std::nullopt;
            if (!id)
                continue;
            auto title = tmdb_title_and_date(row.kind, entry).title;
            if (!title.empty())
                english[*id] = std::move(title);
        }
    }

    out.cards.reserve(out.entries.size());
    for (const Json& entry : out.entries) {
        // Each entry gets a card, even when it has no TMDB id, so that cards[i] still describes
        // entries[i]; link_row relies on it.
        CatalogCard card = tmdb_card(context.services, row.kind, entry);
        if (card.tmdb) {
            if (auto found = english.find(*card.tmdb); found != english.end()) {
                // The English title is appended, not swapped in: a card with "Le Voyage" and the
                // English "The Journey" ends up with both, parted by the separator at which
                // card_entry splits them again. A card without an original title gets the English
                // one alone.
                card.original_title = card.original_title
                    ? fmt::format("{}{}{}", *card.original_title, ALTERNATIVE_TITLE_SEPARATOR, found->second)
                    : found->second;
            }
        }
        out.cards.push_back(std::move(card));
    }
    return out;
}

Result<CatalogRow, MetaError> load_cinemeta_row(const MetaContext& context, const HomeRowSpec& row)
{
    const std::string_view kind = kind_word(row.kind);
    const std::string extra = row.extra.value_or("");
    // The extra argument is in the key as well as in the path. For the "year" row it holds the
    // year, so a new year reads a new list at once and doesn't wait for the old one to expire.
    const std::string key = fmt::format("cine:catalog:{}:{}:{}", kind, row.path, extra);
    const std::string path = row.extra ? fmt::format("/catalog/{}/{}/{}.json", kind, row.path, extra)
                                       : fmt::format("/catalog/{}/{}.json", kind, row.path);
    const Json list
        = VEXA_TRY(cached_fetch(context.st, key, TMDB_LIST_FRESH_MS, [&]() -> Result<Json, MetaError> {
              // An answer without a list is kept as an empty one: the row stays empty until it expires.
              const Json body = VEXA_TRY(cinemeta_get(context.services, path));
              const Json* metas = member(body, "metas");
              return metas != nullptr && metas->is_array() ? *metas : Json::array();
          }));
    CatalogRow out;
    out.entries = array_elements(list);
    out.cards.reserve(out.entries.size());
    for (const Json& entry : out.entries)
        out.cards.push_back(cinemeta_card(entry));
    return out;
}

// 0: the page's language; 1: English; 2: no tag; 3: any other language.
int tag_score(const std::optional<std::string>& tag, std::string_view language)
{
    if (!tag)
        return 2;
    if (*tag == language)
        return 0;
    if (*tag == "en" || *tag == "uk" || *tag == "us")
        return 1;
    return 3;
}

// The library row a title names, or none when every row of its key is ruled out by year.
const TitleIndexEntry* best_entry(
    const std::vector<TitleIndexEntry>& entries, std::optional<std::uint16_t> year, std::string_view language)
{
    const TitleIndexEntry* chosen = nullptr;
    bool chosen_exact = false;
    int chosen_score = 0;
    for (const auto& entry : entries) {
        // When either year is unknown the row can't be ruled out, but it isn't exact either: it
        // ranks with the rows one year off, and the tag decides between them.
        const bool both_years = year && entry.year;
        if (both_years && std::abs(int(*year) - int(*entry.year)) > YEAR_TOLERANCE)
            continue;
        const bool exact = both_years && *year == *entry.year;
        const int score = tag_score(entry.tag, language);
        // Both comparisons are strict about improvement, so an equal candidate leaves the earlier
        // row in place, and a row that isn't exact can't displace an exact one whatever its score.
        if (chosen == nullptr || (exact && !chosen_exact)
            || (exact == chosen_exact && score < chosen_score)) {
            chosen = &entry;
            chosen_exact = exact;
            chosen_score = score;
        }
    }
    return chosen;
}

const TitleIndexEntry* card_entry(const TitleIndex& index, const CatalogCard& card, std::string_view language)
{
    // The views point into the card's own strings, which outlive this call, so splitting copies
    // nothing. The title comes first because the first candidate with an acceptable row wins.
    std::vector<std::string_view> candidates { card.title };
    if (card.original_title) {
        std::string_view rest = *card.original_title;
        for (;;) {
            // Without another separator, find gives npos and substr takes the whole remainder, so
            // the last alternative is added before the loop ends.
            const auto cut = rest.find(ALTERNATIVE_TITLE_SEPARATOR);
            candidates.push_back(rest.substr(0, cut));
            if (cut == std::string_view::npos)
                break;
            rest.remove_prefix(cut + ALTERNATIVE_TITLE_SEPARATOR.size());
        }
    }
    for (const auto candidate : candidates) {
        // A title that is in the index but whose rows are all ruled out by year doesn't end the
        // search; the next candidate is tried.
        if (const auto* entries = index.find(normalize_title(candidate))) {
            if (const auto* entry = best_entry(*entries, card.year, language))
                return entry;
        }
    }
    return nullptr;
}

// Runs each task on a thread of its own, all at once, and waits for all of them. A task
// that throws has its own way of counting as failed; a thread that can't be started fails
// the whole run.
Result<void, MetaError> run_all_at_once(std::vector<std::function<void()>>& tasks)
{
    std::vector<std::jthread> threads;
    threads.reserve(tasks.size());
    try {
        for (auto& task : tasks) {
            // Each thread holds a reference to its task in the caller's vector. That holds because
            // the jthreads are joined when this function returns, by either path, so the vector
            // must only stay unchanged during the call.
            threads.emplace_back([&task] {
                // Unnamed, with a signal stack of its own so that even a crash on it is reported.
                diagnostics::run_guarded("", [&] {
                    try {
                        task();
                    } catch (...) {
                    }
                });
            });
        }
    } catch (const std::system_error& error) {
        // The threads already started are joined on the way out.
        return std::unexpected(
            meta_error("internal", fmt::format("could not start a thread: {}", error.what())));
    }
    return {};
}

using RowOutcome = std::optional<Result<CatalogRow, MetaError>>; // none: the thread ended abnormally

// The matched titles of one row, with their item metadata and match records written; none
// when no card names a library title.
Result<std::optional<HomeRow>, MetaError> link_row(const MetaContext& context, const MetaConfig& config,
    MetaSource source, const HomeRowSpec& wanted, const CatalogRow& row, const TitleIndex& index)
{
    // The row goes through matching, the library read and the writes in that order, so a row
    // without a match returns before it touches the database.
    HomeRow out { wanted.key, wanted.kind, {} };
    const auto matches
        = match_cards_to_library(index, row.cards, std::nullopt, HOME_ROW_LIMIT, config.language);
    if (matches.empty())
        return std::nullopt;
    std::vector<std::int64_t> ids;
    ids.reserve(matches.size());
    for (const auto& match : matches)
        ids.push_back(match.library_id);
    // Read before the writer is locked, and keyed by id so that the order of the answer doesn't
    // matter: the row's order comes from the matches.
    const auto library = collect_result_ids(VEXA_TRY(serialize_local_item(context.st, wanted.kind, ids)));

    const bool tmdb = source == MetaSource::Tmdb;
    std::vector<std::pair<std::int64_t, MatchIds>> records;
    {
        // Held across the whole loop, so the row's metadata is written under one lock. The match
        // records are only gathered here and are stored after the block.
        auto writer = context.st.writer->lock();
        for (const auto& match : matches) {
            const auto found = library.find(match.library_id);
            // A matched id that the library read didn't return is dropped from the row, and
            // neither metadata nor a match record is written for it.
            if (found == library.end())
                continue;
            const Json& entry = row.entries[match.card];
            const CatalogCard& card = row.cards[match.card];
            HomeItem item { wanted.kind, found->second,
                tmdb ? tmdb_item_meta(context.services, wanted.kind, match.library_id, entry)
                     : cinemeta_item_meta(wanted.kind, match.library_id, entry),
                config.cinemeta ? text_member(entry, "logo") : std::nullopt, card.tmdb };
            insert_meta_item(writer, wanted.kind, tmdb ? TMDB_SOURCE : CINEMETA_SOURCE, item.meta);
            records.emplace_back(match.library_id, MatchIds { card.tmdb, card.imdb, false, false });
            out.items.push_back(std::move(item));
        }
    }
    // After the writer is released: each write takes it again for its own statements.
    for (const auto& [id, record] : records)
        store_match_ids_if_absent(context.st, wanted.kind, id, record);
    return out;
}

} // namespace

// Order and keys matter beyond display: choose_hero takes its sources by key prefix in this order.
// With matches in both trending rows the hero comes from those two; if one of them is left out,
// "popular_movies" steps in.
std::vector<HomeRowSpec> tmdb_home_rows()
{
    return {
        { "/trending/movie/week", std::nullopt, "trending_movies", 3, MetaKind::Movie },
        { "/trending/tv/week", std::nullopt, "trending_series", 3, MetaKind::Series },
        { "/movie/popular", std::nullopt, "popular_movies", 3, MetaKind::Movie },
        { "/movie/top_rated", std::nullopt, "top_movies", 4, MetaKind::Movie },
        { "/tv/top_rated", std::nullopt, "top_series", 3, MetaKind::Series },
        { "/movie/now_playing", std::nullopt, "new_movies", 2, MetaKind::Movie },
    };
}

// No key here begins with "trending", so the hero draws on the two "popular" rows. The page count
// isn't read for this service.
std::vector<HomeRowSpec> cinemeta_home_rows(int current_year)
{
    return {
        { "top", std::nullopt, "popular_movies", 1, MetaKind::Movie },
        { "top", std::nullopt, "popular_series", 1, MetaKind::Series },
        { "imdbRating", std::nullopt, "featured_movies", 1, MetaKind::Movie },
        { "imdbRating", std::nullopt, "featured_series", 1, MetaKind::Series },
        { "year", fmt::format("genre={}", current_year), "new_movies", 1, MetaKind::Movie },
    };
}

int current_utc_year()
{
    const std::time_t now = std::time(nullptr);
    std::tm utc {};
    // gmtime_r fills the local buffer, where gmtime would use one shared by all threads. tm_year
    // counts from 1900, so 124 stands for 2024.
    gmtime_r(&now, &utc);
    return utc.tm_year + 1900;
}

Result<CatalogRow, MetaError> load_catalog_row(
    const MetaContext& context, const MetaConfig& config, const HomeRowSpec& row)
{
    if (config.tmdb)
        return load_tmdb_row(context, config, row);
    return load_cinemeta_row(context, row);
}

std::vector<CardMatch> match_cards_to_library(const TitleIndex& index, std::span<const CatalogCard> cards,
    std::optional<std::int64_t> excluded, std::size_t limit, std::string_view language)
{
    std::vector<CardMatch> matches;
    // The limit counts matches, not cards: with a limit of 20 the scan goes on past unmatched
    // cards until 20 titles are found or the list ends.
    for (std::size_t position = 0; position < cards.size() && matches.size() < limit; ++position) {
        const TitleIndexEntry* entry = card_entry(index, cards[position], language);
        // An empty `excluded` compares unequal to every id, so callers without an exclusion need
        // no special case.
        if (entry == nullptr || entry->id == excluded)
            continue;
        const bool taken = std::any_of(matches.begin(), matches.end(),
            [&](const CardMatch& match) { return match.library_id == entry->id; });
        if (!taken)
            matches.push_back({ entry->id, position });
    }
    return matches;
}

std::vector<HomeItem> choose_hero(const std::vector<HomeRow>& rows)
{
    std::vector<std::vector<const HomeItem*>> sources;
    for (const auto& row : rows) {
        if (sources.size() == 2)
            break;
        if (!row.key.starts_with("trending") && !row.key.starts_with("popular"))
            continue;
        // The row takes one of the two places before its items are looked at, so a row without any
        // backdrop still uses up its place and a third row isn't consulted.
        auto& backdropped = sources.emplace_back();
        for (const auto& item : row.items) {
            if (item.meta.backdrop)
                backdropped.push_back(&item);
        }
    }
    std::vector<HomeItem> hero;
    // Takes the sources in turn by position. With [a1, a2] and [b1, a1, b3] the hero is a1, b1,
    // a2, b3: the repeated a1 is skipped, and the longer list goes on alone once the shorter has
    // run out.
    for (std::size_t position = 0; position <= HERO_LIMIT; ++position) {
        for (const auto& source : sources) {
            if (position >= source.size() || hero.size() >= HERO_LIMIT)
                continue;
            const HomeItem& item = *source[position];
            // Kind and id are compared together, so a movie and a series with the same id count as
            // two titles.
            const bool present = std::any_of(hero.begin(), hero.end(),
                [&](const HomeItem& held) { return held.kind == item.kind && held.meta.id == item.meta.id; });
            if (!present)
                hero.push_back(item);
        }
    }
    return hero;
}

void fill_home_item_details(HomeItem& item, const MetaContext& context, const MetaConfig& config)
{
    if (!item.tmdb)
        return;
    auto details = load_tmdb_details(context, config, item.kind, *item.tmdb);
    // A failed load is swallowed here, so one item without details doesn't cost the page its hero.
    if (!details)
        return;
    item.logo = details->logo;
    if (!item.meta.overview)
        item.meta.overview = details->overview;
}

std::map<std::int64_t, OrderedJson> collect_result_ids(const OrderedJson& items)
{
    std::map<std::int64_t, OrderedJson> by_id;
    if (!items.is_array())
        return by_id;
    for (const auto& item : items) {
        if (!item.is_object())
            continue;
        const auto id = item.find("id");
        // An id sent as a string or a fraction is passed over, since the map's keys are compared
        // with the library ids of the matches.
        if (id == item.end() || !id->is_number_integer())
            continue;
        by_id.insert_or_assign(id->get<std::int64_t>(), item);
    }
    return by_id;
}

Result<HomeBuild, MetaError> build_home_rows(const MetaContext& context, const MetaConfig& config,
    std::int64_t playlist_id, const std::vector<std::string>& hidden_movies,
    const std::vector<std::string>& hidden_series)
{
    const MetaSource source = meta_source(config);
    if (source == MetaSource::Off)
        return HomeBuild {};
    const auto row_table = source == MetaSource::Tmdb ? tmdb_home_rows() : cinemeta_home_rows(current_utc_year());

    // Sized before the threads start and not resized while they run: each load writes only its own
    // slot, so no lock is needed. A slot still empty afterwards marks a load that threw.
    std::vector<RowOutcome> outcomes(row_table.size());
    std::vector<std::function<void()>> loads;
    // `i` is captured by value because the loop moves on before the task runs; the rest is by
    // reference and lives until the threads are joined.
    for (std::size_t i = 0; i < row_table.size(); ++i)
        loads.emplace_back([&, i] { outcomes[i] = load_catalog_row(context, config, row_table[i]); });
    VEXA_TRY_VOID(run_all_at_once(loads));

    HomeBuild build;
    std::map<MetaKind, TitleIndexHandle> indexes;
    for (std::size_t i = 0; i < row_table.size(); ++i) {
        const auto& wanted = row_table[i];
        const RowOutcome& outcome = outcomes[i];
        if (!outcome)
            continue;
        if (!*outcome) {
            // Checked only after every load has ended, in table order, so the first row with a key
            // failure supplies the error.
            if (is_tmdb_key_failure((*outcome).error()))
                return std::unexpected((*outcome).error());
            continue;
        }
        // One index per kind, loaded when the first row with a usable list needs it and shared by
        // later rows of that kind. If no row of a kind loads, its index isn't read.
        auto& index = indexes[wanted.kind];
        if (!index) {
            index = VEXA_TRY(load_title_index_locked(context.st, playlist_id, wanted.kind,
                wanted.kind == MetaKind::Movie ? hidden_movies : hidden_series));
        }
        if (auto row = VEXA_TRY(link_row(context, config, source, wanted, **outcome, *index)))
            build.rows.push_back(std::move(*row));
    }

    // The hero holds copies, so the logos and overviews filled in below don't appear on the same
    // titles in the rows. Each task has a reference to its own item, so the hero mustn't grow or
    // be reordered until the threads are joined.
    build.hero = choose_hero(build.rows);
    if (source == MetaSource::Tmdb) {
        std::vector<std::function<void()>> fills;
        for (auto& item : build.hero)
            fills.emplace_back([&context, &config, &item] { fill_home_item_details(item, context, config); });
        VEXA_TRY_VOID(run_all_at_once(fills));
    }
    return build;
}

} // namespace vexa::meta
