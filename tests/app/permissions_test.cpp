/*
 * Checks which plugin commands a window may call and which addresses it may open. The permission
 * table takes a command key and a caller and returns either a scope or the refusal text. For the
 * opener command, that scope is then handed to check_open_url, which decides on the single
 * address. The last test covers the glob matching on its own.
 */
#include "app/permissions.h"

#include <gtest/gtest.h>

namespace vexa::app {
namespace {

// The caller that the granted cases use; the refused callers below differ from it in their labels
// or in their origin.
const Caller MAIN { "main", "main", PageOrigin::Local };

TEST(Permissions, GrantsTheTableToTheMainWindowOnly)
{
    const auto& table = PermissionTable::application();
    // Pins the table's size, so a command added or dropped fails here even when no case below
    // names it. The number has to change together with the table.
    EXPECT_EQ(table.allowed_count(), 115u);

    struct Case {
        std::string_view key;
        Caller caller;
        bool allowed;
    };
    // Another window's labels or a remote origin is each enough for a refusal. The last two keys
    // name no complete command, yet they are refused like unknown plugin commands and do not pass
    // as app commands.
    const Case cases[] = {
        { "plugin:window|set_size", MAIN, true },
        { "plugin:window|set_size", { "pip", "pip", PageOrigin::Local }, false },
        { "plugin:window|set_size", { "main", "main", PageOrigin::Remote }, false },
        { "plugin:event|listen", { "main", "main", PageOrigin::Remote }, false },
        { "plugin:window|set_icon", MAIN, false },
        { "plugin:window|unminimize", MAIN, false },
        { "plugin:window|center", MAIN, false },
        { "plugin:window|start_dragging", MAIN, true },
        { "plugin:window|is_maximized", MAIN, true },
        { "plugin:window-state|save_window_state", MAIN, false },
        { "plugin:window-state|restore_state", MAIN, false },
        { "plugin:opener|open_path", MAIN, false },
        { "plugin:opener|reveal_item_in_dir", MAIN, false },
        { "plugin:dialog|ask", MAIN, false },
        { "plugin:dialog|open", MAIN, true },
        { "plugin:path|join", MAIN, true },
        { "plugin:app|version", MAIN, true },
        { "plugin:event|unlisten", MAIN, true },
        { "plugin:menu|set_as_app_menu", MAIN, true },
        { "plugin:", MAIN, false },
        { "plugin:window", MAIN, false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " from " + c.caller.window_label);
        auto decision = table.authorize(c.key, c.caller);
        EXPECT_EQ(decision.has_value(), c.allowed);
        if (!decision) {
            EXPECT_EQ(decision.error(), "Command " + std::string(c.key) + " not allowed by ACL");
        }
    }
}

TEST(Permissions, AppCommandsAreNeverLookedUp)
{
    const auto& table = PermissionTable::application();
    // Keys without the "plugin:" prefix pass even for a remote caller in another window, because
    // the table decides on plugin commands alone. "plugin_like" shows that the colon is part of
    // the prefix.
    for (std::string_view key : { "channels_query", "dev_log", "window_set_aspect", "plugin_like" }) {
        SCOPED_TRACE(key);
        EXPECT_TRUE(table.authorize(key, { "other", "other", PageOrigin::Remote }).has_value());
    }
}

TEST(Permissions, GrantCountsFollowTheDefaultSets)
{
    const auto& allowed = PermissionTable::application().allowed();
    struct Case {
        std::string_view key;
        size_t grants;
    };
    // Grants for one key are kept side by side, not merged: inner_size holds three of them, hide
    // just one. Merging repeated grants would break these counts.
    const Case cases[] = { { "plugin:app|version", 2 }, { "plugin:event|emit", 2 },
        { "plugin:window|inner_size", 3 }, { "plugin:window|title", 2 }, { "plugin:window|hide", 1 },
        { "plugin:path|join", 1 }, { "plugin:opener|open_url", 1 } };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        auto it = allowed.find(c.key);
        // Stops the test before an end iterator is read.
        ASSERT_NE(it, allowed.end());
        EXPECT_EQ(it->second.size(), c.grants);
    }
}

TEST(Permissions, OpenerScopeAdmitsOnlyTheListedSites)
{
    auto scope = PermissionTable::application().authorize("plugin:opener|open_url", MAIN);
    ASSERT_TRUE(scope.has_value());
    EXPECT_EQ(scope->allow.size(), 7u);
    EXPECT_TRUE(scope->deny.empty());
    struct Case {
        std::string_view url;
        bool allowed;
    };
    const Case cases[] = {
        { "https://vexa-player.app/download", true },
        { "https://www.vexa-player.app/", true }, // sub-domain pattern
        { "https://youtu.be/abc", true }, // short links
        { "https://www.youtube.com/watch?v=1", true }, { "https://youtube.com/watch?v=1", true },
        { "https://www.themoviedb.org/settings/api", true },
        { "https://www.opensubtitles.com/en/users/sign_up", true },
        { "http://www.youtube.com/watch?v=1", false }, // plain http
        { "mailto:someone@example.com", false }, { "tel:+123", false },
        { "https://evil.example/?https://youtu.be/", false },
        { "https://vexa-player.app", false }, // the pattern needs the path
        { "HTTPS://youtu.be/abc", false }, // case-sensitive
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        auto result = check_open_url(*scope, c.url);
        EXPECT_EQ(result.has_value(), c.allowed);
        if (!result) {
            EXPECT_EQ(result.error(), "Not allowed to open url " + std::string(c.url));
        }
    }
    // When a program to open with is given, the refusal names it after the address.
    EXPECT_EQ(
        check_open_url(*scope, "tel:1", "xdg-open").error(), "Not allowed to open url tel:1 with xdg-open");
    EXPECT_FALSE(check_open_url({ { "https://*" }, { "https://bad.example/*" } }, "https://bad.example/x")
                     .has_value());
}

TEST(Permissions, GlobMatchesWholeTexts)
{
    struct Case {
        std::string_view pattern;
        std::string_view text;
        bool match;
    };
    const Case cases[] = {
        { "main", "main", true },
        { "main", "main2", false },
        { "ma*", "main", true },
        { "*", "", true },
        { "", "", true },
        { "", "x", false },
        { "a*b*c", "axxbyyc", true },
        { "a*b*c", "axxbyy", false },
        { "https://*.site/*", "https://a.b.site/x/y", true },
        { "https://*.site/*", "https://site/x", false },
        { "Main", "main", false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.pattern) + " ~ " + std::string(c.text));
        EXPECT_EQ(glob_match(c.pattern, c.text), c.match);
    }
}

} // namespace
} // namespace vexa::app
