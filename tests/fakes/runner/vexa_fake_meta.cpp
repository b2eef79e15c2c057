// vexa_fake_meta: the loopback TMDB and Cinemeta fakes as a program of their own, for browser
// tests that drive `vexa-dev serve` from Node and cannot start the C++ fakes in-process. It
// serves the recorded TMDB answers and the hand-written Cinemeta entries of the test suites,
// with the Home and trending lists replaced by lists that name the demo catalogue's titles.
#include <csignal>
#include <cstdio>
#include <ctime>
#include <string_view>

#include <nlohmann/json.hpp>

#include "fakes/fake_home_catalogue.h"
#include "fakes/fake_tmdb.h"

namespace {

constexpr std::string_view HELP = R"(usage: vexa_fake_meta

Starts a fake TMDB API (with its image server) and a fake Cinemeta on 127.0.0.1, each on a
free port, and prints one line of JSON on standard output once both listen:

  {"tmdbOrigin":"http://127.0.0.1:P","cinemetaOrigin":"http://127.0.0.1:Q",
   "settings":{"tmdb_api_origin":…,"tmdb_image_origin":…,"cinemeta_origin":…,
               "default_tmdb_token":…}}

Store each of "settings" with the command settings_set {"key": KEY, "value": VALUE} before
the first metadata call; the core then talks only to the fakes, with a credential they
accept. Runs until SIGINT or SIGTERM.

The lists (Home rows, trending) name the demo catalogue's films and series, plus one film
and one series that it lacks; TMDB details carry title logos (not Iron Tide's); Two Left Feet
and Kitchen Stories have no backdrop; every picture is a 1x1 PNG.
)";

int current_utc_year()
{
    const std::time_t now = std::time(nullptr);
    std::tm utc {};
    gmtime_r(&now, &utc);
    return utc.tm_year + 1900;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc > 1) {
        std::fwrite(HELP.data(), 1, HELP.size(),
            argc == 2 && std::string_view(argv[1]) == "--help" ? stdout : stderr);
        return argc == 2 && std::string_view(argv[1]) == "--help" ? 0 : 2;
    }
    // Block the stop signals before the servers start their threads, so only sigwait sees them.
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGINT);
    sigaddset(&stop, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);

    vexa::test::FakeTmdb tmdb;
    vexa::test::FakeCinemeta cinemeta;
    vexa::test::serve_demo_home_catalogue(tmdb, cinemeta, current_utc_year());
    const nlohmann::json ready = {
        { "tmdbOrigin", tmdb.origin() },
        { "cinemetaOrigin", cinemeta.origin() },
        { "settings", vexa::test::fake_meta_settings(tmdb, cinemeta) },
    };
    std::printf("%s\n", ready.dump().c_str());
    std::fflush(stdout);

    int signal = 0;
    sigwait(&stop, &signal);
    return 0;
}
