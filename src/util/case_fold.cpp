/*
 * Folds texts to a caseless form and searches in them, byte by byte for ASCII and through ICU for
 * the rest. folded_contains folds an ASCII text on the fly while searching; any other text goes
 * through fold_case_into and the caller's scratch string first. The needle is compared as it
 * stands, so it must already be folded.
 */
#include "util/case_fold.h"

#include <algorithm>

#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/stringoptions.h>

namespace vexa::util {

namespace {

bool is_ascii(std::string_view text)
{
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

char ascii_fold(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

} // namespace

void fold_case_into(std::string_view text, std::string& out)
{
    // `text` must not view `out`, which is emptied before `text` is read.
    out.clear();
    // Most names are ASCII: those fold byte by byte, without ICU.
    if (is_ascii(text)) {
        out.assign(text);
        for (char& c : out)
            c = ascii_fold(c);
        return;
    }
    out.reserve(text.size());
    icu::StringByteSink<std::string> sink(&out);
    UErrorCode status = U_ZERO_ERROR;
    icu::CaseMap::utf8Fold(U_FOLD_CASE_DEFAULT,
        icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())), sink, nullptr, status);
    // The sink may hold part of the result after a failure, so the unfolded text replaces it.
    if (U_FAILURE(status))
        out.assign(text);
}

bool folded_contains(std::string_view text, std::string_view folded_needle, std::string& scratch)
{
    if (is_ascii(text)) {
        // An ASCII text folds to ASCII, so a needle with other characters is not in it.
        const auto found = std::search(text.begin(), text.end(), folded_needle.begin(), folded_needle.end(),
            [](char from_text, char from_needle) { return ascii_fold(from_text) == from_needle; });
        // In an empty text an empty needle is found at the start, which is also the end; the
        // second test still makes it a match.
        return found != text.end() || folded_needle.empty();
    }
    fold_case_into(text, scratch);
    return scratch.find(folded_needle) != std::string::npos;
}

std::string fold_case(std::string_view text)
{
    std::string out;
    fold_case_into(text, out);
    return out;
}

} // namespace vexa::util
