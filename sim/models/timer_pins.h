// The timers' output pins as a probe sees them: the square wave a PWM
// channel puts on its pin (the beeper's tone on PA8 from TIM1, the
// generator's wave on PA6 from TIM16, the references on PB0 and PB1 from
// TIM3), from the timer's registers and the
// pin routing. The trace, the terminal's and the web page's readouts and the
// state items all take the wave from here.
#pragma once

#include <cstdint>

#include "sim/host/chip.h"

namespace sim {

// A PWM channel's wave: high while the count is below the compare value.
struct PwmWave {
    uint64_t period_cycles = 1; // core cycles of a period
    uint64_t high_cycles = 0;   // of them high, at most the period
    bool operator==(const PwmWave&) const = default;
    // Compare at 0 or at or past the period: a constant level, high when the
    // compare is not 0.
    bool steady() const { return high_cycles == 0 || high_cycles >= period_cycles; }
    bool steady_level() const { return high_cycles > 0; }
};

PwmWave pwm_wave(uint16_t psc, uint16_t arr, uint16_t ccr);
PwmWave beeper_wave(const Chip& state = chip);
PwmWave generator_wave(const Chip& state = chip);
// The references on PB1 (TIM3 channel 4) and PB0 (channel 3), undivided.
PwmWave voltage_reference_wave(const Chip& state = chip);
PwmWave current_reference_wave(const Chip& state = chip);

// Whether PA6 is routed to TIM16 (AF5 selected), and whether the timer's
// output reaches it (routed and the output stage enabled). Otherwise the pin
// is not driven by the timer (read as low).
bool gen_pin_routed(const Chip& state = chip);
bool gen_pin_driven(const Chip& state = chip);

// Frequency of the wave on PA6 in 0.1 Hz, truncated; 0 while the pin holds
// a steady level (not driven, compare 0, or compare at or past the period).
int64_t gen_pin_tenths_hz();

// Share of each period that PA6 is high, in percent rounded to the nearest;
// 0 while the pin is not driven.
int gen_pin_high_pct();

// The generator as the pin PA6 shows it.
struct GeneratorReadout {
    bool on = false;     // the timer drives the pin
    bool steady = false; // compare at 0 or past the period: a constant level
    bool level = false;  // that level
    double hz = 0;
    double duty_pct = 0; // share of the period the pin is high
};
GeneratorReadout generator_readout(const Chip& c = chip);

} // namespace sim
