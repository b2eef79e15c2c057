// vexa-dev: development tools that run the core without a window, against the data folder
// that the XDG variables choose.
#include "net/http_client.h"
#include "subcommands.h"
#include "util/thread_name.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string_view>
#include <vector>

namespace {

struct Subcommand {
    std::string_view name;
    std::string_view usage;
    int (*run)(std::span<const std::string_view> args);
};

constexpr Subcommand SUBCOMMANDS[] = {
    { "invoke", "invoke [--no-wait] NAME [JSON]   run one command and print its answer",
        &vexa::dev::run_invoke },
    { "serve", "serve [--port N] [--page DIR]     serve the page and the core on 127.0.0.1",
        &vexa::dev::run_serve },
};

int usage()
{
    std::fputs("usage: vexa-dev SUBCOMMAND ...\n", stderr);
    for (const auto& subcommand : SUBCOMMANDS)
        std::fprintf(
            stderr, "  vexa-dev %.*s\n", static_cast<int>(subcommand.usage.size()), subcommand.usage.data());
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    // A reader that closes the pipe early must not kill the tool mid-write.
    std::signal(SIGPIPE, SIG_IGN);
    vexa::util::set_current_thread_name("main");
    // Browser tests start the tool against loopback HTTPS fakes that their own test CA signs.
    if (const char* ca_file = std::getenv("VEXA_TEST_CA_FILE"); ca_file != nullptr && *ca_file != '\0')
        vexa::net::set_trusted_ca_file_for_testing(ca_file);
    std::vector<std::string_view> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    if (args.empty())
        return usage();
    for (const auto& subcommand : SUBCOMMANDS) {
        if (subcommand.name == args.front())
            return subcommand.run(std::span(args).subspan(1));
    }
    return usage();
}
