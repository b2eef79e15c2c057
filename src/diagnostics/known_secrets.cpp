#include "diagnostics/known_secrets.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <stop_token>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>

#include "diagnostics/secret_automaton.h"
#include "diagnostics/secret_readings.h"
#include "diagnostics/secret_scan.h"
#include "util/ascii_case.h"
#include "util/guarded.h"
#include "util/percent_decode.h"
#include "util/thread_name.h"

namespace vexa::diagnostics {
namespace {

using matching::Automaton;
using matching::LEVELS;
using matching::Matcher;
using matching::Reading;
using matching::Secret;

constexpr std::string_view MASK = "***";

// The matcher comes in levels: a small one rebuilt with every secret added, a middle one
// rebuilt when the small one spills over, and the base, rebuilt from all that is known when
// the middle one does. Adding a secret then costs a few dozen secrets' worth of building, not
// all of them, however many are known.
static_assert(LEVELS == 3);
constexpr std::size_t RECENT_CAPACITY = 16;
constexpr std::size_t MIDDLE_CAPACITY = 256;
constexpr std::chrono::seconds QUIET_BEFORE_FOLDING { 1 };
// Once the small level has spilled into the middle one, the levels are folded this soon after,
// however many secrets go on coming: a burst of them would otherwise leave a text three
// automata to step for the quiet while after it. The fold is built beside the readers and the
// writers, on the folder's thread.
constexpr std::chrono::milliseconds FOLD_AFTER_SPILL { 100 };

std::size_t code_points(std::string_view text)
{
    return static_cast<std::size_t>(std::count_if(
        text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// The form a secret is known by, or nothing for a value not worth keeping.
std::optional<std::string> secret_key(std::string_view value)
{
    if (value.size() > MAX_KNOWN_SECRET_BYTES)
        return std::nullopt;
    std::string key = util::percent_decode(value);
    // A value that is all mask ("***", "****") is what masking left, not a secret.
    if (key.find_first_not_of('*') == std::string::npos || code_points(key) < MIN_KNOWN_SECRET_CHARS)
        return std::nullopt;
    std::transform(key.begin(), key.end(), key.begin(), matching::fold);
    return key;
}

// What every reader shares: the matcher's levels, any of them empty.
struct Snapshot {
    std::array<std::shared_ptr<const Automaton>, LEVELS> levels;
    Matcher matcher;
};

// After the quiet while that follows the secret last added at `added`, the levels are folded
// into the base (on a thread of their own: a reader never builds), so that a text then costs a
// step per byte for one automaton, not for each level.
void fold_when_quiet(std::chrono::steady_clock::time_point added);
// The same, soon, after the small level spilled into the middle one (see FOLD_AFTER_SPILL).
void fold_soon();

// Everything known, and what the matcher's levels were built from.
struct KnownSet {
    struct Entry {
        std::shared_ptr<const Secret> secret;
        // The owners that hold it.
        std::size_t holders = 0;
        bool seen = false;
        std::list<std::string_view>::iterator seen_at;
        std::size_t level = 0;
        // In the order the entries were made: a fold built from the ones made before it leaves
        // the later ones in their levels.
        std::uint64_t order = 0;
    };
    // Keyed by the secret's own key, which lives as long as the entry.
    std::unordered_map<std::string_view, Entry> entries;
    // The seen ones, least recently seen first.
    std::list<std::string_view> seen;
    // What each owner holds, sorted.
    std::map<std::string, std::vector<std::string_view>, std::less<>> owners;
    std::array<std::vector<std::shared_ptr<const Secret>>, LEVELS> built;
    std::array<std::shared_ptr<const Automaton>, LEVELS> levels;
    // Secrets forgotten since the base was built that it still matches, and when it was.
    std::size_t gone_from_base = 0;
    std::chrono::steady_clock::time_point base_built;
    // When the last secret was added to the matcher.
    std::chrono::steady_clock::time_point last_added;
    bool changed = false;
    // The next entry's order, and a count of the bases installed: a fold built beside the set
    // is installed only on the base it was built to replace.
    std::uint64_t next_order = 0;
    std::uint64_t generation = 0;

    bool folded() const
    {
        return std::all_of(levels.begin(), levels.end() - 1, [](const auto& level) { return !level; });
    }

    bool known(const std::shared_ptr<const Secret>& secret) const
    {
        const auto found = entries.find(secret->key());
        return found != entries.end() && found->second.secret == secret;
    }

    void rebuild(std::size_t level)
    {
        std::erase_if(built[level], [&](const auto& secret) { return !known(secret); });
        levels[level] = built[level].empty() ? nullptr : std::make_shared<const Automaton>(built[level]);
        changed = true;
    }

    void rebuild_all()
    {
        for (auto& secrets : built)
            secrets.clear();
        for (auto& [key, entry] : entries) {
            entry.level = LEVELS - 1;
            built.back().push_back(entry.secret);
        }
        gone_from_base = 0;
        base_built = std::chrono::steady_clock::now();
        ++generation;
        for (std::size_t level = 0; level < LEVELS; ++level)
            rebuild(level);
    }

    // Installs a base built from every entry made before `order` (`all`, as they were when it was
    // taken at `at`): those leave the smaller levels, the later ones stay there; the ones among
    // `all` forgotten since are still matched by the base, counted as gone from it.
    void install_base(std::vector<std::shared_ptr<const Secret>> all, std::shared_ptr<const Automaton> base,
        std::uint64_t order, std::chrono::steady_clock::time_point at)
    {
        for (std::size_t level = 0; level + 1 < LEVELS; ++level) {
            const auto erased = std::erase_if(built[level], [&](const auto& secret) {
                const auto found = entries.find(secret->key());
                return found == entries.end() || found->second.secret != secret || found->second.order < order;
            });
            if (erased != 0)
                rebuild(level);
        }
        gone_from_base = 0;
        for (const auto& secret : all) {
            const auto found = entries.find(secret->key());
            if (found == entries.end() || found->second.secret != secret)
                ++gone_from_base;
            else
                found->second.level = LEVELS - 1;
        }
        built.back() = std::move(all);
        levels.back() = std::move(base);
        base_built = at;
        ++generation;
        changed = true;
    }

    void add_to_matcher(Entry& entry)
    {
        // Every level costs each text a step per byte: after a quiet while the levels fold into
        // the base again, at a cost bounded by the while.
        const auto now = std::chrono::steady_clock::now();
        last_added = now;
        if (now - base_built >= QUIET_BEFORE_FOLDING) {
            rebuild_all();
            return;
        }
        fold_when_quiet(now);
        built[0].push_back(entry.secret);
        entry.level = 0;
        if (built[0].size() <= RECENT_CAPACITY) {
            rebuild(0);
            return;
        }
        for (const auto& secret : built[0]) {
            if (known(secret)) {
                entries.find(secret->key())->second.level = 1;
                built[1].push_back(secret);
            }
        }
        built[0].clear();
        rebuild(0);
        if (built[1].size() > MIDDLE_CAPACITY) {
            rebuild_all();
        } else {
            rebuild(1);
            fold_soon();
        }
    }

    Entry& entry_for(const std::string& key)
    {
        if (const auto found = entries.find(key); found != entries.end())
            return found->second;
        auto secret = matching::make_secret(key);
        const std::string_view stable = secret->key();
        Entry& entry
            = entries.emplace(stable, Entry { .secret = std::move(secret), .order = next_order++ }).first->second;
        add_to_matcher(entry);
        return entry;
    }

    // Forgets the entry when nothing keeps it any more. The base goes on matching it until it is
    // rebuilt, which happens once enough are gone to be worth it: the memory stays bounded.
    void drop_if_unkept(std::string_view key)
    {
        const auto found = entries.find(key);
        if (found == entries.end() || found->second.holders > 0 || found->second.seen)
            return;
        const bool in_base = found->second.level == LEVELS - 1;
        entries.erase(found);
        if (in_base && ++gone_from_base > std::max(MIDDLE_CAPACITY, built.back().size() / 4))
            rebuild_all();
    }

    // Seen now: last among the seen ones.
    void mark_seen(Entry& entry)
    {
        if (entry.seen) {
            seen.splice(seen.end(), seen, entry.seen_at);
            return;
        }
        seen.push_back(entry.secret->key());
        entry.seen_at = std::prev(seen.end());
        entry.seen = true;
    }

    void trim_seen()
    {
        while (seen.size() > MAX_SEEN_SECRETS) {
            const std::string_view key = seen.front();
            seen.pop_front();
            entries.find(key)->second.seen = false;
            drop_if_unkept(key);
        }
    }

    // Replaces what the owner holds with the keys (sorted, each once).
    void hold(const std::string& owner, const std::vector<std::string>& keys)
    {
        auto held = owners.find(owner);
        if (held != owners.end()
            && std::equal(held->second.begin(), held->second.end(), keys.begin(), keys.end()))
            return;
        std::vector<std::string_view> now;
        for (const auto& key : keys) {
            Entry& entry = entry_for(key);
            ++entry.holders;
            now.push_back(entry.secret->key());
        }
        if (held != owners.end()) {
            const std::vector<std::string_view> before = std::move(held->second);
            for (const std::string_view key : before) {
                auto& entry = entries.find(key)->second;
                --entry.holders;
                // The view may point into the entry that goes: take a copy first.
                drop_if_unkept(std::string(key));
            }
        }
        if (now.empty()) {
            if (held != owners.end())
                owners.erase(held);
        } else {
            owners.insert_or_assign(owner, std::move(now));
        }
    }
};

// Never destroyed: threads that log while the process ends may still reach them.
util::Guarded<KnownSet>& s_known = *new util::Guarded<KnownSet>();
std::atomic<std::shared_ptr<const Snapshot>>& s_snapshot = *new std::atomic<std::shared_ptr<const Snapshot>>();

// Under the set's lock, so that snapshots are published in the order of the changes.
void publish_if_changed(KnownSet& known)
{
    if (!known.changed)
        return;
    known.changed = false;
    if (std::all_of(known.levels.begin(), known.levels.end(), [](const auto& level) { return !level; }))
        s_snapshot.store(nullptr);
    else
        s_snapshot.store(std::make_shared<const Snapshot>(Snapshot { known.levels, Matcher(known.levels) }));
}

// Folds the levels once nothing has been added for QUIET_BEFORE_FOLDING, on a thread of its
// own, started with the first secret added after a fold is due. It reaches the set, which
// lives as long as the process; its destructor, at exit, stops the thread and joins it.
class Folder {
public:
    // Under the set's lock; the folder's own is taken after it, never before.
    void added(std::chrono::steady_clock::time_point at)
    {
        std::lock_guard lock(m_mutex);
        m_due = at + QUIET_BEFORE_FOLDING;
        // A folder already waiting reads the later time when its wait ends: woken for each
        // addition, it would cost each a switch of threads.
        if (std::exchange(m_pending, true) && m_thread.joinable())
            return;
        if (!m_thread.joinable()) {
            try {
                m_thread = std::jthread([this](std::stop_token stop) { run(stop); });
            } catch (const std::system_error&) {
                // No thread to be had: the levels fold with a later addition instead.
                return;
            }
        }
        m_wake.notify_one();
    }

    // Under the set's lock, after added().
    void spilled()
    {
        std::lock_guard lock(m_mutex);
        if (!m_soon) {
            m_soon = true;
            m_soon_due = std::chrono::steady_clock::now() + FOLD_AFTER_SPILL;
        }
        m_pending = true;
        m_wake.notify_one();
    }

private:
    // When the next fold is due: after the quiet while, or sooner after a spill.
    std::chrono::steady_clock::time_point due() const { return m_soon ? std::min(m_due, m_soon_due) : m_due; }

    // Builds the base from everything known outside the set's lock, so that neither readers nor
    // those who tell a secret wait for it, and installs it unless the base was rebuilt meanwhile.
    // A quiet fold is given up when a secret came within the while.
    static void fold(bool soon)
    {
        std::vector<std::shared_ptr<const Secret>> all;
        std::uint64_t generation = 0, order = 0;
        const auto at = std::chrono::steady_clock::now();
        const bool due = s_known.with_lock([&](KnownSet& known) {
            if (known.folded() || (!soon && at - known.last_added < QUIET_BEFORE_FOLDING))
                return false;
            all.reserve(known.entries.size());
            for (const auto& [key, entry] : known.entries)
                all.push_back(entry.secret);
            generation = known.generation;
            order = known.next_order;
            return true;
        });
        if (!due)
            return;
        auto base = all.empty() ? nullptr : std::make_shared<const Automaton>(all);
        s_known.with_lock([&](KnownSet& known) {
            if (known.generation != generation)
                return;
            known.install_base(std::move(all), std::move(base), order, at);
            publish_if_changed(known);
        });
    }

    void run(std::stop_token stop)
    {
        util::set_current_thread_name("secret-fold");
        try {
            std::unique_lock lock(m_mutex);
            while (m_wake.wait(lock, stop, [this] { return m_pending; })) {
                // Until the latest addition has been quiet for the while (a later one moves the
                // time on) or a spill's fold is due, or the stop. A spill wakes the wait.
                while (std::chrono::steady_clock::now() < due()) {
                    const auto until = due();
                    m_wake.wait_until(lock, stop, until, [this, until] { return due() < until; });
                    if (stop.stop_requested())
                        return;
                }
                m_pending = false;
                const bool soon = std::exchange(m_soon, false);
                lock.unlock();
                fold(soon);
                lock.lock();
            }
        } catch (...) {
            // Out of memory for a fold: the levels stay as they are and fold with a later
            // addition after a quiet while, as they do without this thread.
        }
    }

    // Inside m_mutex.
    std::mutex m_mutex;
    std::condition_variable_any m_wake;
    std::chrono::steady_clock::time_point m_due;
    std::chrono::steady_clock::time_point m_soon_due;
    bool m_pending = false;
    bool m_soon = false;
    // Last, so that it is stopped and joined before the rest goes.
    std::jthread m_thread;
};

Folder& folder()
{
    static Folder folder;
    return folder;
}

void fold_when_quiet(std::chrono::steady_clock::time_point added)
{
    folder().added(added);
}

void fold_soon()
{
    folder().spilled();
}

bool is_beneath(std::string_view owner, std::string_view parent)
{
    return owner.starts_with(parent) && (owner.size() == parent.size() || owner[parent.size()] == '/');
}

} // namespace

void remember_secret(std::string_view value)
{
    const auto key = secret_key(value);
    if (!key)
        return;
    s_known.with_lock([&](KnownSet& known) {
        known.mark_seen(known.entry_for(*key));
        known.trim_seen();
        publish_if_changed(known);
    });
}

void hold_secrets(std::string_view owner, const std::vector<std::string>& values)
{
    std::vector<std::string> keys;
    for (const auto& value : values)
        if (auto key = secret_key(value))
            keys.push_back(std::move(*key));
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    const std::string name(owner);
    s_known.with_lock([&](KnownSet& known) {
        known.hold(name, keys);
        publish_if_changed(known);
    });
}

void release_secrets(std::string_view owner, ReleaseKeeps keeps)
{
    s_known.with_lock([&](KnownSet& known) {
        std::vector<std::string> beneath;
        for (auto at = known.owners.lower_bound(owner);
             at != known.owners.end() && at->first.starts_with(owner); ++at) {
            if (!is_beneath(at->first, owner))
                continue;
            beneath.push_back(at->first);
            if (keeps == ReleaseKeeps::AsSeen)
                for (const std::string_view key : at->second)
                    known.mark_seen(known.entries.find(key)->second);
        }
        for (const auto& name : beneath)
            known.hold(name, {});
        // The values let go count among the seen ones again, the oldest going first.
        known.trim_seen();
        publish_if_changed(known);
    });
}

std::vector<SecretSpan> find_known_secrets(std::string_view text)
{
    const std::shared_ptr<const Snapshot> snapshot = s_snapshot.load();
    if (!snapshot || text.empty())
        return {};
    return matching::occurrences(snapshot->matcher, text);
}

std::vector<SecretSpan> find_known_secrets_reading_whole_for_testing(std::string_view text)
{
    const std::shared_ptr<const Snapshot> snapshot = s_snapshot.load();
    if (!snapshot || text.empty())
        return {};
    return matching::occurrences(snapshot->matcher, text, Reading::Whole);
}

std::optional<std::string> mask_known_secrets(std::string_view text)
{
    const std::vector<SecretSpan> spans = find_known_secrets(text);
    if (spans.empty())
        return std::nullopt;
    std::string out;
    out.reserve(text.size());
    std::size_t copied = 0;
    for (const SecretSpan& span : spans) {
        out.append(text.substr(copied, span.begin - copied));
        out.append(MASK);
        copied = span.end;
    }
    out.append(text.substr(copied));
    return out;
}

bool names_part_of_known_secret(std::string_view name)
{
    if (code_points(name) < MIN_KNOWN_SECRET_CHARS)
        return false;
    const std::shared_ptr<const Snapshot> snapshot = s_snapshot.load();
    if (!snapshot)
        return false;
    const std::string folded = util::lower_ascii(name);
    auto named = [&](const std::shared_ptr<const Secret>& entry) {
        const std::string_view secret = entry->key();
        if (secret.find(folded) != std::string_view::npos)
            return true;
        // The name starts behind a "/" of the secret and runs on with the rest of the address.
        for (std::size_t slash = secret.find('/'); slash != std::string_view::npos;
             slash = secret.find('/', slash + 1)) {
            const std::string_view tail = secret.substr(slash + 1);
            if (code_points(tail) >= MIN_KNOWN_SECRET_CHARS && std::string_view(folded).starts_with(tail))
                return true;
        }
        return false;
    };
    return std::any_of(snapshot->levels.begin(), snapshot->levels.end(), [&](const auto& level) {
        return level && std::any_of(level->secrets().begin(), level->secrets().end(), named);
    });
}

void forget_known_secrets_for_testing()
{
    s_known.with_lock([](KnownSet& known) {
        // A fold built before goes unused.
        const std::uint64_t generation = known.generation + 1;
        known = KnownSet {};
        known.generation = generation;
        known.changed = true;
        publish_if_changed(known);
    });
}

} // namespace vexa::diagnostics
