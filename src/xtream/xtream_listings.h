// The programme listing of one live channel of an Xtream account ("get_simple_data_table"):
// the archived programmes that have ended, newest first, with their base64 texts decoded and
// the provider's offset from UTC that each entry shows. Catch-up uses it from a blocking
// worker; the readers are pure.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "xtream/xtream_client.h"
#include "util/expected.h"

namespace vexa::xtream {

struct ListingEntry {
    std::optional<std::int64_t> offset; // minutes from UTC, a multiple of 15
    std::string id;
    std::string title;
    std::optional<std::string> description;
    std::int64_t start = 0; // Unix milliseconds
    std::int64_t end = 0; // Unix milliseconds
    bool has_archive = false;

    bool operator==(const ListingEntry&) const = default;
};

// Standard base64 (padding required) decoding to UTF-8, trimmed; the text unchanged when it
// is not that.
std::string decode_listing_text(std::string_view text);

std::optional<ListingEntry> parse_listing_entry(const nlohmann::json& element);

// The entries of a reply kept by the listing rule: archived, ended by `now_ms`, newest first.
std::vector<ListingEntry> archived_listing(const nlohmann::json& reply, std::int64_t now_ms);

[[nodiscard]] Result<std::vector<ListingEntry>, XtreamError> xtream_simple_data_table(
    const XtreamCreds& creds, std::string_view stream_id);

} // namespace vexa::xtream
