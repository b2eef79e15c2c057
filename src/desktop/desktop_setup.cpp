#include "desktop/desktop_setup.h"

#include <filesystem>

#include <fmt/format.h>

#include "commands/event_sink.h"
#include "commands/state_registry.h"
#include "desktop/main_window.h"
#include "desktop/page_bridge.h"
#include "util/folders.h"

namespace vexa::desktop {

std::expected<void, std::string> run_setup(SetupContext& context)
{
    // Events of the core reach the page through the bridge.
    context.events->add_listener(
        [](std::string_view name, const nlohmann::json& payload) { PageBridge::push_event(name, payload); });

    const auto data_dir = util::app_data_dir();
    std::error_code error;
    std::filesystem::create_directories(data_dir, error);
    if (error)
        return std::unexpected(fmt::format("app data dir: {}", error.message()));

    if (MainWindow* window = main_window())
        window->prepare_chrome();
    return {};
}

void run_exit_steps()
{
    // Players are stopped just before these steps (desktop_app.cpp, on_shutdown).
}

} // namespace vexa::desktop
