// TIM1 (the beeper), TIM3 (the references) and TIM16 (the generator) of the
// emulated chip, as the bench sees them: their settings and output stages;
// and their counters, which count in virtual time.
#include "board/stm32/regs.h"
#include "emu/peripherals/blocks.h"
#include "sim/host/chip.h"
#include "sim/host/clock.h"
#include "sim/host/signals.h"
#include "sim/host/snapshot.h"

namespace emu {

using sim::chip;

namespace {

constexpr uint32_t kTimerBases[] = {TIM1_BASE, TIM3_BASE, TIM16_BASE};
constexpr unsigned kTimers = sizeof kTimerBases / sizeof kTimerBases[0];

// The cycle at which each counter held the count its CNT register keeps:
// the counter is worked out when it is read, from the cycles since.
uint64_t counted_since[kTimers] = {};

const bool counters_kept = sim::keep_bytes_in_snapshots("timer counters", counted_since);

unsigned timer_of(uint32_t addr) {
    unsigned n = 0;
    while (n + 1 < kTimers && (addr & ~0x3FFu) != kTimerBases[n]) ++n;
    return n;
}

uint32_t count_now(uint32_t base) {
    uint32_t count = registers.at(base + TIM_CNT);
    if (!(registers.at(base + TIM_CR1) & TIM_CR1_CEN)) return count;
    uint64_t ticks =
        (sim::now() - counted_since[timer_of(base)]) / (registers.at(base + TIM_PSC) + 1);
    uint64_t period = uint64_t(registers.at(base + TIM_ARR)) + 1; // up to ARR, then from 0
    return uint32_t((count + ticks) % period);
}

} // namespace

uint32_t timer_counter(uint32_t cnt_addr) {
    return count_now(cnt_addr & ~0x3FFu);
}

// A write of CR1, PSC or ARR changes how the counter goes on from here: the
// count so far is kept first. A write of CNT starts it from the new value.
void timer_before_write(uint32_t addr) {
    uint32_t base = addr & ~0x3FFu, reg = addr & 0x3FF;
    if (reg != TIM_CR1 && reg != TIM_PSC && reg != TIM_ARR && reg != TIM_CNT) return;
    if (reg != TIM_CNT) registers.at(base + TIM_CNT) = count_now(base);
    counted_since[timer_of(base)] = sim::now();
}

void timers_reset() {
    for (uint64_t& since : counted_since) since = 0;
}

void timer_written(uint32_t addr, uint32_t value) {
    uint16_t half = uint16_t(value);
    switch (addr) {
    case TIM1_CR1:
        chip.tim1_ready = value & TIM_CR1_CEN;
        break;
    case TIM1_PSC:
        chip.tim1_psc = half;
        break;
    case TIM1_ARR:
        chip.tim1_arr = half;
        break;
    case TIM1_CCR1:
        chip.tim1_ccr1 = half;
        break;
    case TIM1_BDTR:
        sim::set_beeper_output(value & TIM_BDTR_MOE);
        break;
    case TIM3_CR1:
        chip.tim3_ready = value & TIM_CR1_CEN;
        break;
    case TIM3_ARR:
        chip.tim3_arr = half;
        break;
    case TIM3_CCR3:
    case TIM3_CCR4:
        sim::power_outputs_changing();
        (addr == TIM3_CCR3 ? chip.iref : chip.uref) = half;
        break;
    case TIM16_CR1:
        chip.tim16_ready = value & TIM_CR1_CEN;
        break;
    case TIM16_PSC:
        chip.gen_psc = half;
        break;
    case TIM16_ARR:
        chip.gen_arr = half;
        break;
    case TIM16_CCR1:
        chip.gen_ccr = half;
        break;
    case TIM16_BDTR:
        chip.gen_moe = value & TIM_BDTR_MOE;
        break;
    default:
        break;
    }
    sim::pins_changed.raise();
}

} // namespace emu
