// The page permission table: which of the shell's built-in commands ("plugin:" + plugin +
// "|" + command) a page may call, from which window, and with which scope. Built once from
// constants; read-only afterwards, so any thread may consult it without a lock.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/expected.h"

namespace vexa::app {

// Where the calling page was loaded from: the application's own stored page or elsewhere.
enum class PageOrigin { Local, Remote };

struct Caller {
    std::string window_label;
    std::string webview_label;
    PageOrigin origin = PageOrigin::Local;
};

struct Grant {
    PageOrigin context = PageOrigin::Local;
    std::vector<std::string> window_patterns;
    std::vector<std::string> webview_patterns;
    std::optional<std::uint64_t> scope_id;
};

// Scope entries of the opener scope are address patterns (the "url" key of each entry).
struct CommandScope {
    std::vector<std::string> allow;
    std::vector<std::string> deny;
};

class PermissionTable {
public:
    // The table of this application: 115 built-in commands granted to the window "main" for
    // local pages, nothing denied, one scope (the addresses the opener may open).
    static const PermissionTable& application();

    // Decides one call of a built-in command. Keys without the "plugin:" prefix are the
    // application's own commands and are never looked up. On success gives the scope
    // entries of the grants that matched (empty for unscoped commands); on refusal the
    // text "Command {} not allowed by ACL".
    [[nodiscard]] Result<CommandScope, std::string> authorize(
        std::string_view key, const Caller& caller) const;

    std::size_t allowed_count() const { return m_allowed.size(); }
    const std::map<std::string, std::vector<Grant>, std::less<>>& allowed() const { return m_allowed; }

private:
    static PermissionTable build_application();

    std::map<std::string, std::vector<Grant>, std::less<>> m_allowed;
    std::map<std::string, std::vector<Grant>, std::less<>> m_denied;
    std::map<std::uint64_t, CommandScope> m_scopes;
    std::map<std::string, CommandScope, std::less<>> m_global_scopes; // by plugin name
    bool m_app_commands_included = false;
};

// Glob over a whole text: "*" matches any run of characters ("/" and "." included), every
// other character itself, case-sensitively.
bool glob_match(std::string_view pattern, std::string_view text);

// The opener's address check: a deny entry refuses, an allow entry admits, anything else is
// refused with "Not allowed to open url {}{}" (the address, then " with {}" naming the
// program asked to open it, or nothing).
[[nodiscard]] Result<void, std::string> check_open_url(
    const CommandScope& scope, std::string_view url, std::string_view with_program = {});

// The host of the maker's web site, admitted (with its sub-domains) by the opener scope.
inline constexpr std::string_view MAKER_WEB_HOST = "vexa-player.app";

} // namespace vexa::app
