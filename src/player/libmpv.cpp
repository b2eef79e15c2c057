/*
 * Finds and opens libmpv at run time and fills a table of its function pointers. load_libmpv
 * builds the candidate list once, hands it to load_libmpv_from_candidates_for_testing and keeps
 * the answer, success or failure, for the whole process. For a candidate that opens, the optional
 * entries are looked up first, then the required ones; one missing required entry closes the
 * library and ends the search. The errors carry the path and the loader's message, which
 * LibmpvLoadError::text turns into one line.
 */
#include "player/libmpv.h"

#include <filesystem>
#include <system_error>

#include <dlfcn.h>
#include <fmt/format.h>
#include <unistd.h>

#include "diagnostics/log.h"

namespace vexa::player {

namespace {

constexpr std::string_view LOG_TARGET = "vizuzidevadovizud_eri::player::ffi";
// The order is the preference: the search stops at the first name that opens.
constexpr const char* LIBRARY_NAMES[] = { "libmpv.so.2", "libmpv.so.1", "libmpv.so" };

// Puts a path in double quotes with a backslash before each quote or backslash in it, so a"b comes
// out as "a\"b" and the ends of each entry in the list stay visible.
std::string quote_path(std::string_view path)
{
    std::string out = "\"";
    for (char c : path) {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    out += '"';
    return out;
}

// Looks one entry up, clearing the loader's error state first so the message is this lookup's.
template <typename Fn> bool look_up(void* library, const char* name, Fn& entry, std::string& source)
{
    dlerror();
    void* symbol = dlsym(library, name);
    if (!symbol) {
        // dlerror hands its message out once and then clears it, so it is read a single time and
        // copied into `source` before another loader call can overwrite it.
        const char* message = dlerror();
        source = message ? message : fmt::format("{}: symbol not found", name);
        return false;
    }
    // `entry` is written only on success; after a failed lookup it keeps the nullptr it was
    // declared with, which is how callers detect a missing optional function.
    entry = reinterpret_cast<Fn>(symbol);
    return true;
}

// The && chain stops at the first missing entry. The partly filled table is a local that is then
// dropped, so a caller sees the whole render API or nullopt.
std::optional<RenderApi> look_up_render_api(void* library)
{
    RenderApi api;
    std::string ignored;
    bool complete = look_up(library, "mpv_render_context_create", api.mpv_render_context_create, ignored)
        && look_up(library, "mpv_render_context_set_update_callback",
            api.mpv_render_context_set_update_callback, ignored)
        && look_up(library, "mpv_render_context_update", api.mpv_render_context_update, ignored)
        && look_up(library, "mpv_render_context_render", api.mpv_render_context_render, ignored)
        && look_up(library, "mpv_render_context_report_swap", api.mpv_render_context_report_swap, ignored)
        && look_up(library, "mpv_render_context_free", api.mpv_render_context_free, ignored);
    if (!complete)
        return std::nullopt;
    return api;
}

// Fills the 22 required entries in order; the name of the first missing one comes back.
std::optional<std::pair<std::string, std::string>> look_up_client_api(Libmpv& mpv)
{
    std::string source;
    void* lib = mpv.library;
// One macro argument serves as both the symbol's text and the field's name, so a field of Libmpv
// must be spelled exactly like the function it holds. The return leaves look_up_client_api itself,
// with the loader's message beside the name.
#define VEXA_LOOK_UP(name)                                                                                   \
    if (!look_up(lib, #name, mpv.name, source))                                                              \
        return std::pair<std::string, std::string>(#name, source);
    VEXA_LOOK_UP(mpv_client_api_version)
    VEXA_LOOK_UP(mpv_error_string)
    VEXA_LOOK_UP(mpv_free)
    VEXA_LOOK_UP(mpv_free_node_contents)
    VEXA_LOOK_UP(mpv_create)
    VEXA_LOOK_UP(mpv_initialize)
    VEXA_LOOK_UP(mpv_terminate_destroy)
    VEXA_LOOK_UP(mpv_set_option_string)
    VEXA_LOOK_UP(mpv_set_option)
    VEXA_LOOK_UP(mpv_command)
    VEXA_LOOK_UP(mpv_command_string)
    VEXA_LOOK_UP(mpv_set_property)
    VEXA_LOOK_UP(mpv_set_property_string)
    VEXA_LOOK_UP(mpv_get_property)
    VEXA_LOOK_UP(mpv_get_property_string)
    VEXA_LOOK_UP(mpv_observe_property)
    VEXA_LOOK_UP(mpv_unobserve_property)
    VEXA_LOOK_UP(mpv_request_log_messages)
    VEXA_LOOK_UP(mpv_request_event)
    VEXA_LOOK_UP(mpv_wait_event)
    VEXA_LOOK_UP(mpv_wakeup)
    VEXA_LOOK_UP(mpv_event_name)
#undef VEXA_LOOK_UP
    return std::nullopt;
}

std::filesystem::path executable_folder()
{
    std::error_code error;
    // The link is read with an error code instead of an exception: where /proc cannot be read the
    // folder comes back empty, and libmpv_candidates goes on with the bare names alone.
    auto exe = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error || !exe.has_parent_path())
        return {};
    return exe.parent_path();
}

} // namespace

std::string LibmpvLoadError::text() const
{
    switch (kind) {
    case Kind::NotFound: {
        std::string list;
        for (const auto& candidate : candidates) {
            if (!list.empty())
                list += ", ";
            list += quote_path(candidate);
        }
        return fmt::format("libmpv not found; looked in: [{}]", list);
    }
    case Kind::Load:
        return fmt::format("failed to load libmpv from {}: {}", path, source);
    case Kind::Symbol:
        return fmt::format("libmpv at {} is missing symbol {}: {}", path, symbol, source);
    }
    // Reached only if `kind` holds a value outside the enumeration; the switch has no default, so
    // a compiler can warn when a new kind is not handled.
    return {};
}

// For an executable in /opt/app this gives /opt/app/libmpv.so.2, /opt/app/libmpv.so.1 and
// /opt/app/libmpv.so, then the three bare names, so a copy beside the program wins over the
// system's.
std::vector<std::string> libmpv_candidates()
{
    std::vector<std::string> out;
    if (auto folder = executable_folder(); !folder.empty()) {
        for (const char* name : LIBRARY_NAMES)
            out.push_back((folder / name).string());
    }
    for (const char* name : LIBRARY_NAMES)
        out.emplace_back(name);
    return out;
}

LibmpvLoadResult load_libmpv()
{
    // Initialising a function-local static is thread-safe: simultaneous first callers wait for one
    // load. A failure is kept too, so installing libmpv later has no effect until a restart.
    static const LibmpvLoadResult s_loaded = load_libmpv_from_candidates_for_testing(libmpv_candidates());
    return s_loaded;
}

LibmpvLoadResult load_libmpv_from_candidates_for_testing(const std::vector<std::string>& candidates)
{
    std::optional<LibmpvLoadError> last_failure;
    for (const auto& candidate : candidates) {
        // A bare name lets the system loader search its own paths; a path must exist first.
        if (candidate.find('/') != std::string::npos) {
            std::error_code error;
            (void)std::filesystem::status(candidate, error);
            // An absent path is passed over without a warning and without touching last_failure,
            // so it never hides the message of a candidate that was there but failed to open.
            if (error)
                continue;
        }
        dlerror();
        // RTLD_LOCAL keeps libmpv's symbols from resolving references in libraries loaded later;
        // RTLD_LAZY puts off binding its functions until they are first called.
        void* handle = dlopen(candidate.c_str(), RTLD_LAZY | RTLD_LOCAL);
        if (!handle) {
            const char* message = dlerror();
            std::string source = message ? message : "dlopen failed, but system did not report the error";
            diagnostics::log_warn(LOG_TARGET, "libmpv candidate {} failed to load: {}", candidate, source);
            // Each failure replaces the one before, so the caller learns of the last one; the
            // earlier ones are in the log only.
            last_failure = LibmpvLoadError {
                .kind = LibmpvLoadError::Kind::Load, .path = candidate, .source = source
            };
            continue;
        }
        auto library = std::make_shared<Libmpv>();
        library->library = handle;
        library->path = candidate;
        library->render = look_up_render_api(handle);
        // The messages of the optional lookups are dropped, because a null pointer in the table
        // already tells that the function is absent.
        std::string ignored;
        (void)look_up(handle, "mpv_stream_cb_add_ro", library->mpv_stream_cb_add_ro, ignored);
        (void)look_up(handle, "mpv_command_ret", library->mpv_command_ret, ignored);
        // If only one of the two hook functions is found, both are reset, so testing either
        // pointer is enough to know that hooks work.
        if (!look_up(handle, "mpv_hook_add", library->mpv_hook_add, ignored)
            || !look_up(handle, "mpv_hook_continue", library->mpv_hook_continue, ignored)) {
            library->mpv_hook_add = nullptr;
            library->mpv_hook_continue = nullptr;
        }
        if (auto missing = look_up_client_api(*library)) {
            // Not libmpv: nothing of it ever ran, so it can go again.
            dlclose(handle);
            return std::unexpected(LibmpvLoadError { .kind = LibmpvLoadError::Kind::Symbol,
                .path = candidate,
                .symbol = missing->first,
                .source = missing->second });
        }
        return std::shared_ptr<const Libmpv>(std::move(library));
    }
    if (last_failure)
        return std::unexpected(*last_failure);
    // Reached when no candidate got as far as dlopen: the list was empty or held only paths that
    // failed the existence check. A bare name that fails ends as a Load error instead.
    return std::unexpected(
        LibmpvLoadError { .kind = LibmpvLoadError::Kind::NotFound, .candidates = candidates });
}

std::string libmpv_api_version_text(const Libmpv& library)
{
    // The major number sits above the low 16 bits and the minor number in them: 131075 is 2 *
    // 65536 + 3 and gives "2.3".
    unsigned long version = library.mpv_client_api_version();
    return fmt::format("{}.{}", version >> 16, version & 0xFFFF);
}

} // namespace vexa::player
