/*
 * Keeps the longest distance in core cycles between two pass starts; the first start after a reset
 * only sets the reference, and a skipped stretch moves that reference without being counted.
 */
#include "sim/passes.h"

#include <algorithm>

#include "sim/bench.h"
#include "sim/clock.h"
#include "sim/cpu.h"

namespace sim {
namespace {

bool seen = false;
uint64_t last_start = 0;
uint64_t longest = 0;

const bool at_reset = on_bench_reset(reset_passes);
const bool at_power = on_power_switch([](bool) { reset_passes(); });

} // namespace

void pass_started() {
    uint64_t t = now();
    if (seen) longest = std::max(longest, t - last_start);
    seen = true;
    last_start = t;
}

void passes_skipped() {
    last_start = now();
}

uint64_t longest_pass_cycles() {
    return longest;
}

void reset_passes() {
    seen = false;
    longest = 0;
}

} // namespace sim
