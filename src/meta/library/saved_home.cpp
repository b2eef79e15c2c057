/*
 * Builds the Home payload and keeps a copy of it that leaves out the library items.
 * meta_home_blocking runs the build, stores its result as JSON text under home_cache_key and
 * answers the full payload. meta_home_saved_blocking looks up the same key, parses the text and
 * joins each saved title by kind and id to a library item read at that moment. Both answers are
 * put together by home_item_json and row_json, so their rows and items have the same shape.
 */
#include "meta/library/saved_home.h"

#include <algorithm>

#include <fmt/format.h>

#include "meta/library/library_item.h"
#include "meta/library/siphash.h"
#include "meta/sources/meta_cache.h"

namespace vexa::meta {
namespace {

// Writes the count as eight bytes, lowest first, so the stream, and with it the cache key, doesn't
// depend on the machine's byte order. A count of 258 gives 02 01 and then six zero bytes.
void append_count(std::string& stream, std::uint64_t count)
{
    for (int byte = 0; byte < 8; ++byte)
        stream.push_back(static_cast<char>((count >> (8 * byte)) & 0xFF));
}

void append_names(std::string& stream, const std::vector<std::string>& names)
{
    // The leading count shows where one list ends and the next begins. Without it, "a" hidden for
    // movies only and "a" hidden for series only would give the same bytes.
    append_count(stream, names.size());
    for (const auto& name : names) {
        stream += name;
        // The end mark keeps neighbouring names apart: without it {"ab", "c"} and {"a", "bc"}
        // would give the same stream.
        stream.push_back(static_cast<char>(0xFF)); // never a byte of UTF-8 text
    }
}

OrderedJson kind_json(MetaKind kind)
{
    return std::string(kind_word(kind));
}

OrderedJson home_item_json(
    MetaKind kind, const OrderedJson& item, const ItemMeta& meta, const std::optional<std::string>& logo)
{
    OrderedJson out = OrderedJson::object();
    out["kind"] = kind_json(kind);
    out["item"] = item;
    out["meta"] = serialize_meta_item(meta);
    // A missing logo is written as null rather than left out, so an item has the same four keys
    // either way.
    out["logo"] = logo ? OrderedJson(*logo) : OrderedJson(nullptr);
    return out;
}

OrderedJson row_json(std::string_view key, MetaKind kind, OrderedJson items)
{
    OrderedJson out = OrderedJson::object();
    out["key"] = std::string(key);
    out["kind"] = kind_json(kind);
    out["items"] = std::move(items);
    return out;
}

// Stores the library id where the payload has the whole item. read_saved_item looks for these same
// keys, so a change here has to be made there too, and copies already stored in the old form may
// then no longer read.
OrderedJson saved_item_json(const SavedItem& item)
{
    OrderedJson out = OrderedJson::object();
    out["kind"] = kind_json(item.kind);
    out["id"] = item.id;
    out["meta"] = serialize_meta_item(item.meta);
    out["logo"] = item.logo ? OrderedJson(*item.logo) : OrderedJson(nullptr);
    return out;
}

OrderedJson saved_items_json(const std::vector<SavedItem>& items)
{
    OrderedJson out = OrderedJson::array();
    for (const auto& item : items)
        out.push_back(saved_item_json(item));
    return out;
}

// Kind, id and metadata are required; the logo may be missing or null, but a logo that isn't a
// string refuses the item.
std::optional<SavedItem> read_saved_item(const Json& value)
{
    if (!value.is_object())
        return std::nullopt;
    const auto kind = value.find("kind");
    const auto id = value.find("id");
    const auto meta = value.find("meta");
    if (kind == value.end() || id == value.end() || !id->is_number_integer() || meta == value.end())
        return std::nullopt;
    SavedItem item;
    auto read_kind = deserialize_meta_kind(*kind);
    auto read_meta = deserialize_item_meta(*meta);
    if (!read_kind || !read_meta)
        return std::nullopt;
    item.kind = *read_kind;
    item.id = id->get<std::int64_t>();
    item.meta = std::move(*read_meta);
    if (const auto logo = value.find("logo"); logo != value.end() && !logo->is_null()) {
        if (!logo->is_string())
            return std::nullopt;
        item.logo = logo->get<std::string>();
    }
    return item;
}

std::optional<std::vector<SavedItem>> read_saved_items(const Json& value)
{
    if (!value.is_array())
        return std::nullopt;
    std::vector<SavedItem> items;
    for (const auto& element : value) {
        auto item = read_saved_item(element);
        // One unreadable item refuses the list, and through read_saved_home the whole copy, so a
        // damaged copy is never answered in part.
        if (!item)
            return std::nullopt;
        items.push_back(std::move(*item));
    }
    return items;
}

SavedItem saved_item(const HomeItem& item)
{
    return SavedItem { item.kind, item.meta.id, item.meta, item.logo };
}

std::vector<SavedItem> saved_items(const std::vector<HomeItem>& items)
{
    std::vector<SavedItem> out;
    out.reserve(items.size());
    for (const auto& item : items)
        out.push_back(saved_item(item));
    return out;
}

// The library items of every saved title of one kind, read once.
Result<void, MetaError> read_library_items(
    const data::AppState& st, const Saved& saved, MetaKind kind, LibraryItemTable& table)
{
    std::vector<std::int64_t> ids;
    const auto note = [&](const std::vector<SavedItem>& items) {
        for (const auto& item : items) {
            if (item.kind == kind)
                ids.push_back(item.id);
        }
    };
    note(saved.hero);
    for (const auto& row : saved.rows)
        note(std::get<2>(row));
    // A title can stand in the hero and in several rows. Sorting has to come first because unique
    // only drops equal neighbours: 7, 3, 7 becomes 3, 7, and each item is asked for once.
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    if (ids.empty())
        return {};
    // The kind is part of the table's key, which keeps a movie and a series with the same id apart
    // and lets both kinds share one table.
    for (auto& [id, item] : collect_result_ids(VEXA_TRY(serialize_local_item(st, kind, ids))))
        table.insert_or_assign({ kind, id }, std::move(item));
    return {};
}

// Puts the library item read now beside the saved metadata and logo.
OrderedJson relinked_items(const std::vector<SavedItem>& saved, const LibraryItemTable& library)
{
    OrderedJson items = OrderedJson::array();
    const auto key_of = [](const SavedItem& item) { return std::pair { item.kind, item.id }; };
    for (const auto& [item, library_item] : collect_items(saved, library, key_of))
        items.push_back(home_item_json(item.kind, library_item, item.meta, item.logo));
    return items;
}

} // namespace

std::string home_cache_key(const MetaConfig& config, std::int64_t playlist_id,
    const std::vector<std::string>& hidden_movies, const std::vector<std::string>& hidden_series)
{
    std::string stream;
    append_names(stream, hidden_movies);
    append_names(stream, hidden_series);
    // "cinemeta" stands for any config without the TMDB flag. The digest is written in hex without
    // leading zeros; it is the last part of the key, so its varying length can't run into another
    // part.
    return fmt::format("home:{}:{}:{}:{:x}", config.tmdb ? "tmdb" : "cinemeta", config.language, playlist_id,
        siphash_1_3(stream));
}

OrderedJson serialize_home_item(const HomeItem& item)
{
    return home_item_json(item.kind, item.item, item.meta, item.logo);
}

OrderedJson serialize_home(const std::vector<HomeItem>& hero, const std::vector<HomeRow>& rows)
{
    OrderedJson hero_json = OrderedJson::array();
    for (const auto& item : hero)
        hero_json.push_back(serialize_home_item(item));
    OrderedJson rows_json = OrderedJson::array();
    for (const auto& row : rows) {
        OrderedJson items = OrderedJson::array();
        for (const auto& item : row.items)
            items.push_back(serialize_home_item(item));
        rows_json.push_back(row_json(row.key, row.kind, std::move(items)));
    }
    OrderedJson out = OrderedJson::object();
    out["hero"] = std::move(hero_json);
    out["rows"] = std::move(rows_json);
    return out;
}

Saved saved_from_build(const HomeBuild& build)
{
    Saved saved;
    saved.hero = saved_items(build.hero);
    for (const auto& row : build.rows)
        saved.rows.emplace_back(row.key, row.kind, saved_items(row.items));
    return saved;
}

std::string write_saved_home(const Saved& saved)
{
    OrderedJson rows = OrderedJson::array();
    // A stored row is an array whose positions carry the meaning: key, kind, items. The payload's
    // rows are objects instead, so the stored text can't be sent to the page as it is.
    for (const auto& [key, kind, items] : saved.rows)
        rows.push_back(OrderedJson::array({ key, kind_json(kind), saved_items_json(items) }));
    OrderedJson out = OrderedJson::object();
    out["hero"] = saved_items_json(saved.hero);
    out["rows"] = std::move(rows);
    return out.dump();
}

std::optional<Saved> read_saved_home(std::string_view text)
{
    // With exceptions turned off, text that isn't JSON gives a discarded value, which fails the
    // object test below and ends as no copy.
    const Json value = Json::parse(text, nullptr, false);
    if (!value.is_object() || !value.contains("hero") || !value.contains("rows") || !value["rows"].is_array())
        return std::nullopt;
    Saved saved;
    auto hero = read_saved_items(value["hero"]);
    if (!hero)
        return std::nullopt;
    saved.hero = std::move(*hero);
    for (const auto& row : value["rows"]) {
        // The size is checked before the elements are read, since row[1] and row[2] must exist for
        // the calls below.
        if (!row.is_array() || row.size() != 3 || !row[0].is_string())
            return std::nullopt;
        auto kind = deserialize_meta_kind(row[1]);
        auto items = read_saved_items(row[2]);
        if (!kind || !items)
            return std::nullopt;
        saved.rows.emplace_back(row[0].get<std::string>(), *kind, std::move(*items));
    }
    return saved;
}

Result<OrderedJson, MetaError> meta_home_blocking(const MetaContext& context, const MetaConfig& config,
    std::int64_t playlist_id, const std::vector<std::string>& hidden_movies,
    const std::vector<std::string>& hidden_series)
{
    const HomeBuild build
        = VEXA_TRY(build_home_rows(context, config, playlist_id, hidden_movies, hidden_series));
    // An empty build (every list failed, nothing matched) leaves the last good copy in place.
    if (!build.rows.empty()) {
        // Only rows count for keeping a copy: a build with hero titles but no rows is answered and
        // not stored.
        meta_cache_put(context.st, home_cache_key(config, playlist_id, hidden_movies, hidden_series),
            write_saved_home(saved_from_build(build)));
    }
    return serialize_home(build.hero, build.rows);
}

Result<OrderedJson, MetaError> meta_home_saved_blocking(const data::AppState& st, const MetaConfig& config,
    std::int64_t playlist_id, const std::vector<std::string>& hidden_movies,
    const std::vector<std::string>& hidden_series)
{
    // Tested before the cache is read, so turning metadata off hides a copy that is still stored.
    if (meta_source(config) == MetaSource::Off)
        return OrderedJson(nullptr);
    const auto text
        = meta_cache_get(st, home_cache_key(config, playlist_id, hidden_movies, hidden_series), ANY_AGE_MS);
    if (!text)
        return OrderedJson(nullptr);
    const auto saved = read_saved_home(*text);
    // A missing copy and an unreadable one give the same JSON null, not an error, so a caller only
    // has to handle "nothing saved".
    if (!saved)
        return OrderedJson(nullptr);

    // Both kinds must be read before any relinking, because the hero list may mix movies and
    // series, and titles of a kind not yet read would have no library item to join.
    LibraryItemTable library;
    VEXA_TRY_VOID(read_library_items(st, *saved, MetaKind::Movie, library));
    VEXA_TRY_VOID(read_library_items(st, *saved, MetaKind::Series, library));

    OrderedJson rows = OrderedJson::array();
    for (const auto& [key, kind, items] : saved->rows) {
        OrderedJson kept = relinked_items(items, library);
        // A row that lost all its titles is left out, while the hero below is written even when it
        // is empty, so both top-level keys are present in the answer.
        if (!kept.empty())
            rows.push_back(row_json(key, kind, std::move(kept)));
    }
    OrderedJson out = OrderedJson::object();
    out["hero"] = relinked_items(saved->hero, library);
    out["rows"] = std::move(rows);
    return out;
}

} // namespace vexa::meta
