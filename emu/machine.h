// The chip image under CPU emulation: a Cortex-M0 (Unicorn, Thumb, M-class)
// with the STM32F030K6's 32 KB of flash and 4 KB of RAM, its peripherals
// mapped onto the bench (emu/peripherals/), and the virtual clock charged
// for every instruction it executes, so that the bench's events (the
// script's steps, the SysTick) fall between two blocks of the firmware.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "emu/elf_image.h"

namespace emu {

// Loads the image and makes the emulated chip the bench's firmware: from
// now on each power-on starts it at its reset vector. Returns false with a
// message when the image cannot be used.
bool machine_load(const std::string& elf_path, std::string& error);

const ElfImage& machine_image();

// A byte of the emulated RAM or flash (0 outside them).
uint8_t machine_byte(uint32_t address);

// Faults of the emulated core since the load or the bench's reset (each one stops the firmware
// in its HardFault handler, as the chip does); the first is described.
uint32_t machine_faults();
const std::string& machine_first_fault();

// Work done since the load: every instruction the firmware went through,
// and of those the ones the core executed; the rest were counted without
// running them (the passes left out by the idle skip, the turns of poll
// loops, below).
uint64_t machine_instructions();
uint64_t machine_executed_instructions();

// The idle skip (on by default, sim/host/passes.h): a pass of the main loop that
// stored nothing new, ran no bench event and made no peripheral access but
// reads of port A's inputs and conversions of a steady input that left the
// ADC as it was, is repeated in one step, as many whole times as end before
// the next bench event (a script step, a tick, a model's timer), with the
// clock charged for each. The run is the same with it off, only slower.
// Whatever changes the RAM or the core's registers from outside the core
// (a debugger) calls sim::forget_last_pass() first (sim/host/passes.h), so that
// the next pass is not taken for a repeat of the last.
void machine_skip_idle(bool on);
uint64_t machine_skipped_passes();

// ---- A debugger on the emulated core (emu/gdb/server.h) --------------------

// A fault of the core as a debugger is told of it: the signal gdb expects
// in its own numbering (SIGILL 4 for an undefined instruction, SIGTRAP 5
// for a `bkpt`, SIGBUS 10 for an unaligned access, SIGSEGV 11
// for an access outside the memory map or a lock-up) and what happened,
// with the rule and the address.
struct CoreFault {
    int signal = 11;
    std::string what;
};

struct DebugHooks {
    // Before an instruction the debugger asked to look at (machine_watch_code):
    // whether the core stops in front of it.
    std::function<bool(uint32_t pc)> stop_before;
    // An access of the firmware to the RAM or to a peripheral register (the
    // stop comes before the next instruction, through stop_before). A write
    // to a port's set/reset register is also told as one to its output
    // register, which it changes.
    std::function<void(uint32_t address, unsigned size, bool write)> memory_access;
    // Now and then while the core runs: whether it stops (an interrupt from
    // the debugger); the stop comes at the next block.
    std::function<bool()> poll;
    // The core met a fault. For a `bkpt` true holds the core at it; for any
    // other fault the core has taken its HardFault (the frame stacked, the pc
    // at the handler) or locked up, and true holds it there.
    std::function<bool(const CoreFault& fault)> fault;
    // The core has stopped at an instruction boundary, at power-on or for
    // stop_before, poll or a fault: returns once the debugger lets it run
    // (virtual time stands still meanwhile).
    std::function<void(bool at_reset)> halted;
    // Between two blocks of the core, outside the emulator (at an
    // instruction boundary): where the debugger may take a snapshot.
    std::function<void()> between;
    // The idle skip stays on: the passes it leaves out repeat the last one
    // exactly, which hit no breakpoint or watchpoint (a stop makes the pass
    // it is in count as busy).
};

// Attaches the debugger before the first power-on (after machine_load).
void machine_attach_debugger(DebugHooks hooks);

// A stop the debugger decided outside the instruction stream (a monitor
// command done, a halt): it comes at the next block.
void machine_debugger_stop_soon();

// The debugger wrote DHCSR, with its key, to let the held core run (C_HALT
// cleared): whether it did since the last call.
bool machine_debugger_released_core();

// Memory a debugger watches: the firmware's reads, writes or both of these
// bytes are told to memory_access.
struct WatchedMemory {
    uint32_t address = 0, length = 0;
    bool reads = false, writes = false;
    bool operator==(const WatchedMemory&) const = default;
};

// Which instructions stop_before looks at: every one (a step) or only the
// given addresses (breakpoints), and, while memory is watched, the one after
// each access told to memory_access. The emulator instruments only those,
// so that a core that runs to a breakpoint runs at nearly its full speed,
// and hooks only the accesses of the kinds watched.
void machine_watch_code(bool every_instruction, const std::vector<uint32_t>& addresses,
                        const std::vector<WatchedMemory>& memory = {});

// The core's registers by the debugger's numbers: r0-r12, sp, lr, pc (0-15),
// xPSR (16), and the system registers msp, psp, primask and control (17-20).
constexpr unsigned kCoreRegisters = 17; // the ones in a 'g' packet
constexpr unsigned kDebugRegisters = 21;
uint32_t machine_core_reg(unsigned n);
void machine_set_core_reg(unsigned n, uint32_t value);

// Whether an address is one the core can reach: flash, its alias, RAM,
// system memory, a peripheral's page.
bool machine_mapped(uint32_t address, uint32_t size);

// Memory as a debugger sees it: flash (and its alias at 0), RAM, and the
// peripherals' registers through their model (peripheral_debug_read: no key
// read of the firmware). Returns how many bytes from
// `address` on were read or written: fewer than `n` where a region ends.
size_t machine_read(uint32_t address, uint8_t* out, size_t n);
size_t machine_write(uint32_t address, const uint8_t* bytes, size_t n);
bool machine_in_ram(uint32_t address, uint32_t size);
// Flash (or its alias) and RAM: what a pass that repeats another holds the same.
bool machine_in_memory(uint32_t address, uint32_t size);

// The debugger looked at something the passes the idle skip leaves out may
// not repeat (a peripheral's register): the pass the core is in counts as
// busy, so that the next pass runs.
void machine_pass_is_busy();

// A system reset of the chip (core and peripherals; the RAM keeps what it
// holds, as the chip's SRAM does), the bench going on.
void machine_reset_chip();
// The machine as machine_load left it, for a harness that runs one session
// after another in a process: the flash back to the image (a debugger may
// have written it), no fault and no power-up counted yet, so that the next
// one fills the RAM with the first one's pattern. A reset of the bench
// (sim/host/bench.h) does this once an image is loaded.
void machine_restore_image();
// Turns of poll loops (a wait for the end of a conversion, say) counted
// without running them: each is the same as the one before it until the
// polled register can change or a bench event comes. Always on.
uint64_t machine_poll_turns();

// Where the core is in its run, for a debugger that goes back to an earlier
// instruction: the instructions gone through since the load, each once (the
// passes the idle skip leaves out and the poll turns among them), at the
// instruction boundary the core stands at. Inside the debugger's look in
// front of the instruction at `pc` (stop_before), machine_position_before(pc).
uint64_t machine_position();
uint64_t machine_position_before(uint32_t pc);
// The core stops for the debugger (stop_before's stop, told by halted) at the
// first instruction boundary at or past `position`, give or take the block it
// falls in: it stops in front of that block. UINT64_MAX: no such stop.
void machine_stop_at(uint64_t position);

// The deepest use of the stack since the load, in bytes, over every
// power-up: at reset the RAM is filled with a pattern, and the lowest word
// of the stack region that lost it marks the depth.
uint32_t machine_stack_deepest();

} // namespace emu
