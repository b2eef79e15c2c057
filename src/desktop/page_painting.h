// How the web process paints the page, chosen once at start, before it is launched (it reads
// the choice from its environment): on a CPU rasterizer, with Skia on the CPU rather than
// through GL. Main thread, after the toolkit's start and before the first web view.
#pragma once

#include <string_view>

namespace vexa::desktop {

void choose_page_painting();

// The renderer a video view's GL context reports, kept for the next start's choice. Main
// thread; the first call of a run is kept, later ones change nothing.
void remember_page_renderer(std::string_view renderer);

} // namespace vexa::desktop
