#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "player/view_cover.h"

namespace vexa::player {
namespace {

struct Load { };
struct Learn {
    std::optional<std::int64_t> entry;
};
struct Restart {
    std::int64_t entry = 0;
};
using Step = std::variant<Load, Learn, Restart>;

// Runs the steps from an uncovered view and gives whether the view is covered at the end.
bool covered_after(const std::vector<Step>& steps)
{
    ViewCover cover;
    for (const auto& step : steps) {
        const auto version = cover.version;
        const bool was = cover.cleared;
        bool uncovered = false;
        if (std::holds_alternative<Load>(step))
            cover_for_load(cover);
        else if (const auto* learn = std::get_if<Learn>(&step))
            uncovered = cover_learn_entry(cover, learn->entry);
        else
            uncovered = cover_restarted(cover, std::get<Restart>(step).entry);
        // The answer and the version say the same as the state.
        EXPECT_EQ(uncovered, was && !cover.cleared);
        EXPECT_EQ(cover.version != version, was != cover.cleared);
    }
    return cover.cleared;
}

TEST(ViewCover, OnlyARestartOfTheCoveringLoadsEntryOrALaterOneUncovers)
{
    struct Case {
        std::string name;
        std::vector<Step> steps;
        bool covered = false;
    };
    const Case cases[] = {
        { "first frame of the load", { Load {}, Learn { 1 }, Restart { 1 } }, false },
        { "no frame yet", { Load {}, Learn { 1 } }, true },
        // The item before is still connecting when the next is loaded: its late first frame
        // comes before or after the new load learned its entry, and uncovers nothing.
        { "late frame of the item before, entry not yet known",
            { Load {}, Learn { 1 }, Load {}, Restart { 1 }, Learn { 2 } }, true },
        { "late frame of the item before, entry known",
            { Load {}, Learn { 1 }, Load {}, Learn { 2 }, Restart { 1 } }, true },
        { "then the new item's own frame",
            { Load {}, Learn { 1 }, Load {}, Restart { 1 }, Learn { 2 }, Restart { 2 } }, false },
        // The event thread may see the new entry's frame before the load has its id.
        { "own frame before the id", { Load {}, Restart { 2 }, Learn { 2 } }, false },
        { "frame of an entry the load expanded into", { Load {}, Learn { 3 }, Restart { 5 } }, false },
        { "restarts while uncovered change nothing", { Restart { 1 }, Load {}, Learn { 2 }, Restart { 1 } },
            true },
        // A reconnect loads the same address without covering: a learned id changes nothing.
        { "reload of the same stream", { Load {}, Learn { 1 }, Restart { 1 }, Learn { 2 } }, false },
        // Without entry ids the restart must come after the load took effect.
        { "no ids, earlier restart", { Load {}, Restart { 0 }, Learn { std::nullopt } }, true },
        { "no ids, later restart", { Load {}, Learn { std::nullopt }, Restart { 0 } }, false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(covered_after(c.steps), c.covered);
    }
}

} // namespace
} // namespace vexa::player
