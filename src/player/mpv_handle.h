// One libmpv handle and the guarded calls every user of it goes through. The handle's
// read/write lock keeps it from being destroyed while a call runs on it: calls take the read
// side, and the owner takes the write side once, to mark it closed, before destroying it.
// Any thread may make the calls.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "player/libmpv.h"
#include "player/player_error.h"
#include "util/expected.h"

namespace vexa::player {

using Json = nlohmann::json;

struct HandleState {
    std::shared_mutex mutex;
    bool open = true;
    // Set once the core has been asked to shut down (counted among the cores that the
    // process's exit waits for) until it is destroyed.
    std::atomic<bool> shutting_down = false;
    // Holds taken by work queued elsewhere (a render context made or freed on the main loop);
    // a close while any is held leaves the destruction to the last release.
    std::mutex hold_mutex;
    int holds = 0;
    bool destroy_owed = false;
};

// Copies share the lock and the raw handle; only the owner (a player's event thread, or
// whoever created the handle while creation has not finished) closes and destroys it.
struct MpvHandle {
    std::shared_ptr<const Libmpv> library;
    std::shared_ptr<HandleState> state = std::make_shared<HandleState>();
    mpv_handle* handle = nullptr;
};

using HandleGuard = std::shared_lock<std::shared_mutex>;

// Makes a libmpv core (not yet initialised) with libmpv's built-in scripts off: each would run
// on a thread of its own that libmpv does not wait for when the core is destroyed. Every core
// of the application, its tests and benchmarks is made here. "mpv_create returned null" when
// libmpv refuses.
[[nodiscard]] Result<MpvHandle, PlayerError> create_mpv_handle(std::shared_ptr<const Libmpv> library);

// Counts the core among those shutting down (a "quit" sent to it, or its destruction begun)
// until it is destroyed; the process's exit waits for them (EXIT_WAIT at most), so that none
// is still tearing down while the process's own teardown runs. Once per handle; any thread.
void mark_core_shutting_down(const MpvHandle& mpv);

// True once no core is shutting down; false at the deadline.
bool wait_for_cores_shut_down(std::chrono::steady_clock::time_point deadline);

inline constexpr std::chrono::seconds EXIT_WAIT { 10 };

// A read guard while the handle is open; "the player is closed" once it is not.
Result<HandleGuard, PlayerError> lock_player_handle(const MpvHandle& mpv);

// Marks the handle closed (waiting for calls in progress) and then destroys it. Once only.
// While a HandleHold is alive the destruction waits for the last hold to go.
void close_and_destroy_handle(const MpvHandle& mpv);

// Keeps libmpv's core alive (not open: a close still refuses new calls) until it is dropped.
// Work handed to another thread that must run before the core goes, such as freeing a render
// context on the main loop, carries one: if the owner closes the handle meanwhile, the last
// hold destroys it instead, after that work.
class HandleHold {
public:
    explicit HandleHold(MpvHandle mpv);
    ~HandleHold();
    HandleHold(const HandleHold&) = delete;
    HandleHold& operator=(const HandleHold&) = delete;

private:
    MpvHandle m_mpv;
};

// Each returns "the player is closed", the zero-byte text for a text holding a NUL byte
// (libmpv not called), or "mpv: {}" with libmpv's text when it refuses.
Result<void, PlayerError> mpv_set_option_string_checked(
    const MpvHandle& mpv, std::string_view name, std::string_view value);
Result<void, PlayerError> mpv_set_property_string_checked(
    const MpvHandle& mpv, std::string_view name, std::string_view value);
Result<void, PlayerError> mpv_command_checked(const MpvHandle& mpv, std::span<const std::string> args);
Result<Json, PlayerError> mpv_get_property_checked(const MpvHandle& mpv, std::string_view name);
// A command and libmpv's answer to it (null when it gives none, or cannot: no mpv_command_ret).
Result<Json, PlayerError> mpv_command_answer_checked(const MpvHandle& mpv, std::span<const std::string> args);

// Sets a string-list property from separate items, so that no item is split at commas.
Result<void, PlayerError> mpv_set_property_list_checked(
    const MpvHandle& mpv, std::string_view name, std::span<const std::string> items);

// Sets a flag, 64-bit integer or double property with mpv_set_property.
Result<void, PlayerError> mpv_set_property_flag_checked(
    const MpvHandle& mpv, std::string_view name, bool value);
Result<void, PlayerError> mpv_set_property_int64_checked(
    const MpvHandle& mpv, std::string_view name, std::int64_t value);
Result<void, PlayerError> mpv_set_property_double_checked(
    const MpvHandle& mpv, std::string_view name, double value);

// libmpv's text for an error code, or "mpv error {}" when it has none.
std::string mpv_error_text(decltype(&::mpv_error_string) error_string, int code);

// A text from libmpv as UTF-8, invalid sequences replaced by U+FFFD; empty for NULL.
std::string text_from_mpv(const char* text);

// A property node as JSON (strings repaired, non-finite doubles as null, byte arrays as their size).
Json mpv_node_to_json(const mpv_node& node);

} // namespace vexa::player
