// Regular expressions over UTF-8 text, through PCRE2 in UTF and UCP mode (so \s, \d and \w
// are Unicode classes) with JIT where the platform has it. Patterns are compiled once,
// usually into a function-local static, and then shared read-only by every thread; each
// search uses scratch space of the calling thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

struct pcre2_real_code_8;

namespace vexa::util {

enum class RegexCase { Sensitive, Insensitive };

// One match: group 0 is the whole match. A group that took no part in the match is empty.
// The views point into the searched text and live as long as it does.
class RegexMatch {
public:
    std::size_t group_count() const { return m_groups.size(); }
    std::optional<std::string_view> group(std::size_t index) const;
    // The group's text, or an empty view when it did not take part.
    std::string_view text(std::size_t index) const { return group(index).value_or(std::string_view()); }
    // Offsets of the whole match in the searched text.
    std::size_t start() const { return m_start; }
    std::size_t end() const { return m_end; }

private:
    friend class Regex;
    std::vector<std::optional<std::string_view>> m_groups;
    std::size_t m_start = 0;
    std::size_t m_end = 0;
};

class Regex {
public:
    // The pattern must compile: a fixed pattern that does not is a programming error and
    // aborts with the engine's message.
    explicit Regex(std::string_view pattern, RegexCase letter_case = RegexCase::Sensitive);
    ~Regex();
    Regex(Regex&&) noexcept;
    Regex& operator=(Regex&&) noexcept;
    Regex(const Regex&) = delete;
    Regex& operator=(const Regex&) = delete;

    // The leftmost match at or after byte offset `from`. Text that is not valid UTF-8 never
    // matches inside its broken sequences; it does not fail the search.
    std::optional<RegexMatch> search(std::string_view text, std::size_t from = 0) const;

    // Calls fn(const RegexMatch&) for each match, leftmost first and not overlapping.
    template <typename Fn> void for_each_match(std::string_view text, Fn&& fn) const
    {
        std::size_t from = 0;
        while (from <= text.size()) {
            auto match = search(text, from);
            if (!match)
                return;
            fn(*match);
            // After an empty match the next search starts one character further on, so the
            // loop always ends.
            from = match->end() > match->start() ? match->end() : next_character(text, match->end());
        }
    }

private:
    static std::size_t next_character(std::string_view text, std::size_t offset);

    pcre2_real_code_8* m_code = nullptr;
    std::uint32_t m_capture_count = 0;
};

} // namespace vexa::util
