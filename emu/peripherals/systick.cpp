// SysTick of the emulated chip: the exception raised every reload + 1
// cycles while the counter and its interrupt are on, pending until the core
// takes it.
#include "board/stm32/regs.h"
#include "emu/peripherals/blocks.h"
#include "emu/peripherals/peripherals.h"
#include "sim/host/bench.h"
#include "sim/host/chip.h"
#include "sim/host/clock.h"
#include "sim/host/firmware_process.h"
#include "sim/host/snapshot.h"

namespace emu {
namespace {

struct Tick {
    bool on = false;
    bool pending = false;
    uint64_t raised = 0;
    // Cycles between exceptions, the reload value plus 1; taken when the tick starts.
    uint64_t period = 0;
    uint64_t next_at = 0;
    sim::EventId event = 0;
} tick;

// Only a running tick has an event to cancel. The count in raised is kept, but an exception not
// yet taken is dropped.
void tick_stop() {
    if (tick.on) sim::cancel(tick.event);
    tick.on = false;
    tick.pending = false;
}

void tick_arm();

void tick_raised() {
    tick.pending = true;
    ++tick.raised;
    tick.next_at += tick.period;
    tick_arm();
}

// The tick is the unit's own event: a snapshot holds it.
constexpr sim::KeptEvent kTickEvent{"emulated SysTick", tick_raised};
const bool tick_kept = sim::keep_event_kind(kTickEvent);

void tick_arm() {
    tick.event = sim::schedule_kept(tick.next_at, kTickEvent);
}

// The counter in a snapshot, its pending exception and its event (which the
// clock's part brings back under the same id).
void save_tick(sim::SnapshotWriter& w) {
    w.value(uint8_t(tick.on));
    w.value(uint8_t(tick.pending));
    w.value(tick.raised);
    w.value(tick.period);
    w.value(tick.next_at);
    w.value(tick.event);
}

void load_tick(sim::SnapshotReader& r) {
    tick.on = r.value<uint8_t>() != 0;
    tick.pending = r.value<uint8_t>() != 0;
    tick.raised = r.value<uint64_t>();
    tick.period = r.value<uint64_t>();
    tick.next_at = r.value<uint64_t>();
    tick.event = r.value<sim::EventId>();
}

const bool tick_in_snapshots = sim::keep_in_snapshots({"SysTick", save_tick, load_tick});

const bool registered = [] {
    sim::on_bench_reset([] {
        // Cleared first, so the tick_stop reached through peripherals_reset finds the tick off and
        // cancels nothing.
        tick = Tick{};
        peripherals_reset();
    });
    sim::on_power_switch([](bool on) {
        if (!on) tick_stop();
    });
    return true;
}();

} // namespace

void systick_csr_written(uint32_t value) {
    bool run = (value & SYST_CSR_ENABLE) && (value & SYST_CSR_TICKINT);
    // A write that leaves the tick running keeps its period and phase.
    if (run == tick.on) return;
    tick_stop();
    sim::chip.systick_reload = 0;
    if (!run) return;
    tick.on = true;
    tick.period = uint64_t(registers.at(SYST_RVR) & SYST_RVR_MAX) + 1;
    tick.next_at = sim::now() + tick.period;
    sim::chip.systick_reload = uint32_t(tick.period);
    tick_arm();
}

uint32_t systick_value() {
    // Also keeps the unsigned subtraction below from wrapping. With a reload of 999 the value is
    // 999 at the start and 0 one cycle before the exception.
    if (!tick.on || tick.next_at <= sim::now()) return 0;
    return uint32_t(tick.next_at - sim::now() - 1);
}

void systick_reset() {
    tick_stop();
}

bool systick_pending() {
    return tick.pending;
}

void systick_taken() {
    tick.pending = false;
}

uint64_t systick_next_at() {
    return tick.on ? tick.next_at : UINT64_MAX;
}

uint64_t systick_raised() {
    return tick.raised;
}

} // namespace emu
