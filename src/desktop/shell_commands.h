// The shell's built-in commands that the page calls ("plugin:" + plugin + "|" + command):
// window, event, dialog, path, application and opener. Each call is first decided by the
// permission table; a refusal rejects it with the table's text. Main thread only: every
// built-in here is window-system work, and dialogs answer later from their response.
//
// Wire forms shared with the page's bridge: sizes are sent as {type: "Logical" |
// "Physical", width, height}, positions as {type, x, y}; answers are physical pixels,
// {width, height} and {x, y}; monitors {name, scaleFactor, position, size, workArea}.
#pragma once

#include <cstdint>

#include "app/permissions.h"
#include "commands/call.h"

namespace vexa::desktop {

class ShellCommands {
public:
    explicit ShellCommands(const app::PermissionTable& table)
        : m_table(table)
    {
    }

    // Decides and runs one call; it is always answered (at once or when a dialog closes).
    void handle(commands::Call call);

private:
    const app::PermissionTable& m_table;
};

} // namespace vexa::desktop
