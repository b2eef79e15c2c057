// Reading a text with the matcher's levels: every reading of it (as it stands, percent-decoded,
// JSON-unescaped) scanned with all levels side by side, decodings only in the windows around
// their escapes, and what is found there judged as the text shows it (a short secret counts only
// where it stands on its own). Any thread, for as long as the automata of the Matcher live.
#pragma once

#include <array>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "diagnostics/known_secrets.h"
#include "diagnostics/secret_automaton.h"

namespace vexa::diagnostics::matching {

// The most automata a text is read with at once: the levels of the known set.
inline constexpr std::size_t LEVELS = 3;

// The automata of the matcher's levels, and what reading a text with them needs to know of them,
// worked out once for all texts.
struct Matcher {
    // The levels that have secrets, the first `count` of these: a scan steps those alone.
    std::array<Automaton::Stepper, LEVELS> steppers {};
    std::size_t count = 0;
    // How far around an escape a decoding can find what its source does not: an occurrence
    // that holds the escape's character lies within the longest form of it, and a short one
    // judged by such an occurrence beside it within a little more; what that short one is
    // judged by (the long ones on either side) lies within the longest form again.
    std::size_t margin = 0;
    // The bytes of a text (as they stand, before folding) that a prefix of any level starts with.
    std::bitset<256> starts;
    // The most bytes of a whole short form of any level.
    std::uint32_t longest_short = 0;

    explicit Matcher(const std::array<std::shared_ptr<const Automaton>, LEVELS>& levels);
};

// A decoding of a view differs from it only around its escapes: what it finds elsewhere the
// view has found already, so only the windows around them are read.
// (Read whole, for a test, it finds the same.)
enum class Reading { AroundEscapes, Whole };

// The byte ranges of the text that the matcher's secrets occupy, in any reading, sorted and
// merged.
std::vector<SecretSpan> occurrences(
    const Matcher& matcher, std::string_view text, Reading reading = Reading::AroundEscapes);

} // namespace vexa::diagnostics::matching
