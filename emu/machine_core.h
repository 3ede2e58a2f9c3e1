// Inside the emulated chip's core (machine.h): the machine's state, which
// the parts of the core share, and their functions, a file per job:
// machine.cpp (load, reset, the run loop), machine_memory.cpp (the memory
// map), machine_cycles.cpp (the clock charged per block),
// machine_idle_skip.cpp (the idle skip and poll loops),
// machine_exceptions.cpp, machine_faults.cpp, machine_delay.cpp (the busy
// wait's shortcut), machine_debugger.cpp (a debugger's hooks),
// machine_own_core.cpp (the project's own core in place of the emulator) and
// machine_lockstep.cpp (the own core checked against the emulator).
#pragma once

#include <unicorn/unicorn.h>

#include <cstdint>
#include <string>
#include <vector>

#include "emu/machine.h"
#include "emu/peripherals/identity.h"
#include "emu/peripherals/peripherals.h"
#include "emu/peripherals/register_file.h"
#include "emu/thumb_cycles.h"

namespace emu::core {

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
constexpr uint32_t kNoBlock = 1; // no block begins at an odd address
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
    std::vector<uint8_t> head_ram = std::vector<uint8_t>(kRamSize, 0); // the RAM at the last head
    // The block being run, and whether its hook stopped the core in front of it.
    uint32_t block_at = 0, block_size = 0;
    bool block_stopped = false;
    // An attached debugger, and its stop in front of an instruction.
    bool debugging = false;
    DebugHooks debug;
    bool debug_stop = false;
    std::vector<uc_hook> code_hooks; // where the debugger looks before an instruction
    std::vector<uc_hook> ram_hooks;  // the RAM's accesses, while a debugger watches memory
    // What the code hooks ask the debugger: every instruction (a step), or
    // only at a breakpoint and after an access it was told of.
    bool stepping = false;
    bool access_told = false;
    std::vector<uint32_t> breakpoints; // sorted
    // The RAM's mapping: through the bench from power-up (each start of the
    // emulator is cheaper so, and the start-up's busy waits start it often),
    // directly once the main loop runs.
    bool ram_direct = false, ram_mapped = false;
    bool ram_direct_wanted = false;
    // Code in the RAM beyond the busy wait: once the core fetches from it,
    // the RAM is mapped directly and executable until the next reset.
    bool ram_runs_code = false, ram_mapped_executable = false;
    unsigned poll_countdown = kPollBlocks;
    // The last access outside the memory map, for the fault it causes.
    bool bad_access = false;
    uint32_t bad_address = 0;
    int bad_type = 0;
    // Read-only pages: the debug unit's identity and system memory.
    std::vector<uint8_t> debug_unit_page = std::vector<uint8_t>(kPageSize);
    std::vector<uint8_t> system_page = std::vector<uint8_t>(kPageSize);
    bool head_taken = false; // the core goes on at the loop's head, its pass begun
    bool lockstep = false;   // the own core checks the emulator (machine_lockstep.cpp)
    // The own core in place of the emulator (machine_own_core.cpp): chosen,
    // running (the registers are its own meanwhile), and the block it
    // charged before it handed an instruction of it to the emulator.
    bool own_engine = false, own_active = false;
    uint32_t charged_block_at = kNoBlock;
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
    // Where the core is in its run, for a debugger that goes back
    // (machine_position): `instructions` counts a block that was stopped
    // before it ran (it runs when the core comes back to it) and leaves out
    // the busy wait's passes counted in one step.
    uint64_t not_run = 0;
    uint64_t delay_instructions = 0;
    // The instructions the idle skip's passes and the poll turns left out,
    // in the same measure; the position at the last head of the loop.
    uint64_t skipped_position = 0;
    uint64_t head_position = 0;
    // A stop in front of the block that would take the position past this.
    uint64_t stop_at = UINT64_MAX;
    // The core stopped in front of the loop's head for what waits for a
    // pass boundary (a snapshot), or the machine's state was set from one
    // while the core was stopped.
    bool at_boundary = false;
    bool state_set = false;
    // The core held by a debugger in front of `halt_pc`.
    bool in_halt = false;
    uint32_t halt_pc = 0;
};

extern Machine machine;

