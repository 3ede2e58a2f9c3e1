// Virtual time's unit: a core cycle of the chip, at the core clock the
// build is made for.
#pragma once

#include <cstdint>

namespace sim {

constexpr uint64_t kCyclesPerSecond = CORE_CLOCK_HZ;
constexpr uint64_t kCyclesPerUs = CORE_CLOCK_HZ / 1000000;

} // namespace sim
