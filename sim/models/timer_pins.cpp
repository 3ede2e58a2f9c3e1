/*
 * Turns register values held in a Chip into square waves measured in core cycles, and the
 * generator's wave on into frequency and duty. The named waves only choose registers for pwm_wave,
 * which does the arithmetic. Called without an argument, they read the global chip.
 */
#include "sim/models/timer_pins.h"

#include "board/board.h"
#include "board/stm32/pins.h"

namespace sim {

PwmWave pwm_wave(uint16_t psc, uint16_t arr, uint16_t ccr) {
    // Both registers hold one less than they count. Widening first matters for the product: 65535
    // in both gives 2^32 cycles.
    uint64_t count = uint64_t(psc) + 1, counts = uint64_t(arr) + 1;
    // Clamped to the period: arr 99 with ccr 250 gives 100 of 100, a steady high.
    return {count * counts, count * (ccr < counts ? ccr : counts)};
}

PwmWave beeper_wave(const Chip& state) {
    return pwm_wave(state.tim1_psc, state.tim1_arr, state.tim1_ccr1);
}

PwmWave generator_wave(const Chip& state) {
    return pwm_wave(state.gen_psc, state.gen_arr, state.gen_ccr);
}

PwmWave voltage_reference_wave(const Chip& state) {
    return pwm_wave(0, state.tim3_arr, state.uref);
}

PwmWave current_reference_wave(const Chip& state) {
    return pwm_wave(0, state.tim3_arr, state.iref);
}

bool gen_pin_routed(const Chip& state) {
    return state.pa6_af == AF_TIM16;
}

bool gen_pin_driven(const Chip& state) {
    return gen_pin_routed(state) && state.gen_moe;
}

int64_t gen_pin_tenths_hz() {
    PwmWave wave = generator_wave();
    if (!gen_pin_driven() || wave.steady()) return 0;
    return int64_t(CORE_CLOCK_HZ) * 10 / int64_t(wave.period_cycles);
}

int gen_pin_high_pct() {
    if (!gen_pin_driven()) return 0;
    PwmWave wave = generator_wave();
    // Half a period added rounds to nearest: 2 cycles of 3 give 201 / 3 = 67.
    return int((wave.high_cycles * 100 + wave.period_cycles / 2) / wave.period_cycles);
}

GeneratorReadout generator_readout(const Chip& state) {
    PwmWave wave = generator_wave(state);
    GeneratorReadout readout;
    readout.on = gen_pin_driven(state);
    readout.hz = double(CORE_CLOCK_HZ) / double(wave.period_cycles);
    readout.duty_pct = 100 * double(wave.high_cycles) / double(wave.period_cycles);
    readout.steady = wave.steady();
    readout.level = wave.steady_level();
    return readout;
}

} // namespace sim