// machine.cpp
uint32_t reg(int id);
void set_reg(int id, uint32_t v);
uint32_t flash_word(uint32_t offset);
uint32_t stack_used();
std::vector<uint32_t> power_up_pattern(uint32_t power_up);
void fill_ram_at_power_on();
void reset_core(bool power_on);
void run_core();
void run_firmware(bool resumed);
bool image_fits_bench(const std::string& elf_path, std::string& error);
bool fail(std::string& error, const std::string& what, uc_err err);

// machine_memory.cpp
uint32_t ram_value(uint64_t offset, unsigned size);
uint32_t ram_value(uint64_t offset, unsigned size);
uint64_t on_ram_read(uc_engine*, uint64_t offset, unsigned size, void*);
void on_ram_write(uc_engine*, uint64_t offset, unsigned size, uint64_t value, void*);
void on_ram_access(uc_engine*, uc_mem_type type, uint64_t address, int size, int64_t, void*);
void watch_ram(const std::vector<WatchedMemory>& memory);
uc_err map_ram(bool direct);
uint64_t on_mmio_read(uc_engine*, uint64_t offset, unsigned size, void* base);
uint32_t peripheral_access_read(uint32_t addr, unsigned size);
void peripheral_access_write(uint32_t addr, unsigned size, uint32_t value);
void tell_peripheral_write(uint32_t addr, unsigned size);
bool on_bad_access(uc_engine*, uc_mem_type type, uint64_t address, int, int64_t, void*);
void on_mmio_write(uc_engine*, uint64_t offset, unsigned size, uint64_t value, void* base);
bool write_words(uint32_t address, const uint32_t* words, size_t n);
bool read_words(uint32_t address, uint32_t* words, size_t n);
bool in_window(uint32_t address);
unsigned access_size(uint32_t address, size_t left);

// machine_cycles.cpp
const BlockCost& block_cost(uint32_t address, uint32_t size);
uint64_t branch_extra(uint32_t next);
bool tick_due();
void on_block(uc_engine* uc, uint64_t address, uint32_t size, void*);
void on_own_block(uint32_t at, uint32_t size);
void on_marked_block(uc_engine* uc, uint32_t address, uint32_t size, const BlockCost& cost,
                     bool looped, uint64_t cycles);
void give_back_rest_of_block(uint32_t pc);

// machine_idle_skip.cpp
void disturb();
bool ram_as_at_head();
void pass_head();
void poll_fast_forward(const BlockCost& cost, bool looped);

// machine_exceptions.cpp
unsigned active_exception();
bool enter_exception(unsigned number);
bool return_from_exception();

// machine_faults.cpp
std::string hex32(uint32_t value);
void note_fault(const std::string& what);
void lock_up();
bool is_bkpt(uint32_t pc);
uint16_t halfword_at(uint32_t pc);
uint32_t low_reg(uint16_t code, unsigned shift);
bool after_svc(uint32_t pc);
CoreFault describe_fault(uint32_t pc, uc_err err);
bool take_fault(uint32_t pc, uc_err err);
bool take_busy_wait_fault(uint32_t pc);

// machine_delay.cpp
bool delay_loop_in_ram();
void run_delay_loop();
bool in_busy_wait(uint32_t pc);
void step_busy_wait(uint32_t pc);

// machine_snapshot.cpp
void serve_boundary_stop();
void forget_run_bookkeeping();

// machine_own_core.cpp
void own_core_load();
bool own_core_runs();
void own_core_forget_code();
uint32_t own_reg(int id);
void own_set_reg(int id, uint32_t value);
uc_err own_core_run(uint32_t pc);

// machine_lockstep.cpp
void lockstep_load();
void lockstep_before_run();
void lockstep_after_run(uc_err err);
void lockstep_transfer(uint32_t address, unsigned size, uint32_t value, bool write);
void lockstep_block(uint32_t address, uint32_t size, uint64_t cycles, uint64_t extra);

// machine_debugger.cpp
bool debugger_stops_block(uc_engine* uc, uint32_t address, uint32_t instructions);
void on_code(uc_engine* uc, uint64_t address, uint32_t, void*);
void debug_halt(uint32_t pc);

} // namespace emu::core
