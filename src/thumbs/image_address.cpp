/*
 * Turns a picture request into a cache location. The query yields the picture's address and width,
 * the width is mapped to a class, and address and class together name the file, so requests for
 * one picture at widths of the same class share an entry. ThumbCache calls the three functions in
 * that order and uses the resulting path also as the key that joins equal requests.
 */
#include "thumbs/image_address.h"

#include <array>
#include <limits>
#include <optional>

#include "util/digest.h"
#include "util/percent_decode.h"
#include "util/utf8.h"

namespace vexa::thumbs {
namespace {

// Must stay in ascending order, because width_bucket takes the first class that fits and treats
// the last as the upper limit.
constexpr std::array<std::uint32_t, 8> BUCKETS { 96, 160, 240, 320, 400, 480, 640, 800 };
// Bytes of the digest named in an entry's file name.
constexpr std::size_t ENTRY_DIGEST_BYTES = 12;

ThumbError bad_address(std::string detail)
{
    return ThumbError { ThumbErrorCode::BadAddress, std::move(detail) };
}

std::optional<std::uint32_t> read_width(std::string_view text)
{
    if (text.starts_with('+'))
        text.remove_prefix(1);
    if (text.empty())
        return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        // Checking the range after each digit keeps the 64-bit value from overflowing however long
        // the text is; "4294967296" is refused at its last digit.
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        if (value > std::numeric_limits<std::uint32_t>::max())
            return std::nullopt;
    }
    return static_cast<std::uint32_t>(value);
}

} // namespace

Result<ImageAddress, ThumbError> parse_image_address(std::string_view address)
{
    const auto mark = address.find('?');
    if (mark == std::string_view::npos)
        return std::unexpected(bad_address("no query"));
    std::string_view query = address.substr(mark + 1);

    std::optional<std::uint32_t> width;
    std::optional<std::string> url;
    // Runs at least once, so an empty query, like a trailing "&", produces an empty piece and
    // fails for lack of "=". Pieces with unknown keys are ignored.
    while (true) {
        const auto amp = query.find('&');
        const std::string_view piece = query.substr(0, amp);
        const auto equals = piece.find('=');
        if (equals == std::string_view::npos)
            return std::unexpected(bad_address("a query piece without \"=\""));
        const std::string_view key = piece.substr(0, equals);
        const std::string_view value = piece.substr(equals + 1);
        if (key == "w") {
            width = read_width(value);
        } else if (key == "u") {
            // The page encodes with encodeURIComponent, which never writes "+".
            std::string decoded = util::percent_decode(value);
            url = util::is_valid_utf8(decoded) ? std::optional(std::move(decoded)) : std::nullopt;
        }
        if (amp == std::string_view::npos)
            break;
        query.remove_prefix(amp + 1);
    }
    // Only web addresses are fetched: file:, data: and the like never reach the client.
    if (!url || !(url->starts_with("http://") || url->starts_with("https://")))
        return std::unexpected(bad_address("no http(s) picture address"));
    if (!width)
        return std::unexpected(bad_address("no width"));
    return ImageAddress { std::move(*url), *width };
}

// Rounds up, so a picture is not stored narrower than asked until the cap: 241 gives 320, 0 gives
// 96 and 1200 gives 800.
std::uint32_t width_bucket(std::uint32_t width)
{
    for (auto bucket : BUCKETS)
        if (width <= bucket)
            return bucket;
    return BUCKETS.back();
}

std::filesystem::path cache_entry_path(
    const std::filesystem::path& folder, std::string_view url, std::uint32_t bucket)
{
    // The address is hashed byte for byte, so two spellings of it get separate entries. The
    // two-digit sub-folder spreads the files over at most 256 folders, and the trim relies on this
    // single level between folder and file.
    const std::string digest = util::digest_hex_prefix(url, ENTRY_DIGEST_BYTES);
    return folder / digest.substr(0, 2) / (digest + "-" + std::to_string(bucket));
}

} // namespace vexa::thumbs
