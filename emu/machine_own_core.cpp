// The firmware on the project's own ARMv6-M core (thumb_core.h) in place of
// the emulator, where nothing needs the emulator's hooks (no debugger, no
// register log, no lockstep check): PSU_EMU_ENGINE=own everywhere, =unicorn
// nowhere, by default where it is the faster (own_core_runs). It forms the
// blocks the emulator forms, and each block goes through the same block hook
// (on_block), so the clock, the idle skip and the poll loops see what they
// see under the emulator; the lockstep test (machine_lockstep.cpp) holds
// the two to it. What the own core leaves to the machine (a fault, a trap, a
// system register, code outside the flash) is handed to the emulator at that
// instruction, with the registers, for one run; the block it is in is not
// charged twice. The emulator keeps the registers between runs.
#include <unicorn/unicorn.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "emu/machine_core.h"
#include "emu/register_log.h"
#include "emu/thumb_core.h"
#include "sim/host/passes.h"

namespace emu {
namespace core {
namespace {

constexpr int kRegIds[18] = {UC_ARM_REG_R0,   UC_ARM_REG_R1,     UC_ARM_REG_R2,  UC_ARM_REG_R3,
                             UC_ARM_REG_R4,   UC_ARM_REG_R5,     UC_ARM_REG_R6,  UC_ARM_REG_R7,
                             UC_ARM_REG_R8,   UC_ARM_REG_R9,     UC_ARM_REG_R10, UC_ARM_REG_R11,
                             UC_ARM_REG_R12,  UC_ARM_REG_SP,     UC_ARM_REG_LR,  UC_ARM_REG_PC,
                             UC_ARM_REG_XPSR, UC_ARM_REG_PRIMASK};

struct OwnCore {
    ThumbState s;
    uint32_t other_xpsr = 0; // what the emulator keeps in xPSR besides the flags and the T bit
    ThumbBus bus;
    // the blocks of the flash by their first halfword: size | own << 16, 0 not yet formed
    std::vector<uint32_t> blocks = std::vector<uint32_t>(kFlashSize / 2, 0);
    bool everywhere = false; // PSU_EMU_ENGINE=own: also where Unicorn is the faster
};

OwnCore own;

const uint8_t* page_at(uint32_t address, unsigned size) {
    if (address - kDebugUnitPage < kPageSize && kPageSize - (address - kDebugUnitPage) >= size)
        return &machine.debug_unit_page[address - kDebugUnitPage];
    if (address - kSystemPage < kPageSize && kPageSize - (address - kSystemPage) >= size)
        return &machine.system_page[address - kSystemPage];
    return nullptr;
}

bool own_read(void*, uint32_t address, unsigned size, uint32_t& value) {
    if (const uint8_t* at = page_at(address, size)) {
        value = 0;
        for (unsigned k = 0; k < size; ++k) value |= uint32_t(at[k]) << (8 * k);
        return true;
    }
    if (!in_window(address)) return false;
    value = peripheral_access_read(address, size);
    return true;
}

bool own_write(void*, uint32_t address, unsigned size, uint32_t value) {
    if (!in_window(address)) return false; // the identity pages are read-only
    peripheral_access_write(address, size, value);
    return true;
}

void take_registers() {
    uint32_t regs[18];
    void* values[18];
    for (int k = 0; k < 18; ++k) values[k] = &regs[k];
    uc_reg_read_batch(machine.uc, const_cast<int*>(kRegIds), values, 18);
    for (int k = 0; k < 16; ++k) own.s.r[k] = regs[k];
    own.s.set_flags(regs[16]);
    own.s.t = true; // the emulator keeps the Thumb state apart; at a run's start it is set
    own.other_xpsr = regs[16] & 0x0EFFFFFF;
    own.s.primask = regs[17] & 1;
    machine.own_active = true;
}

void give_registers() {
    machine.own_active = false;
    uint32_t regs[18];
    for (int k = 0; k < 16; ++k) regs[k] = own.s.r[k];
    regs[16] = own.s.xpsr() | own.other_xpsr;
    regs[17] = own.s.primask;
    void* values[18];
    for (int k = 0; k < 18; ++k) values[k] = &regs[k];
    uc_reg_write_batch(machine.uc, const_cast<int*>(kRegIds), values, 18);
}

// The block at a flash offset: its size, and whether the own core runs it.
ThumbBlock block_at(uint32_t address, uint32_t offset) {
    uint32_t& known = own.blocks[offset / 2];
    if (known == 0) {
        ThumbBlock b = thumb_block(&machine.flash[offset], address, kFlashSize - offset);
        known = b.size | uint32_t(b.own) << 16 | 1u << 17;
    }
    return {known & 0xFFFF, ((known >> 16) & 1) != 0};
}

enum class RunEnd { Stopped, HandOver, HandOverInBlock };

// Blocks from the pc on until the block hook stops the core, the run-until
// address or the exception return comes, or an instruction is the machine's.
RunEnd run_blocks(uc_err& err) {
    for (;;) {
        uint32_t at = own.s.r[15];
        if (at == machine.delay_at) return RunEnd::Stopped;
        if (at >= kReturnPage) { // EXC_RETURN: the emulator could not fetch there either
            machine.bad_access = true;
            machine.bad_address = at;
            machine.bad_type = UC_MEM_FETCH_UNMAPPED;
            err = UC_ERR_FETCH_UNMAPPED;
            return RunEnd::Stopped;
        }
        uint32_t offset = at - kFlash < kFlashSize ? at - kFlash : at;
        if (offset >= kFlashSize || (at & 1) || !own.s.t) return RunEnd::HandOver;
        ThumbBlock block = block_at(at, offset);
        if (!block.own) return RunEnd::HandOver;
        machine.block_stopped = false;
        on_own_block(at, block.size);
        if (machine.block_stopped) return RunEnd::Stopped; // the block does not run
        ThumbStep step = thumb_run_block(own.s, own.bus, &machine.flash[offset], block.size);
        if (step.outcome != ThumbOutcome::Done) return RunEnd::HandOverInBlock;
    }
}

} // namespace

void own_core_load() {
    const char* engine = std::getenv("PSU_EMU_ENGINE");
    own.everywhere = engine && std::strcmp(engine, "own") == 0;
    machine.own_engine = own.everywhere || !engine || std::strcmp(engine, "unicorn") != 0;
    own.bus.flash = machine.flash.data();
    own.bus.flash_size = kFlashSize;
    own.bus.ram = machine.ram.data();
    own.bus.ram_size = kRamSize;
    own.bus.read = own_read;
    own.bus.write = own_write;
}

// By default the own core runs where it is the faster: the start-up (up to
// the main loop's first head, with a fresh start of the emulator for every
// busy wait) and a run with every pass (the emulator's TLB refills its
// globals' page at every port read); Unicorn runs the idle unit, whose loops
// its translated code runs faster.
bool own_core_runs() {
    if (!machine.own_engine || machine.debugging || machine.lockstep || register_log_wanted())
        return false;
    return own.everywhere || !machine.ram_direct_wanted || sim::every_pass();
}

void own_core_forget_code() {
    std::fill(own.blocks.begin(), own.blocks.end(), 0);
}

uint32_t own_reg(int id) {
    for (int k = 0; k < 18; ++k)
        if (kRegIds[k] == id) {
            if (k < 16) return own.s.r[k];
            return k == 16 ? own.s.xpsr() | own.other_xpsr : own.s.primask;
        }
    return 0;
}

void own_set_reg(int id, uint32_t value) {
    for (int k = 0; k < 18; ++k)
        if (kRegIds[k] == id) {
            if (k < 16) {
                own.s.r[k] = value;
            } else if (k == 16) {
                own.s.set_flags(value);
                own.other_xpsr = value & 0x0EFFFFFF;
            } else {
                own.s.primask = value & 1;
            }
        }
}

uc_err own_core_run(uint32_t pc) {
    take_registers();
    own.s.r[15] = pc;
    uc_err err = UC_ERR_OK;
    RunEnd end = run_blocks(err);
    give_registers();
    if (end == RunEnd::Stopped) return err;
    // the instruction is the emulator's: from there, one run of it; a block
    // the own core began was charged already
    uint32_t at = own.s.r[15];
    if (end == RunEnd::HandOverInBlock) machine.charged_block_at = at;
    err = uc_emu_start(machine.uc, at | (own.s.t ? 1 : 0), machine.delay_at, 0, 0);
    machine.charged_block_at = kNoBlock;
    return err;
}

} // namespace core
} // namespace emu
