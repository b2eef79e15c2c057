// vexa_fake_device: the loopback device service as a program of its own, for browser tests
// that drive `vexa-dev serve` from Node and cannot start the C++ fake in-process.
#include <csignal>
#include <cstdio>
#include <string_view>

#include <nlohmann/json.hpp>

#include "fakes/fake_device_service.h"

namespace {

constexpr std::string_view HELP = R"(usage: vexa_fake_device

Starts a fake device service on 127.0.0.1 (HTTPS, a free port, a certificate of a test CA made
for this run) and prints one line of JSON on standard output once it listens:

  {"origin":"https://127.0.0.1:P","settings":{"device_service_origin":…},"caFile":"/tmp/….pem"}

Start `vexa-dev serve` with VEXA_TEST_CA_FILE set to caFile, so that the core trusts the fake,
then store each of "settings" with the command settings_set {"key": KEY, "value": VALUE}. The
service registers a device on its first request and starts with no playlists, no sync group and
no update offer. Sync groups live in the program's memory and are shared by every device that
talks to it, so two cores pointed at one fake can pair through pairing codes. The CA file is removed when the program ends. Runs until SIGINT or SIGTERM.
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

    vexa::test::FakeDeviceService service;
    const nlohmann::json ready = {
        { "origin", service.origin() },
        { "settings", service.settings() },
        { "caFile", vexa::test::test_ca_file() },
    };
    std::printf("%s\n", ready.dump().c_str());
    std::fflush(stdout);

    int signal = 0;
    sigwait(&stop, &signal);
    return 0;
}
