// The automaton that finds every occurrence of a set of known secrets in one pass over a reading,
// and the secrets as it knows them (their forms, hashed). Built once for a set of secrets and
// immutable after: any number of threads step it at once, each with a Stepper of its own.
#pragma once

#include <array>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <unicode/utf8.h>

#include "diagnostics/known_secrets.h"

namespace vexa::diagnostics::matching {

// One spelling the matcher looks for, folded to ASCII lower case.
struct Form {
    std::string folded;
    std::uint64_t hash = 0;
    // The base to the power of the length: what a prefix hash is shifted by to take it off.
    std::uint64_t shift = 0;
};

// A known secret, as its percent-decoded value folded to ASCII lower case: texts are read
// decoded, unescaped and folded, so that this one spelling finds every other.
struct Secret {
    // The value itself first, then the value with "+" for its spaces (a form's encoding).
    std::vector<Form> forms;
    // Long enough to be masked also inside a longer word.
    bool anywhere = false;

    std::string_view key() const { return forms.front().folded; }
};

// The secret known by a key (see Secret), with its forms hashed.
std::shared_ptr<const Secret> make_secret(std::string_view key);

// The longest a secret masked only on its own can be: a short one's occurrences that end at
// one place then fit in a word of bits.
inline constexpr std::size_t MAX_SHORT_SECRET_BYTES = U8_MAX_LENGTH * (ANYWHERE_SECRET_CHARS - 1);
static_assert(MAX_SHORT_SECRET_BYTES < 32);

// A multi-pattern matcher over bytes (Aho-Corasick): one pass over a view finds every
// occurrence of every form of its secrets. Only each form's distinguishing prefix is in the
// trie (unique among its forms, so one candidate per trie node); the rest of a candidate is
// checked in constant time by hash, so a long run of a periodic secret's letter costs its
// length, not its length times the secret's. Immutable once built.
//
// What a text byte costs stays bounded however the secrets nest. Of the whole forms masked
// anywhere that end at a byte, each lies inside the longest, so only that one is told. The
// hash-checked prefixes are no prefix of any other form, so at most one starts at any byte of
// a text and all of them together end there no more often than the text has bytes. The short
// forms that end at a byte have distinct lengths of at most MAX_SHORT_SECRET_BYTES.
class Automaton {
public:
    struct Target {
        const Form* form = nullptr;
        // Kept beside the form, which matching then reads only for a candidate's hash.
        std::uint32_t prefix = 0, length = 0;
        bool anywhere = false;
        // For a hash-checked one, the byte after the prefix, the first after it that differs
        // from it (at `probe`; the last byte where none does) and the last: most candidates
        // that fail, fail on one of them, also in a run of a periodic text.
        char after_prefix = 0, probed = 0, last = 0;
        std::uint32_t probe = 0;

        bool whole() const { return prefix == length; }
    };

    // What ends at a node, as a stepper's ends() gives it: the length of the longest whole form
    // masked anywhere (0 for none; every shorter one that ends there lies inside it), whether
    // checked_at() has hash-checked prefixes to call found() for, and whether whole short forms
    // end there (their lengths as the stepper's short_lengths() gives them).
    static constexpr std::uint32_t LONGEST_WHOLE_MASK = (1 << 13) - 1;
    static constexpr std::uint32_t HAS_CHECKED = 1 << 13;
    static constexpr std::uint32_t HAS_SHORT = 1 << 14;
    static constexpr std::uint32_t ANYTHING_ENDS = LONGEST_WHOLE_MASK | HAS_CHECKED | HAS_SHORT;
    static_assert(MAX_KNOWN_SECRET_BYTES <= LONGEST_WHOLE_MASK);

    explicit Automaton(std::vector<std::shared_ptr<const Secret>> secrets);

    // A scan holds its node as the place of the node's step among the steps, its index times
    // this: the next step is then one load away, with no arithmetic between. Transitions are
    // kept so once built.
    static constexpr std::int32_t PLACE_SCALE = 16;

    const std::vector<std::shared_ptr<const Secret>>& secrets() const { return m_secrets; }

    // The most bytes of any form, and of any whole short one.
    std::size_t longest() const { return m_longest; }
    std::size_t longest_short() const { return m_longest_short; }

    // The bytes of a text (as they stand, before folding) that a prefix starts with.
    const std::bitset<256>& starts() const { return m_starts; }

    class Stepper;
    // What a scan steps with, for as long as the automaton lives.
    Stepper stepper() const;

    // Calls found(target) for every hash-checked prefix that ends at the node.
    template <typename Found> void checked_at(std::int32_t node, Found&& found) const
    {
        const Hits& here = m_hits[m_nodes[node].hits];
        for (std::int32_t at = here.checked; at > 0; at = m_hits[at].next_checked)
            found(m_targets[m_hits[at].target]);
    }

private:
    // What a step reads of a node, in 16 bytes: two transitions (byte[k] leads to to[k]; both
    // true ones, possibly the same) and what ends where each leads, so that a step is one load,
    // and what ends at the node itself, with a flag for more edges than the two.
    struct Step {
        std::int32_t to[2] = { 0, 0 };
        std::uint16_t to_ends[2] = { 0, 0 };
        unsigned char byte[2] = { 0, 0 };
        std::uint16_t ends = 0;
    };
    static constexpr std::uint16_t MORE_EDGES = 1 << 15;
    static_assert(sizeof(Step) == PLACE_SCALE);
    // The rest of a node, read while building and for the rare step or hit beyond what Step
    // holds. All zero by default, so that a trie's nodes start out as cleared memory. A node
    // has at most 256 edges.
    struct Node {
        std::uint32_t edges_begin = 0;
        // The hash-checked prefixes that end at the node or at a suffix of it, as their hits (0
        // for none); until the node is linked, its own prefix's target and one.
        std::int32_t hits = 0;
        std::uint32_t edge_count : 9 = 0;
        // For a node of more edges than it keeps at hand, one more than its row of steps by
        // byte (see m_rows); 0 for none.
        std::uint32_t row : 23 = 0;
        // The nearest suffix whose edges are not all the node's own: a step along a byte the
        // node has no edge for goes on from there (the suffixes between have none either).
        std::int32_t skip = 0;
    };
    // The hash-checked prefixes that end at a node: its own (a target, -1 for none), the longest
    // among the node's and its suffixes' (as its hits, 0 for none), and the next below the
    // node's own. The first hits are none.
    struct Hits {
        std::int32_t target = -1;
        std::int32_t checked = 0;
        std::int32_t next_checked = 0;
    };
    struct Edge {
        unsigned char byte = 0;
        std::int32_t to = 0;
    };
    // Up to this many edges a node's child is searched one by one.
    static constexpr std::uint32_t FEW_EDGES = 4;

