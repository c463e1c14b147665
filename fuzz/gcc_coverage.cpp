// Coverage for libFuzzer from g++'s instrumentation. g++ calls __sanitizer_cov_trace_pc at
// every basic block of the files compiled with -fsanitize-coverage=trace-pc; libFuzzer takes
// its feedback from 8-bit counters, and its own trace_pc (weakened in the copy of its archive
// the targets link) only refuses to run. So each call counts here, in counters handed to
// libFuzzer once at start. The comparison callbacks of trace-cmp are libFuzzer's own but for
// the floating-point ones, which it has none of.
//
// A counter stands for an edge, not a block: the hash of this block's address mixed with the
// previous block's (shifted, so that A to B and B to A differ), as AFL counts them. From the
// same corpus in the same 20 s, edges kept larger corpora and covered as much as blocks or
// more.
// 16 K counters: libFuzzer reads and clears all of them around every input, so at 64 K the
// small decoders ran at a third to three fifths of the speed; the largest targets hit some
// 1400, and with 4 K more than one edge in four would share its counter with another, with
// 16 K one in twelve (docs/ci.md, "The fuzz targets in the test build").
//
// Nothing here may be instrumented or sanitized itself: it runs at every block of the code
// under test.
#include <cstddef>
#include <cstdint>

extern "C" {
void __sanitizer_cov_8bit_counters_init(uint8_t *start, uint8_t *stop);
void __sanitizer_cov_pcs_init(const uintptr_t *begin, const uintptr_t *end);
}

namespace {

constexpr size_t COUNTERS = size_t(1) << 14;

alignas(4096) uint8_t counters[COUNTERS];

// libFuzzer prints "cov:" (the counters ever hit) only with a table of one entry per counter,
// an address and flags each. No counter has an address of its own, so an entry holds the
// counter's number and no flags (not a function's entry: libFuzzer never prints it as a new
// function).
struct PcEntry {
    uintptr_t pc;
    uintptr_t flags;
};
PcEntry pcs[COUNTERS];

thread_local uintptr_t previous;

// Before the other constructors: instrumented code that they run counts already.
__attribute__((constructor(101))) void start_counting()
{
    for (size_t i = 0; i < COUNTERS; i++)
        pcs[i] = {i + 1, 0};
    __sanitizer_cov_8bit_counters_init(counters, counters + COUNTERS);
    __sanitizer_cov_pcs_init(&pcs[0].pc, &pcs[0].pc + 2 * COUNTERS);
}

}  // namespace

extern "C" {

__attribute__((no_sanitize("address", "undefined"))) void __sanitizer_cov_trace_pc()
{
    uintptr_t pc = reinterpret_cast<uintptr_t>(__builtin_return_address(0));
    // Blocks differ in the low bits of their addresses; the program's few megabytes of code
    // fold onto them so that neighbouring blocks do not share the high ones.
    uintptr_t block = (pc ^ (pc >> 15) ^ (pc >> 27)) & (COUNTERS - 1);
    counters[block ^ previous]++;
    previous = block >> 1;
}

void __sanitizer_cov_trace_cmpf(float, float) {}
void __sanitizer_cov_trace_cmpd(double, double) {}
}
