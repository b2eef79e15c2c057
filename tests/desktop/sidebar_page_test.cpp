// The sidebar's labels in the real window under Xvfb, where WebKitGTK draws them: at the smallest
// usual window and a common one, in every language, each label shows whole, centred under its
// icon and inside the rail (one longer than its tab reaches past it towards the rail's edges).
#include <cmath>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app_runner.h"
#include "test_support.h"

namespace vexa::test {
namespace {

// The script sets each window size in turn and each language within it, measures the sidebar's
// labels in the page and logs one JSON line per pair; the test below waits for the closing "done",
// ends the application and judges those lines. Measuring waits for the new inner size, the page's
// language, its fonts and the sidebar's animations, since a box read earlier could still belong to
// the previous layout. Distances are relative to the rail, so a negative start or end means a
// label reaches past that edge.
constexpr std::string_view SCRIPT = R"js(
await pageReady;
const page = () => window.__vexa_page;
await until(() => page()?.app?.ready, 120000);
for (const [width, height] of [[1024, 700], [1280, 800]]) {
    await invoke('plugin:window|set_size', { label: 'main', value: { type: 'Logical', width, height } });
    await until(() => innerWidth === width && innerHeight === height, 60000);
    for (const language of ['en', 'ar', 'de', 'es', 'fr', 'it', 'pt', 'tr']) {
        await page().settings.updateSettings({ language });
        await until(() => document.documentElement.lang === language);
        await document.fonts.ready;
        await animationsEnded(document.querySelector('.sidebar'));
        const labels = [...document.querySelectorAll('.sidebar .item')].map((item) => {
            const label = item.querySelector('.label');
            const tab = item.getBoundingClientRect();
            const rail = item.closest('.sidebar').getBoundingClientRect();
            const box = label.getBoundingClientRect();
            // In fractions of a pixel: a text a hair wider than its box ends in an ellipsis too.
            const range = document.createRange();
            range.selectNodeContents(label);
            return {
                text: label.textContent,
                start: box.left - rail.left,
                end: rail.right - box.right,
                off: (box.left + box.right) / 2 - (tab.left + tab.right) / 2,
                cut: range.getBoundingClientRect().width > box.width
            };
        });
        await log('labels ' + JSON.stringify({ width, language, labels }));
    }
}
await log('done');
)js";

TEST(SidebarPage, ShowsEveryLabelWholeUnderItsIconInsideTheRail)
{
    // Destroyed in reverse order: the application goes before the folders it was started with.
    ScopedXdg xdg;
    TempDir work;
    AppRun app(work, std::string(SCRIPT));
    ASSERT_TRUE(app.started());
    ASSERT_TRUE(app.wait_for("test: done", std::chrono::seconds(600))) << app.log();
    app.terminate();
    EXPECT_TRUE(app.wait_exit().has_value());

    // Two sizes times eight languages make 16 lines; a missing or repeated pair changes the count.
    const auto lines = app.lines_with("test: labels ");
    ASSERT_EQ(lines.size(), 16u) << app.log();
    for (const auto& line : lines) {
        SCOPED_TRACE(line);
        // With exceptions off, a line that does not parse gives a discarded value, which the
        // object check below turns into a failure.
        const auto seen = nlohmann::json::parse(line.substr(line.find('{')), nullptr, false);
        ASSERT_TRUE(seen.is_object());
        const auto& labels = seen["labels"];
        // Without a minimum, an empty list would pass, as the loop would check nothing.
        ASSERT_GE(labels.size(), 7u);
        for (const auto& label : labels) {
            SCOPED_TRACE(label.dump());
            EXPECT_FALSE(label["cut"].get<bool>());
            // Half a pixel of overhang is let through for fractional layout: -0.4 passes, -0.6
            // fails.
            EXPECT_GE(label["start"].get<double>(), -0.5);
            EXPECT_GE(label["end"].get<double>(), -0.5);
            // The distance between the two midpoints: a label from 10 to 70 in a tab from 12 to 66
            // is 40 - 39 = 1 off, and just passes.
            EXPECT_LE(std::abs(label["off"].get<double>()), 1.0);
        }
    }
}

} // namespace
} // namespace vexa::test
