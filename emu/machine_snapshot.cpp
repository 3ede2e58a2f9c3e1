// The emulated chip in a snapshot (sim/host/snapshot.h): the core's
// registers, the RAM, the flash where a debugger changed it, and the
// machine's own bookkeeping (the idle skip's look at the last pass, the poll
// loops', the exception levels, the counts, the RAM's mapping wanted), so
// that a run from a snapshot goes on as the run that took it, instruction
// for instruction. The peripherals keep their own parts (emu/peripherals/).
//
// A snapshot is taken where the core stands between two instructions, outside
// the emulator: at the head of the main loop for a script's `snapshot`, or
// where a debugger holds the core.
#include <unicorn/unicorn.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "emu/machine_core.h"
#include "emu/thumb_cycles.h"
#include "sim/host/firmware_process.h"
#include "sim/host/passes.h"
#include "sim/host/snapshot.h"

namespace emu {
namespace core {
namespace {

// The registers in the order they are set back: the stack pointers under
// CONTROL before SP, the PC and xPSR last.
constexpr int kSavedRegs[] = {
    UC_ARM_REG_CONTROL, UC_ARM_REG_PRIMASK, UC_ARM_REG_MSP, UC_ARM_REG_PSP, UC_ARM_REG_R0,
    UC_ARM_REG_R1,      UC_ARM_REG_R2,      UC_ARM_REG_R3,  UC_ARM_REG_R4,  UC_ARM_REG_R5,
    UC_ARM_REG_R6,      UC_ARM_REG_R7,      UC_ARM_REG_R8,  UC_ARM_REG_R9,  UC_ARM_REG_R10,
    UC_ARM_REG_R11,     UC_ARM_REG_R12,     UC_ARM_REG_SP,  UC_ARM_REG_LR,  UC_ARM_REG_PC,
    UC_ARM_REG_XPSR};
constexpr size_t kSavedRegCount = sizeof kSavedRegs / sizeof kSavedRegs[0];

// The image the snapshot was taken of: FNV-1a over the flash as it was loaded.
uint64_t image_identity() {
    uint64_t h = 1469598103934665603ull;
    for (uint8_t b : machine.loaded_flash) {
        h ^= b;
        h *= 1099511628211ull;
    }
    return h;
}

template <class T> void flag(sim::SnapshotWriter& w, T v) {
    w.value(uint8_t(v ? 1 : 0));
}
bool flag(sim::SnapshotReader& r) {
    return r.value<uint8_t>() != 0;
}

void save_adc_state(sim::SnapshotWriter& w, const AdcState& a) {
    w.value(a.cr);
    w.value(a.chselr);
    w.value(a.isr);
    w.value(a.dr);
    flag(w, a.running);
    w.value(a.result);
    w.value(a.unsteady);
}

AdcState load_adc_state(sim::SnapshotReader& r) {
    AdcState a;
    a.cr = r.value<uint32_t>();
    a.chselr = r.value<uint32_t>();
    a.isr = r.value<uint32_t>();
    a.dr = r.value<uint32_t>();
    a.running = flag(r);
    a.result = r.value<uint32_t>();
    a.unsteady = r.value<uint64_t>();
    return a;
}

void save_machine(sim::SnapshotWriter& w) {
    Machine& m = machine;
    w.value(image_identity());
    for (int id : kSavedRegs) w.value(reg(id));
    w.bytes(m.ram.data(), kRamSize);
    bool flash_changed = m.flash != m.loaded_flash;
    flag(w, flash_changed);
    if (flash_changed) w.bytes(m.flash.data(), kFlashSize);
    // Where a debugger holds the core, the hold ends as debug_halt ends it:
    // the pass it is in counts as busy, and a hold at the loop's head comes
    // after its pass began.
    bool head_taken =
        m.in_halt ? m.halt_pc == m.loop_head && reg(UC_ARM_REG_PC) == m.halt_pc : m.head_taken;
    bool pass_quiet = m.in_halt ? false : m.pass_quiet;
    flag(w, m.branch_open);
    w.value(m.fall_through);
    w.value(int32_t(m.handler_depth));
    for (unsigned level : m.active) w.value(uint32_t(level));
    w.value(m.power_ups);
    w.value(m.instructions);
    w.value(m.counted_not_run);
    w.value(m.not_run);
    w.value(m.delay_instructions);
    w.value(m.skipped_position);
    w.value(m.head_position);
    w.value(m.faults);
    w.text(m.first_fault);
    flag(w, pass_quiet);
    w.value(m.head_instructions);
    save_adc_state(w, m.head_adc);
    w.value(m.scratch_to);
    w.bytes(m.head_ram.data(), kRamSize);
    flag(w, m.ram_direct_wanted);
    flag(w, m.ram_runs_code);
    w.value(uint32_t(m.poll_countdown));
    flag(w, m.bad_access);
    w.value(m.bad_address);
    w.value(int32_t(m.bad_type));
    flag(w, head_taken);
    w.value(m.last_block);
    w.value(uint32_t(m.block_reads));
    w.value(uint32_t(m.block_writes));
    w.value(m.block_read_addr);
    flag(w, m.poll_armed);
    for (uint32_t v : m.poll_regs) w.value(v);
    w.value(m.poll_turns);
    w.value(m.stack_top);
    w.value(m.stack_deepest);
}

void load_machine(sim::SnapshotReader& r) {
    Machine& m = machine;
    if (r.value<uint64_t>() != image_identity())
        return r.fail("a snapshot of another chip image (--elf)");
    uint32_t regs[kSavedRegCount];
    for (uint32_t& v : regs) v = r.value<uint32_t>();
    std::vector<uint8_t> ram(kRamSize);
    r.bytes(ram.data(), kRamSize);
    std::vector<uint8_t> flash = m.loaded_flash;
    if (flag(r)) r.bytes(flash.data(), kFlashSize);
    if (r.failed()) return;
    for (size_t k = 0; k < kSavedRegCount; ++k) {
        uint32_t v = regs[k];
        // xPSR as read: its exception number the machine's own, and the
        // Thumb bit as the emulator keeps it, which a frame stacks
        if (kSavedRegs[k] == UC_ARM_REG_XPSR) v &= ~kIpsrMask;
        if (kSavedRegs[k] == UC_ARM_REG_PC) v &= ~1u;
        set_reg(kSavedRegs[k], v);
    }
    std::memcpy(m.ram.data(), ram.data(), kRamSize); // where the emulator maps it
    // code run from the RAM: its translations and block costs go
    std::fill(m.ram_blocks.begin(), m.ram_blocks.end(), CachedBlock{});
    uc_ctl_remove_cache(m.uc, kRam, kRam + kRamSize);
    if (flash != m.flash) machine_write(kFlash, flash.data(), kFlashSize);
    m.branch_open = flag(r);
    m.fall_through = r.value<uint32_t>();
    m.handler_depth = std::clamp(r.value<int32_t>(), 0, kMaxNesting);
    for (unsigned& level : m.active) level = r.value<uint32_t>();
    m.power_ups = r.value<uint32_t>();
    m.instructions = r.value<uint64_t>();
    m.counted_not_run = r.value<uint64_t>();
    m.not_run = r.value<uint64_t>();
    m.delay_instructions = r.value<uint64_t>();
    m.skipped_position = r.value<uint64_t>();
    m.head_position = r.value<uint64_t>();
    m.faults = r.value<uint32_t>();
    m.first_fault = r.text();
    m.pass_quiet = flag(r);
    m.head_instructions = r.value<uint64_t>();
    m.head_adc = load_adc_state(r);
    m.scratch_to = r.value<uint32_t>();
    r.bytes(m.head_ram.data(), kRamSize);
    m.ram_direct_wanted = flag(r);
    m.ram_runs_code = flag(r);
    m.poll_countdown = std::max(1u, r.value<uint32_t>());
    m.bad_access = flag(r);
    m.bad_address = r.value<uint32_t>();
    m.bad_type = r.value<int32_t>();
    m.head_taken = flag(r);
    m.last_block = r.value<uint32_t>();
    m.block_reads = r.value<uint32_t>();
    m.block_writes = r.value<uint32_t>();
    m.block_read_addr = r.value<uint32_t>();
    m.poll_armed = flag(r);
    for (uint32_t& v : m.poll_regs) v = r.value<uint32_t>();
    m.poll_turns = r.value<uint64_t>();
    m.stack_top = r.value<uint32_t>();
    m.stack_deepest = r.value<uint32_t>();
    std::vector<uint32_t> pattern = power_up_pattern(m.power_ups);
    std::memcpy(m.reset_pattern.data(), pattern.data(), kRamSize);
    // the core goes on from here, not from where it stood
    m.block_stopped = m.debug_stop = m.at_boundary = false;
    m.block_size = 0;
    m.stop_at = UINT64_MAX;
    m.state_set = m.in_halt;
}

const bool kept = sim::keep_in_snapshots({"emulated chip", save_machine, load_machine});

} // namespace

// A new unit (a bench reset in a program that runs one after another): the
// run's bookkeeping as a fresh load has it, so that a snapshot of the new
// unit is the one a process of its own would write.
void forget_run_bookkeeping() {
    const Machine fresh;
    Machine& m = machine;
    m.branch_open = fresh.branch_open;
    m.fall_through = fresh.fall_through;
    m.handler_depth = fresh.handler_depth;
    std::copy(std::begin(fresh.active), std::end(fresh.active), std::begin(m.active));
    m.instructions = m.counted_not_run = m.not_run = m.delay_instructions = 0;
    m.skipped_position = m.head_position = m.head_instructions = m.poll_turns = 0;
    m.pass_quiet = fresh.pass_quiet;
    m.head_adc = fresh.head_adc;
    m.scratch_to = fresh.scratch_to;
    m.head_ram = fresh.head_ram;
    m.ram_direct_wanted = m.ram_runs_code = false;
    m.bad_address = fresh.bad_address;
    m.bad_type = fresh.bad_type;
    m.head_taken = m.poll_armed = false;
    m.last_block = fresh.last_block;
    m.block_reads = m.block_writes = 0;
    m.block_read_addr = fresh.block_read_addr;
    std::copy(std::begin(fresh.poll_regs), std::end(fresh.poll_regs), std::begin(m.poll_regs));
    m.stack_top = fresh.stack_top;
}

// The core stopped in front of the loop's head: what waits for the boundary
// runs (a restore among it sets another state, from which the core goes on).
void serve_boundary_stop() {
    machine.at_boundary = false;
    sim::serve_pass_boundary();
}

} // namespace core

using namespace core;

uint64_t machine_position() {
    return machine.instructions - machine.counted_not_run - machine.not_run +
           machine.delay_instructions + machine.skipped_position;
}

// Inside the block being run (charged whole at its entry), the instructions
// from `pc` to its end have not run yet.
uint64_t machine_position_before(uint32_t pc) {
    uint64_t now = machine_position();
    if (machine.block_size == 0 || pc < machine.block_at ||
        pc >= machine.block_at + machine.block_size)
        return now;
    uint32_t rest = machine.block_at + machine.block_size - pc;
    std::vector<uint8_t> code(rest);
    uc_mem_read(machine.uc, pc, code.data(), rest);
    return now - thumb_block_cost(code.data(), rest).instructions;
}

void machine_stop_at(uint64_t position) {
    machine.stop_at = position;
}

} // namespace emu
