/* Coverage for libFuzzer. The code under test is built by GCC, whose coverage libFuzzer
 * cannot read, so the targets report what they saw through this one function, compiled by
 * clang with coverage counters (and -O0, so that the cases stay apart): each value lands on
 * its own branch, and libFuzzer keeps an input that reaches a new branch or a new count. */
#define CASE(n) \
    case n:     \
        sink = n; \
        break;
#define CASE8(n) CASE(n) CASE(n + 1) CASE(n + 2) CASE(n + 3) CASE(n + 4) CASE(n + 5) CASE(n + 6) CASE(n + 7)
#define CASE64(n) CASE8(n) CASE8(n + 8) CASE8(n + 16) CASE8(n + 24) CASE8(n + 32) CASE8(n + 40) CASE8(n + 48) CASE8(n + 56)

static volatile unsigned sink;

void vexa_fuzz_hint(unsigned value)
{
    switch (value & 255u) {
        CASE64(0) CASE64(64) CASE64(128) CASE64(192)
    }
}