    // The step for a byte that neither transition at hand takes: the node's row, or its other
    // edges and then its suffixes'. The node's own at hand are not tried again.
    [[gnu::noinline]] std::int32_t step_further(std::int32_t node, unsigned char byte) const;

    // The step from a node that has been linked, by its row or its edges and then its suffixes':
    // also while the automaton is built, whose transitions at hand are not yet places.
    std::int32_t step_from(std::int32_t node, unsigned char byte) const;

    // Gives the node, linked, a row of its steps by byte.
    void add_row(std::int32_t node);

    // Whether every edge of the node `inner` has a byte of one of the node `outer`.
    bool edges_within(std::int32_t inner, std::int32_t outer) const;

    // The node's child along the byte, or -1 where it has none.
    std::int32_t child(std::int32_t node, unsigned char byte) const;

    std::vector<std::shared_ptr<const Secret>> m_secrets;
    std::vector<Step> m_steps;
    std::vector<Node> m_nodes;
    std::vector<Hits> m_hits;
    // By node, a bit for the length of each whole short form that ends there (its own and its
    // suffixes'): all of them end at the same byte of a text, so their lengths differ.
    std::vector<std::uint32_t> m_short_lengths;
    // Each node's edges, sorted by byte.
    std::vector<Edge> m_edges;
    // The rows of steps by byte of the nodes that branch more than their transitions at hand
    // reach (the nodes near the root of many secrets, where a text's bytes that leave a deep
    // node come down), the nearest the root first: a step from one of them is one load. Every
    // node that branches so has at least as many children, so they are a few of the nodes; and
    // at most a share of them get a row, so that a set built to branch everywhere costs memory
    // in proportion to its nodes.
    std::vector<std::int32_t> m_rows;
    // The root's step for every byte: its child, or the root itself.
    std::array<std::int32_t, 256> m_root {};
    // The same as places, with what ends where each leads, for a step from the root.
    struct RootStep {
        std::int32_t place = 0;
        std::uint32_t ends = 0;
    };
    std::array<RootStep, 256> m_root_steps {};
    std::bitset<256> m_starts;
    std::vector<Target> m_targets;
    std::size_t m_longest = 0, m_longest_short = 0;
};

// An automaton's step, as a value whose few pointers a scan keeps at hand for several levels at
// once.
class Automaton::Stepper {
public:
    Stepper() = default;
    explicit Stepper(const Automaton& automaton)
        : m_steps(automaton.m_steps.data())
        , m_root(automaton.m_root_steps.data())
        , m_short_lengths(automaton.m_short_lengths.data())
        , m_automaton(&automaton)
    {
    }

    const Automaton& automaton() const { return *m_automaton; }

    // Where a step leads, as a place, and what ends there (see LONGEST_WHOLE_MASK and the flags
    // beside it).
    struct Stepped {
        std::int32_t place = 0;
        std::uint32_t ends = 0;
    };

    // The step along a transition the node keeps at hand, or a place of -1 where it keeps none
    // for the byte.
    Stepped step_at_hand(std::int32_t place, unsigned char byte) const
    {
        if (place == 0)
            return { m_root[byte].place, m_root[byte].ends };
        const Step& here = at(place);
        if (here.byte[0] == byte)
            return { here.to[0], here.to_ends[0] };
        if (here.byte[1] == byte)
            return { here.to[1], here.to_ends[1] };
        return { -1, 0 };
    }

    Stepped step(std::int32_t place, unsigned char byte) const
    {
        // A node keeps two of its transitions at hand: its first edges, or those of a suffix
        // where it has fewer, so that a run of a periodic text steps without a search.
        if (const Stepped near = step_at_hand(place, byte); near.place >= 0)
            return near;
        const std::int32_t to = m_automaton->step_further(place / PLACE_SCALE, byte);
        return { to * PLACE_SCALE, m_steps[to].ends };
    }

    // A bit for the length of each whole short form that ends at the place's node.
    std::uint32_t short_lengths(std::int32_t place) const
    {
        return m_short_lengths[static_cast<std::uint32_t>(place) / PLACE_SCALE];
    }

private:
    const Step& at(std::int32_t place) const
    {
        return *reinterpret_cast<const Step*>(reinterpret_cast<const unsigned char*>(m_steps) + place);
    }

    const Step* m_steps = nullptr;
    const RootStep* m_root = nullptr;
    const std::uint32_t* m_short_lengths = nullptr;
    const Automaton* m_automaton = nullptr;
};

inline Automaton::Stepper Automaton::stepper() const
{
    return Stepper(*this);
}

} // namespace vexa::diagnostics::matching
