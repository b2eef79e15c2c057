// The one coverage signal of the fuzz targets (see coverage_hint.c): values 0 to 255, each a
// distinct thing the target saw.
#pragma once

extern "C" void vexa_fuzz_hint(unsigned value);
