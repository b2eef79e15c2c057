/*
 * Gathers the command entries of the separate areas into one vector and builds the program's
 * command table from it. The first call to command_table() does this work; later calls return the
 * same object, so references to it stay valid until static destruction at program exit.
 */
#include "app/command_table.h"

#include <vector>

#include "account/account_commands.h"
#include "app/app_commands.h"
#include "backup/backup_commands.h"
#include "library/catalogue_commands.h"
#include "library/channel_commands.h"
#include "commands/commands_commands.h"
#include "library/settings_commands.h"
#include "library/watch_commands.h"
#include "library/data_commands.h"
#include "demo/demo_commands.h"
#include "guide/catchup_commands.h"
#include "guide/guide_commands.h"
#include "meta/meta_commands.h"
#include "player/player_commands.h"
#include "playlist/playlist_commands.h"
#include "subtitles/subtitles_commands.h"
#include "sync/sync_commands.h"

namespace vexa::app {
namespace {

// An area's commands reach the table only through its line in this list, so a new area needs both
// its header and a line here. The entries keep the order of the lines.
std::vector<commands::CommandEntry> joined_entries()
{
    // One line per area.
    const std::span<const commands::CommandEntry> lists[] = {
        commands::commands_commands(),
        library::settings_commands(),
        library::channel_commands(),
        library::catalogue_commands(),
        library::watch_commands(),
        library::data_commands(),
        guide::guide_commands(),
        guide::catchup_commands(),
        meta::meta_commands(),
        backup::backup_commands(),
        player::player_commands(),
        playlist::playlist_commands(),
        subtitles::subtitles_commands(),
        account::account_commands(),
        sync::sync_commands(),
        demo::demo_commands(),
        app_commands(),
    };
    std::vector<commands::CommandEntry> all;
    for (auto list : lists)
        all.insert(all.end(), list.begin(), list.end());
    return all;
}

} // namespace

const commands::CommandTable& command_table()
{
    // The language runs this initialiser once even when several threads arrive together; the
    // others wait for it. If it throws, the next call tries again.
    static const commands::CommandTable s_table(joined_entries());
    return s_table;
}

} // namespace vexa::app
