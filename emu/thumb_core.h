// An ARMv6-M core of our own: the Cortex-M0's Thumb instructions, one at a
// time, on a state of plain registers and a memory of flash, RAM and a bus
// for the rest. It takes no exception itself: an instruction that would
// fault, trap or change what the machine keeps (the exception bookkeeping,
// system registers) is left unexecuted and told, for the machine to handle.
// It runs beside the emulator in the lockstep test (machine_lockstep.cpp).
#pragma once

#include <cstddef>
#include <cstdint>

namespace emu {

struct ThumbState {
    uint32_t r[16] = {}; // r13 the stack pointer in use, r15 the next instruction's address
    bool n = false, z = false, c = false, v = false;
    bool t =
        true; // the Thumb state: a branch to an even address clears it, and the next fetch faults
    uint32_t primask = 0;
    uint32_t xpsr() const {
        return uint32_t(n) << 31 | uint32_t(z) << 30 | uint32_t(c) << 29 | uint32_t(v) << 28 |
               uint32_t(t) << 24;
    }
    void set_flags(uint32_t xpsr) {
        n = xpsr >> 31 & 1;
        z = xpsr >> 30 & 1;
        c = xpsr >> 29 & 1;
        v = xpsr >> 28 & 1;
        t = xpsr >> 24 & 1;
    }
};

// The memory the core sees: flash (and its alias at 0) and RAM directly,
// everything else through `read` and `write`, which say whether the address
// answers.
struct ThumbBus {
    const uint8_t* flash = nullptr;
    uint32_t flash_base = 0x08000000, flash_size = 0;
    uint8_t* ram = nullptr;
    uint32_t ram_base = 0x20000000, ram_size = 0;
    bool (*read)(void* context, uint32_t address, unsigned size, uint32_t& value) = nullptr;
    bool (*write)(void* context, uint32_t address, unsigned size, uint32_t value) = nullptr;
    void* context = nullptr;
};

enum class ThumbOutcome {
    Done,        // executed
    Unaligned,   // a halfword or word access off its alignment
    BadAccess,   // an access the bus refused (outside the memory map, or a write to flash)
    BadFetch,    // the next instruction cannot be fetched
    Undefined,   // UDF or an encoding ARMv6-M does not have
    Breakpoint,  // BKPT
    Supervisor,  // SVC
    SystemAccess // MSR, MRS of anything but the flags and PRIMASK, CPS: left to the machine
};

struct ThumbStep {
    ThumbOutcome outcome = ThumbOutcome::Done;
    uint32_t cycles = 0;     // as the M0 takes them, a taken conditional branch with its 2
    uint32_t width = 2;      // bytes
    bool taken = false;      // a conditional branch taken
    bool ends_block = false; // a branch or an instruction after which the emulator's block ends
    uint32_t bad_address = 0;
};

// The block the emulator translates at `pc` (its straight-line code up to a
// branch, a trap or its 1 KB page's end, at most 512 instructions): its size
// in bytes, and whether the own core runs every instruction of it (no
// system register, barrier, hint but NOP, trap or undefined encoding).
// `code` holds the `available` bytes from `pc` on.
struct ThumbBlock {
    uint32_t size = 0;
    bool own = false;
};
ThumbBlock thumb_block(const uint8_t* code, uint32_t pc, uint32_t available);

// Executes the block of `size` bytes at s.r[15] (thumb_block), whose code
// `code` holds: its instructions up to the one that ends it or is not done,
// whose step it returns (the cycles are not counted: the block's cost is).
ThumbStep thumb_run_block(ThumbState& s, const ThumbBus& bus, const uint8_t* code, uint32_t size);

// Executes the instruction at s.r[15]. One that does not end Done changed
// nothing, but a multiple transfer that faulted part of the way.
ThumbStep thumb_step(ThumbState& s, const ThumbBus& bus);

} // namespace emu
