/*
 * Binds the metadata functions to named commands. Each handler reads its state and arguments from
 * the Call, runs the work and turns the answer into JSON or the error into a rejection. Some
 * handlers pass their work as a body to run_meta_body, the others do it directly and answer at
 * once. Arguments are read before that work starts, so a bad one rejects the call with nothing
 * changed. ENTRIES ties each command name to its handler and mode, and meta_commands hands that
 * table out.
 */
#include "meta/meta_commands.h"

#include "commands/args.h"
#include "commands/respond.h"
#include "commands/runtime.h"
#include "data/app_state.h"
#include "data/tmdb_key_seal.h"
#include "meta/library/enrich_queue.h"
#include "meta/library/home_rows.h"
#include "meta/library/library_item_lookup.h"
#include "meta/library/related_titles.h"
#include "meta/library/saved_home.h"
#include "meta/library/season_episodes.h"
#include "meta/library/stored_items.h"
#include "meta/library/stored_match.h"
#include "meta/library/title_details.h"
#include "meta/library/title_variants.h"
#include "meta/library/trending_titles.h"
#include "meta/meta_frame.h"
#include "meta/meta_services.h"
#include "meta/sources/genre_lists.h"
#include "meta/sources/meta_cache_admin.h"
#include "meta/sources/meta_search.h"
#include "meta/titles/title_index.h"
#include "util/expected.h"
#include "util/json_read.h"

