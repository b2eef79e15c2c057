#include "desktop/desktop_setup.h"

#include "desktop/main_window.h"
#include "player/player_registry.h"
#include "util/expected.h"

namespace vexa::desktop {

Result<std::unique_ptr<app::Core>, std::string> run_setup(
    std::shared_ptr<player::PlayerRegistry> players)
{
    // Waits for the load begun at start-up, so that its outcome is logged before the library's.
    if (players)
        (void)players->library();
    app::CoreOptions options;
    options.periodic_workers = app::PeriodicWorkers::On;
    options.player_registry = std::move(players);
    auto core = app::Core::start(std::move(options));
    if (!core)
        return std::unexpected(core.error());

    // The window steps come last and never fail setup.
    if (MainWindow* window = main_window())
        window->prepare_chrome();
    return std::move(*core);
}

} // namespace vexa::desktop
