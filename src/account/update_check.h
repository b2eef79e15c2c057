// The update check: asks the device service whether a newer desktop release is offered and
// decides, by strict rules, whether the offer counts and whether it is critical. Nothing is
// installed here: the page sends the user to the download address. The request is blocking:
// call it from the blocking pool. Any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "account/account_error.h"
#include "util/expected.h"

namespace vexa::account {

struct AccountState;

// The platform named in the update request; releases are kept per platform by the service.
inline constexpr std::string_view UPDATE_PLATFORM = "linux";
// Release notes are shown up to this many characters.
inline constexpr std::size_t UPDATE_NOTES_CHARS = 4000;

struct DesktopRelease {
    std::string url;
    std::string sha256;
    std::string notes;
    std::string version;
    std::optional<std::string> min_version;

    bool operator==(const DesktopRelease&) const = default;
};

// The service's answer: no release when "desktop" is missing or null.
struct UpdateResponse {
    std::optional<DesktopRelease> desktop;

    bool operator==(const UpdateResponse&) const = default;
};

// What update_check answers the page.
struct UpdateInfo {
    bool available = false;
    std::string version;
    std::string current;
    std::string notes;
    bool critical = false;
    bool can_install = false; // never: releases install from the downloaded file
    std::string url;

    bool operator==(const UpdateInfo&) const = default;
};

// {"available", "version", "current", "notes", "critical", "canInstall", "url"}.
nlohmann::ordered_json update_info_json(const UpdateInfo& info);

// Reads the answer; a text member of another type, or a "desktop" that is not an object,
// makes it unreadable.
[[nodiscard]] Result<UpdateResponse, std::string> read_update_response(const nlohmann::json& value);

// GET /api/update?platform=linux; an unreadable answer is Unexpected. No identity is sent.
[[nodiscard]] Result<UpdateResponse, PanelError> fetch_update_info(const AccountState& state);

// One to four dot-separated runs of ASCII digits, at most 32 bytes once trimmed.
bool is_valid_version(std::string_view version);
// The numbers of a version, leniently: a leading "v" and any "-pre" or "+build" part are
// dropped, and a part that is not a number counts as 0.
std::vector<std::uint64_t> parse_version_parts(std::string_view version);
// -1, 0 or 1 as a is older than, equal to or newer than b; missing parts count as 0.
int compare_versions(std::string_view a, std::string_view b);

// The offer as the page sees it: available only with an https address, a well-formed SHA-256,
// and a valid version newer than `current`; critical when `current` is older than a valid
// minimum version.
UpdateInfo decide_update(const UpdateResponse& response, const std::string& current);

} // namespace vexa::account
