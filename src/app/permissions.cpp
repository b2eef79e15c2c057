/*
 * Decides whether a page may call a built-in command, and which addresses the opener may open.
 * build_application expands a compact list into a map from command key to grants, once, on the
 * first call of application(). authorize then checks a key and its caller against the denials and
 * the grants, and merges the scopes of the grants that match. check_open_url tests an address
 * against such a scope, using the same glob matcher that compares window labels.
 */
#include "app/permissions.h"
#include "util/expected.h"

#include <fmt/format.h>

namespace vexa::app {
namespace {

constexpr std::uint64_t OPENER_SCOPE_ID = 1;

// One row of the built-in list. It becomes one map key per command, each holding as many identical
// grants as the count says: "plugin:app|version" gets two. authorize needs only one match, so the
// count does not change its answer.
struct PluginGrants {
    std::string_view plugin;
    int grants = 1;
    std::vector<std::string_view> commands;
};

} // namespace

const PermissionTable& PermissionTable::application()
{
    // Initialisation of a local static is thread-safe, so threads racing on the first call still
    // build a single table.
    static const PermissionTable table = build_application();
    return table;
}

bool glob_match(std::string_view pattern, std::string_view text)
{
    // Iterative match with one backtrack point: the last "*" seen.
    size_t p = 0, t = 0, star = std::string_view::npos, resume = 0;
    // Example: "a*bc" against "abbc". The star first takes nothing, "b" matches, then "c" meets
    // the second "b"; the match restarts after the star with one character swallowed, and "bc"
    // fits. Returning to the latest star is enough, because an earlier star taking more text could
    // not open a match that the later one misses.
    while (t < text.size()) {
        // Tested before the literal comparison, so a "*" in the pattern stays a wildcard even
        // where the text holds a "*" too.
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            resume = t;
        } else if (p < pattern.size() && pattern[p] == text[t]) {
            ++p;
            ++t;
        } else if (star != std::string_view::npos) {
            p = star + 1;
            t = ++resume;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*')
        ++p;
    return p == pattern.size();
}

Result<CommandScope, std::string> PermissionTable::authorize(
    std::string_view key, const Caller& caller) const
{
    // Succeeds with an empty scope. Every key that build_application enters starts with "plugin:",
    // so without this exit the application's own commands would all be refused below.
    if (!key.starts_with("plugin:") && !m_app_commands_included)
        return CommandScope {};

    // The origin must agree first; after that one matching webview or window pattern is enough. A
    // grant with no patterns at all matches nobody.
    auto matches = [&](const Grant& grant) {
        if (grant.context != caller.origin)
            return false;
        for (const auto& pattern : grant.webview_patterns) {
            if (glob_match(pattern, caller.webview_label))
                return true;
        }
        for (const auto& pattern : grant.window_patterns) {
            if (glob_match(pattern, caller.window_label))
                return true;
        }
        return false;
    };
    const std::string refusal = fmt::format("Command {} not allowed by ACL", key);

    // A denial is weighed by origin alone, whatever the window, and comes before any grant is
    // looked at.
    if (auto denied = m_denied.find(key); denied != m_denied.end()) {
        for (const auto& grant : denied->second) {
            if (grant.context == caller.origin)
                return std::unexpected(refusal);
        }
    }
    auto allowed = m_allowed.find(key);
    if (allowed == m_allowed.end())
        return std::unexpected(refusal);

    // Kept apart from the scope, because a matching grant without a scope also leaves the scope
    // empty and must still succeed.
    bool any = false;
    CommandScope scope;
    for (const auto& grant : allowed->second) {
        if (!matches(grant))
            continue;
        any = true;
        if (grant.scope_id) {
            if (auto it = m_scopes.find(*grant.scope_id); it != m_scopes.end()) {
                scope.allow.insert(scope.allow.end(), it->second.allow.begin(), it->second.allow.end());
                scope.deny.insert(scope.deny.end(), it->second.deny.begin(), it->second.deny.end());
            }
        }
    }
    if (!any)
        return std::unexpected(refusal);

    // Cuts out the plugin name: in "plugin:opener|open_url" the bar is at 13, so 13 - 7 = 6
    // characters from position 7 give "opener". Without a bar the name is empty.
    const std::string_view plugin
        = key.substr(7, key.find('|') == std::string_view::npos ? 0 : key.find('|') - 7);
    if (auto global = m_global_scopes.find(plugin); global != m_global_scopes.end()) {
        scope.allow.insert(scope.allow.end(), global->second.allow.begin(), global->second.allow.end());
        scope.deny.insert(scope.deny.end(), global->second.deny.begin(), global->second.deny.end());
    }
    return scope;
}

Result<void, std::string> check_open_url(
    const CommandScope& scope, std::string_view url, std::string_view with_program)
{
    const std::string refusal = fmt::format("Not allowed to open url {}{}", url,
        with_program.empty() ? std::string() : fmt::format(" with {}", with_program));
    // Denials go first, so they win over an allow entry that matches the same address. An empty
    // scope refuses every address.
    for (const auto& pattern : scope.deny) {
        if (glob_match(pattern, url))
            return std::unexpected(refusal);
    }
    for (const auto& pattern : scope.allow) {
        if (glob_match(pattern, url))
            return {};
    }
    return std::unexpected(refusal);
}

PermissionTable PermissionTable::build_application()
{
    // Commands granted to the main window, grouped by how many permissions name them (the
    // app and event commands sit in two default sets; some window queries in three).
    const std::vector<PluginGrants> granted = {
        { "app", 2,
            { "bundle_type", "identifier", "name", "register_listener", "remove_listener",
                "supports_multiple_windows", "shell_version", "version" } },
        { "dialog", 1, { "message", "open", "save" } },
        { "event", 2, { "emit", "emit_to", "listen", "unlisten" } },
        { "image", 1, { "from_bytes", "from_path", "new", "rgba", "size" } },
        { "menu", 1,
            { "append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new",
                "popup", "prepend", "remove", "remove_at", "set_accelerator", "set_as_app_menu",
                "set_as_help_menu_for_nsapp", "set_as_window_menu", "set_as_windows_menu_for_nsapp",
                "set_checked", "set_enabled", "set_icon", "set_text", "text" } },
        { "path", 1,
            { "basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve",
                "resolve_directory" } },
        { "resources", 1, { "close" } },
        { "tray", 1,
            { "get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template",
                "set_icon_with_as_template", "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path",
                "set_title", "set_tooltip", "set_visible" } },
        { "webview", 1,
            { "get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size" } },
        { "window", 3,
            { "available_monitors", "current_monitor", "inner_size", "is_fullscreen", "is_maximized",
                "outer_position", "outer_size", "scale_factor" } },
        { "window", 2,
            { "activity_name", "cursor_position", "get_all_windows", "inner_position",
                "internal_toggle_maximize", "is_always_on_top", "is_closable", "is_decorated", "is_enabled",
                "is_focused", "is_maximizable", "is_minimizable", "is_minimized", "is_resizable",
                "is_visible", "monitor_from_point", "primary_monitor", "scene_identifier", "theme",
                "title" } },
        { "window", 1,
            { "close", "destroy", "hide", "maximize", "minimize", "set_always_on_top", "set_cursor_visible",
                "set_decorations", "set_fullscreen", "set_min_size", "set_position", "set_size", "set_theme",
                "set_title", "show", "start_dragging", "start_resize_dragging", "toggle_maximize",
                "unmaximize" } },
    };

    PermissionTable table;
    auto& allowed = table.m_allowed;
    const Grant main_window { PageOrigin::Local, { "main" }, {}, std::nullopt };
    for (const auto& group : granted) {
        for (auto command : group.commands) {
            // Assignment replaces the list, so a command repeated in a later row of the same
            // plugin would keep only the later count.
            allowed[fmt::format("plugin:{}|{}", group.plugin, command)]
                = std::vector<Grant>(static_cast<size_t>(group.grants), main_window);
        }
    }
    // Same window and origin as the other grants, plus the id through which authorize finds the
    // address list in m_scopes.
    Grant opener = main_window;
    opener.scope_id = OPENER_SCOPE_ID;
    allowed["plugin:opener|open_url"] = { opener };

    const std::string maker(MAKER_WEB_HOST);
    // The bare host needs its own entry, since the pattern with "*." demands a dot before the
    // name.
    table.m_scopes[OPENER_SCOPE_ID].allow = {
        "https://" + maker + "/*",
        "https://*." + maker + "/*",
        "https://www.opensubtitles.com/*",
        "https://www.themoviedb.org/*",
        "https://www.youtube.com/*",
        "https://youtube.com/*",
        "https://youtu.be/*",
    };
    return table;
}

} // namespace vexa::app
