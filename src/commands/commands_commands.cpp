#include "commands/commands_commands.h"

#include "commands/args.h"
#include "commands/respond.h"
#include "util/expected.h"
#include "util/folders.h"

#include <string>

namespace vexa::commands {
namespace {

// The development hooks read what they are given and do nothing else: they exist so that
// tools can drive the page's bridge without side effects.

CommandResult<void> dev_log(Call& call)
{
    VEXA_TRY(read_arg<std::string>(call, "message"));
    return {};
}

CommandResult<void> dev_snap(Call& call)
{
    VEXA_TRY(fetch_window(call));
    VEXA_TRY(read_arg<std::string>(call, "name"));
    return {};
}

CommandResult<void> dev_script(Call&)
{
    return {};
}

// Answers and leaves the application running.
CommandResult<void> dev_quit(Call&)
{
    return {};
}

// The folder into which the player saves screenshots. It is neither checked nor created.
void media_pictures_dir(Call& call)
{
    // A path is bytes; what is not UTF-8 becomes U+FFFD rather than failing the answer.
    call.answer->ok_text(
        Json(util::pictures_dir().string()).dump(-1, ' ', false, Json::error_handler_t::replace));
}

constexpr CommandEntry ENTRIES[] = {
    { "dev_log", Mode::Sync, &answer_with<dev_log> },
    { "dev_snap", Mode::Sync, &answer_with<dev_snap> },
    { "dev_script", Mode::Sync, &answer_with<dev_script> },
    { "dev_quit", Mode::Sync, &answer_with<dev_quit> },
    { "media_pictures_dir", Mode::Sync, &media_pictures_dir },
};

} // namespace

std::span<const CommandEntry> commands_commands()
{
    return ENTRIES;
}

} // namespace vexa::commands
