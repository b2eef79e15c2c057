// The installed application's test hooks: none. No test variable is read and no test command
// is answered, so a script or a CA in the environment of a user's session changes nothing.
#include "desktop/test_hooks.h"

namespace vexa::desktop {

void apply_test_environment() { }

std::optional<std::string> test_script_from_environment()
{
    return std::nullopt;
}

void when_test_script_due(std::function<void()> evaluate)
{
    evaluate();
}

bool handle_test_call(commands::Call&)
{
    return false;
}

std::optional<nlohmann::json> take_dialog_answer_for_testing()
{
    return std::nullopt;
}

void note_dialog_for_testing(nlohmann::json) { }

} // namespace vexa::desktop
