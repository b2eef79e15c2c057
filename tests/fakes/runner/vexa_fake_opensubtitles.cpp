// vexa_fake_opensubtitles: the loopback subtitle service as a program of its own, for browser
// tests that drive `vexa-dev serve` from Node and cannot start the C++ fakes in-process.
#include <csignal>
#include <cstdio>
#include <string_view>

#include <nlohmann/json.hpp>

#include "fakes/fake_opensubtitles.h"

namespace {

constexpr std::string_view HELP = R"(usage: vexa_fake_opensubtitles

Starts a fake of the subtitle service's REST API over HTTPS on 127.0.0.1, on a free port,
and prints one line of JSON on standard output once it listens:

  {"origin":"https://127.0.0.1:P","caFile":"/tmp/vexa-test-ca-XXXXXX/ca.pem",
   "settings":{"opensubtitles_api_host":…,"opensubtitles_api_key":…,"opensubtitles_web_host":…},
   "account":{"username":…,"password":…}}

Start vexa-dev with VEXA_TEST_CA_FILE set to caFile, so that it trusts the fake's certificate,
and store each of "settings" with the command settings_set {"key": KEY, "value": VALUE} before
the first subtitle call. "account" is the sign-in the fake accepts. Searches are answered from
the recorded answers of the shared test data (no hits when none fits), downloads with a small
SubRip file. The CA file is removed when the program ends. Runs until SIGINT or SIGTERM.
)";

} // namespace

int main(int argc, char** argv)
{
    if (argc > 1) {
        const bool help = argc == 2 && std::string_view(argv[1]) == "--help";
        std::fwrite(HELP.data(), 1, HELP.size(), help ? stdout : stderr);
        return help ? 0 : 2;
    }
    // Block the stop signals before the server starts its threads, so only sigwait sees them.
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGINT);
    sigaddset(&stop, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);

    vexa::test::FakeOpenSubtitles service;
    const nlohmann::json ready = {
        { "origin", service.origin() },
        { "caFile", vexa::test::test_ca_file() },
        { "settings", service.settings() },
        { "account",
            { { "username", vexa::test::FakeOpenSubtitles::USERNAME },
                { "password", vexa::test::FakeOpenSubtitles::PASSWORD } } },
    };
    std::printf("%s\n", ready.dump().c_str());
    std::fflush(stdout);

    int signal = 0;
    sigwait(&stop, &signal);
    return 0;
}
