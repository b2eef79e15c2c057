// How the web process paints the page, chosen once at start, before it is launched (it reads
// the choice from its environment): on a CPU rasterizer, with Skia on the CPU rather than
// through GL. Main thread, after the toolkit's start and before the first web view.
#pragma once

namespace vexa::desktop {

void choose_page_painting();

} // namespace vexa::desktop
