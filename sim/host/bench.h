// The bench as a whole: a fresh start for tests, and the hooks by which the
// device models take part in it.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <type_traits>

namespace sim {

// Registers a model's own reset, run by reset_bench(). Models call it from a
// static initialiser.
bool on_bench_reset(std::function<void()> fn);

// Puts a model's state back to its first value, padding and all as the
// program starts with it (zero): a snapshot holds the state as bytes, so a
// reset unit's snapshot is then a new process's, byte for byte.
template <class T> void renew(T& state) {
    static_assert(std::is_trivially_copyable_v<T>);
    static const T first{};
    std::memcpy(static_cast<void*>(&state), &first, sizeof state);
}

// A fresh bench at time 0: clock, chip, inputs, records, models, and the
// firmware's globals at their initial values. The unit is not started.
void reset_bench();

// Runs passes of the firmware's main loop until the clock reaches `cycle`
// (for tests that drive the firmware's pieces directly).
void run_loop_until(uint64_t cycle);

} // namespace sim
