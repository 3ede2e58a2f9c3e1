// The idle skip and the fast-forward of poll loops: passes of the main loop
// and turns of a poll that repeat the one before them exactly, counted
// without running them.
#include "emu/machine_core.h"

#include <unicorn/unicorn.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include "board/stm32/regs.h"
#include "emu/peripherals/identity.h"
#include "emu/peripherals/peripherals.h"
#include "emu/peripherals/register_file.h"
#include "emu/register_log.h"
#include "emu/thumb_cycles.h"
#include "sim/host/chip.h"
#include "sim/host/clock.h"
#include "sim/host/firmware_items.h"
#include "sim/host/firmware_process.h"
#include "sim/host/passes.h"

namespace emu {
namespace core {

void disturb() {
    machine.pass_quiet = false;
}

// At the head of the main loop: the pass that ends here is compared with
// the one before it; the whole passes that would repeat it before the next
// bench event are charged at once.
// Whether the RAM holds what it held at the last head, but below that
// head's stack pointer, where lie only the frames of the pass's own calls,
// dead at the next head; it is kept for the next.
bool ram_as_at_head() {
    uint32_t low = std::min(machine.scratch_from, machine.scratch_to) - kRam;
    uint32_t high = std::min(std::max(machine.scratch_to, machine.scratch_from) - kRam, kRamSize);
    const uint8_t* now = machine.ram.data();
    uint8_t* then = machine.head_ram.data();
    bool same = std::memcmp(now, then, low) == 0 &&
                std::memcmp(now + high, then + high, kRamSize - high) == 0;
    if (!same) std::memcpy(then, now, kRamSize);
    return same;
}

// How many repeats of `length` instructions end before a debugger's stop
// (machine_stop_at): those it goes through are run, so that it stops in one.
uint64_t room_before_stop(uint64_t length) {
    uint64_t at = machine_position();
    return length == 0 || at >= machine.stop_at ? 0 : (machine.stop_at - at) / length;
}

void pass_head() {
    machine.ram_direct_wanted = true; // from the next start of the emulator on
    sim::pass_started();
    if (sim::every_pass()) return;
    AdcState adc = adc_state();
    bool same_ram = ram_as_at_head();
    uint64_t passes =
        sim::repeatable_passes(machine.pass_quiet && same_ram && adc == machine.head_adc);
    if (machine.stop_at != UINT64_MAX) [[unlikely]]
        passes = std::min(passes, room_before_stop(machine_position() - machine.head_position));
    uint64_t skipped = passes * (machine.instructions - machine.head_instructions);
    machine.instructions += skipped;
    machine.counted_not_run += skipped;
    machine.skipped_position += passes * (machine_position() - machine.head_position);
    machine.head_position = machine_position();
    sim::skip_passes(passes);
    machine.pass_quiet = true;
    machine.head_adc = adc;
    machine.scratch_to = reg(UC_ARM_REG_SP);
    machine.head_instructions = machine.instructions;
}

constexpr int kPollRegs[17] = {UC_ARM_REG_R0,     UC_ARM_REG_R1, UC_ARM_REG_R2,  UC_ARM_REG_R3,
                               UC_ARM_REG_R4,     UC_ARM_REG_R5, UC_ARM_REG_R6,  UC_ARM_REG_R7,
                               UC_ARM_REG_R8,     UC_ARM_REG_R9, UC_ARM_REG_R10, UC_ARM_REG_R11,
                               UC_ARM_REG_R12,    UC_ARM_REG_SP, UC_ARM_REG_LR,  UC_ARM_REG_XPSR,
                               UC_ARM_REG_PRIMASK};

// A poll loop: a block that made one read with a steady answer, no store,
// and branched back to itself. Once a turn starts with the registers of the
// turn before, each further turn is the same until the answer can change:
// the turns that end before that, and before the next bench event, are
// charged at once. The turn in which the answer changes runs.
void poll_fast_forward(const BlockCost& cost, bool looped) {
    bool poll = looped && machine.block_reads == 1 && machine.block_writes == 0 && !cost.stores;
    uint64_t until = poll ? steady_until(machine.block_read_addr) : 0;
    if (until == 0) {
        machine.poll_armed = false;
        return;
    }
    uint32_t regs[17];
    void* vals[17];
    for (int k = 0; k < 17; ++k) vals[k] = &regs[k];
    if (machine.own_active)
        for (int k = 0; k < 17; ++k) regs[k] = reg(kPollRegs[k]);
    else
        uc_reg_read_batch(machine.uc, const_cast<int*>(kPollRegs), vals, 17);
    bool same = machine.poll_armed && std::memcmp(regs, machine.poll_regs, sizeof regs) == 0;
    std::memcpy(machine.poll_regs, regs, sizeof regs);
    machine.poll_armed = true;
    if (!same) return;
    uint64_t turn = cost.cycles + kTakenExtra, now = sim::now();
    uint64_t end = std::min(until, sim::g_deadline); // the first cycle that may differ
    if (end <= now + turn) return;
    uint64_t turns = (end - 1 - now) / turn;
    if (machine.stop_at != UINT64_MAX) [[unlikely]]
        turns = std::min(turns, room_before_stop(cost.instructions));
    machine.poll_turns += turns;
    machine.instructions += turns * cost.instructions;
    machine.counted_not_run += turns * cost.instructions;
    machine.skipped_position += turns * cost.instructions;
    sim::charge(turns * turn);
}

} // namespace core

using namespace core;

void machine_skip_idle(bool on) {
    sim::set_every_pass(!on);
}

uint64_t machine_skipped_passes() {
    return sim::skipped_passes();
}

uint64_t machine_poll_turns() {
    return machine.poll_turns;
}

void machine_pass_is_busy() {
    disturb();
}

} // namespace emu
