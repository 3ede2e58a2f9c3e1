// The virtual clock charged for the code the core runs: each block's cycles
// on its entry, a taken branch's, and what a stop inside a block gives back.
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

namespace {

CachedBlock scratch_block; // a block outside flash and RAM: costed each time

[[gnu::noinline]] void cost_block(CachedBlock& slot, uint32_t address, uint32_t size) {
    std::vector<uint8_t> code(size);
    uc_mem_read(machine.uc, address, code.data(), size);
    slot.cost = thumb_block_cost(code.data(), size);
    slot.size = size;
}

} // namespace

const BlockCost& block_cost(uint32_t address, uint32_t size) {
    CachedBlock* slot = &scratch_block;
    if (address - kFlash < kFlashSize)
        slot = &machine.flash_blocks[(address - kFlash) / 2];
    else if (address - kRam < kRamSize)
        slot = &machine.ram_blocks[(address - kRam) / 2];
    if (slot->size != size || slot == &scratch_block) [[unlikely]]
        cost_block(*slot, address, size);
    return slot->cost;
}

// A conditional branch costs 2 more when it was taken: known once the
// address of the next block is.
uint64_t branch_extra(uint32_t next) {
    if (!machine.branch_open) return 0;
    machine.branch_open = false;
    return next == machine.fall_through ? 0 : kTakenExtra;
}

bool tick_due() {
    return systick_pending() && machine.handler_depth == 0;
}

// A stop in front of the block at `address`, which does not run: nothing of
// it is charged or counted.
void stop_in_front(uc_engine* uc, uint32_t address) {
    machine.block_at = address;
    machine.block_size = 0;
    machine.block_stopped = true;
    if (uc) uc_emu_stop(uc); // the own core sees block_stopped
}

namespace {

// The block's own cost, and whether the core stops in front of the next.
[[gnu::always_inline]] inline void charge_block(uc_engine* uc, uint32_t address, uint32_t size,
                                                const BlockCost& cost, uint64_t cycles) {
    machine.instructions += cost.instructions;
    if (cost.ends_conditional) {
        machine.branch_open = true;
        machine.fall_through = address + size;
    }
    sim::charge(cycles + cost.cycles);
    machine.block_stopped = sim::halt_pending() || tick_due();
    if (machine.block_stopped) [[unlikely]] {
        if (uc) uc_emu_stop(uc);              // the own core sees block_stopped
        machine.not_run += cost.instructions; // counted, but it runs when the core comes back
    }
}

} // namespace

// A block that may turn a poll loop or begin a pass of the main loop.
[[gnu::noinline]] void on_marked_block(uc_engine* uc, uint32_t address, uint32_t size,
                                       const BlockCost& cost, bool looped, uint64_t cycles) {
    if (looped || machine.poll_armed) poll_fast_forward(cost, looped);
    machine.last_block = address;
    machine.block_reads = machine.block_writes = 0;
    if (address == machine.loop_head && !std::exchange(machine.head_taken, false)) {
        if (sim::pass_boundary_wanted()) [[unlikely]] {
            // a snapshot or a restore waits for the pass's end: the core
            // stops in front of this block as it came to it (the branch
            // into it still to be charged)
            machine.branch_open = cycles != 0;
            machine.at_boundary = true;
            return stop_in_front(uc, uint32_t(address));
        }
        // a pass begins: its start is taken with the clock up to date
        sim::charge(cycles);
        cycles = 0;
        pass_head();
    }
    charge_block(uc, address, size, cost, cycles);
}

namespace {

// What each block does on entry once the debugger, the lockstep check and a
// block charged before have had their say.
[[gnu::always_inline]] inline void enter_block(uc_engine* uc, uint32_t at, uint32_t size,
                                               const BlockCost& cost) {
    machine.block_at = at;
    machine.block_size = size;
    bool looped = at == machine.last_block && machine.branch_open && at != machine.fall_through;
    uint64_t cycles = branch_extra(at);
    if (machine.lockstep) [[unlikely]]
        lockstep_block(at, size, cost.cycles, cycles);
    if (looped || machine.poll_armed || at == machine.loop_head) [[unlikely]]
        return on_marked_block(uc, at, size, cost, looped, cycles);
    machine.last_block = at;
    machine.block_reads = machine.block_writes = 0;
    charge_block(uc, at, size, cost, cycles);
}

} // namespace

// Each block the core enters: its cycles on entry (the whole block, as no
// bench event falls inside it). Most blocks take the short way; a block
// that branched back to itself, a poll being followed and the main loop's
// head take the long one.
void on_block(uc_engine* uc, uint64_t address, uint32_t size, void*) {
    uint32_t at = uint32_t(address);
    if (at == machine.charged_block_at) [[unlikely]] {
        machine.charged_block_at = kNoBlock; // the own core charged it and handed it over
        return;
    }
    const BlockCost& cost = block_cost(at, size);
    if (machine.debugging && debugger_stops_block(uc, at, cost.instructions)) [[unlikely]]
        return;
    enter_block(uc, at, size, cost);
}

// The block hook for the own core, which runs where there is no debugger
// and no block charged before (own_core_runs): on_block's short way.
void on_own_block(uint32_t at, uint32_t size) {
    if (machine.debugging || at == machine.charged_block_at) [[unlikely]]
        return on_block(nullptr, at, size, nullptr);
    enter_block(nullptr, at, size, block_cost(at, size));
}

// A stop in front of `pc` inside the block being run: the block was charged
// whole on entry, so the instructions from `pc` on are given back; the core
// charges them again when it goes on from there.
void give_back_rest_of_block(uint32_t pc) {
    if (pc < machine.block_at || pc >= machine.block_at + machine.block_size) return;
    uint32_t rest = machine.block_at + machine.block_size - pc;
    std::vector<uint8_t> code(rest);
    uc_mem_read(machine.uc, pc, code.data(), rest);
    BlockCost cost = thumb_block_cost(code.data(), rest);
    sim::g_now -= cost.cycles; // no event lies between: they ran at the block's entry
    machine.instructions -= cost.instructions;
    machine.branch_open = false;
    machine.block_size = 0;
}

} // namespace core

} // namespace emu