namespace vexa::meta {
namespace {

using commands::Call;
using commands::CommandEntry;
using commands::CommandResult;
using commands::Mode;

// The asynchronous frame: the body runs on the blocking pool; a body that fails instead of
// returning rejects with "internal", a MetaError with its {code, message}.
template <typename Body> CommandResult<OrderedJson> run_meta_body(Body&& body)
{
    // Two results are layered here: the outer one fails when the body itself broke off, the inner
    // one carries the MetaError it returned. Both leave through serialize_meta_error, so the page
    // sees one error shape.
    auto outcome = commands::run_blocking(std::forward<Body>(body));
    if (!outcome)
        return std::unexpected(serialize_meta_error(meta_error("internal", outcome.error().description)));
    if (!*outcome)
        return std::unexpected(serialize_meta_error(outcome->error()));
    return std::move(**outcome);
}

CommandResult<OrderedJson> meta_genres(Call& call)
{
    // The first bad argument ends the call, so the order of these reads decides which error the
    // page sees when several are wrong.
    auto st = VEXA_TRY(commands::fetch_state<data::AppState>(call, "st"));
    auto config = VEXA_TRY(read_meta_config_arg(call));
    const auto kind = VEXA_TRY(read_meta_kind_arg(call));
    // The captures are copied or moved in, so the body holds no reference to the call or to locals
    // of this function.
    return run_meta_body([st, config = std::move(config), kind]() -> Result<OrderedJson, MetaError> {
        // The services are loaded inside the body, so that work too happens on the blocking pool.
        const MetaContext context { *st, load_meta_services(*st) };
        return genre_list_json(VEXA_TRY(meta_genres_blocking(context, config, kind)));
    });
}

CommandResult<OrderedJson> title_variants(Call& call)
{
    auto st = VEXA_TRY(commands::fetch_state<data::AppState>(call, "st"));
    const auto kind = VEXA_TRY(read_meta_kind_arg(call));
    const auto id = VEXA_TRY(commands::read_arg<std::int64_t>(call, "id"));
    auto hidden = VEXA_TRY(commands::read_arg<std::vector<std::string>>(call, "hidden"));
    // Versions are found from stored data alone, so neither a configuration nor the services are
    // needed.
    return run_meta_body([st, kind, id, hidden = std::move(hidden)]() -> Result<OrderedJson, MetaError> {
        return title_variants_json(VEXA_TRY(title_variants_blocking(*st, kind, id, hidden)));
    });
}

CommandResult<OrderedJson> title_variants_warm(Call& call)
{
    auto st = VEXA_TRY(commands::fetch_state<data::AppState>(call, "st"));
    const auto kind = VEXA_TRY(read_meta_kind_arg(call));
    const auto playlist_id = VEXA_TRY(commands::read_arg<std::int64_t>(call, "playlistId"));
    auto hidden = VEXA_TRY(commands::read_arg<std::vector<std::string>>(call, "hidden"));
    return run_meta_body([st, kind, playlist_id, hidden = std::move(hidden)]() -> Result<OrderedJson, MetaError> {
        // Asks for the same index that title_variants_blocking uses and drops the handle: the call
        // is made for the loading itself. A failed load still rejects.
        VEXA_TRY(load_title_index_locked(*st, playlist_id, kind, hidden));
        return OrderedJson(nullptr);
    });
}

CommandResult<OrderedJson> meta_items(Call& call)
{
    auto st = VEXA_TRY(commands::fetch_state<data::AppState>(call, "st"));
    const auto config = VEXA_TRY(read_meta_config_arg(call));
    const auto kind = VEXA_TRY(read_meta_kind_arg(call));
    const auto ids = VEXA_TRY(commands::read_arg<std::vector<std::int64_t>>(call, "ids"));
    // Runs without run_meta_body, so the MetaError has to be serialized here by hand.
    auto items = stored_meta_items(*st, config, kind, ids);
    if (!items)
        return std::unexpected(serialize_meta_error(items.error()));
    return serialize_meta_items(*items);
}

CommandResult<OrderedJson> meta_cache_info(Call& call)
{
    auto st = VEXA_TRY(commands::fetch_state<data::AppState>(call, "st"));
    // The qualified name reaches the function declared directly in meta. Unqualified, the lookup
    // would stop at this handler in the unnamed namespace, which takes a Call and not the state.
    auto info = meta::meta_cache_info(*st);
    if (!info)
        return std::unexpected(serialize_meta_error(info.error()));
    return meta_cache_info_json(*info);
}

CommandResult<OrderedJson> meta_enrich(Call& call)
{
    auto st = VEXA_TRY(commands::fetch_state<data::AppState>(call, "st"));
    auto queue = VEXA_TRY(commands::fetch_state<EnrichQueue>(call, "queue"));
    auto config = VEXA_TRY(read_meta_config_arg(call));
    const auto kind = VEXA_TRY(read_meta_kind_arg(call));
    auto ids = VEXA_TRY(commands::read_arg<std::vector<std::int64_t>>(call, "ids"));
    const auto visible = VEXA_TRY(commands::read_arg<bool>(call, "visible"));
    const auto replace = VEXA_TRY(commands::read_arg<bool>(call, "replace"));
    return run_meta_body([st, queue, config = std::move(config), kind, ids = std::move(ids), visible,
                             replace]() -> Result<OrderedJson, MetaError> {
        // The body only passes the arguments on; what the queue returns becomes the JSON answer as
        // it is.
        return OrderedJson(VEXA_TRY(meta_enrich_blocking(*queue, *st, config, kind, ids, visible, replace)));
    });
}

CommandResult<OrderedJson> meta_details(Call& call)
{
    auto st = VEXA_TRY(commands::fetch_state<data::AppState>(call, "st"));
    auto config = VEXA_TRY(read_meta_config_arg(call));
    const auto kind = VEXA_TRY(read_meta_kind_arg(call));
    const auto id = VEXA_TRY(commands::read_arg<std::int64_t>(call, "id"));
    const auto provider = VEXA_TRY(commands::read_arg<std::optional<std::string>>(call, "providerTmdb"));
    // The page sends the provider's id as text. Without it the match is resolved with no hint from
    // the provider.
    const auto provider_tmdb = provider ? provider_tmdb_id(*provider) : std::nullopt;
    return run_meta_body([st, config = std::move(config), kind, id, provider_tmdb]() -> Result<OrderedJson, MetaError> {
        const MetaContext context { *st, load_meta_services(*st) };
        const auto details = VEXA_TRY(meta_details_blocking(context, config, kind, id, provider_tmdb));
        // Null means that no source had the item or that both are off. An item turned off or
        // without a match is answered by a record instead, so the page can tell the two apart.
        return details ? meta_details_json(*details) : OrderedJson(nullptr);
    });
}

CommandResult<OrderedJson> meta_episodes(Call& call)
{
    auto st = VEXA_TRY(commands::fetch_state<data::AppState>(call, "st"));
    auto config = VEXA_TRY(read_meta_config_arg(call));
    const auto id = VEXA_TRY(commands::read_arg<std::int64_t>(call, "id"));
    const auto season = VEXA_TRY(commands::read_arg<std::int64_t>(call, "season"));
    return run_meta_body([st, config = std::move(config), id, season]() -> Result<OrderedJson, MetaError> {
        const MetaContext context { *st, load_meta_services(*st) };
        // Starts as an array, so a season without episodes is answered by [] and not null.
        OrderedJson answer = OrderedJson::array();
        for (const auto& episode : VEXA_TRY(meta_episodes_blocking(context, config, id, season)))
            answer.push_back(meta_episode_json(episode));
        return answer;
    });
}

CommandResult<OrderedJson> meta_search(Call& call)
{
    auto st = VEXA_TRY(commands::fetch_state<data::AppState>(call, "st"));
    auto config = VEXA_TRY(read_meta_config_arg(call));
    const auto kind = VEXA_TRY(read_meta_kind_arg(call));
    auto query = VEXA_TRY(commands::read_arg<std::string>(call, "query"));
    return run_meta_body([st, config = std::move(config), kind, query = std::move(query)]() -> Result<OrderedJson, MetaError> {
        // A search isn't tied to a library item, so the services are passed alone, without a
        // MetaContext.
        return meta_search_json(VEXA_TRY(meta_search_blocking(load_meta_services(*st), config, kind, query)));
    });
}

CommandResult<OrderedJson> meta_clear_cache(Call& call)
{
    auto st = VEXA_TRY(commands::fetch_state<data::AppState>(call, "st"));
    return run_meta_body([st]() -> Result<OrderedJson, MetaError> {
        return OrderedJson(VEXA_TRY(meta_clear_cache_blocking(*st)));
    });
}

CommandResult<OrderedJson> meta_test_tmdb(Call& call)
{
    auto st = VEXA_TRY(commands::fetch_state<data::AppState>(call, "st"));
    auto key = VEXA_TRY(commands::read_arg<std::optional<std::string>>(call, "key"));
    return run_meta_body([st, key = std::move(key)]() -> Result<OrderedJson, MetaError> {
        // The page may test the saved key, which it only has sealed.
        std::optional<std::string> clear = key;
        // A sealed key is opened first, because the test needs the clear text. An unsealed key is
        // used as it came, and an absent one is passed on as none.
        if (key && data::is_sealed_key(*key)) {
            clear = data::open_tmdb_key(*key);
            // A key that can't be opened gets the same code as one TMDB refuses, without a request
            // being made.
            if (!clear)
                return std::unexpected(meta_error("tmdb_auth", std::string(unreadable_tmdb_key_message())));
        }
        // Only success or failure counts, so the result is dropped and success is answered by
        // null.
        VEXA_TRY(meta_test_tmdb_blocking(load_meta_services(*st), clear));
        return OrderedJson(nullptr);
    });
}

// `tmdb` of a manual match: absent or null, else a whole number of 0 or more.
Result<std::optional<std::uint64_t>, Json> read_tmdb_id_arg(const Call& call)
{
    const auto raw = VEXA_TRY(commands::read_arg<std::optional<Json>>(call, "tmdb"));
    if (!raw)
        return std::nullopt;
    // Tested first, because is_number_integer is true for unsigned numbers too, and reading one
    // above 9223372036854775807 as signed would turn it negative.
    if (raw->is_number_unsigned())
        return raw->get<std::uint64_t>();
    // A JSON value built in the program may hold a non-negative number as signed.
    if (raw->is_number_integer()) {
        // 0 and 603 pass, while -1 is reported as an invalid value: the type fits but the range
        // doesn't.
        if (const auto number = raw->get<std::int64_t>(); number >= 0)
            return static_cast<std::uint64_t>(number);
        return std::unexpected(commands::invalid_args(call.name, "tmdb", util::invalid_value(*raw, "u64")));
    }
    // Text, a fraction such as 6.5 and other types end here as a wrong type.
    return std::unexpected(commands::invalid_args(call.name, "tmdb", util::invalid_type(*raw, "u64")));
}

CommandResult<OrderedJson> meta_set_match(Call& call)
{
    auto st = VEXA_TRY(commands::fetch_state<data::AppState>(call, "st"));
    const auto kind = VEXA_TRY(read_meta_kind_arg(call));
    const auto id = VEXA_TRY(commands::read_arg<std::int64_t>(call, "id"));
    const auto tmdb = VEXA_TRY(read_tmdb_id_arg(call));
    auto imdb = VEXA_TRY(commands::read_arg<std::optional<std::string>>(call, "imdb"));
    // The braces fill tmdb, imdb, manual and off in the order MatchIds declares them. With manual
    // set, meta_details_blocking keeps the record even when TMDB answers not_found. The answer is
    // null even if the write was dropped.
    store_match_ids(*st, kind, id, MatchIds { tmdb, std::move(imdb), true, false });
    return OrderedJson(nullptr);
}

CommandResult<OrderedJson> meta_turn_off(Call& call)
{
    auto st = VEXA_TRY(commands::fetch_state<data::AppState>(call, "st"));
    const auto kind = VEXA_TRY(read_meta_kind_arg(call));
    const auto id = VEXA_TRY(commands::read_arg<std::int64_t>(call, "id"));
    // Being off is itself a stored record without ids, not a missing one. That keeps
    // store_match_ids_if_absent from putting an automatic match in its place, and
    // variant_match_lookup leaves the record out by its flag.
    store_match_ids(*st, kind, id, MatchIds { std::nullopt, std::nullopt, true, true });
    return OrderedJson(nullptr);
}

CommandResult<OrderedJson> meta_reset_match(Call& call)
{
    auto st = VEXA_TRY(commands::fetch_state<data::AppState>(call, "st"));
    const auto kind = VEXA_TRY(read_meta_kind_arg(call));
    const auto id = VEXA_TRY(commands::read_arg<std::int64_t>(call, "id"));
    // With the row gone no decision is left for the item, be it manual, automatic or off, so
    // store_match_ids_if_absent can fill it again.
    forget_match(*st, kind, id);
    return OrderedJson(nullptr);
}

// The arguments of both home commands, read in this order.
struct HomeArgs {
    MetaConfig config;
    std::int64_t playlist_id = 0;
    std::vector<std::string> hidden_movies;
    std::vector<std::string> hidden_series;
};

// Shared by both home commands, so they accept the same arguments and report the first bad one
// alike.
Result<HomeArgs, Json> read_home_args(const Call& call)
{
    HomeArgs args;
    args.config = VEXA_TRY(read_meta_config_arg(call));
    args.playlist_id = VEXA_TRY(commands::read_arg<std::int64_t>(call, "playlistId"));
    // The page calls the movie list `hiddenVod`; the text must match that argument name, not the
    // field.
    args.hidden_movies = VEXA_TRY(commands::read_arg<std::vector<std::string>>(call, "hiddenVod"));
    args.hidden_series = VEXA_TRY(commands::read_arg<std::vector<std::string>>(call, "hiddenSeries"));
    return args;
}

CommandResult<OrderedJson> meta_home(Call& call)
{
    auto st = VEXA_TRY(commands::fetch_state<data::AppState>(call, "st"));
    auto args = VEXA_TRY(read_home_args(call));
    return run_meta_body([st, args = std::move(args)]() -> Result<OrderedJson, MetaError> {
        const MetaContext context { *st, load_meta_services(*st) };
        return meta_home_blocking(
            context, args.config, args.playlist_id, args.hidden_movies, args.hidden_series);
    });
}

CommandResult<OrderedJson> meta_home_saved(Call& call)
{
    auto st = VEXA_TRY(commands::fetch_state<data::AppState>(call, "st"));
    auto args = VEXA_TRY(read_home_args(call));
    return run_meta_body([st, args = std::move(args)]() -> Result<OrderedJson, MetaError> {
        return meta_home_saved_blocking(
            *st, args.config, args.playlist_id, args.hidden_movies, args.hidden_series);
    });
}

CommandResult<OrderedJson> meta_library(Call& call)
{
    auto st = VEXA_TRY(commands::fetch_state<data::AppState>(call, "st"));
    const auto kind = VEXA_TRY(read_meta_kind_arg(call));
    const auto playlist_id = VEXA_TRY(commands::read_arg<std::int64_t>(call, "playlistId"));
    auto related = VEXA_TRY(commands::read_arg<std::vector<Related>>(call, "related"));
    const auto exclude = VEXA_TRY(commands::read_arg<std::optional<std::int64_t>>(call, "exclude"));
    auto hidden = VEXA_TRY(commands::read_arg<std::vector<std::string>>(call, "hidden"));
    auto language = VEXA_TRY(commands::read_arg<std::string>(call, "language"));
    // No configuration is read here: of its values only the language is used, and that comes as an
    // argument of its own.
    return run_meta_body(
        [st, kind, playlist_id, related = std::move(related), exclude, hidden = std::move(hidden),
            language = std::move(language)]() -> Result<OrderedJson, MetaError> {
            return meta_library_blocking(*st, kind, playlist_id, related, exclude, hidden, language);
        });
}

CommandResult<OrderedJson> meta_trending(Call& call)
{
    auto st = VEXA_TRY(commands::fetch_state<data::AppState>(call, "st"));
    auto config = VEXA_TRY(read_meta_config_arg(call));
    const auto kind = VEXA_TRY(read_meta_kind_arg(call));
    const auto playlist_id = VEXA_TRY(commands::read_arg<std::int64_t>(call, "playlistId"));
    auto hidden = VEXA_TRY(commands::read_arg<std::vector<std::string>>(call, "hidden"));
    return run_meta_body([st, config = std::move(config), kind, playlist_id,
                             hidden = std::move(hidden)]() -> Result<OrderedJson, MetaError> {
        // The context is built even when both services are off; meta_trending_blocking then
        // answers [] without using it.
        const MetaContext context { *st, load_meta_services(*st) };
        return meta_trending_blocking(context, config, kind, playlist_id, hidden);
    });
}

// The names are what callers send, so changing one breaks them. The mode follows the handler:
// those that go through run_meta_body are Async, those that answer directly are Sync, and a new
// entry has to keep the two in step.
constexpr CommandEntry ENTRIES[] = {
    { "meta_genres", Mode::Async, &commands::answer_with<meta_genres> },
    { "title_variants", Mode::Async, &commands::answer_with<title_variants> },
    { "title_variants_warm", Mode::Async, &commands::answer_with<title_variants_warm> },
    { "meta_items", Mode::Sync, &commands::answer_with<meta_items> },
    { "meta_cache_info", Mode::Sync, &commands::answer_with<meta_cache_info> },
    { "meta_enrich", Mode::Async, &commands::answer_with<meta_enrich> },
    { "meta_details", Mode::Async, &commands::answer_with<meta_details> },
    { "meta_episodes", Mode::Async, &commands::answer_with<meta_episodes> },
    { "meta_search", Mode::Async, &commands::answer_with<meta_search> },
    { "meta_clear_cache", Mode::Async, &commands::answer_with<meta_clear_cache> },
    { "meta_test_tmdb", Mode::Async, &commands::answer_with<meta_test_tmdb> },
    { "meta_set_match", Mode::Sync, &commands::answer_with<meta_set_match> },
    { "meta_turn_off", Mode::Sync, &commands::answer_with<meta_turn_off> },
    { "meta_reset_match", Mode::Sync, &commands::answer_with<meta_reset_match> },
    { "meta_home", Mode::Async, &commands::answer_with<meta_home> },
    { "meta_home_saved", Mode::Async, &commands::answer_with<meta_home_saved> },
    { "meta_library", Mode::Async, &commands::answer_with<meta_library> },
    { "meta_trending", Mode::Async, &commands::answer_with<meta_trending> },
};

} // namespace

std::span<const CommandEntry> meta_commands()
{
    // The span only points at the table, which has static storage and so stays valid for the whole
    // run.
    return ENTRIES;
}

} // namespace vexa::meta
