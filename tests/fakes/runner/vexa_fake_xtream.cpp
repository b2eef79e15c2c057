// vexa_fake_xtream: the loopback Xtream-codes panel as a program of its own, for browser tests
// and hand runs of the application that cannot start the C++ fake in-process.
#include <csignal>
#include <filesystem>
#include <cstdio>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "fakes/fake_xtream_server.h"
#include "test_support.h"

namespace {

constexpr std::string_view HELP = R"(usage: vexa_fake_xtream [--provider NAME] [--xmltv FILE]

Starts a fake Xtream-codes panel on 127.0.0.1 (HTTP, a free port) and prints one line of JSON
on standard output once it listens:

  {"origin":"http://127.0.0.1:P","username":"user","password":"pass"}

Add it as an Xtream playlist with that server, user name and password. The login and the
list actions answer one provider's recorded answers from the shared test data's "xtream"
folder (NAME: hellraiser, the default, eternal or iris); the detail actions answer the
playlist tests' fixtures. "xmltv.php" answers an empty guide, or FILE's text when given.
Runs until SIGINT or SIGTERM.
)";

int usage(bool help)
{
    std::fwrite(HELP.data(), 1, HELP.size(), help ? stdout : stderr);
    return help ? 0 : 2;
}

} // namespace

int main(int argc, char** argv)
{
    std::string provider = "hellraiser";
    std::string guide_file;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg(argv[i]);
        if (arg == "--help")
            return usage(true);
        if ((arg == "--provider" || arg == "--xmltv") && i + 1 < argc)
            (arg == "--provider" ? provider : guide_file) = argv[++i];
        else
            return usage(false);
    }
    if (provider.empty() || provider.find('/') != std::string::npos || provider.find("..") != std::string::npos)
        return usage(false);
    if (!std::filesystem::is_regular_file(vexa::test::testdata("xtream/" + provider + "/auth.json"))) {
        std::fprintf(stderr, "vexa_fake_xtream: no recorded provider named %s\n", provider.c_str());
        return 2;
    }
    std::string guide;
    if (!guide_file.empty()) {
        guide = vexa::test::read_file(guide_file);
        if (guide.empty()) {
            std::fprintf(stderr, "vexa_fake_xtream: cannot read %s\n", guide_file.c_str());
            return 2;
        }
    }
    // Block the stop signals before the server starts its threads, so only sigwait sees them.
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGINT);
    sigaddset(&stop, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);

    vexa::test::FakeXtreamServer panel(provider);
    if (!guide.empty())
        panel.http().route("/xmltv.php", vexa::test::FakeReply::text(guide));
    const nlohmann::json ready = {
        { "origin", panel.origin() },
        { "username", panel.username },
        { "password", panel.password },
    };
    std::printf("%s\n", ready.dump().c_str());
    std::fflush(stdout);

    int signal = 0;
    sigwait(&stop, &signal);
    return 0;
}
