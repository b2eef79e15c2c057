#include "diagnostics/secret_automaton.h"

#include <algorithm>
#include <utility>

#include "diagnostics/secret_hash.h"

namespace vexa::diagnostics::matching {
namespace {

// The fewest bytes of a secret that go into the matcher's trie; the rest of a candidate is
// checked by its hash. Long enough that text rarely runs into a prefix by chance, short enough
// that a full set of 4 KB tokens costs the trie little.
constexpr std::size_t MIN_PREFIX_BYTES = 24;

Form make_form(std::string folded)
{
    std::uint64_t hash = 0;
    for (const char c : folded)
        hash = hash_step(hash, static_cast<unsigned char>(c));
    const std::size_t length = folded.size();
    return { std::move(folded), hash, power_of_base(length) };
}

// Whether the text has ANYWHERE_SECRET_CHARS characters, a byte that starts no well-formed one
// counting as one: a secret of a few letters among hundreds of stray bytes is no short word.
bool long_enough_for_anywhere(std::string_view text)
{
    if (text.size() > MAX_SHORT_SECRET_BYTES)
        return true;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    std::size_t count = 0;
    for (std::int32_t i = 0; i < length; ++count) {
        UChar32 c = 0;
        U8_NEXT(bytes, i, length, c);
    }
    return count >= ANYWHERE_SECRET_CHARS;
}

std::size_t common_prefix(std::string_view a, std::string_view b)
{
    const auto [at, unused] = std::mismatch(a.begin(), a.begin() + std::min(a.size(), b.size()), b.begin());
    return static_cast<std::size_t>(at - a.begin());
}

} // namespace

std::shared_ptr<const Secret> make_secret(std::string_view key)
{
    auto secret = std::make_shared<Secret>();
    secret->anywhere = long_enough_for_anywhere(key);
    secret->forms.push_back(make_form(std::string(key)));
    if (key.find(' ') != std::string_view::npos) {
        std::string plus(key);
        std::replace(plus.begin(), plus.end(), ' ', '+');
        secret->forms.push_back(make_form(std::move(plus)));
    }
    return secret;
}

std::int32_t Automaton::step_further(std::int32_t node, unsigned char byte) const
{
    const Node& here = m_nodes[node];
    if (here.row != 0)
        return m_rows[(static_cast<std::size_t>(here.row) - 1) * 256 + byte];
    // The node's transitions at hand have been tried.
    if (here.edge_count > 2)
        if (const std::int32_t to = child(node, byte); to >= 0)
            return to;
    return step_from(here.skip, byte);
}

std::int32_t Automaton::step_from(std::int32_t node, unsigned char byte) const
{
    for (; node != 0; node = m_nodes[node].skip) {
        const Node& here = m_nodes[node];
        if (here.row != 0)
            return m_rows[(static_cast<std::size_t>(here.row) - 1) * 256 + byte];
        if (const std::int32_t to = child(node, byte); to >= 0)
            return to;
    }
    return m_root[byte];
}

void Automaton::add_row(std::int32_t node)
{
    // Its own edges first, then those of each suffix on its way to the nearest one with a row
    // (or the root), nearer ones before farther: its step along a byte is the first edge on that
    // way, else the row's.
    const std::size_t row = m_rows.size();
    m_rows.resize(row + 256, -1);
    std::int32_t* const steps = m_rows.data() + row;
    std::int32_t at = node;
    for (;; at = m_nodes[at].skip) {
        const Node& here = m_nodes[at];
        if (at != node && (at == 0 || here.row != 0))
            break;
        for (std::uint32_t e = here.edges_begin; e < here.edges_begin + here.edge_count; ++e)
            if (steps[m_edges[e].byte] < 0)
                steps[m_edges[e].byte] = m_edges[e].to;
    }
    const std::int32_t* const base
        = at == 0 ? m_root.data() : m_rows.data() + (static_cast<std::size_t>(m_nodes[at].row) - 1) * 256;
    for (std::size_t byte = 0; byte < 256; ++byte)
        if (steps[byte] < 0)
            steps[byte] = base[byte];
    m_nodes[node].row = static_cast<std::uint32_t>(row / 256 + 1);
}

bool Automaton::edges_within(std::int32_t inner, std::int32_t outer) const
{
    const auto begin = m_edges.begin() + m_nodes[outer].edges_begin;
    const auto end = begin + m_nodes[outer].edge_count;
    auto at = begin;
    const auto inner_begin = m_edges.begin() + m_nodes[inner].edges_begin;
    for (auto e = inner_begin; e != inner_begin + m_nodes[inner].edge_count; ++e) {
        while (at != end && at->byte < e->byte)
            ++at;
        if (at == end || at->byte != e->byte)
            return false;
    }
    return true;
}

std::int32_t Automaton::child(std::int32_t node, unsigned char byte) const
{
    if (node == 0)
        return m_root[byte] > 0 ? m_root[byte] : -1;
    const auto begin = m_edges.begin() + m_nodes[node].edges_begin;
    const auto end = begin + m_nodes[node].edge_count;
    if (end - begin <= FEW_EDGES) {
        for (auto at = begin; at != end; ++at)
            if (at->byte == byte)
                return at->to;
        return -1;
    }
    const auto at
        = std::lower_bound(begin, end, byte, [](const Edge& e, unsigned char b) { return e.byte < b; });
    return at != end && at->byte == byte ? at->to : -1;
}

Automaton::Automaton(std::vector<std::shared_ptr<const Secret>> secrets)
    : m_secrets(std::move(secrets))
{
    std::vector<Target> forms;
    for (const auto& secret : m_secrets)
        for (const Form& form : secret->forms)
            forms.push_back({ .form = &form,
                .length = static_cast<std::uint32_t>(form.folded.size()),
                .anywhere = secret->anywhere });
    std::sort(forms.begin(), forms.end(),
        [](const Target& a, const Target& b) { return a.form->folded < b.form->folded; });
    forms.erase(std::unique(forms.begin(), forms.end(),
                    [](const Target& a, const Target& b) { return a.form->folded == b.form->folded; }),
        forms.end());
    // A form's prefix is one byte longer than it shares with its neighbours in sorted order,
    // which is the most it shares with any other.
    std::vector<std::size_t> shared(forms.size() + 1, 0);
    for (std::size_t i = 1; i < forms.size(); ++i)
        shared[i] = common_prefix(forms[i - 1].form->folded, forms[i].form->folded);
    for (std::size_t i = 0; i < forms.size(); ++i) {
        const std::size_t needed = std::max(MIN_PREFIX_BYTES, std::max(shared[i], shared[i + 1]) + 1);
        forms[i].prefix = static_cast<std::uint32_t>(std::min<std::size_t>(forms[i].length, needed));
        if (!forms[i].whole()) {
            const std::string_view folded = forms[i].form->folded;
            forms[i].after_prefix = folded[forms[i].prefix];
            const std::size_t differs = folded.find_first_not_of(forms[i].after_prefix, forms[i].prefix);
            forms[i].probe = static_cast<std::uint32_t>(std::min(differs, folded.size() - 1));
            forms[i].probed = folded[forms[i].probe];
            forms[i].last = folded.back();
        }
    }

    // The trie, built from the sorted prefixes: each adds the nodes beyond what it shares with
    // the one before, so every node's children come in the order of their bytes.
    struct Building {
        std::int32_t first_child = -1, last_child = -1, next_sibling = -1;
        unsigned char byte = 0;
        std::int32_t target = -1;
    };
    std::vector<Building> built(1);
    std::vector<std::int32_t> path = { 0 };
    std::string_view previous;
    for (const Target& form : forms) {
        const std::string_view prefix = std::string_view(form.form->folded).substr(0, form.prefix);
        path.resize(common_prefix(previous, prefix) + 1);
        for (std::size_t depth = path.size() - 1; depth < prefix.size(); ++depth) {
            const auto node = static_cast<std::int32_t>(built.size());
            built.push_back({ .byte = static_cast<unsigned char>(prefix[depth]) });
            auto& parent = built[path.back()];
            if (parent.last_child < 0)
                parent.first_child = node;
            else
                built[parent.last_child].next_sibling = node;
            parent.last_child = node;
            path.push_back(node);
        }
        if (built[path.back()].target < 0) {
            built[path.back()].target = static_cast<std::int32_t>(m_targets.size());
            m_targets.push_back(form);
        }
        previous = prefix;
    }

    // Edges in breadth-first order, then the failure links in that order, so that a node's
    // suffixes are done before it. The nodes in that order are the root and then the edges'.
    m_nodes.resize(built.size());
    m_steps.resize(built.size());
    m_edges.reserve(built.size());
    auto in_order = [&](std::size_t k) { return k == 0 ? 0 : m_edges[k - 1].to; };
    for (std::size_t head = 0; head <= m_edges.size(); ++head) {
        const std::int32_t node = in_order(head);
        Node& here = m_nodes[node];
        here.edges_begin = static_cast<std::uint32_t>(m_edges.size());
        for (std::int32_t c = built[node].first_child; c >= 0; c = built[c].next_sibling)
            m_edges.push_back({ built[c].byte, c });
        here.edge_count = static_cast<std::uint32_t>(m_edges.size() - here.edges_begin);
        // Until the node is linked, its own prefix (which the trie's node is read for anyway).
        here.hits = built[node].target + 1;
    }
    std::vector<Building>().swap(built);
    for (std::uint32_t e = 0; e < m_nodes[0].edge_count; ++e)
        m_root[m_edges[e].byte] = m_edges[e].to;
    // Forms are folded: a text's capital letter starts what its small one does.
    for (std::uint32_t e = 0; e < m_nodes[0].edge_count; ++e) {
        const unsigned char byte = m_edges[e].byte;
        m_starts[byte] = true;
        if (byte >= 'a' && byte <= 'z')
            m_starts[byte - 'a' + 'A'] = true;
    }
    // The transitions a node keeps at hand: its first two edges, and where it has fewer, those
    // its suffix keeps for other bytes (which the node steps along as its suffix does). Every
    // one is a true transition, so that a node's two may be one twice over.
    auto keep_at_hand = [&](std::int32_t node, const Step& suffix) {
        Step& here = m_steps[node];
        const Node& own = m_nodes[node];
        std::size_t kept = 0;
        for (std::uint32_t e = own.edges_begin; e < own.edges_begin + own.edge_count && kept < 2; ++e, ++kept) {
            here.byte[kept] = m_edges[e].byte;
            here.to[kept] = m_edges[e].to;
        }
        if (own.edge_count > 2)
            here.ends |= MORE_EDGES;
        for (std::size_t k = 0; k < 2 && kept < 2; ++k) {
            if (kept == 1 && suffix.byte[k] == here.byte[0])
                continue;
            here.byte[kept] = suffix.byte[k];
            here.to[kept] = suffix.to[k];
            ++kept;
        }
        for (; kept < 2; ++kept) {
            here.byte[kept] = here.byte[0];
            here.to[kept] = here.to[0];
        }
    };
    {
        // The root's own: its first edges, or steps that stay at the root.
        Step root_suffix;
        for (std::size_t k = 0; k < 2; ++k) {
            root_suffix.byte[k] = static_cast<unsigned char>(k);
            root_suffix.to[k] = m_root[k];
        }
        keep_at_hand(0, root_suffix);
        m_steps[0].ends &= static_cast<std::uint16_t>(~MORE_EDGES);
    }
    m_hits.reserve(m_targets.size() + 1);
    m_hits.emplace_back();
    m_short_lengths.assign(m_nodes.size(), 0);
    // Each node's failure link: its longest suffix in the trie.
    std::vector<std::int32_t> failures(m_nodes.size(), 0);
    const std::size_t most_rows = std::max<std::size_t>(256, m_nodes.size() / 32);
    // What ends at a node: its own prefix, and what ends at its suffix, done before it.
    auto link = [&](std::int32_t node, std::int32_t fail) {
        Node& here = m_nodes[node];
        const Node& suffix = m_nodes[fail];
        const std::int32_t own = std::exchange(here.hits, 0) - 1;
        failures[node] = fail;
        std::int32_t skip = fail;
        while (skip != 0 && edges_within(skip, node))
            skip = m_nodes[skip].skip;
        here.skip = skip;
        keep_at_hand(node, m_steps[fail]);
        if (here.edge_count > 2 && m_rows.size() / 256 < most_rows)
            add_row(node);
        std::uint32_t longest_whole = m_steps[fail].ends & LONGEST_WHOLE_MASK;
        m_short_lengths[node] = m_short_lengths[fail];
        auto set_ends = [&] {
            const Hits& hits = m_hits[here.hits];
            m_steps[node].ends = static_cast<std::uint16_t>((m_steps[node].ends & MORE_EDGES) | longest_whole
                | (hits.checked != 0 ? HAS_CHECKED : 0) | (m_short_lengths[node] != 0 ? HAS_SHORT : 0));
        };
        if (own >= 0 && m_targets[own].whole()) {
            const Target& target = m_targets[own];
            if (target.anywhere)
                longest_whole = target.prefix;
            else
                m_short_lengths[node] |= std::uint32_t { 1 } << target.length;
        }
        const bool checked = own >= 0 && !m_targets[own].whole();
        if (!checked && suffix.hits == 0)
            return set_ends();
        Hits hits = m_hits[suffix.hits];
        hits.target = own;
        hits.next_checked = hits.checked;
        const auto index = static_cast<std::int32_t>(m_hits.size());
        if (checked)
            hits.checked = index;
        if (hits.checked == 0)
            return set_ends();
        here.hits = index;
        m_hits.push_back(hits);
        set_ends();
    };
    for (std::size_t head = 0; head <= m_edges.size(); ++head) {
        const std::int32_t node = in_order(head);
        const std::uint32_t edges_end = m_nodes[node].edges_begin + m_nodes[node].edge_count;
        for (std::uint32_t e = m_nodes[node].edges_begin; e < edges_end; ++e) {
            const auto [byte, to] = m_edges[e];
            // Its suffix's step along the byte, from the suffixes linked before it.
            const std::int32_t fail = node == 0 ? 0 : step_from(failures[node], byte);
            link(to, fail);
        }
    }
    for (Step& step : m_steps)
        for (std::size_t k = 0; k < 2; ++k)
            step.to_ends[k] = m_steps[step.to[k]].ends;
    for (std::size_t byte = 0; byte < m_root.size(); ++byte)
        m_root_steps[byte] = { m_root[byte] * PLACE_SCALE, m_steps[m_root[byte]].ends };
    for (Step& step : m_steps)
        for (std::int32_t& to : step.to)
            to *= PLACE_SCALE;
    for (const Target& target : m_targets) {
        m_longest = std::max<std::size_t>(m_longest, target.length);
        if (target.whole() && !target.anywhere)
            m_longest_short = std::max<std::size_t>(m_longest_short, target.length);
    }
}

} // namespace vexa::diagnostics::matching
