// libmpv, opened at run time and never linked: its client and render API functions are looked
// up by name into one table. It is loaded once per process and never unloaded; the table is
// then read-only and shared by every player and thread. Without it the application runs with
// playback disabled, and the reason survives as text.
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <mpv/client.h>
#include <mpv/render.h>
#include <mpv/stream_cb.h>

#include "util/expected.h"

namespace vexa::player {

// libmpv's render API: all six entries or none.
struct RenderApi {
    decltype(&::mpv_render_context_create) mpv_render_context_create = nullptr;
    decltype(&::mpv_render_context_set_update_callback) mpv_render_context_set_update_callback = nullptr;
    decltype(&::mpv_render_context_update) mpv_render_context_update = nullptr;
    decltype(&::mpv_render_context_render) mpv_render_context_render = nullptr;
    decltype(&::mpv_render_context_report_swap) mpv_render_context_report_swap = nullptr;
    decltype(&::mpv_render_context_free) mpv_render_context_free = nullptr;
};

// The loaded library. It stays mapped when the last holder lets it go: libmpv's own threads
// (a script's, say) may still be on their way out of its code after a core is destroyed, and
// unmapping the code under them crashes the process.
struct Libmpv {
    Libmpv() = default;
    Libmpv(const Libmpv&) = delete;
    Libmpv& operator=(const Libmpv&) = delete;

    std::string path; // the candidate that opened, as written in the candidate list

    decltype(&::mpv_client_api_version) mpv_client_api_version = nullptr;
    decltype(&::mpv_error_string) mpv_error_string = nullptr;
    decltype(&::mpv_free) mpv_free = nullptr;
    decltype(&::mpv_free_node_contents) mpv_free_node_contents = nullptr;
    decltype(&::mpv_create) mpv_create = nullptr;
    decltype(&::mpv_initialize) mpv_initialize = nullptr;
    decltype(&::mpv_terminate_destroy) mpv_terminate_destroy = nullptr;
    decltype(&::mpv_set_option_string) mpv_set_option_string = nullptr;
    decltype(&::mpv_set_option) mpv_set_option = nullptr;
    decltype(&::mpv_command) mpv_command = nullptr;
    decltype(&::mpv_command_string) mpv_command_string = nullptr;
    decltype(&::mpv_set_property) mpv_set_property = nullptr;
    decltype(&::mpv_set_property_string) mpv_set_property_string = nullptr;
    decltype(&::mpv_get_property) mpv_get_property = nullptr;
    decltype(&::mpv_get_property_string) mpv_get_property_string = nullptr;
    decltype(&::mpv_observe_property) mpv_observe_property = nullptr;
    decltype(&::mpv_unobserve_property) mpv_unobserve_property = nullptr;
    decltype(&::mpv_request_log_messages) mpv_request_log_messages = nullptr;
    decltype(&::mpv_request_event) mpv_request_event = nullptr;
    decltype(&::mpv_wait_event) mpv_wait_event = nullptr;
    decltype(&::mpv_wakeup) mpv_wakeup = nullptr;
    decltype(&::mpv_event_name) mpv_event_name = nullptr;

    // Streams read through callbacks of ours (subtitle bytes the player checked itself); not
    // one of the required entries: without it only local subtitle files cannot be added.
    decltype(&::mpv_stream_cb_add_ro) mpv_stream_cb_add_ro = nullptr;
    // Commands with an answer (a load's playlist entry); not required either: without it a
    // load reads its entry from the playlist.
    decltype(&::mpv_command_ret) mpv_command_ret = nullptr;
    // Hooks, both or neither: the player chooses a file's subtitle while libmpv waits before
    // selecting its tracks. Without them libmpv chooses alone.
    decltype(&::mpv_hook_add) mpv_hook_add = nullptr;
    decltype(&::mpv_hook_continue) mpv_hook_continue = nullptr;

    void* library = nullptr; // the dlopen handle
    std::optional<RenderApi> render;
};

// Why loading failed; text() is what the registry keeps and player_info shows.
struct LibmpvLoadError {
    enum class Kind { NotFound, Load, Symbol };
    Kind kind = Kind::NotFound;
    std::vector<std::string> candidates; // NotFound
    std::string path; // Load, Symbol
    std::string symbol; // Symbol
    std::string source; // the loader's message (Load, Symbol)

    std::string text() const;
};

using LibmpvLoadResult = Result<std::shared_ptr<const Libmpv>, LibmpvLoadError>;

// libmpv.so.2, .so.1 and .so beside the running executable, then the same names for the
// system loader to find.
std::vector<std::string> libmpv_candidates();

// Opens the first candidate that loads. Paths with a folder are tried only when they exist;
// bare names always go to the loader. Logs one warning per candidate that fails to open.
// Once per process: later calls answer the first call's result.
LibmpvLoadResult load_libmpv();

LibmpvLoadResult load_libmpv_from_candidates_for_testing(const std::vector<std::string>& candidates);

// "{major}.{minor}" of mpv_client_api_version.
std::string libmpv_api_version_text(const Libmpv& library);

} // namespace vexa::player
