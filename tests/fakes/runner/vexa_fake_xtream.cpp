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

// Checks the options and the provider's recordings, then starts the panel and replaces its three
// list answers with copies that name no pictures. The ready line is printed only after these
// answers and the optional guide are in place, so a client that waits for it meets the final
// setup. The main thread then sleeps until a stop signal arrives.
constexpr std::string_view HELP = R"(usage: vexa_fake_xtream [--provider NAME] [--xmltv FILE]

Starts a fake Xtream-codes panel on 127.0.0.1 (HTTP, a free port) and prints one line of JSON
on standard output once it listens:

  {"origin":"http://127.0.0.1:P","username":"user","password":"pass"}

Add it as an Xtream playlist with that server, user name and password. The login and the
list actions answer one provider's recorded answers from the shared test data's "xtream"
folder (NAME: hellraiser, the default, eternal or iris); the detail actions answer the
playlist tests' fixtures. The recorded lists' picture addresses (icons, covers, backdrops)
are left out, so that nothing the lists name leads away from 127.0.0.1. "xmltv.php" answers
an empty guide, or FILE's text when given. Runs until SIGINT or SIGTERM.
)";

// The recorded lists name pictures on the providers' own servers: empty them.
std::string without_pictures(const std::string& body)
{
    // With exceptions off, text that does not parse gives a discarded value; that is no array, so
    // the body goes back unchanged, as a JSON object does.
    auto list = nlohmann::json::parse(body, nullptr, false);
    if (!list.is_array())
        return body;
    for (auto& item : list) {
        if (!item.is_object())
            continue;
        // Only keys already present are blanked, so an item gains no field its recording lacked.
        for (const char* key : { "stream_icon", "cover", "cover_big", "movie_image" })
            if (item.contains(key))
                item[key] = "";
        if (item.contains("backdrop_path"))
            item["backdrop_path"] = nlohmann::json::array();
    }
    return list.dump();
}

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
        // An option without a value, such as a final "--xmltv", falls through to the usage error.
        // The value is taken as it stands, and a repeated option keeps the last one.
        if ((arg == "--provider" || arg == "--xmltv") && i + 1 < argc)
            (arg == "--provider" ? provider : guide_file) = argv[++i];
        else
            return usage(false);
    }
    // The name becomes a folder in the path below, so separators and ".." are refused to keep it
    // inside "xtream".
    if (provider.empty() || provider.find('/') != std::string::npos || provider.find("..") != std::string::npos)
        return usage(false);
    if (!std::filesystem::is_regular_file(vexa::test::testdata("xtream/" + provider + "/auth.json"))) {
        std::fprintf(stderr, "vexa_fake_xtream: no recorded provider named %s\n", provider.c_str());
        return 2;
    }
    std::string guide;
    if (!guide_file.empty()) {
        guide = vexa::test::read_file(guide_file);
        // An empty file ends the run here too, since empty text stands for "no guide" further
        // down.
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
    for (const std::string action : { "get_live_streams", "get_vod_streams", "get_series" }) {
        const std::string body = without_pictures(panel.fixture_body(action));
        // The body is copied into the handler, while the panel is held by reference and lives
        // until main returns.
        panel.answer(action, [&panel, body](const vexa::test::FakeRequest& request) {
            // Wrong credentials get an empty list, not an error.
            if (request.param("username") != panel.username || request.param("password") != panel.password)
                return vexa::test::FakeReply::json("[]");
            return vexa::test::FakeReply::json(body);
        });
    }
    if (!guide.empty())
        panel.http().route("/xmltv.php", vexa::test::FakeReply::text(guide));
    const nlohmann::json ready = {
        { "origin", panel.origin() },
        { "username", panel.username },
        { "password", panel.password },
    };
    std::printf("%s\n", ready.dump().c_str());
    // Standard output to a pipe is buffered in full, so without the flush the reader would wait
    // for the line while this process sleeps in sigwait.
    std::fflush(stdout);

    int signal = 0;
    sigwait(&stop, &signal);
    return 0;
}
