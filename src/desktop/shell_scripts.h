// Page scripts of the shell's own facilities, injected at document start into the main
// frame: opening links with the system (target "_blank", Ctrl or Shift) and native
// alert/confirm boxes. They call the built-in commands through the same "ipc" handler,
// with ids "shell:N" answered through window.__vexa_shell_answer.
#pragma once

#include <span>
#include <string_view>

namespace vexa::desktop {

std::span<const std::string_view> shell_page_scripts();

} // namespace vexa::desktop
