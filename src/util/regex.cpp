/*
 * Wraps a compiled PCRE2 pattern that one Regex owns and frees. The constructor compiles it and
 * stores its group count; search sizes the calling thread's scratch space from that count, runs
 * the match and copies the offsets into a RegexMatch, so the result survives the next search on
 * the same thread.
 */
#include "util/regex.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

namespace vexa::util {
namespace {

struct MatchDataFree {
    void operator()(pcre2_match_data* data) const { pcre2_match_data_free(data); }
};

// Scratch space for one search: one per thread, grown to the largest pattern seen, so
// searches never wait for each other and rarely allocate.
pcre2_match_data* thread_match_data(std::uint32_t pairs)
{
    thread_local std::unique_ptr<pcre2_match_data, MatchDataFree> data;
    thread_local std::uint32_t capacity = 0;
    // A failed allocation leaves capacity at 0, so the next search tries again.
    if (!data || capacity < pairs) {
        data.reset(pcre2_match_data_create(pairs, nullptr));
        capacity = data ? pairs : 0;
    }
    return data.get();
}

} // namespace

std::optional<std::string_view> RegexMatch::group(std::size_t index) const
{
    if (index >= m_groups.size())
        return std::nullopt;
    return m_groups[index];
}

Regex::Regex(std::string_view pattern, RegexCase letter_case)
{
    int error = 0;
    PCRE2_SIZE offset = 0;
    // MATCH_INVALID_UTF: outside text may hold broken UTF-8; it must simply not match there.
    std::uint32_t options = PCRE2_UTF | PCRE2_UCP | PCRE2_MATCH_INVALID_UTF;
    if (letter_case == RegexCase::Insensitive)
        options |= PCRE2_CASELESS;
    // The pattern goes in with its length, so it needs no terminating zero.
    m_code = pcre2_compile(
        reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), options, &error, &offset, nullptr);
    if (m_code == nullptr) {
        PCRE2_UCHAR message[256];
        pcre2_get_error_message(error, message, sizeof message);
        std::fprintf(stderr, "regular expression does not compile at %zu: %s\n",
            static_cast<std::size_t>(offset), reinterpret_cast<const char*>(message));
        std::abort();
    }
    // Without JIT (unsupported platform) the interpreter gives the same results.
    pcre2_jit_compile(m_code, PCRE2_JIT_COMPLETE);
    pcre2_pattern_info(m_code, PCRE2_INFO_CAPTURECOUNT, &m_capture_count);
}

Regex::~Regex()
{
    if (m_code != nullptr)
        pcre2_code_free(m_code);
}

// The source is left with a null m_code: its destructor then frees nothing and its search finds
// nothing.
Regex::Regex(Regex&& other) noexcept
    : m_code(std::exchange(other.m_code, nullptr))
    , m_capture_count(other.m_capture_count)
{
}

Regex& Regex::operator=(Regex&& other) noexcept
{
    // Without this test, assigning an object to itself would free the pattern it is about to keep.
    if (this != &other) {
        if (m_code != nullptr)
            pcre2_code_free(m_code);
        m_code = std::exchange(other.m_code, nullptr);
        m_capture_count = other.m_capture_count;
    }
    return *this;
}

std::optional<RegexMatch> Regex::search(std::string_view text, std::size_t from) const
{
    if (m_code == nullptr || from > text.size())
        return std::nullopt;
    // One pair of offsets for the whole match and one for each group: two groups need three pairs.
    pcre2_match_data* data = thread_match_data(m_capture_count + 1);
    if (data == nullptr)
        return std::nullopt;
    const int result
        = pcre2_match(m_code, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), from, 0, data, nullptr);
    // Negative results cover both no match and engine errors such as an exceeded match limit;
    // callers see either as no match.
    if (result <= 0)
        return std::nullopt;
    const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data);
    RegexMatch match;
    match.m_start = ovector[0];
    match.m_end = ovector[1];
    match.m_groups.resize(m_capture_count + 1);
    for (std::uint32_t i = 0; i <= m_capture_count; ++i) {
        const PCRE2_SIZE start = ovector[2 * i], end = ovector[2 * i + 1];
        // An unset group keeps its empty optional, which differs from a group that matched empty
        // text. The order test keeps the length from wrapping around should a start lie after its
        // end.
        if (start != PCRE2_UNSET && end != PCRE2_UNSET && start <= end)
            match.m_groups[i] = text.substr(start, end - start);
    }
    return match;
}

// Steps over UTF-8 continuation bytes (10xxxxxx): from offset 0 of a two-byte character it gives
// 2. At the end of the text it gives size + 1, which ends the loop in for_each_match.
std::size_t Regex::next_character(std::string_view text, std::size_t offset)
{
    ++offset;
    while (offset < text.size() && (static_cast<unsigned char>(text[offset]) & 0xC0) == 0x80)
        ++offset;
    return offset;
}

} // namespace vexa::util
