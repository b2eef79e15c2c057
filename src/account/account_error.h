// How a request to the device service fails (PanelError), the texts users see for it, and
// the error record with which the account and panel commands reject (AccountCommandError).
// Pure values and functions; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace vexa::account {

inline constexpr std::string_view RATE_LIMITED_TEXT = "Too many requests. Please wait a moment.";
inline constexpr std::string_view UNEXPECTED_TEXT = "Unexpected response from the server";

// The refusals of the account and panel commands that are the program's own.
inline constexpr std::string_view PLAYLIST_REJECTED_TEXT = "The panel rejected the playlist";
inline constexpr std::string_view CHANGE_REJECTED_TEXT = "The panel rejected the change";
inline constexpr std::string_view PIN_NOT_SET_TEXT = "Could not set the PIN";
inline constexpr std::string_view PIN_NOT_PROTECTED_TEXT = "The PIN could not be protected";
inline constexpr std::string_view INSTALL_RUNNING_TEXT = "An update is already being installed.";
inline constexpr std::string_view INSTALL_FROM_FILE_TEXT
    = "Updates install from the downloaded file on this system.";

// One failed service request; four kinds.
struct PanelError {
    enum class Kind {
        Network, // no status arrived, or a status of 500 or more; `message` says what happened
        RateLimited, // 429; `message` is RATE_LIMITED_TEXT
        Api, // any other status from 400 to 499: the service refused
        Unexpected, // an answer that is not usable JSON, or not of the expected shape
    };
    Kind kind = Kind::Unexpected;
    std::string message; // Network, RateLimited, Api
    std::optional<std::string> code; // Api: the service's machine-readable code
    std::optional<std::string> key; // Api
    std::uint16_t status = 0; // Api

    static PanelError network(std::string text) { return { Kind::Network, std::move(text) }; }
    static PanelError rate_limited() { return { Kind::RateLimited, std::string(RATE_LIMITED_TEXT) }; }
    static PanelError unexpected() { return { Kind::Unexpected }; }
    static PanelError api(std::uint16_t status, std::string message, std::optional<std::string> code = {},
        std::optional<std::string> key = {})
    {
        return { Kind::Api, std::move(message), std::move(code), std::move(key), status };
    }

    bool operator==(const PanelError&) const = default;
};

// Retrying later may succeed: every kind but Api.
inline bool is_transient(const PanelError& error)
{
    return error.kind != PanelError::Kind::Api;
}

// The text of each status: 400, 401/403, 404, 429, 500-599, and "Connection error ({}). Please
// try again." for any other.
std::string panel_status_message(std::uint16_t status);

// The user text of a failure: its message, or UNEXPECTED_TEXT.
std::string fmt_panel_error(const PanelError& error);

// The rejection of the account and panel commands: {"message", "code", "transient"}.
struct AccountCommandError {
    std::string message;
    std::optional<std::string> code;
    bool transient = false;

    bool operator==(const AccountCommandError&) const = default;
};

AccountCommandError panel_error_to_command_error(const PanelError& error);

// A failure of our own (a library error, a failed task, a fixed text): no code, not transient.
AccountCommandError command_error(std::string message);

nlohmann::json serialize_account_command_error(const AccountCommandError& error);

// Lets a command handler return an AccountCommandError as its rejection.
void to_json(nlohmann::json& out, const AccountCommandError& error);

} // namespace vexa::account
