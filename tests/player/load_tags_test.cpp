#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "player/load_tags.h"

namespace vexa::player {
namespace {

// Loads 1 and 2 as the event thread meets them: 1 took entry 5 and libmpv made entry 6 from it
// (a playlist it expanded); 2 took entry 7.
TEST(LoadTags, EntriesBelongToTheLoadThatMadeThem)
{
    LoadTags tags;
    EXPECT_EQ(tags.current(), 0u);
    EXPECT_EQ(tags.started(3), 0u) << "an entry from before any load";
    const auto first = tags.begin();
    tags.learn(first, 5);
    EXPECT_EQ(tags.started(5), first);
    EXPECT_EQ(tags.current(), first);
    EXPECT_EQ(tags.ended(5), first);
    EXPECT_EQ(tags.started(6), first);
    const auto second = tags.begin("http://h/live/u/second");
    EXPECT_GT(second, first);
    // Each load keeps the address it was begun with, waiting for its entry or not: the names of
    // a stream are redacted by its own address, even when they come after the next load began.
    EXPECT_EQ(tags.address_of(second), "http://h/live/u/second");
    EXPECT_EQ(tags.address_of(first), "");
    EXPECT_EQ(tags.address_of(0), "");
    tags.learn(second, 7);
    EXPECT_EQ(tags.address_of(second), "http://h/live/u/second");

    struct Case {
        const char* what;
        std::int64_t entry;
        bool starts;
        std::uint64_t load;
    };
    const Case cases[] = {
        { "the end of the entry before, late", 6, false, first },
        { "the new load's start", 7, true, second },
        { "a late end of the first entry", 5, false, first },
        { "an entry made from the new load", 8, true, second },
        { "no entry id (an old libmpv)", 0, true, second },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.starts ? tags.started(c.entry) : tags.ended(c.entry), c.load);
        if (c.starts) {
            EXPECT_EQ(tags.current(), c.load);
        }
    }
}

// libmpv starts a load's entry on its own thread, and the event thread may see it before the
// load has libmpv's answer: the start waits for the answer rather than going to the load before.
TEST(LoadTags, AStartSeenBeforeItsLoadLearnedItsEntryWaitsForIt)
{
    LoadTags tags;
    const auto first = tags.begin();
    tags.learn(first, 1);
    EXPECT_EQ(tags.started(1), first);

    const auto second = tags.begin();
    // The first entry's end is older than the load in hand: it is settled at once.
    EXPECT_EQ(tags.ended(1), first);
    std::promise<void> waiting;
    auto started = std::async(std::launch::async, [&] {
        waiting.set_value();
        return tags.started(2);
    });
    waiting.get_future().wait();
    tags.learn(second, 2);
    EXPECT_EQ(started.get(), second);

    // A load libmpv refused leaves nothing to wait for.
    const auto refused = tags.begin();
    tags.forget(refused);
    EXPECT_EQ(tags.started(3), second);

    // Without libmpv's word on the entry, the entries after the load began are its own.
    const auto unnumbered = tags.begin();
    tags.learn(unnumbered, std::nullopt);
    EXPECT_EQ(tags.ended(3), second);
    EXPECT_EQ(tags.started(4), unnumbered);

    // A stop ends the wait: the player is going, and the entry goes to the load in hand.
    const auto last = tags.begin();
    std::stop_source stop;
    stop.request_stop();
    EXPECT_EQ(tags.started(5, stop.get_token()), last);
}

} // namespace
} // namespace vexa::player
