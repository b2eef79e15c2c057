/*
 * Asks the service for its current release and decides whether to offer it. The answer passes
 * through two stages: read_update_response checks only the shape of the JSON, and decide_update
 * then judges the values, so a release that reads well can still end as no update. Versions are
 * handled in two ways: is_valid_version is strict and guards what the service sends, while
 * parse_version_parts accepts any text so that compare_versions always has an answer. The running
 * version is compared without the strict test.
 */
#include "account/update_check.h"

#include <algorithm>
#include <charconv>

#include "account/panel_client.h"
#include "util/json_read.h"
#include "util/utf8.h"
#include "util/white_space.h"

namespace vexa::account {
namespace {

using Json = nlohmann::json;

constexpr std::string_view HTTPS_PREFIX = "https://";
constexpr std::size_t MAX_VERSION_BYTES = 32;
constexpr std::size_t MAX_VERSION_PARTS = 4;

bool is_ascii_digit(char c)
{
    return c >= '0' && c <= '9';
}

bool is_hex_digit(char c)
{
    return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Empty parts are kept: "1..2" gives "1", "" and "2", and an empty text gives one empty part, so
// the result is never empty. The parts are views into the text and live only as long as it does.
std::vector<std::string_view> split_dots(std::string_view text)
{
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        const auto dot = text.find('.', start);
        parts.push_back(
            text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
        if (dot == std::string_view::npos)
            return parts;
        start = dot + 1;
    }
}

// An empty url, sha256 or version is accepted here; decide_update turns the release down for it.
Result<DesktopRelease, std::string> read_desktop_release(const Json& value)
{
    VEXA_TRY_VOID(util::expect_object(value, "DesktopRelease"));
    DesktopRelease out;
    out.url = VEXA_TRY(util::read_field_or<std::string>(value, "url", {}));
    out.sha256 = VEXA_TRY(util::read_field_or<std::string>(value, "sha256", {}));
    out.notes = VEXA_TRY(util::read_field_or<std::string>(value, "notes", {}));
    out.version = VEXA_TRY(util::read_field_or<std::string>(value, "version", {}));
    out.min_version = VEXA_TRY(util::read_field<std::optional<std::string>>(value, "minVersion"));
    return out;
}

// The running version is filled in even without an offer; the other members keep their defaults.
UpdateInfo no_update(const std::string& current)
{
    UpdateInfo info;
    info.current = current;
    return info;
}

} // namespace

nlohmann::ordered_json update_info_json(const UpdateInfo& info)
{
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["available"] = info.available;
    out["version"] = info.version;
    out["current"] = info.current;
    out["notes"] = info.notes;
    out["critical"] = info.critical;
    out["canInstall"] = info.can_install;
    out["url"] = info.url;
    return out;
}

Result<UpdateResponse, std::string> read_update_response(const Json& value)
{
    VEXA_TRY_VOID(util::expect_object(value, "UpdateResponse"));
    UpdateResponse out;
    auto desktop = value.find("desktop");
    if (desktop != value.end() && !desktop->is_null())
        out.desktop = VEXA_TRY(read_desktop_release(*desktop));
    return out;
}

Result<UpdateResponse, PanelError> fetch_update_info(const AccountState& state)
{
    PanelRequest request = panel_request("GET", "/api/update");
    with_query_pair(request, "platform", std::string(UPDATE_PLATFORM));
    auto answer = panel_send(state, request);
    if (!answer)
        return std::unexpected(std::move(answer.error()));
    auto response = read_update_response(*answer);
    // A request error is passed on as it came, but the reader's own message is dropped here.
    if (!response)
        return std::unexpected(PanelError::unexpected());
    return std::move(*response);
}

// White space around the version is ignored and not counted in the length. "1.2.3" passes;
// "v1.2.3", "1.2-beta", "1..2" and "1.2.3.4.5" do not.
bool is_valid_version(std::string_view version)
{
    const std::string_view trimmed = util::trim_white_space(version);
    if (trimmed.empty() || trimmed.size() > MAX_VERSION_BYTES)
        return false;
    const auto parts = split_dots(trimmed);
    if (parts.size() > MAX_VERSION_PARTS)
        return false;
    return std::all_of(parts.begin(), parts.end(), [](std::string_view part) {
        return !part.empty() && std::all_of(part.begin(), part.end(), is_ascii_digit);
    });
}

std::vector<std::uint64_t> parse_version_parts(std::string_view version)
{
    std::string_view text = util::trim_white_space(version);
    while (!text.empty() && (text.front() == 'v' || text.front() == 'V'))
        text.remove_prefix(1);
    // Cut before splitting, since a suffix may hold dots itself: "v1.4.0-rc.2" becomes "1.4.0" and
    // gives 1, 4, 0. Without a suffix the search yields npos and the whole text stays.
    text = text.substr(0, text.find_first_of("-+"));
    std::vector<std::uint64_t> numbers;
    for (std::string_view part : split_dots(text)) {
        part = util::trim_white_space(part);
        std::uint64_t number = 0;
        const auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), number);
        // from_chars takes a leading "-" for signed types only, but "+1" or "1x" must not pass.
        const bool whole = error == std::errc() && end == part.data() + part.size()
            && std::all_of(part.begin(), part.end(), is_ascii_digit);
        // An empty part counts as 0, and so does a number too large for 64 bits.
        numbers.push_back(whole && !part.empty() ? number : 0);
    }
    return numbers;
}

int compare_versions(std::string_view a, std::string_view b)
{
    const auto left = parse_version_parts(a);
    const auto right = parse_version_parts(b);
    // Parts compare as numbers, so 1.10 is newer than 1.9, and 1.2 equals 1.2.0. As suffixes are
    // dropped, 2.0.0-beta equals 2.0.0.
    for (std::size_t i = 0; i < std::max(left.size(), right.size()); ++i) {
        const std::uint64_t x = i < left.size() ? left[i] : 0;
        const std::uint64_t y = i < right.size() ? right[i] : 0;
        if (x != y)
            return x > y ? 1 : -1;
    }
    return 0;
}

UpdateInfo decide_update(const UpdateResponse& response, const std::string& current)
{
    if (!response.desktop)
        return no_update(current);
    const DesktopRelease& release = *response.desktop;
    const bool https = release.url.size() >= HTTPS_PREFIX.size() && release.url.starts_with(HTTPS_PREFIX);
    // Only the form is tested: 64 hex digits, in either case, spell the 32 bytes of a SHA-256.
    const bool checksum = release.sha256.size() == 64
        && std::all_of(release.sha256.begin(), release.sha256.end(), is_hex_digit);
    // The strict test is needed beside the comparison, which would read "9-x" as 9 and call it
    // newer. An equal version is no update.
    const bool newer = is_valid_version(release.version) && compare_versions(release.version, current) == 1;
    if (!https || !checksum || !newer)
        return no_update(current);

    UpdateInfo info;
    info.available = true;
    info.version = release.version;
    info.current = current;
    info.notes = util::take_chars(release.notes, UPDATE_NOTES_CHARS);
    // With 1.3.0 running and a minimum of 1.4.0, an offer of 1.5.0 is critical. A missing or
    // invalid minimum leaves the offer standing as not critical.
    info.critical = release.min_version && is_valid_version(*release.min_version)
        && compare_versions(current, *release.min_version) == -1;
    info.url = release.url;
    return info;
}

} // namespace vexa::account
