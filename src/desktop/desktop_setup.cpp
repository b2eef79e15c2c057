#include "desktop/desktop_setup.h"

#include "app/desktop_shell.h"
#include "desktop/desktop_shell_gtk.h"
#include "desktop/main_window.h"
#include "desktop/menu_accelerators.h"
#include "player/player_registry.h"
#include "util/expected.h"

namespace vexa::desktop {

Result<std::unique_ptr<app::Core>, std::string> run_setup(
    std::shared_ptr<player::PlayerRegistry> players, GtkApplication* application)
{
    app::CoreOptions options;
    options.periodic_workers = app::PeriodicWorkers::On;
    options.player_registry = std::move(players);
    auto core = app::Core::start(std::move(options));
    if (!core)
        return std::unexpected(core.error());

    // Events go through the core's sink, which reaches the page and every other listener.
    auto events = (*core)->states().get<commands::EventSink>();
    install_menu_accelerators(application, [events] {
        show_main_window();
        events->emit("menu://settings", nullptr);
    });
    (*core)->states().manage(std::shared_ptr<app::DesktopShell>(std::make_shared<GtkDesktopShell>(
        [events](nlohmann::json payload) { events->emit("media://command", payload); })));

    // The window steps come last and never fail setup.
    if (MainWindow* window = main_window())
        window->prepare_chrome();
    return std::move(*core);
}

} // namespace vexa::desktop
