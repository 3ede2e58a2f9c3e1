// TIM1 (the beeper), TIM3 (the references) and TIM16 (the generator) of the
// emulated chip, as the bench sees them: their settings and output stages;
// and the counters of those and of TIM14 and TIM17, which count in virtual
// time.
#include "board/stm32/regs.h"
#include "emu/peripherals/blocks.h"
#include "emu/peripherals/register_map.h"
#include "sim/host/chip.h"
#include "sim/host/clock.h"
#include "sim/host/signals.h"
#include "sim/host/snapshot.h"

namespace emu {

using sim::chip;

namespace {

constexpr uint32_t kTimerBases[] = {TIM1_BASE, TIM3_BASE, TIM16_BASE, chip_model::TIM14_BASE,
                                    chip_model::TIM17_BASE};
constexpr unsigned kTimers = sizeof kTimerBases / sizeof kTimerBases[0];

// Each counter from the cycle at which it held the count its CNT register
// keeps (worked out when it is read, from the cycles since), and the
// prescaler it counts with: a written PSC waits for the next update event
// (the counter's overflow, or UG in EGR), as the chip's preload has it.
struct Counter {
    uint64_t since = 0;
    uint32_t prescaler = 0;
};
Counter counters[kTimers];

// The counters in a snapshot, field by field.
const bool counters_kept = sim::keep_in_snapshots({"timer counters",
                                                   [](sim::SnapshotWriter& w) {
                                                       for (const Counter& c : counters) {
                                                           w.value(c.since);
                                                           w.value(c.prescaler);
                                                       }
                                                   },
                                                   [](sim::SnapshotReader& r) {
                                                       for (Counter& c : counters) {
                                                           c.since = r.value<uint64_t>();
                                                           c.prescaler = r.value<uint32_t>();
                                                       }
                                                   }});

unsigned timer_of(uint32_t addr) {
    unsigned n = 0;
    while (n + 1 < kTimers && (addr & ~0x3FFu) != kTimerBases[n]) ++n;
    return n;
}

struct Progress {
    uint32_t count;
    bool updated; // the counter overflowed since: the written prescaler is in force
};

Progress progress(uint32_t base) {
    uint32_t count = registers.at(base + TIM_CNT);
    if (!(registers.at(base + TIM_CR1) & TIM_CR1_CEN)) return {count, false};
    const Counter& counter = counters[timer_of(base)];
    uint64_t cycles = sim::now() - counter.since;
    uint64_t period = uint64_t(registers.at(base + TIM_ARR)) + 1; // up to ARR, then from 0
    uint64_t before = count % period;
    uint64_t to_update = (period - before) * (counter.prescaler + 1);
    if (cycles < to_update) return {uint32_t(before + cycles / (counter.prescaler + 1)), false};
    uint64_t after = (cycles - to_update) / (uint64_t(registers.at(base + TIM_PSC)) + 1);
    return {uint32_t(after % period), true};
}

} // namespace

uint32_t timer_counter(uint32_t cnt_addr) {
    return progress(cnt_addr & ~0x3FFu).count;
}

// A write of CR1, PSC, ARR or EGR changes how the counter goes on from
// here: the count so far is kept first, and the prescaler an update since
// put in force. A write of CNT starts it from the new value; UG in EGR
// starts it from 0 with the written prescaler at once.
void timer_before_write(uint32_t addr, uint32_t value) {
    uint32_t base = addr & ~0x3FFu, reg = addr & 0x3FF;
    if (reg != TIM_CR1 && reg != TIM_PSC && reg != TIM_ARR && reg != TIM_CNT &&
        reg != chip_model::TIM_EGR)
        return;
    Counter& counter = counters[timer_of(base)];
    Progress now = progress(base);
    if (reg != TIM_CNT) registers.at(base + TIM_CNT) = now.count;
    if (now.updated) counter.prescaler = registers.at(base + TIM_PSC);
    if (reg == chip_model::TIM_EGR && (value & chip_model::TIM_EGR_UG)) {
        registers.at(base + TIM_CNT) = 0;
        counter.prescaler = registers.at(base + TIM_PSC);
    }
    counter.since = sim::now();
}

void timers_reset() {
    for (Counter& counter : counters) counter = Counter{};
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
