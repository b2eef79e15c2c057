/*
 * Turns one constant table of invented titles into the JSON answers of two film services and
 * registers them as routes on the two fake servers. Table rows pass through small builders, first
 * a single entry, then the page, details or catalogue made from it, and the lists name titles by
 * number, so a title reads the same wherever it appears. Answers are serialised when the routes
 * are made, except title searches, which are worked out per request. The TMDB JSON needs the
 * fake's credential; the pictures and Cinemeta's answers do not.
 */
#include "fakes/fake_home_catalogue.h"

#include <algorithm>
#include <cctype>
#include <string_view>
#include <vector>

#include <fmt/format.h>

namespace vexa::test {
namespace {

using nlohmann::json;

// One row feeds both services. The views point at string literals, so rows own nothing and can be
// passed by reference for the life of the process.
struct Title {
    std::uint64_t tmdb;
    bool series;
    std::string_view name;
    std::string_view year;
    std::string_view overview;
    bool backdrop; // with a wide picture (only those can enter the hero)
    bool logo; // TMDB's details carry a title logo
};

// The demo catalogue's titles, and two that no demo playlist holds.
constexpr Title TITLES[] = {
    { 9001, false, "Skyline Run", "2024", "A courier races across the rooftops.", true, true },
    { 9002, false, "Iron Tide", "2023", "A storm cuts off an offshore rig.", true, false },
    { 9003, false, "Orbit Nine", "2025", "The ninth orbit was never logged.", true, true },
    { 9004, false, "Quiet Harbor", "2022", "One summer repairing a boat.", true, true },
    { 9005, false, "Two Left Feet", "2024", "An accountant enters a ballroom contest.", false, true },
    { 9006, false, "Deep Blue Atlas", "2023", "A voyage along the ocean floor.", true, true },
    { 9007, false, "Pocket Dragons: The Movie", "2025", "Three tiny dragons leave their teapot.", true,
        true },
    { 9008, false, "Midnight Ledger", "2024", "One entry that should not exist.", true, true },
    { 9100, false, "Not In Your Playlist", "2024", "A film the playlist lacks.", true, true },
    { 9501, true, "Signal Lost", "2024", "A broadcast from a ship that sank.", true, true },
    { 9502, true, "Kitchen Stories", "2023", "A chaotic kitchen crew.", false, true },
    { 9503, true, "Wild Planet", "2025", "The planet's most extreme places.", true, true },
    { 9600, true, "Elsewhere Street", "2022", "A series the playlist lacks.", true, true },
};

const Title& title(std::uint64_t tmdb)
{
    for (const auto& t : TITLES) {
        if (t.tmdb == tmdb)
            return t;
    }
    // An id that is not in the table gives the first row instead of failing: a list naming 9999
    // would show Skyline Run in that place.
    return TITLES[0];
}

// Derives the IMDb id from the TMDB number, padded to seven digits: 9001 becomes "tt0009001". Both
// services' answers use it, which lets a title from one be matched with the same title from the
// other.
std::string imdb_of(const Title& t)
{
    return fmt::format("tt{:07}", t.tmdb);
}

using namespace std::string_view_literals;

// A 1×1 PNG: every picture of the fakes (its NUL bytes included: hence the literal suffix).
constexpr std::string_view PIXEL_PNG
    = "\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52\x00\x00\x00\x01\x00\x00\x00\x01\x08"
      "\x06"
      "\x00\x00\x00\x1f\x15\xc4\x89\x00\x00\x00\x0d\x49\x44\x41\x54\x78\xda\x63\x64\x60\xf8\x5f\x0f\x00\x02"
      "\x87"
      "\x01\x80\xeb\x47\xba\x92\x00\x00\x00\x00\x49\x45\x4e\x44\xae\x42\x60\x82"sv;

FakeReply picture()
{
    FakeReply reply;
    reply.body = std::string(PIXEL_PNG);
    reply.content_type = "image/png";
    return reply;
}

// The short form used in lists, and the base that the details build on. Picture paths are
// relative, as in TMDB's API, and a title without a wide picture has a null backdrop, not a
// missing key.
json tmdb_entry(const Title& t)
{
    json entry = {
        { "id", t.tmdb },
        { "overview", t.overview },
        { "poster_path", fmt::format("/poster_{}.png", t.tmdb) },
        { "backdrop_path", t.backdrop ? json(fmt::format("/backdrop_{}.png", t.tmdb)) : json(nullptr) },
        { "vote_average", 7.5 },
        { "vote_count", 1200 },
        { "popularity", 100.0 },
        { "genre_ids", json::array({ 18 }) },
    };
    // TMDB names these three fields differently for series and films, so the key depends on the
    // kind while the value does not.
    entry[t.series ? "name" : "title"] = t.name;
    entry[t.series ? "original_name" : "original_title"] = t.name;
    entry[t.series ? "first_air_date" : "release_date"] = fmt::format("{}-06-01", t.year);
    return entry;
}

json tmdb_page(std::initializer_list<std::uint64_t> ids)
{
    // Starting from an explicit array makes an empty list of ids serialise as [] and not as null.
    json results = json::array();
    for (auto id : ids)
        results.push_back(tmdb_entry(title(id)));
    return { { "page", 1 }, { "results", results }, { "total_pages", 1 },
        { "total_results", results.size() } };
}

json tmdb_details(const Title& t)
{
    json details = tmdb_entry(t);
    details["external_ids"] = { { "imdb_id", imdb_of(t) } };
    // A title without a logo still has the "images" object, with an empty "logos" list.
    details["images"] = { { "logos",
        t.logo
            ? json::array({ { { "file_path", fmt::format("/logo_{}.png", t.tmdb) }, { "iso_639_1", "en" } } })
            : json::array() } };
    return details;
}

// Unlike TMDB's relative paths, the picture addresses here are complete, built on the fake's own
// origin. The logo address is given even for titles whose TMDB details carry none, such as Iron
// Tide.
json cinemeta_meta(const FakeCinemeta& cinemeta, const Title& t)
{
    const std::string imdb = imdb_of(t);
    return {
        { "id", imdb },
        { "imdb_id", imdb },
        { "type", t.series ? "series" : "movie" },
        { "name", t.name },
        { "releaseInfo", t.year },
        { "description", t.overview },
        { "imdbRating", "7.5" },
        { "genres", json::array({ "Drama" }) },
        { "poster", fmt::format("{}/poster/small/{}.png", cinemeta.origin(), imdb) },
        { "background",
            t.backdrop ? json(fmt::format("{}/background/medium/{}.png", cinemeta.origin(), imdb))
                       : json(nullptr) },
        { "logo", fmt::format("{}/logo/medium/{}.png", cinemeta.origin(), imdb) },
    };
}

json cinemeta_catalog(const FakeCinemeta& cinemeta, std::initializer_list<std::uint64_t> ids)
{
    json metas = json::array();
    for (auto id : ids)
        metas.push_back(cinemeta_meta(cinemeta, title(id)));
    return { { "metas", metas } };
}

void tmdb_route(FakeTmdb& tmdb, const std::string& path, json body)
{
    // The body is turned into text once, here, and later changes to the JSON do not reach the
    // route. The credential is checked on each request.
    tmdb.server().route("/3" + path, [body = body.dump()](const FakeRequest& request) {
        return FakeTmdb::authorised(request) ? FakeReply::json(body) : FakeTmdb::unauthorised();
    });
}

} // namespace

// What the details pages show beyond the Home lists: cast, a trailer and recommendations
// for Skyline Run and Signal Lost, and Signal Lost's first season.
void add_details_extras(const Title& t, json& details)
{
    if (t.tmdb != 9001 && t.tmdb != 9501)
        return;
    const json cast = json::array({
        { { "name", "Ada Stone" }, { "character", "Mira" }, { "profile_path", "/poster_9002.png" } },
        { { "name", "Ben Okoro" }, { "character", "Jonah" }, { "profile_path", nullptr } },
    });
    // Series carry their cast under a different key from films, with the same list inside.
    details[t.series ? "aggregate_credits" : "credits"] = { { "cast", cast } };
    details["videos"] = { { "results",
        json::array({ { { "key", "trailer" + std::to_string(t.tmdb) }, { "site", "YouTube" },
            { "type", "Trailer" }, { "name", "Trailer" }, { "iso_639_1", "en" } } }) } };
    // Each pair holds one title from the demo playlist and one that it lacks (9600 or 9100).
    details["recommendations"] = t.series ? tmdb_page({ 9503, 9600 }) : tmdb_page({ 9003, 9100 });
}

// A title search: the titles of the kind whose name holds the query, letter case aside.
FakeReply title_search(const FakeRequest& request, bool series)
{
    if (!FakeTmdb::authorised(request))
        return FakeTmdb::unauthorised();
    // A request without the parameter counts as an empty query, which finds nothing: the check
    // below is needed because an empty string is found in any name.
    std::string query = request.param("query").value_or("");
    // Taking unsigned char matters, as std::tolower is undefined for negative values, which plain
    // char can give for bytes above 127.
    std::transform(query.begin(), query.end(), query.begin(), [](unsigned char c) { return std::tolower(c); });
    json results = json::array();
    for (const auto& t : TITLES) {
        std::string name(t.name);
        std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
        if (t.series == series && !query.empty() && name.find(query) != std::string::npos)
            results.push_back(tmdb_entry(t));
    }
    return FakeReply::json(json { { "page", 1 }, { "results", results }, { "total_pages", 1 },
        { "total_results", results.size() } }
                               .dump());
}

void serve_details_pages(FakeTmdb& tmdb)
{
    tmdb.server().route("/3/search/movie", [](const FakeRequest& request) { return title_search(request, false); });
    tmdb.server().route("/3/search/tv", [](const FakeRequest& request) { return title_search(request, true); });
    json episodes = json::array();
    const char* names[] = { "Static Night", "The Carrier", "Dead Air" };
    // Episode numbers start at 1 and the names at 0, so episode 2 is "The Carrier", aired
    // 2024-06-02.
    for (int n = 1; n <= 3; ++n)
        episodes.push_back({ { "season_number", 1 }, { "episode_number", n }, { "name", names[n - 1] },
            { "overview", "Told by the fake." }, { "still_path", fmt::format("/backdrop_9501.png") },
            { "air_date", "2024-06-0" + std::to_string(n) }, { "runtime", 45 }, { "vote_average", 8.0 } });
    tmdb_route(tmdb, "/tv/9501/season/1", { { "season_number", 1 }, { "episodes", episodes } });
    // This separate address answers with an empty page for all titles, including the two whose
    // details embed recommendations.
    for (const auto& t : TITLES)
        tmdb_route(tmdb, fmt::format("/{}/{}/recommendations", t.series ? "tv" : "movie", t.tmdb),
            tmdb_page({}));
}

void serve_demo_home_catalogue(FakeTmdb& tmdb, FakeCinemeta& cinemeta, int year)
{
    tmdb_route(tmdb, "/trending/movie/week", tmdb_page({ 9001, 9100, 9003, 9008, 9005, 9002 }));
    tmdb_route(tmdb, "/trending/tv/week", tmdb_page({ 9501, 9600, 9503, 9502 }));
    tmdb_route(tmdb, "/movie/popular", tmdb_page({ 9004, 9006, 9001 }));
    tmdb_route(tmdb, "/movie/top_rated", tmdb_page({ 9006, 9004, 9003 }));
    tmdb_route(tmdb, "/tv/top_rated", tmdb_page({ 9503, 9501 }));
    tmdb_route(tmdb, "/movie/now_playing", tmdb_page({ 9007, 9003 }));
    for (const auto& t : TITLES) {
        json details = tmdb_details(t);
        // Must come before the route is made, since that serialises the details as they stand.
        add_details_extras(t, details);
        tmdb_route(tmdb, fmt::format("/{}/{}", t.series ? "tv" : "movie", t.tmdb), details);
        // Seven sizes by three kinds give 21 picture routes per title, made even for a backdrop or
        // logo that the title's JSON does not name.
        for (const char* size : { "w185", "w300", "w342", "w500", "w780", "w1280", "original" }) {
            for (const char* kind : { "poster", "backdrop", "logo" })
                tmdb.server().route(fmt::format("/t/p/{}/{}_{}.png", size, kind, t.tmdb), picture());
        }
        const std::string imdb = imdb_of(t);
        cinemeta.server().route(fmt::format("/meta/{}/{}.json", t.series ? "series" : "movie", imdb),
            FakeReply::json(json { { "meta", cinemeta_meta(cinemeta, t) } }.dump()));
        for (const char* path : { "/poster/small/", "/poster/medium/", "/poster/large/",
                 "/background/medium/", "/background/large/", "/logo/medium/" })
            cinemeta.server().route(fmt::format("{}{}.png", path, imdb), picture());
    }

    // Captures by reference are fine here: the helper runs only inside this function, and each
    // catalogue is already text when its route is made.
    const auto catalog = [&](const std::string& path, std::initializer_list<std::uint64_t> ids) {
        cinemeta.server().route(path, FakeReply::json(cinemeta_catalog(cinemeta, ids).dump()));
    };
    catalog("/catalog/movie/top.json", { 9001, 9100, 9004, 9003, 9008 });
    catalog("/catalog/series/top.json", { 9503, 9600, 9501 });
    catalog("/catalog/movie/imdbRating.json", { 9006, 9004 });
    catalog("/catalog/series/imdbRating.json", { 9503, 9502 });
    // The year is part of the path, so with 2025 only "genre=2025" is served by this route.
    catalog(fmt::format("/catalog/movie/year/genre={}.json", year), { 9007, 9003 });
    serve_details_pages(tmdb);
}

// Both TMDB origins are the same server, because the API paths begin with /3 and the picture paths
// with /t/p, so they cannot collide.
json fake_meta_settings(const FakeTmdb& tmdb, const FakeCinemeta& cinemeta)
{
    return {
        { "tmdb_api_origin", tmdb.origin() },
        { "tmdb_image_origin", tmdb.origin() },
        { "cinemeta_origin", cinemeta.origin() },
        { "default_tmdb_token", FakeTmdb::TOKEN },
    };
}

} // namespace vexa::test
