// The bench as a whole: a fresh start for tests, and the hooks by which the
// device models take part in it.
#pragma once

#include <cstdint>
#include <functional>

namespace sim {

// Registers a model's own reset, run by reset_bench(). Models call it from a
// static initialiser.
bool on_bench_reset(std::function<void()> fn);

// A fresh bench at time 0: clock, chip, inputs, records, models, and the
// firmware's globals at their initial values. The unit is not started.
void reset_bench();

// Runs passes of the firmware's main loop until the clock reaches `cycle`
// (for tests that drive the firmware's pieces directly).
void run_loop_until(uint64_t cycle);

} // namespace sim
