/*
 * Saves ItemMeta records as rows and reads them back, whole or just their ages. A write replaces
 * the row with the same key. Both readers walk the ids in chunks, and select_chunk prepares and
 * binds one statement for each, which the reader then steps through. They differ on failure:
 * read_meta_items reports a chunk that can't be started, while read_meta_item_ages moves on to the
 * next.
 */
#include "meta/library/item_meta_store.h"

#include <fmt/format.h>

#include "data/statement.h"
#include "meta/titles/title_index.h"
#include "util/sql_marks.h"
#include "util/unix_time.h"

namespace vexa::meta {
namespace {

// The numbered parameters follow the order of the bind_all call in insert_meta_item, so the two
// must change together. Every column outside the key is overwritten, so a later "not found" record
// clears an older title and rating. The conflict clause needs a unique index or primary key on
// (kind, local_id, source).
constexpr const char* UPSERT
    = "INSERT INTO meta_items(kind, local_id, source, found, title, year, rating, votes, "
      "genres, poster, backdrop, overview, popularity, fetched_at) "
      "VALUES(?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12,?13,?14) "
      "ON CONFLICT(kind, local_id, source) DO UPDATE SET found=excluded.found, "
      "title=excluded.title, year=excluded.year, rating=excluded.rating, "
      "votes=excluded.votes, genres=excluded.genres, poster=excluded.poster, "
      "backdrop=excluded.backdrop, overview=excluded.overview, "
      "popularity=excluded.popularity, fetched_at=excluded.fetched_at";

// Reads columns by name, so the statement must select all of them. The kind comes from the caller,
// whose query already fixed it.
Result<ItemMeta, data::AppError> read_row(const data::Statement& stmt, MetaKind kind)
{
    ItemMeta item;
    item.id = VEXA_TRY(stmt.get<std::int64_t>("local_id"));
    item.kind = kind;
    item.found = VEXA_TRY(stmt.get<std::int64_t>("found")) != 0;
    item.title = VEXA_TRY(stmt.get<std::optional<std::string>>("title"));
    // Read wide and then narrowed only when it fits: a plain cast would turn 70000 into 4464. A
    // year out of range is left empty and the row is kept.
    if (auto year = VEXA_TRY(stmt.get<std::optional<std::int64_t>>("year"));
        year && *year >= 0 && *year <= 65'535)
        item.year = static_cast<std::uint16_t>(*year);
    item.rating = VEXA_TRY(stmt.get<std::optional<double>>("rating"));
    item.votes = VEXA_TRY(stmt.get<std::optional<std::int64_t>>("votes"));
    // NULL leaves the list empty, the counterpart of genres_text giving none for an empty list.
    if (auto genres = VEXA_TRY(stmt.get<std::optional<std::string>>("genres")))
        item.genres = genres_from_text(*genres);
    item.poster = VEXA_TRY(stmt.get<std::optional<std::string>>("poster"));
    item.backdrop = VEXA_TRY(stmt.get<std::optional<std::string>>("backdrop"));
    item.overview = VEXA_TRY(stmt.get<std::optional<std::string>>("overview"));
    item.popularity = VEXA_TRY(stmt.get<std::optional<double>>("popularity"));
    return item;
}

// The chunk of at most META_ITEMS_CHUNK ids from `start`.
std::span<const std::int64_t> chunk_at(std::span<const std::int64_t> ids, std::size_t start)
{
    // 1200 ids give chunks of 500, 500 and 200. `start` must not pass the end, or the unsigned
    // subtraction would wrap; the callers' loops see to that.
    return ids.subspan(start, std::min(META_ITEMS_CHUNK, ids.size() - start));
}

// The columns of the stored rows of one chunk of ids, bound and ready to step.
Result<data::Statement, data::AppError> select_chunk(data::Connection& db, std::string_view columns,
    MetaKind kind, std::string_view source, std::span<const std::int64_t> chunk)
{
    // Column names can't be bound as parameters, so they are formatted into the text; the kind,
    // source and ids are bound.
    auto stmt = VEXA_TRY(data::Statement::prepare(db,
        fmt::format("SELECT {} FROM meta_items WHERE kind=? AND source=? AND local_id IN ({})", columns,
            util::sql_marks(chunk.size()))));
    VEXA_TRY_VOID(stmt.bind_all(kind_word(kind), source));
    // Parameters count from 1 and the kind and source take the first two, so a full chunk of ids
    // fills 3 to 502.
    for (std::size_t i = 0; i < chunk.size(); ++i)
        VEXA_TRY_VOID(stmt.bind(static_cast<int>(i + 3), chunk[i]));
    return stmt;
}

} // namespace

void insert_meta_item(data::Connection& writer, MetaKind kind, std::string_view source, const ItemMeta& item)
{
    // The lambda gives the VEXA_TRY macros a Result to return early with, which this void function
    // can't offer.
    auto written = [&]() -> Result<void, data::AppError> {
        auto stmt = VEXA_TRY(data::Statement::prepare(writer, UPSERT));
        VEXA_TRY_VOID(stmt.bind_all(kind_word(kind), item.id, source, item.found ? 1 : 0, item.title,
            item.year, item.rating, item.votes, genres_text(item.genres), item.poster, item.backdrop,
            item.overview, item.popularity, util::now_unix_ms()));
        return stmt.execute();
    }();
    // The item is looked up again on a later visit.
    (void)written;
}

Result<std::vector<ItemMeta>, MetaError> read_meta_items(
    data::Connection& db, MetaKind kind, std::string_view source, std::span<const std::int64_t> ids)
{
    std::vector<ItemMeta> items;
    // With no ids the loop never runs, so no statement is prepared and the result is empty.
    for (std::size_t start = 0; start < ids.size(); start += META_ITEMS_CHUNK) {
        auto stmt = VEXA_TRY(db_result(select_chunk(db, "*", kind, source, chunk_at(ids, start))));
        // The first step is handled apart from the later ones: an error here fails the whole call,
        // whereas the loop below keeps the plain Result and just stops.
        Result<data::Step, data::AppError> step = VEXA_TRY(db_result(stmt.step()));
        // A failure further on ends this chunk's rows; the next chunk still runs.
        while (step && *step == data::Step::Row) {
            if (auto item = read_row(stmt, kind))
                items.push_back(std::move(*item));
            step = stmt.step();
        }
    }
    return items;
}

std::unordered_map<std::int64_t, MetaItemAge> read_meta_item_ages(
    data::Connection& db, MetaKind kind, std::string_view source, std::span<const std::int64_t> ids)
{
    std::unordered_map<std::int64_t, MetaItemAge> ages;
    for (std::size_t start = 0; start < ids.size(); start += META_ITEMS_CHUNK) {
        // The columns are read by position below, so their order here must stay id, found,
        // fetched_at.
        auto stmt = select_chunk(db, "local_id, found, fetched_at", kind, source, chunk_at(ids, start));
        if (!stmt)
            continue;
        // An error on this first step only skips the loop, leaving the chunk without ages.
        auto step = stmt->step();
        while (step && *step == data::Step::Row) {
            auto id = stmt->get<std::int64_t>(0);
            auto found = stmt->get<std::int64_t>(1);
            auto fetched_at = stmt->get<std::int64_t>(2);
            // A row counts only when all three values were read, so no age is recorded from a
            // partial row.
            if (id && found && fetched_at)
                ages[*id] = MetaItemAge { *found != 0, *fetched_at };
            step = stmt->step();
        }
    }
    return ages;
}

} // namespace vexa::meta
