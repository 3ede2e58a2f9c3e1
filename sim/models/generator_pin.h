// The generator pin as a probe on PA6 sees it: the square wave that TIM16
// channel 1 puts there, from the timer's registers and the pin routing.
#pragma once

#include <cstdint>

namespace sim {

// Whether the timer's output reaches PA6: AF5 selected and the output stage
// enabled. Otherwise the pin is not driven by the timer (read as low).
bool gen_pin_driven();

// Frequency of the wave on PA6 in 0.1 Hz, truncated; 0 while the pin holds
// a steady level (not driven, compare 0, or compare at or past the period).
int64_t gen_pin_tenths_hz();

// Share of each period that PA6 is high, in percent rounded to the nearest;
// 0 while the pin is not driven.
int gen_pin_high_pct();

} // namespace sim
