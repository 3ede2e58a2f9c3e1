#include "emu/machine.h"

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
namespace {

constexpr uint32_t kFlash = 0x08000000;
constexpr uint32_t kFlashSize = 32 * 1024;
constexpr uint32_t kRam = 0x20000000;
constexpr uint32_t kRamSize = 4 * 1024;
// An EXC_RETURN value in the PC: the core cannot fetch there (the region
// never executes) and stops; the run loop unstacks the frame.
constexpr uint32_t kReturnPage = 0xFFFFFF00;
constexpr uint32_t kReturnToThread = 0xFFFFFFF9;
constexpr uint32_t kReturnToHandler = 0xFFFFFFF1;
constexpr uint32_t kXpsrThumb = 1u << 24;
constexpr uint32_t kXpsrRealigned = 1u << 9; // the frame took 4 bytes of padding
constexpr uint32_t kIpsrMask = 0x3F;         // the exception number in xPSR (6 bits on the M0)
constexpr unsigned kHardFault = 3;
constexpr unsigned kSvcall = 11;
constexpr unsigned kSysTick = 15;
constexpr int kMaxNesting = 8;         // thread, SysTick, HardFault ... with room to spare
constexpr uint64_t kEntryCycles = 16;  // exception entry latency of the M0
constexpr uint64_t kExitCycles = 10;   // unstacking on the return
constexpr unsigned kPollBlocks = 4096; // blocks between a debugger's looks at its client

// Peripheral address ranges, as the chip's register file holds them.
using chip_model::kPeripheralWindows;
using chip_model::Window;

// The busy wait of delay_us, the one routine that runs from RAM: SUBS r0, #4;
// BHI back; BX LR. Code in the page of the globals would send every store
// to a global down the emulator's self-modifying-code path, so the core
// stops at its entry and the routine's cycles are counted from its loop:
// 4 a pass, the last pass 2, the return 3.
constexpr uint8_t kDelayLoop[6] = {0x04, 0x38, 0xFD, 0xD8, 0x70, 0x47};

struct CachedBlock {
    uint32_t size = 0; // 0: nothing cached
    BlockCost cost;
};

struct Machine {
    uc_engine* uc = nullptr;
    ElfImage image;
    std::vector<uint8_t> flash = std::vector<uint8_t>(kFlashSize, 0xFF);
    std::vector<uint8_t> loaded_flash; // the flash as the image left it
    std::vector<uint8_t> ram = std::vector<uint8_t>(kRamSize, 0);
    std::vector<CachedBlock> flash_blocks = std::vector<CachedBlock>(kFlashSize / 2);
    std::vector<CachedBlock> ram_blocks = std::vector<CachedBlock>(kRamSize / 2);
    bool branch_open = false; // the last block ended in a conditional branch
    uint32_t fall_through = 0;
    int handler_depth = 0;
    unsigned active[kMaxNesting + 1] = {}; // the exception each level runs, 0 in thread mode
    uint32_t power_ups = 0;
    uint64_t instructions = 0;
    uint64_t counted_not_run = 0; // of those, in skipped passes and poll turns
    uint32_t faults = 0;
    std::string first_fault;
    uint32_t delay_at = 0;      // delay_cycles in RAM, 0 when the image has none
    bool delay_watched = false; // a breakpoint inside it: its instructions run one by one
    // The idle skip (sim/host/passes.h): a pass of the main loop that changed
    // nothing and made only steady accesses repeats itself exactly until the
    // next bench event.
    uint32_t loop_head = 0; // entry of main_loop_pass, 0 when the image has none
    bool pass_quiet = false;
    uint64_t head_instructions = 0;
    AdcState head_adc;
    uint32_t scratch_from = kRam, scratch_to = kRam; // the dead stack below the head's SP
    // The block being run, and whether its hook stopped the core in front of it.
    uint32_t block_at = 0, block_size = 0;
    bool block_stopped = false;
    // An attached debugger, and its stop in front of an instruction.
    bool debugging = false;
    DebugHooks debug;
    bool debug_stop = false;
    std::vector<uc_hook> code_hooks; // where the debugger looks before an instruction
    unsigned poll_countdown = kPollBlocks;
    // The last access outside the memory map, for the fault it causes.
    bool bad_access = false;
    uint32_t bad_address = 0;
    int bad_type = 0;
    // Read-only pages: the debug unit's identity and system memory.
    std::vector<uint8_t> debug_unit_page = std::vector<uint8_t>(kPageSize);
    std::vector<uint8_t> system_page = std::vector<uint8_t>(kPageSize);
    bool head_taken = false; // the core goes on at the loop's head, its pass begun
    // The block that ran last and its peripheral traffic, to find a poll
    // loop: a block that branches back to itself around one steady read.
    uint32_t last_block = 0;
    unsigned block_reads = 0, block_writes = 0;
    uint32_t block_read_addr = 0;
    bool poll_armed = false; // the registers of the poll's last turn are kept
    uint32_t poll_regs[17] = {};
    uint64_t poll_turns = 0; // turns of poll loops counted without running them
    // The stack's high-water mark: the power-up's pattern in the stack
    // region (from the end of the globals to the initial stack pointer),
    // and the deepest use found in earlier power-ups.
    std::vector<uint8_t> reset_pattern = std::vector<uint8_t>(kRamSize, 0);
    uint32_t stack_top = kRam + kRamSize;
    uint32_t stack_deepest = 0;
};
Machine machine;

uint32_t reg(int id) {
    uint32_t v = 0;
    uc_reg_read(machine.uc, id, &v);
    return v;
}

void set_reg(int id, uint32_t v) {
    uc_reg_write(machine.uc, id, &v);
}

uint32_t flash_word(uint32_t offset) {
    return uint32_t(machine.flash[offset]) | uint32_t(machine.flash[offset + 1]) << 8 |
           uint32_t(machine.flash[offset + 2]) << 16 | uint32_t(machine.flash[offset + 3]) << 24;
}

const BlockCost& block_cost(uint32_t address, uint32_t size) {
    static CachedBlock scratch;
    CachedBlock* slot = &scratch;
    if (address - kFlash < kFlashSize)
        slot = &machine.flash_blocks[(address - kFlash) / 2];
    else if (address - kRam < kRamSize)
        slot = &machine.ram_blocks[(address - kRam) / 2];
    if (slot->size != size || slot == &scratch) {
        std::vector<uint8_t> code(size);
        uc_mem_read(machine.uc, address, code.data(), size);
        slot->cost = thumb_block_cost(code.data(), size);
        slot->size = size;
    }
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

void disturb() {
    machine.pass_quiet = false;
}

// At the head of the main loop: the pass that ends here is compared with
// the one before it; the whole passes that would repeat it before the next
// bench event are charged at once.
void pass_head() {
    sim::pass_started();
    if (sim::every_pass()) return;
    AdcState adc = adc_state();
    uint64_t passes = sim::repeatable_passes(machine.pass_quiet && adc == machine.head_adc);
    uint64_t skipped = passes * (machine.instructions - machine.head_instructions);
    machine.instructions += skipped;
    machine.counted_not_run += skipped;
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
    bool poll = looped && machine.block_reads == 1 && machine.block_writes == 0;
    uint64_t until = poll ? steady_until(machine.block_read_addr) : 0;
    if (until == 0) {
        machine.poll_armed = false;
        return;
    }
    uint32_t regs[17];
    void* vals[17];
    for (int k = 0; k < 17; ++k) vals[k] = &regs[k];
    uc_reg_read_batch(machine.uc, const_cast<int*>(kPollRegs), vals, 17);
    bool same = machine.poll_armed && std::memcmp(regs, machine.poll_regs, sizeof regs) == 0;
    std::memcpy(machine.poll_regs, regs, sizeof regs);
    machine.poll_armed = true;
    if (!same) return;
    uint64_t turn = cost.cycles + kTakenExtra, now = sim::now();
    uint64_t end = std::min(until, sim::g_deadline); // the first cycle that may differ
    if (end <= now + turn) return;
    uint64_t turns = (end - 1 - now) / turn;
    machine.poll_turns += turns;
    machine.instructions += turns * cost.instructions;
    machine.counted_not_run += turns * cost.instructions;
    sim::charge(turns * turn);
}

// An attached debugger looks at its client now and then; a stop it asks for
// comes in front of this block, which does not run.
bool debugger_stops_block(uc_engine* uc, uint32_t address) {
    if (--machine.poll_countdown != 0) return false;
    machine.poll_countdown = kPollBlocks;
    if (!machine.debug.poll()) return false;
    machine.block_at = address;
    machine.block_size = 0; // nothing of it was charged
    machine.block_stopped = machine.debug_stop = true;
    uc_emu_stop(uc);
    return true;
}

void on_block(uc_engine* uc, uint64_t address, uint32_t size, void*) {
    if (machine.debugging && debugger_stops_block(uc, uint32_t(address))) return;
    const BlockCost& cost = block_cost(uint32_t(address), size);
    machine.block_at = uint32_t(address);
    machine.block_size = size;
    bool looped =
        address == machine.last_block && machine.branch_open && address != machine.fall_through;
    uint64_t cycles = branch_extra(uint32_t(address));
    if (looped || machine.poll_armed) poll_fast_forward(cost, looped);
    machine.last_block = uint32_t(address);
    machine.block_reads = machine.block_writes = 0;
    if (address == machine.loop_head && !std::exchange(machine.head_taken, false)) {
        // a pass begins: its start is taken with the clock up to date
        sim::charge(cycles);
        cycles = 0;
        pass_head();
    }
    cycles += cost.cycles;
    machine.instructions += cost.instructions;
    if (cost.ends_conditional) {
        machine.branch_open = true;
        machine.fall_through = uint32_t(address + size);
    }
    sim::charge(cycles);
    machine.block_stopped = sim::halt_pending() || tick_due();
    if (machine.block_stopped) uc_emu_stop(uc);
}

// With a debugger: the core stops in front of an instruction it asks for.
// A block its own hook stopped does not run; its instructions come again.
void on_code(uc_engine* uc, uint64_t address, uint32_t, void*) {
    if (machine.block_stopped || machine.debug_stop) return;
    if (machine.debug.stop_before(uint32_t(address))) {
        machine.debug_stop = true;
        uc_emu_stop(uc);
    }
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

// The RAM is reached through the bench (the emulator's own RAM path is slow
// for stores: on this emulator each one goes through its check for
// self-modifying code), which also sees whether a store changes anything.
// An access is a byte, a half-word or a word, each copied by its own size.
uint32_t ram_value(uint64_t offset, unsigned size) {
    const uint8_t* at = &machine.ram[offset];
    if (size == 4)
        return uint32_t(at[0]) | uint32_t(at[1]) << 8 | uint32_t(at[2]) << 16 |
               uint32_t(at[3]) << 24;
    if (size == 2) return uint32_t(at[0]) | uint32_t(at[1]) << 8;
    return at[0];
}

uint64_t on_ram_read(uc_engine*, uint64_t offset, unsigned size, void*) {
    if (machine.debugging) machine.debug.memory_access(kRam + uint32_t(offset), size, false);
    return ram_value(offset, size);
}

void on_ram_write(uc_engine*, uint64_t offset, unsigned size, uint64_t value, void*) {
    if (machine.debugging) machine.debug.memory_access(kRam + uint32_t(offset), size, true);
    ++machine.block_writes;
    uint32_t v = uint32_t(value);
    if (size < 4) v &= (1u << (8 * size)) - 1;
    if (ram_value(offset, size) == v) return;
    for (unsigned k = 0; k < size; ++k) machine.ram[offset + k] = uint8_t(v >> (8 * k));
    // Below the stack pointer of the loop's head lie only the frames of
    // the pass's own calls, dead at the next head.
    uint32_t addr = kRam + uint32_t(offset);
    if (addr < machine.scratch_from || addr >= machine.scratch_to) disturb();
}

uint64_t on_mmio_read(uc_engine*, uint64_t offset, unsigned size, void* base) {
    uint32_t addr = uint32_t(reinterpret_cast<uintptr_t>(base) + offset);
    ++machine.block_reads;
    machine.block_read_addr = addr;
    if (!steady_access(addr, false)) disturb();
    if (machine.debugging) machine.debug.memory_access(addr, size, false);
    uint32_t value = peripheral_read(addr, size);
    if (register_log_wanted()) register_log_access(reg(UC_ARM_REG_PC), addr, size, value, false);
    return value;
}

// A port's set/reset registers (BSRR, and BRR, which the firmware does not
// use) change its output register: a watchpoint on that register sees the write.
constexpr uint32_t kGpioBrr = 0x28;

void tell_peripheral_write(uint32_t addr, unsigned size) {
    machine.debug.memory_access(addr, size, true);
    for (uint32_t port : {GPIOA_BASE, GPIOB_BASE})
        if ((addr & ~3u) == port + GPIO_BSRR || (addr & ~3u) == port + kGpioBrr)
            machine.debug.memory_access(port + GPIO_ODR, 4, true);
}

// An access outside the memory map or against a region's protection: kept
// for the fault it raises.
bool on_bad_access(uc_engine*, uc_mem_type type, uint64_t address, int, int64_t, void*) {
    machine.bad_access = true;
    machine.bad_address = uint32_t(address);
    machine.bad_type = type;
    return false;
}

void on_mmio_write(uc_engine*, uint64_t offset, unsigned size, uint64_t value, void* base) {
    if (sim::halt_pending()) return; // the unit has stopped for the bench
    uint32_t addr = uint32_t(reinterpret_cast<uintptr_t>(base) + offset);
    ++machine.block_writes;
    if (!steady_access(addr, true)) disturb();
    if (machine.debugging) tell_peripheral_write(addr, size);
    if (register_log_wanted())
        register_log_access(reg(UC_ARM_REG_PC), addr, size, uint32_t(value), true);
    peripheral_write(addr, size, uint32_t(value));
}

bool write_words(uint32_t address, const uint32_t* words, size_t n) {
    if (address - kRam > kRamSize - 4 * n) return false;
    std::memcpy(&machine.ram[address - kRam], words, 4 * n);
    return true;
}

bool read_words(uint32_t address, uint32_t* words, size_t n) {
    if (address - kRam > kRamSize - 4 * n) return false;
    std::memcpy(words, &machine.ram[address - kRam], 4 * n);
    return true;
}

constexpr int kFrameRegs[8] = {UC_ARM_REG_R0,  UC_ARM_REG_R1, UC_ARM_REG_R2, UC_ARM_REG_R3,
                               UC_ARM_REG_R12, UC_ARM_REG_LR, UC_ARM_REG_PC, UC_ARM_REG_XPSR};

// The exception the core is in (IPSR), 0 in thread mode. The emulator runs
// every exception as thread code of its own; the number is kept here.
unsigned active_exception() {
    return machine.active[machine.handler_depth];
}

// Exception entry: the eight-word frame on the stack (8-byte aligned), the
// handler from the vector table, EXC_RETURN in LR. False when the frame
// does not fit the RAM: the core locks up.
bool enter_exception(unsigned number) {
    uint32_t sp = reg(UC_ARM_REG_SP);
    uint32_t frame_at = (sp - 32) & ~7u;
    uint32_t frame[8];
    for (int k = 0; k < 8; ++k) frame[k] = reg(kFrameRegs[k]);
    frame[7] = (frame[7] & ~(kXpsrRealigned | kIpsrMask)) | active_exception() |
               ((sp & 4) ? kXpsrRealigned : 0);
    if (machine.handler_depth >= kMaxNesting) return false;
    if (frame_at - kRam > kRamSize - 32 || !write_words(frame_at, frame, 8)) return false;
    set_reg(UC_ARM_REG_SP, frame_at);
    set_reg(UC_ARM_REG_LR, machine.handler_depth ? kReturnToHandler : kReturnToThread);
    set_reg(UC_ARM_REG_PC, flash_word(4 * number) & ~1u);
    machine.active[++machine.handler_depth] = number;
    scb_set_active(number);
    sim::charge(kEntryCycles);
    return true;
}

bool return_from_exception() {
    uint32_t sp = reg(UC_ARM_REG_SP);
    uint32_t frame[8];
    if (sp - kRam > kRamSize - 32 || !read_words(sp, frame, 8)) return false;
    uint32_t stacked_xpsr = frame[7];
    frame[6] &= ~1u;
    frame[7] = (frame[7] & ~(kXpsrRealigned | kIpsrMask)) | kXpsrThumb;
    for (int k = 0; k < 8; ++k) set_reg(kFrameRegs[k], frame[k]);
    set_reg(UC_ARM_REG_SP, sp + 32 + ((stacked_xpsr & kXpsrRealigned) ? 4 : 0));
    if (machine.handler_depth > 0) --machine.handler_depth;
    scb_set_active(active_exception());
    sim::charge(kExitCycles);
    return true;
}

std::string hex32(uint32_t value) {
    char text[12];
    std::snprintf(text, sizeof text, "0x%08x", value);
    return text;
}

void note_fault(const std::string& what) {
    if (machine.faults++ == 0) {
        machine.first_fault = what;
        std::fprintf(stderr, "psu-emu: %s\n", what.c_str());
    }
}

void debug_halt(uint32_t pc);

// A core that cannot take its HardFault stops; time goes on for the bench.
// A debugger sees the lock-up and may look at the core, which stays there.
void lock_up() {
    note_fault("the core locked up");
    uint32_t pc = reg(UC_ARM_REG_PC);
    if (machine.debugging &&
        machine.debug.fault(
            {11, "lock-up: the core could not take its HardFault at pc " + hex32(pc)}))
        debug_halt(pc);
    while (!sim::halt_pending()) {
        sim::charge(sim::kCyclesPerUs * 100);
        if (machine.debugging && (machine.debug.poll() || machine.debug.stop_before(pc)))
            debug_halt(pc);
    }
}

// The chip after a power-on reset: RAM holds whatever it holds (here a
// pattern that changes with every power-up), the core starts at the reset
// vector with the stack pointer from the vector table.
// Bytes of the stack region used since the last power-up: from the lowest
// word that no longer holds the power-up's pattern to the initial stack
// pointer.
uint32_t stack_used() {
    uint32_t from = (machine.scratch_from + 3) & ~3u;
    if (from - kRam >= kRamSize || machine.stack_top - kRam > kRamSize) return 0;
    for (uint32_t a = from; a < machine.stack_top; a += 4)
        if (std::memcmp(&machine.ram[a - kRam], &machine.reset_pattern[a - kRam], 4) != 0)
            return machine.stack_top - a;
    return 0;
}

void reset_core() {
    if (machine.power_ups > 0)
        machine.stack_deepest = std::max(machine.stack_deepest, stack_used());
    ++machine.power_ups;
    uint32_t x = 0x9E3779B9u * machine.power_ups;
    std::vector<uint32_t> noise(kRamSize / 4);
    for (auto& w : noise) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        w = x;
    }
    write_words(kRam, noise.data(), noise.size());
    std::memcpy(machine.reset_pattern.data(), noise.data(), kRamSize);
    machine.stack_top = flash_word(0);
    peripherals_reset();
    for (int r = UC_ARM_REG_R0; r <= UC_ARM_REG_R12; ++r) set_reg(r, 0);
    set_reg(UC_ARM_REG_LR, 0xFFFFFFFF);
    set_reg(UC_ARM_REG_XPSR, kXpsrThumb);
    set_reg(UC_ARM_REG_PRIMASK, 0);
    set_reg(UC_ARM_REG_SP, flash_word(0));
    set_reg(UC_ARM_REG_PC, flash_word(4) & ~1u);
    machine.branch_open = false;
    machine.handler_depth = 0;
    scb_set_active(0);
    machine.last_block = 0;
    machine.poll_armed = false;
    machine.head_taken = false; // a stop at the loop's head before the reset is over
}

bool delay_loop_in_ram() {
    return machine.delay_at &&
           std::memcmp(&machine.ram[machine.delay_at - kRam], kDelayLoop, 6) == 0;
}

// The core at the entry of the busy wait with `r0` cycles of budget: the
// wait's passes in one, or up to the tick that comes first, which then
// interrupts the loop with the budget left.
void run_delay_loop() {
    uint32_t budget = reg(UC_ARM_REG_R0);
    uint64_t passes = budget <= 4 ? 1 : (uint64_t(budget) + 3) / 4;
    uint64_t start = sim::now(), cycles = 4 * passes + 1;
    uint64_t tick_at = systick_next_at();
    if (machine.handler_depth == 0 && tick_at < start + cycles) {
        uint64_t done = (tick_at - start) / 4; // passes before the tick
        sim::charge(tick_at - start);
        set_reg(UC_ARM_REG_R0, budget - uint32_t(4 * done));
        set_reg(UC_ARM_REG_PC, machine.delay_at); // the tick returns into the loop
        return;
    }
    sim::charge(cycles);
    set_reg(UC_ARM_REG_R0, budget - uint32_t(4 * passes));
    set_reg(UC_ARM_REG_PC, reg(UC_ARM_REG_LR) & ~1u);
}

// The busy wait's instructions one by one, for a debugger that has a
// breakpoint inside it (or a core that comes back into its middle from an
// exception): SUBS r0, #4; BHI back; BX LR, with their cycles and flags.
constexpr uint32_t kApsrFlags = 0xF0000000;

bool in_busy_wait(uint32_t pc) {
    return machine.delay_at && pc - machine.delay_at < sizeof kDelayLoop;
}

void step_busy_wait(uint32_t pc) {
    uint32_t xpsr = reg(UC_ARM_REG_XPSR);
    switch (pc - machine.delay_at) {
    case 0: {
        uint32_t r0 = reg(UC_ARM_REG_R0), result = r0 - 4;
        uint32_t flags = (result & 0x80000000u) | (result == 0 ? 1u << 30 : 0) |
                         (r0 >= 4 ? 1u << 29 : 0) | (((r0 ^ 4) & (r0 ^ result)) >> 31 << 28);
        set_reg(UC_ARM_REG_XPSR, (xpsr & ~kApsrFlags) | flags);
        set_reg(UC_ARM_REG_R0, result);
        set_reg(UC_ARM_REG_PC, pc + 2);
        sim::charge(1);
        break;
    }
    case 2: {
        bool taken = (xpsr & 1u << 29) && !(xpsr & 1u << 30); // C set, Z clear
        set_reg(UC_ARM_REG_PC, taken ? machine.delay_at : pc + 2);
        sim::charge(taken ? 3 : 1);
        break;
    }
    default:
        set_reg(UC_ARM_REG_PC, reg(UC_ARM_REG_LR) & ~1u);
        sim::charge(3);
        break;
    }
    ++machine.instructions;
}

// The core stopped for the debugger in front of `pc`: held until it lets go.
void debug_halt(uint32_t pc) {
    machine.debug_stop = false;
    give_back_rest_of_block(pc);
    machine.debug.halted(false);
    disturb();
    // a stop at the head came after its pass began: going on from there
    // begins no new one, and the stop keeps this pass out of the idle skip
    machine.head_taken = pc == machine.loop_head && reg(UC_ARM_REG_PC) == pc;
}

bool is_bkpt(uint32_t pc) {
    uint8_t code[2] = {};
    if (pc - kRam < kRamSize - 1) return machine.ram[pc - kRam + 1] == 0xBE;
    return uc_mem_read(machine.uc, pc, code, 2) == UC_ERR_OK && code[1] == 0xBE;
}

uint16_t halfword_at(uint32_t pc) {
    uint8_t code[2] = {};
    if (machine_read(pc, code, 2) != 2) return 0;
    return uint16_t(code[0] | code[1] << 8);
}

uint32_t low_reg(uint16_t code, unsigned shift) {
    static constexpr int kLow[8] = {UC_ARM_REG_R0, UC_ARM_REG_R1, UC_ARM_REG_R2, UC_ARM_REG_R3,
                                    UC_ARM_REG_R4, UC_ARM_REG_R5, UC_ARM_REG_R6, UC_ARM_REG_R7};
    return reg(kLow[(code >> shift) & 7]);
}

// An access of the instruction at `pc` that ARMv6-M refuses for its
// alignment (size 0: none): every halfword and word load or store must be
// aligned to its size.
struct UnalignedAccess {
    unsigned size = 0;
    bool write = false;
    uint32_t address = 0;
};
UnalignedAccess unaligned_access(uint32_t pc) {
    uint16_t code = halfword_at(pc);
    UnalignedAccess access;
    unsigned top5 = code >> 11;
    if (top5 == 0x0C || top5 == 0x0D) { // STR/LDR Rt, [Rn, #imm5*4]
        access = {4, top5 == 0x0C, low_reg(code, 3) + ((code >> 6) & 31) * 4};
    } else if (top5 == 0x10 || top5 == 0x11) { // STRH/LDRH Rt, [Rn, #imm5*2]
        access = {2, top5 == 0x10, low_reg(code, 3) + ((code >> 6) & 31) * 2};
    } else if ((code >> 12) == 0x5) { // register offset
        static constexpr unsigned kSize[8] = {4, 2, 1, 1, 4, 2, 1, 2};
        unsigned op = (code >> 9) & 7;
        access = {kSize[op], op < 3, low_reg(code, 3) + low_reg(code, 6)};
    } else if ((code >> 12) == 0xC) { // STM/LDM Rn!, {...}
        access = {4, (code & 0x0800) == 0, low_reg(code, 8)};
    } else if ((code & 0xF600) == 0xB400) { // PUSH/POP
        access = {4, (code & 0x0800) == 0, reg(UC_ARM_REG_SP)};
    }
    if (access.size && access.address % access.size == 0) access.size = 0;
    return access;
}

// The emulator stopped past an `svc` (and not at an undefined instruction):
// the core takes SVCall, which returns to `pc`.
bool after_svc(uint32_t pc) {
    return (halfword_at(pc) & 0xFF00) != 0xDE00 && (halfword_at(pc - 2) & 0xFF00) == 0xDF00;
}

// What the core met, in the words of a probe's fault decoding.
CoreFault describe_fault(uint32_t pc, uc_err err) {
    std::string at = "hard fault at pc " + hex32(pc) + ": ";
    if (machine.bad_access) {
        machine.bad_access = false;
        const char* kind =
            machine.bad_type == UC_MEM_FETCH_UNMAPPED || machine.bad_type == UC_MEM_FETCH_PROT
                ? "an instruction fetch from "
            : machine.bad_type == UC_MEM_WRITE_UNMAPPED || machine.bad_type == UC_MEM_WRITE_PROT
                ? "a write to "
                : "a read of ";
        bool unmapped = machine.bad_type == UC_MEM_READ_UNMAPPED ||
                        machine.bad_type == UC_MEM_WRITE_UNMAPPED ||
                        machine.bad_type == UC_MEM_FETCH_UNMAPPED;
        return {11, at + kind + hex32(machine.bad_address) +
                        (unmapped ? ", outside the memory map" : ", which that memory refuses")};
    }
    if (err == UC_ERR_INSN_INVALID || err == UC_ERR_EXCEPTION) {
        UnalignedAccess unaligned = unaligned_access(pc);
        if (unaligned.size) {
            char what[96];
            std::snprintf(what, sizeof what, "an unaligned %s of %u bytes at 0x%08x",
                          unaligned.write ? "write" : "read", unaligned.size, unaligned.address);
            return {10, at + what}; // gdb's SIGBUS
        }
        return {4, at + "an undefined instruction"};
    }
    return {11, at + uc_strerror(err)};
}

// A fault: a `bkpt` halts the core for an attached debugger (without one it
// escalates, as on the chip); anything else enters the HardFault handler,
// which a debugger then sees. False when the core locks up.
bool take_fault(uint32_t pc, uc_err err) {
    if (err == UC_ERR_EXCEPTION && !machine.bad_access && after_svc(pc))
        return enter_exception(kSvcall); // the emulator stops past the svc: it returns there
    bool bkpt = is_bkpt(pc);
    CoreFault fault =
        bkpt ? CoreFault{5, "breakpoint instruction at pc " + hex32(pc)} : describe_fault(pc, err);
    if (bkpt && machine.debugging && machine.debug.fault(fault)) {
        debug_halt(pc);
        return true;
    }
    note_fault(bkpt ? "hard fault at pc " + hex32(pc) + ": a bkpt with no debugger" : fault.what);
    if (!enter_exception(kHardFault)) return false;
    if (machine.debugging && machine.debug.fault(fault)) debug_halt(reg(UC_ARM_REG_PC));
    return true;
}

// The busy wait's place in RAM holds other code: an undefined instruction
// written there, or the start-up code did not copy the routine. The core
// takes its HardFault, which a debugger is told of.
bool take_busy_wait_fault(uint32_t pc) {
    bool undefined = (halfword_at(pc) & 0xFF00) == 0xDE00;
    CoreFault fault{4, "hard fault at pc " + hex32(pc) + ": " +
                           (undefined ? "an undefined instruction"
                                      : "the busy wait is not in RAM: the start-up code did "
                                        "not copy it")};
    note_fault(fault.what);
    if (!enter_exception(kHardFault)) return false;
    if (machine.debugging && machine.debug.fault(fault)) debug_halt(reg(UC_ARM_REG_PC));
    return true;
}

// The core from power-on until the bench halts it.
void run_core() {
    while (!sim::halt_pending()) {
        uint32_t pc = reg(UC_ARM_REG_PC);
        if (in_busy_wait(pc) && (machine.delay_watched || pc != machine.delay_at) &&
            delay_loop_in_ram()) {
            disturb();
            if (machine.debugging && machine.debug.stop_before(pc)) {
                debug_halt(pc);
                continue;
            }
            step_busy_wait(pc);
            if (tick_due() && !sim::halt_pending()) {
                systick_taken();
                if (!enter_exception(kSysTick)) return lock_up();
            }
            continue;
        }
        machine.block_stopped = false;
        uc_err err = uc_emu_start(machine.uc, pc | 1, machine.delay_at, 0, 0);
        pc = reg(UC_ARM_REG_PC);
        if (machine.debugging && machine.block_stopped && pc != machine.block_at) {
            // with the debugger's hook the emulator reports the pc past the
            // first instruction of a block its hook stopped, which did not run
            pc = machine.block_at;
            set_reg(UC_ARM_REG_PC, pc);
        }
        disturb(); // whatever stopped the core may change the next pass
        machine.last_block = 0;
        machine.poll_armed = false;
        if (machine.debug_stop) {
            debug_halt(pc);
            continue;
        }
        sim::charge(branch_extra(pc));
        if (machine.delay_at && pc == machine.delay_at && err == UC_ERR_OK) {
            if (delay_loop_in_ram()) {
                run_delay_loop();
            } else if (is_bkpt(pc)) {
                if (!take_fault(pc, UC_ERR_EXCEPTION)) return lock_up();
            } else if (!take_busy_wait_fault(pc)) {
                return lock_up();
            }
        } else if (pc >= kReturnPage) {
            machine.bad_access = false; // the fetch of EXC_RETURN that stopped the core
            if (!return_from_exception()) return lock_up();
        } else if (err != UC_ERR_OK) {
            if (!take_fault(pc, err)) return lock_up();
            continue;
        }
        if (tick_due() && !sim::halt_pending()) {
            systick_taken();
            if (!enter_exception(kSysTick)) return lock_up();
        }
    }
}

// The firmware from power-on until the bench halts it.
void run_firmware() {
    reset_core();
    if (machine.debugging) machine.debug.halted(true);
    sim::set_loop_owned(true);
    run_core();
    sim::set_loop_owned(false);
}

// The image must be built for the chip and the core clock the bench models:
// the build records its clock in the absolute symbol __core_clock_hz, and
// the chip's memory shows in where the stack starts.
bool image_fits_bench(const std::string& elf_path, std::string& error) {
    const auto& symbols = machine.image.symbols;
    auto clock = symbols.find("__core_clock_hz");
    if (clock == symbols.end()) {
        error = elf_path + ": the image does not say its core clock (no symbol __core_clock_hz); " +
                "the bench models " + std::to_string(CORE_CLOCK_HZ) + " Hz";
        return false;
    }
    if (clock->second.address != CORE_CLOCK_HZ) {
        error = elf_path + ": built for a core clock of " + std::to_string(clock->second.address) +
                " Hz; the bench models " + std::to_string(CORE_CLOCK_HZ) +
                " Hz (build the image with -DPSU_CORE_CLOCK_HZ=" + std::to_string(CORE_CLOCK_HZ) +
                ")";
        return false;
    }
    uint32_t stack = flash_word(0);
    if (stack <= kRam || stack > kRam + kRamSize) {
        char what[160];
        std::snprintf(what, sizeof what,
                      ": its stack starts at 0x%08x; the bench models the STM32F030K6, whose "
                      "4 KB of RAM end at 0x%08x",
                      stack, kRam + kRamSize);
        error = elf_path + what;
        return false;
    }
    return true;
}

bool fail(std::string& error, const std::string& what, uc_err err) {
    error = what + ": " + uc_strerror(err);
    return false;
}

} // namespace

bool machine_load(const std::string& elf_path, std::string& error) {
    if (!load_elf(elf_path, machine.image, error)) return false;
    for (const auto& chunk : machine.image.chunks) {
        if (chunk.address < kFlash || chunk.address - kFlash + chunk.bytes.size() > kFlashSize) {
            error = elf_path + ": contents outside the 32 KB of flash";
            return false;
        }
        std::copy(chunk.bytes.begin(), chunk.bytes.end(),
                  machine.flash.begin() + (chunk.address - kFlash));
    }
    if (!image_fits_bench(elf_path, error)) return false;
    machine.loaded_flash = machine.flash;
    const ElfSymbol* head = find_function(machine.image, sim::kFirmwareLoopHead);
    if (head && head->address - kFlash < kFlashSize) machine.loop_head = head->address & ~1u;
    auto ebss = machine.image.symbols.find("_ebss");
    if (ebss != machine.image.symbols.end()) machine.scratch_from = ebss->second.address;
    auto delay = machine.image.symbols.find("delay_cycles");
    if (delay != machine.image.symbols.end() && delay->second.address - kRam < kRamSize)
        machine.delay_at = delay->second.address & ~1u;
    uc_err err = uc_open(UC_ARCH_ARM, UC_MODE_THUMB, &machine.uc);
    if (err) return fail(error, "cannot start the CPU emulator", err);
    if ((err = uc_ctl_set_cpu_model(machine.uc, UC_CPU_ARM_CORTEX_M0)))
        return fail(error, "no Cortex-M0 in the CPU emulator", err);
    // Flash at its address and, as the chip boots from it, at 0.
    for (uint32_t base : {kFlash, 0u})
        if ((err = uc_mem_map_ptr(machine.uc, base, kFlashSize, UC_PROT_READ | UC_PROT_EXEC,
                                  machine.flash.data())))
            return fail(error, "cannot map the flash", err);
    if ((err =
             uc_mmio_map(machine.uc, kRam, kRamSize, on_ram_read, nullptr, on_ram_write, nullptr)))
        return fail(error, "cannot map the RAM", err);
    fill_debug_unit_page(machine.debug_unit_page.data());
    fill_system_page(machine.system_page.data());
    if ((err = uc_mem_map_ptr(machine.uc, kDebugUnitPage, kPageSize, UC_PROT_READ,
                              machine.debug_unit_page.data())) ||
        (err = uc_mem_map_ptr(machine.uc, kSystemPage, kPageSize, UC_PROT_READ,
                              machine.system_page.data())))
        return fail(error, "cannot map the chip's identity", err);
    for (const Window& w : kPeripheralWindows) {
        void* base = reinterpret_cast<void*>(uintptr_t(w.base));
        if ((err =
                 uc_mmio_map(machine.uc, w.base, w.size, on_mmio_read, base, on_mmio_write, base)))
            return fail(error, "cannot map the peripherals", err);
    }
    uc_hook hook;
    if ((err = uc_hook_add(machine.uc, &hook, UC_HOOK_BLOCK, reinterpret_cast<void*>(on_block),
                           nullptr, 1, 0)))
        return fail(error, "cannot hook the CPU emulator", err);
    if ((err = uc_hook_add(machine.uc, &hook, UC_HOOK_MEM_INVALID,
                           reinterpret_cast<void*>(on_bad_access), nullptr, 1, 0)))
        return fail(error, "cannot hook the CPU emulator", err);
    sim::set_firmware_host(run_firmware);
    return true;
}

const ElfImage& machine_image() {
    return machine.image;
}

uint8_t machine_byte(uint32_t address) {
    if (address - kRam < kRamSize) return machine.ram[address - kRam];
    if (address - kFlash < kFlashSize) return machine.flash[address - kFlash];
    return 0;
}

uint32_t machine_faults() {
    return machine.faults;
}

const std::string& machine_first_fault() {
    return machine.first_fault;
}

uint64_t machine_instructions() {
    return machine.instructions;
}

void machine_skip_idle(bool on) {
    sim::set_every_pass(!on);
}

uint64_t machine_executed_instructions() {
    return machine.instructions - machine.counted_not_run;
}

uint64_t machine_skipped_passes() {
    return sim::skipped_passes();
}

uint64_t machine_poll_turns() {
    return machine.poll_turns;
}

uint32_t machine_stack_deepest() {
    return machine.power_ups ? std::max(machine.stack_deepest, stack_used()) : 0;
}

void machine_attach_debugger(DebugHooks hooks) {
    machine.debug = std::move(hooks);
    machine.debugging = true;
}

void machine_debugger_stop_soon() {
    machine.poll_countdown = 1;
}

void machine_watch_code(bool every_instruction, const std::vector<uint32_t>& addresses) {
    for (uc_hook hook : machine.code_hooks) uc_hook_del(machine.uc, hook);
    machine.code_hooks.clear();
    auto add = [](uint64_t begin, uint64_t end) {
        uc_hook hook;
        if (uc_hook_add(machine.uc, &hook, UC_HOOK_CODE, reinterpret_cast<void*>(on_code), nullptr,
                        begin, end) == UC_ERR_OK)
            machine.code_hooks.push_back(hook);
    };
    if (every_instruction)
        add(1, 0);
    else
        for (uint32_t address : addresses) add(address, address + 1);
    machine.delay_watched = std::any_of(addresses.begin(), addresses.end(), in_busy_wait);
    // translated code carries its hooks: it is translated again
    uc_ctl_remove_cache(machine.uc, kFlash, kFlash + kFlashSize);
    uc_ctl_remove_cache(machine.uc, 0, kFlashSize);
}

namespace {

constexpr int kCoreRegIds[kDebugRegisters] = {
    UC_ARM_REG_R0,     UC_ARM_REG_R1,   UC_ARM_REG_R2,  UC_ARM_REG_R3,  UC_ARM_REG_R4,
    UC_ARM_REG_R5,     UC_ARM_REG_R6,   UC_ARM_REG_R7,  UC_ARM_REG_R8,  UC_ARM_REG_R9,
    UC_ARM_REG_R10,    UC_ARM_REG_R11,  UC_ARM_REG_R12, UC_ARM_REG_SP,  UC_ARM_REG_LR,
    UC_ARM_REG_PC,     UC_ARM_REG_XPSR, UC_ARM_REG_MSP, UC_ARM_REG_PSP, UC_ARM_REG_PRIMASK,
    UC_ARM_REG_CONTROL};

bool in_window(uint32_t address) {
    return chip_model::in_peripheral_window(address);
}

// Peripheral registers by whole words where the access allows, as the core
// reads them; bytes elsewhere.
unsigned access_size(uint32_t address, size_t left) {
    return (address & 3) == 0 && left >= 4 ? 4 : 1;
}

} // namespace

uint32_t machine_core_reg(unsigned n) {
    if (n >= kDebugRegisters) return 0;
    // the emulator keeps the Thumb state apart; the M0 has no other
    if (n == 16) return (reg(UC_ARM_REG_XPSR) & ~kIpsrMask) | kXpsrThumb | active_exception();
    return reg(kCoreRegIds[n]);
}

void machine_set_core_reg(unsigned n, uint32_t value) {
    if (n >= kDebugRegisters) return;
    if (n == 15) value &= ~1u;
    if (n == 16) value &= ~kIpsrMask; // the exception number is the core's own
    set_reg(kCoreRegIds[n], value);
}

bool machine_mapped(uint32_t address, uint32_t size) {
    for (uint32_t a = address; a - address < size; ++a) {
        bool mapped = a - kRam < kRamSize || a - kFlash < kFlashSize || a < kFlashSize ||
                      a - kSystemPage < kPageSize || a - kDebugUnitPage < kPageSize || in_window(a);
        if (!mapped) return false;
    }
    return size > 0;
}

bool machine_in_ram(uint32_t address, uint32_t size) {
    return address - kRam < kRamSize && size <= kRamSize - (address - kRam);
}

bool machine_in_memory(uint32_t address, uint32_t size) {
    auto within = [&](uint32_t base) {
        return address - base < kFlashSize && size <= kFlashSize - (address - base);
    };
    return machine_in_ram(address, size) || within(kFlash) || within(0);
}

void machine_pass_is_busy() {
    disturb();
}

size_t machine_read(uint32_t address, uint8_t* out, size_t n) {
    size_t done = 0;
    while (done < n) {
        uint32_t a = address + uint32_t(done);
        if (a - kRam < kRamSize) {
            out[done++] = machine.ram[a - kRam];
        } else if (a - kFlash < kFlashSize || a < kFlashSize) {
            out[done++] = machine.flash[a & (kFlashSize - 1)];
        } else if (a - kSystemPage < kPageSize) {
            out[done++] = machine.system_page[a - kSystemPage];
        } else if (a - kDebugUnitPage < kPageSize) {
            out[done++] = machine.debug_unit_page[a - kDebugUnitPage];
        } else if (in_window(a)) {
            unsigned size = access_size(a, n - done);
            uint32_t v = peripheral_debug_read(a, size);
            for (unsigned k = 0; k < size; ++k) out[done++] = uint8_t(v >> (8 * k));
        } else {
            break;
        }
    }
    return done;
}

size_t machine_write(uint32_t address, const uint8_t* bytes, size_t n) {
    size_t done = 0;
    bool code_changed = false;
    while (done < n) {
        uint32_t a = address + uint32_t(done);
        if (a - kRam < kRamSize) {
            machine.ram[a - kRam] = bytes[done++];
        } else if (a - kFlash < kFlashSize || a < kFlashSize) {
            machine.flash[a & (kFlashSize - 1)] = bytes[done++];
            code_changed = true;
        } else if (in_window(a)) {
            unsigned size = access_size(a, n - done);
            uint32_t v = 0;
            for (unsigned k = 0; k < size; ++k) v |= uint32_t(bytes[done++]) << (8 * k);
            peripheral_write(a, size, v);
        } else {
            break;
        }
    }
    if (code_changed) {
        // new code: the emulator's translations and the block costs go
        std::fill(machine.flash_blocks.begin(), machine.flash_blocks.end(), CachedBlock{});
        uc_ctl_remove_cache(machine.uc, kFlash, kFlash + kFlashSize);
        uc_ctl_remove_cache(machine.uc, 0, kFlashSize);
    }
    return done;
}

void machine_reset_chip() {
    sim::chip_reset();
    reset_core();
}

void machine_restore_image() {
    if (machine.flash != machine.loaded_flash)
        machine_write(kFlash, machine.loaded_flash.data(), kFlashSize);
    machine.power_ups = 0;
    machine.stack_deepest = 0;
    machine.debug_stop = machine.bad_access =
        false; // the reset of the next power-on clears the rest
    machine.poll_countdown = kPollBlocks;
}

} // namespace emu
