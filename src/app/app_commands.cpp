#include "app/app_commands.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <glib.h>

#include "app/desktop_shell.h"
#include "commands/args.h"
#include "commands/respond.h"
#include "diagnostics/crash_list.h"
#include "util/expected.h"
#include "util/folders.h"
#include "util/system_opener.h"

namespace vexa::app {
namespace {

using commands::Call;
using commands::CommandResult;
using commands::Json;

// The desktop's side, or nullptr without a window (vexa-dev, tests of the core).
std::shared_ptr<DesktopShell> desktop_shell(const Call& call)
{
    return call.context.states == nullptr ? nullptr : call.context.states->get<DesktopShell>();
}

// A state the page cannot express well is dropped without a word: the page ignores the
// answer, and media controls are not worth a toast.
CommandResult<void> media_session(Call& call)
{
    const Json state = VEXA_TRY(commands::read_arg<Json>(call, "state"));
    auto read = read_media_state(state);
    if (!read)
        return {};
    if (auto shell = desktop_shell(call))
        shell->update_media_session(std::move(*read));
    return {};
}

CommandResult<void> window_set_aspect(Call& call)
{
    const auto ratio = VEXA_TRY(commands::read_arg<std::optional<double>>(call, "ratio"));
    if (auto shell = desktop_shell(call))
        VEXA_TRY_VOID(shell->set_window_aspect(call.context.window_label, ratio));
    return {};
}

CommandResult<void> window_overlay_title_bar(Call& call)
{
    if (auto shell = desktop_shell(call))
        VEXA_TRY_VOID(shell->overlay_title_bar(call.context.window_label));
    return {};
}

CommandResult<void> window_traffic_lights(Call& call)
{
    const bool visible = VEXA_TRY(commands::read_arg<bool>(call, "visible"));
    if (auto shell = desktop_shell(call))
        VEXA_TRY_VOID(shell->set_window_buttons_visible(call.context.window_label, visible));
    return {};
}

// A link as a strict URL parser takes it: GLib's check passes spaces and other characters
// that an address may not carry unescaped, so those are refused first.
bool is_valid_link(const std::string& url)
{
    constexpr std::string_view NOT_IN_LINKS = " \"<>\\^`{|}";
    for (const unsigned char c : url)
        if (c < 0x21 || c >= 0x7f || NOT_IN_LINKS.find(static_cast<char>(c)) != std::string_view::npos)
            return false;
    return g_uri_is_valid(url.c_str(), G_URI_FLAGS_NONE, nullptr);
}

// Only web links leave the application; the prefix test is exact (no trimming, no case
// folding), so "HTTP://" or " https://" are refused like mail and file links.
Result<void, Json> open_web_link(const std::string& url)
{
    if (!url.starts_with("https://") && !url.starts_with("http://"))
        return std::unexpected(Json("only web links can be opened"));
    if (!is_valid_link(url))
        return std::unexpected(Json("invalid link"));
    if (!util::launch_default_for_uri(url))
        return std::unexpected(Json("could not open the link"));
    return {};
}

CommandResult<void> open_external(Call& call)
{
    // Read without VEXA_TRY: GCC 12 then sees the string as possibly unset in the checks
    // inlined below and warns.
    auto url = commands::read_arg<std::string>(call, "url");
    if (!url)
        return std::unexpected(std::move(url.error()));
    return open_web_link(*url);
}

CommandResult<commands::OrderedJson> diag_crashes(Call& call)
{
    const std::int64_t last_seen = VEXA_TRY(commands::read_arg<std::int64_t>(call, "lastSeen"));
    commands::OrderedJson reports = commands::OrderedJson::array();
    for (auto& report : diagnostics::list_crash_reports(util::log_dir(), last_seen))
        reports.push_back({ { "file", std::move(report.file) }, { "time", report.time },
            { "summary", std::move(report.summary) } });
    return reports;
}

CommandResult<void> diag_open_logs(Call&)
{
    auto opened = util::open_folder(util::log_dir());
    if (!opened)
        return std::unexpected(Json(std::move(opened.error())));
    return {};
}

// What the running shell offers beyond the page: the settings accelerator that sends
// menu://settings and the desktop's media controls that send media://command. Both exist
// only with a window.
CommandResult<Json> shell_capabilities(Call& call)
{
    const bool desktop = desktop_shell(call) != nullptr;
    return Json { { "settingsMenu", desktop }, { "mediaSession", desktop } };
}

constexpr commands::CommandEntry ENTRIES[] = {
    { "media_session", commands::Mode::Sync, &commands::answer_with<media_session> },
    { "window_set_aspect", commands::Mode::Sync, &commands::answer_with<window_set_aspect> },
    { "window_overlay_title_bar", commands::Mode::Sync, &commands::answer_with<window_overlay_title_bar> },
    { "window_traffic_lights", commands::Mode::Sync, &commands::answer_with<window_traffic_lights> },
    { "open_external", commands::Mode::Sync, &commands::answer_with<open_external> },
    { "diag_crashes", commands::Mode::Sync, &commands::answer_with<diag_crashes> },
    { "diag_open_logs", commands::Mode::Sync, &commands::answer_with<diag_open_logs> },
    { "shell_capabilities", commands::Mode::Sync, &commands::answer_with<shell_capabilities> },
};

} // namespace

std::span<const commands::CommandEntry> app_commands()
{
    return ENTRIES;
}

} // namespace vexa::app
