/*
 * Turns failed device service requests into user texts and into the record with which commands
 * reject. A PanelError gets its text from fmt_panel_error, then panel_error_to_command_error adds
 * the code and the transient flag. nlohmann finds to_json by argument-dependent lookup, which
 * hands over to serialize_account_command_error.
 */
#include "account/account_error.h"

#include <fmt/format.h>

namespace vexa::account {

std::string panel_status_message(std::uint16_t status)
{
    if (status == 400)
        return "Device not recognized. Please check your device id.";
    if (status == 401 || status == 403)
        return "Access denied. Please verify your device key.";
    if (status == 404)
        return "Device not found on server.";
    if (status == 429)
        return std::string(RATE_LIMITED_TEXT);
    if (status >= 500 && status <= 599)
        return "Server error. Please try again later.";
    // Covers whatever the ranges above leave: 418 gives "Connection error (418). Please try
    // again."
    return fmt::format("Connection error ({}). Please try again.", status);
}

std::string fmt_panel_error(const PanelError& error)
{
    switch (error.kind) {
    case PanelError::Kind::Network:
    case PanelError::Kind::RateLimited:
    case PanelError::Kind::Api:
        return error.message;
    case PanelError::Kind::Unexpected:
        return std::string(UNEXPECTED_TEXT);
    }
    // Reached only when kind holds a value outside its enumerators.
    return std::string(UNEXPECTED_TEXT);
}

AccountCommandError panel_error_to_command_error(const PanelError& error)
{
    // A code set on another kind is dropped, so a transient error never carries one.
    return { fmt_panel_error(error), error.kind == PanelError::Kind::Api ? error.code : std::nullopt,
        is_transient(error) };
}

AccountCommandError command_error(std::string message)
{
    return { std::move(message), std::nullopt, false };
}

nlohmann::json serialize_account_command_error(const AccountCommandError& error)
{
    nlohmann::json out = nlohmann::json::object();
    out["message"] = error.message;
    // An absent code is written as null, so the member is present either way.
    out["code"] = error.code ? nlohmann::json(*error.code) : nlohmann::json(nullptr);
    out["transient"] = error.transient;
    return out;
}

void to_json(nlohmann::json& out, const AccountCommandError& error)
{
    out = serialize_account_command_error(error);
}

} // namespace vexa::account
