/*
 * Makes the calls into a libmpv core and governs when that core may be destroyed. A call locks the
 * handle, learns whether it is still open, checks its texts for zero bytes and turns a negative
 * libmpv code into a PlayerError; answers are copied into Json before libmpv's memory is freed.
 * Closing marks the handle closed under the same lock, then destroys the core at once or leaves
 * that to the last HandleHold. A process-wide count of cores shutting down lets the exit handler
 * wait for them.
 */
#include "player/mpv_handle.h"

#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "util/expected.h"

namespace vexa::player {

namespace {

// A NUL-terminated copy of a text that holds no zero byte.
Result<std::string, PlayerError> c_string(std::string_view text)
{
    // libmpv reads up to the first zero byte, so a longer text would silently be cut there. "a\0b"
    // is refused with position 1.
    if (auto zero = text.find('\0'); zero != std::string_view::npos)
        return std::unexpected(
            other_error(fmt::format("nul byte found in provided data at position: {}", zero)));
    return std::string(text);
}

// Copies every item or fails as a whole: the first item with a zero byte refuses the list before
// any of it reaches libmpv.
Result<std::vector<std::string>, PlayerError> c_strings(std::span<const std::string> items)
{
    std::vector<std::string> texts;
    texts.reserve(items.size());
    for (const auto& item : items) {
        auto text = c_string(item);
        if (!text)
            return std::unexpected(text.error());
        texts.push_back(std::move(*text));
    }
    return texts;
}

// libmpv's built-in scripts, by the names of the versions that have them; a version refuses the
// names it does not know.
constexpr const char* BUILT_IN_SCRIPTS[]
    = { "osc", "ytdl", "load-scripts", "load-stats-overlay", "load-console", "load-osd-console",
          "load-select", "load-positioning", "load-commands", "load-context-menu", "load-auto-profiles" };

// The cores shutting down. Never destroyed: the exit handler reads it after static
// destruction may have begun.
struct ShuttingDown {
    std::mutex mutex;
    std::condition_variable changed;
    // Raised by mark_core_shutting_down and lowered by destroy_core, both under `mutex`.
    int count = 0;
};

ShuttingDown& shutting_down()
{
    static auto* s_cores = new ShuttingDown;
    return *s_cores;
}

// The core must have been counted by mark_core_shutting_down first, or the count would drop below
// its true value. mpv_terminate_destroy can block until the core has ended, so it runs before the
// mutex is taken and other cores can be counted meanwhile.
void destroy_core(const MpvHandle& mpv)
{
    mpv.library->mpv_terminate_destroy(mpv.handle);
    auto& cores = shutting_down();
    std::lock_guard lock(cores.mutex);
    --cores.count;
    cores.changed.notify_all();
}

// Only negative codes are errors in libmpv; zero and positive values count as success.
Result<void, PlayerError> checked(const MpvHandle& mpv, int code)
{
    if (code < 0)
        return std::unexpected(mpv_error(mpv_error_text(mpv.library->mpv_error_string, code)));
    return {};
}

// A command's words as libmpv takes them, ending in a null; valid while the texts live.
std::vector<const char*> argv_of(const std::vector<std::string>& texts)
{
    std::vector<const char*> argv;
    for (const auto& text : texts)
        argv.push_back(text.c_str());
    // libmpv is given no length; it finds the end of the command by this null.
    argv.push_back(nullptr);
    return argv;
}

// Frees what libmpv allocated inside a node it filled.
class NodeContents {
public:
    // Keeps references only, so the node must be declared before this object, which is then
    // destroyed first and frees the contents while the node still exists.
    NodeContents(const Libmpv& library, mpv_node& node)
        : m_library(library)
        , m_node(node)
    {
    }
    ~NodeContents() { m_library.mpv_free_node_contents(&m_node); }
    NodeContents(const NodeContents&) = delete;
    NodeContents& operator=(const NodeContents&) = delete;

private:
    const Libmpv& m_library;
    mpv_node& m_node;
};

// A call that names an option or property: the handle stays locked while the call
// lives, and the name is checked only once the handle is known to be open.
struct NamedCall {
    HandleGuard guard;
    std::string name;
};

Result<NamedCall, PlayerError> begin_named_call(const MpvHandle& mpv, std::string_view name)
{
    auto guard = VEXA_TRY(lock_player_handle(mpv));
    auto c_name = VEXA_TRY(c_string(name));
    // The guard moves into the result, so the lock taken above passes to the caller without a gap
    // in which the handle could be closed.
    return NamedCall { std::move(guard), std::move(c_name) };
}

// `Setter` must be the C type libmpv expects for `format`, since it reads the value through an
// untyped pointer: int for a flag, std::int64_t for INT64, double for DOUBLE. The compiler cannot
// check that pairing.
template <typename Setter>
Result<void, PlayerError> set_property_typed(
    const MpvHandle& mpv, std::string_view name, mpv_format format, Setter value)
{
    auto call = VEXA_TRY(begin_named_call(mpv, name));
    return checked(mpv, mpv.library->mpv_set_property(mpv.handle, call.name.c_str(), format, &value));
}

// The option and property setters that take two texts share their checks.
Result<void, PlayerError> set_string_checked(const MpvHandle& mpv, std::string_view name,
    std::string_view value, int (*setter)(mpv_handle*, const char*, const char*))
{
    auto call = VEXA_TRY(begin_named_call(mpv, name));
    auto c_value = VEXA_TRY(c_string(value));
    return checked(mpv, setter(mpv.handle, call.name.c_str(), c_value.c_str()));
}

} // namespace

// `open` is read after locking, and close_and_destroy_handle clears it under the same mutex. While
// the caller keeps the guard, closing cannot get past that point, so the core stays alive for the
// call; letting the guard go before calling libmpv would lose this.
Result<HandleGuard, PlayerError> lock_player_handle(const MpvHandle& mpv)
{
    HandleGuard guard(mpv.state->mutex);
    if (!mpv.state->open)
        return std::unexpected(other_error(PLAYER_CLOSED_TEXT));
    return guard;
}

Result<MpvHandle, PlayerError> create_mpv_handle(std::shared_ptr<const Libmpv> library)
{
    // The exit handler goes in before the first core exists.
    static const bool s_exit_waits = [] {
        // At exit the process waits for cores still shutting down, but no longer than EXIT_WAIT,
        // so a stuck core cannot hold it for ever.
        std::atexit([] { (void)wait_for_cores_shut_down(std::chrono::steady_clock::now() + EXIT_WAIT); });
        return true;
    }();
    (void)s_exit_waits;
    MpvHandle mpv { .library = std::move(library) };
    mpv.handle = mpv.library->mpv_create();
    // No core exists here and none has been counted, so there is nothing to destroy.
    if (!mpv.handle)
        return std::unexpected(mpv_error("mpv_create returned null"));
    // The scripts are turned off before mpv_initialize, which this function leaves to its caller.
    // The results are dropped because a refused name only means that this version lacks the
    // script.
    for (const char* script : BUILT_IN_SCRIPTS)
        (void)mpv_set_option_string_checked(mpv, script, "no");
    return mpv;
}

void mark_core_shutting_down(const MpvHandle& mpv)
{
    // The exchange lets only the first call for a core count it. A caller may therefore mark a
    // core ahead of closing it, and the call in close_and_destroy_handle then adds nothing.
    if (mpv.state->shutting_down.exchange(true))
        return;
    auto& cores = shutting_down();
    std::lock_guard lock(cores.mutex);
    ++cores.count;
}

// True once no counted core is left, false if the deadline passes first. The count is tested
// before any waiting, so with no core shutting down it returns at once.
bool wait_for_cores_shut_down(std::chrono::steady_clock::time_point deadline)
{
    auto& cores = shutting_down();
    std::unique_lock lock(cores.mutex);
    return cores.changed.wait_until(lock, deadline, [&] { return cores.count == 0; });
}

// Closes the handle for new calls and has its core destroyed exactly once, here or in the last
// HandleHold's destructor. A thread that still keeps a guard from lock_player_handle must not call
// this, as it would wait for itself.
void close_and_destroy_handle(const MpvHandle& mpv)
{
    {
        std::unique_lock lock(mpv.state->mutex);
        // A second close ends here, so the core is neither counted nor destroyed twice.
        if (!mpv.state->open)
            return;
        mpv.state->open = false;
    }
    // Counted before the holds are looked at, so that a core whose destruction is left to a hold
    // is also one the exit handler waits for.
    mark_core_shutting_down(mpv);
    {
        // hold_mutex makes reading `holds` and setting `destroy_owed` one step. Otherwise the last
        // hold could go between the two, see nothing owed, and the core would never be destroyed.
        std::lock_guard hold(mpv.state->hold_mutex);
        if (mpv.state->holds > 0) {
            mpv.state->destroy_owed = true;
            return;
        }
    }
    // Both mutexes are free by now, so a slow shutdown does not block callers that only want to
    // learn that the player is closed.
    destroy_core(mpv);
}

// A hold puts off the core's destruction, not the closing: checked calls made after a close fail
// even while holds remain.
HandleHold::HandleHold(MpvHandle mpv)
    : m_mpv(std::move(mpv))
{
    std::lock_guard hold(m_mpv.state->hold_mutex);
    ++m_mpv.state->holds;
}

HandleHold::~HandleHold()
{
    bool destroy = false;
    {
        std::lock_guard hold(m_mpv.state->hold_mutex);
        // The && leaves destroy_owed alone until the last hold goes. With two holds when the
        // handle is closed, the first destructor brings the count to 1 and does nothing; the
        // second brings it to 0, takes the debt and destroys the core.
        destroy = --m_mpv.state->holds == 0 && std::exchange(m_mpv.state->destroy_owed, false);
    }
    // Runs after hold_mutex is released, on whichever thread dropped the last hold; that thread
    // bears the wait for the core to end.
    if (destroy)
        destroy_core(m_mpv);
}

Result<void, PlayerError> mpv_set_option_string_checked(
    const MpvHandle& mpv, std::string_view name, std::string_view value)
{
    return set_string_checked(mpv, name, value, mpv.library->mpv_set_option_string);
}

Result<void, PlayerError> mpv_set_property_string_checked(
    const MpvHandle& mpv, std::string_view name, std::string_view value)
{
    return set_string_checked(mpv, name, value, mpv.library->mpv_set_property_string);
}

// Sends the items as a node array instead of one joined text, so a comma or another separator
// inside an item needs no escaping. An empty span sets an empty list.
Result<void, PlayerError> mpv_set_property_list_checked(
    const MpvHandle& mpv, std::string_view name, std::span<const std::string> items)
{
    auto call = VEXA_TRY(begin_named_call(mpv, name));
    auto texts = VEXA_TRY(c_strings(items));
    std::vector<mpv_node> values(texts.size());
    for (std::size_t i = 0; i < texts.size(); ++i) {
        values[i].format = MPV_FORMAT_STRING;
        // The nodes only borrow the texts, so `texts`, `values` and `list` must all outlive the
        // call below. Nothing here was allocated by libmpv, so mpv_free_node_contents must not be
        // used on it.
        values[i].u.string = texts[i].data();
    }
    mpv_node_list list {};
    list.num = static_cast<int>(values.size());
    list.values = values.data();
    mpv_node node {};
    node.format = MPV_FORMAT_NODE_ARRAY;
    node.u.list = &list;
    return checked(mpv, mpv.library->mpv_set_property(mpv.handle, call.name.c_str(), MPV_FORMAT_NODE, &node));
}

Result<void, PlayerError> mpv_set_property_flag_checked(
    const MpvHandle& mpv, std::string_view name, bool value)
{
    // libmpv reads a flag as an int; the address of a bool would make it read past the value.
    return set_property_typed(mpv, name, MPV_FORMAT_FLAG, static_cast<int>(value ? 1 : 0));
}

Result<void, PlayerError> mpv_set_property_int64_checked(
    const MpvHandle& mpv, std::string_view name, std::int64_t value)
{
    return set_property_typed(mpv, name, MPV_FORMAT_INT64, value);
}

Result<void, PlayerError> mpv_set_property_double_checked(
    const MpvHandle& mpv, std::string_view name, double value)
{
    return set_property_typed(mpv, name, MPV_FORMAT_DOUBLE, value);
}

// A closed player is reported before a bad argument, because the lock comes ahead of the text
// checks.
Result<void, PlayerError> mpv_command_checked(const MpvHandle& mpv, std::span<const std::string> args)
{
    auto guard = VEXA_TRY(lock_player_handle(mpv));
    auto texts = VEXA_TRY(c_strings(args));
    auto argv = argv_of(texts);
    return checked(mpv, mpv.library->mpv_command(mpv.handle, argv.data()));
}

// Runs a command and returns what libmpv answers. Where mpv_command_ret is absent the command
// still runs, and the result is JSON null, so callers must accept null as "no answer known".
Result<Json, PlayerError> mpv_command_answer_checked(const MpvHandle& mpv, std::span<const std::string> args)
{
    if (!mpv.library->mpv_command_ret) {
        // Called before this function takes the guard, since mpv_command_checked locks the handle
        // itself.
        VEXA_TRY_VOID(mpv_command_checked(mpv, args));
        return Json(nullptr);
    }
    auto guard = VEXA_TRY(lock_player_handle(mpv));
    auto texts = VEXA_TRY(c_strings(args));
    auto argv = argv_of(texts);
    mpv_node node {};
    VEXA_TRY_VOID(checked(mpv, mpv.library->mpv_command_ret(mpv.handle, argv.data(), &node)));
    // Set up only after the call has succeeded, when the node holds something to free. The Json is
    // built from copies before the destructor runs, so it keeps no pointer into libmpv's memory.
    NodeContents contents(*mpv.library, node);
    return mpv_node_to_json(node);
}

Result<Json, PlayerError> mpv_get_property_checked(const MpvHandle& mpv, std::string_view name)
{
    auto call = VEXA_TRY(begin_named_call(mpv, name));
    // Asking for a node lets libmpv choose the type, so one function serves numbers, texts, flags,
    // lists and maps.
    mpv_node node {};
    VEXA_TRY_VOID(
        checked(mpv, mpv.library->mpv_get_property(mpv.handle, call.name.c_str(), MPV_FORMAT_NODE, &node)));
    NodeContents contents(*mpv.library, node);
    return mpv_node_to_json(node);
}

// Takes the function pointer rather than a library and accepts null: code -4 then gives "mpv error
// -4".
std::string mpv_error_text(decltype(&::mpv_error_string) error_string, int code)
{
    const char* text = error_string ? error_string(code) : nullptr;
    if (!text)
        return fmt::format("mpv error {}", code);
    return text_from_mpv(text);
}

// Copies a text from libmpv, which need not be valid UTF-8 (file names and tags, for instance),
// and puts a replacement character for each broken sequence, so the result is valid UTF-8. Null
// gives an empty string.
std::string text_from_mpv(const char* text)
{
    if (!text)
        return {};
    static constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD";
    std::string_view in(text);
    std::string out;
    out.reserve(in.size());
    std::size_t i = 0;
    while (i < in.size()) {
        auto byte = static_cast<unsigned char>(in[i]);
        // The lead byte's high bits tell the sequence's length; 0 marks a byte that cannot start
        // one, such as a stray continuation byte.
        std::size_t length = byte < 0x80 ? 1
            : (byte >> 5) == 0x6         ? 2
            : (byte >> 4) == 0xE         ? 3
            : (byte >> 3) == 0x1E        ? 4
                                         : 0;
        // A sequence cut off by the end of the text is invalid, and the loop below then never
        // reads past it.
        bool valid = length > 0 && i + length <= in.size();
        // Keeps the lead byte's payload bits; each continuation byte adds six more. For C3 A9 that
        // is 3, then 3 * 64 + 0x29 = 0xE9.
        std::uint32_t code = length == 1 ? byte
            : length == 2                ? byte & 0x1F
            : length == 3                ? byte & 0x0F
                                         : byte & 0x07;
        for (std::size_t k = 1; valid && k < length; ++k) {
            auto next = static_cast<unsigned char>(in[i + k]);
            valid = (next & 0xC0) == 0x80;
            code = (code << 6) | (next & 0x3F);
        }
        // Overlong forms, surrogates and values past U+10FFFF are invalid too.
        if (valid && length > 1) {
            // Indexed by length: the smallest code that needs that many bytes. C0 80 decodes to 0,
            // below 0x80, and is refused.
            static constexpr std::uint32_t MINIMUM[] = { 0, 0, 0x80, 0x800, 0x10000 };
            valid = code >= MINIMUM[length] && code <= 0x10FFFF && (code < 0xD800 || code > 0xDFFF);
        }
        if (valid) {
            out.append(in.substr(i, length));
            i += length;
        } else {
            out += REPLACEMENT;
            // Skip the lead byte and any continuation bytes that belonged to it.
            ++i;
            // `length` falls with each byte skipped, so no more are dropped than the lead byte
            // announced. For E2 82 41 the first two bytes become one replacement and the 41 is
            // kept as "A".
            while (i < in.size() && (static_cast<unsigned char>(in[i]) & 0xC0) == 0x80 && length > 1) {
                ++i;
                --length;
            }
        }
    }
    return out;
}

// Copies a node and everything below it, calling itself for lists and maps. The node is only read;
// freeing it stays with the caller.
Json mpv_node_to_json(const mpv_node& node)
{
    switch (node.format) {
    case MPV_FORMAT_STRING:
    case MPV_FORMAT_OSD_STRING:
        if (!node.u.string)
            return nullptr;
        return text_from_mpv(node.u.string);
    case MPV_FORMAT_FLAG:
        return node.u.flag != 0;
    case MPV_FORMAT_INT64:
        return node.u.int64;
    case MPV_FORMAT_DOUBLE:
        // JSON has no infinity or NaN, so they become null.
        if (!std::isfinite(node.u.double_))
            return nullptr;
        return node.u.double_;
    case MPV_FORMAT_NODE_ARRAY: {
        Json out = Json::array();
        const mpv_node_list* list = node.u.list;
        if (!list || list->num <= 0 || !list->values)
            return out;
        for (int i = 0; i < list->num; ++i)
            out.push_back(mpv_node_to_json(list->values[i]));
        return out;
    }
    case MPV_FORMAT_NODE_MAP: {
        Json out = Json::object();
        const mpv_node_list* list = node.u.list;
        if (!list || list->num <= 0 || !list->values || !list->keys)
            return out;
        // Keys are cleaned like other texts; if two come out equal, the later value replaces the
        // earlier one.
        for (int i = 0; i < list->num; ++i)
            out[text_from_mpv(list->keys[i])] = mpv_node_to_json(list->values[i]);
        return out;
    }
    case MPV_FORMAT_BYTE_ARRAY:
        if (!node.u.ba)
            return nullptr;
        // Only the size of the byte array is passed on, not its bytes.
        return node.u.ba->size;
    // A node without a value (MPV_FORMAT_NONE) and formats not named above become null.
    default:
        return nullptr;
    }
}

} // namespace vexa::player
