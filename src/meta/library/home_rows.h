// The Home screen's catalogue rows: one list per row from the active catalogue service
// (cached 6 hours, an older copy as the fallback), its entries matched to the playlist's own
// movies and series through the title index, and the highlight banner (the hero) picked from
// the first two trending or popular rows. The matcher is shared with the trending and related
// titles commands. build_home_rows blocks on the services and the database and starts one
// thread per row and per hero item, all joined before it returns: call it from the blocking
// pool. The rest is pure.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "meta/library/item_meta.h"
#include "meta/meta_frame.h"
#include "meta/meta_services.h"
#include "meta/sources/catalog_card.h"
#include "meta/titles/title_index.h"

namespace vexa::meta {

struct HomeRowSpec {
    std::string path; // TMDB: the list path ("/movie/popular"); Cinemeta: the catalogue id
    std::optional<std::string> extra; // Cinemeta: the catalogue's extra argument
    std::string key; // the row key the page shows the row under
    std::uint32_t pages = 1; // TMDB: how many list pages to read
    MetaKind kind = MetaKind::Movie;
};

// TMDB's six rows and Cinemeta's five, in the order the page shows them. Cinemeta's "new"
// row asks for the given year (the current one in UTC).
std::vector<HomeRowSpec> tmdb_home_rows();
std::vector<HomeRowSpec> cinemeta_home_rows(int current_year);
int current_utc_year();

// One row's list: the entries as the service sent them and one card per entry, position
// for position.
struct CatalogRow {
    std::vector<Json> entries;
    std::vector<CatalogCard> cards;
};

// The list of one row through the cache. Outside US English a TMDB row also reads the
// en-US list, whose titles are added to the cards' alternative titles so that English
// library names match; either list failing fails the row.
Result<CatalogRow, MetaError> load_catalog_row(
    const MetaContext& context, const MetaConfig& config, const HomeRowSpec& row);

struct CardMatch {
    std::int64_t library_id = 0;
    std::size_t card = 0; // position of the card in the list given

    bool operator==(const CardMatch&) const = default;
};

// The library rows the cards name, in card order, each library id once, at most `limit`.
// A card tries its title and then each alternative title; among the rows of a title, a year
// more than one apart rules a row out, an equal year beats a near one, and then the
// version tag decides: the page's language, then "en"/"uk"/"us", then none, then any other;
// the earlier row wins a tie. A card whose choice is `excluded` or already taken is passed
// over without trying anything else.
std::vector<CardMatch> match_cards_to_library(const TitleIndex& index, std::span<const CatalogCard> cards,
    std::optional<std::int64_t> excluded, std::size_t limit, std::string_view language);

struct HomeItem {
    MetaKind kind = MetaKind::Movie;
    OrderedJson item; // the playlist's library item (library_item.h)
    ItemMeta meta; // built from the catalogue entry; its id is the library id
    std::optional<std::string> logo;
    std::optional<std::uint64_t> tmdb; // the card's; completes hero items, never sent to the page
};

struct HomeRow {
    std::string key;
    MetaKind kind = MetaKind::Movie;
    std::vector<HomeItem> items;
};

struct HomeBuild {
    std::vector<HomeItem> hero; // 0 to 5 copies of row items
    std::vector<HomeRow> rows; // in row-table order, rows without a match left out
};

// At most this many titles per row and in the hero.
inline constexpr std::size_t HOME_ROW_LIMIT = 20;
inline constexpr std::size_t HERO_LIMIT = 5;

// The rows of the active service matched to the playlist, outside the hidden categories
// (names as the page sends them). Writes the matched titles' item metadata and an
// automatic match record for every title that has none. A row whose list can't be had is
// left out, unless TMDB refused the key or there is none ("tmdb_auth", "tmdb_no_key"),
// which fails the whole build, as do library read failures ("db"). Both services off: an
// empty build, no request.
Result<HomeBuild, MetaError> build_home_rows(const MetaContext& context, const MetaConfig& config,
    std::int64_t playlist_id, const std::vector<std::string>& hidden_movies,
    const std::vector<std::string>& hidden_series);

// The hero from the first two rows whose key begins "trending" or "popular": for each
// position, one backdropped item of each row in turn, each title once, at most five.
std::vector<HomeItem> choose_hero(const std::vector<HomeRow>& rows);

// Gives a hero item the logo of its TMDB details, and their overview when its own is
// missing. An item without a TMDB id, or whose details can't be loaded, stays as it was.
void fill_home_item_details(HomeItem& item, const MetaContext& context, const MetaConfig& config);

// Library items by id: every object element with an integer `id`, the later one winning.
std::map<std::int64_t, OrderedJson> collect_result_ids(const OrderedJson& items);

} // namespace vexa::meta
