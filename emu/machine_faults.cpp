// The core's faults: what it met in a probe's words and with gdb's signal,
// the HardFault it takes, a lock-up.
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

// A branch to an even address (a `bx` or `blx` of one, a `pop` into the pc)
// cleared the T bit: ARMv6-M runs only Thumb code, and faults at the next
// instruction (the UsageFault's INVSTATE, escalated to the HardFault).
bool left_thumb_state() {
    return !(reg(UC_ARM_REG_XPSR) & kXpsrThumb);
}

// What the core met, in the words of a probe's fault decoding.
CoreFault describe_fault(uint32_t pc, uc_err err) {
    std::string at = "hard fault at pc " + hex32(pc) + ": ";
    if (left_thumb_state())
        return {4, at + "a branch to an even address cleared the T bit (INVSTATE): the core "
                        "runs only Thumb code"};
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
    if (err == UC_ERR_EXCEPTION && !machine.bad_access && !left_thumb_state() && after_svc(pc))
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

} // namespace core

using namespace core;

uint32_t machine_faults() {
    return machine.faults;
}

const std::string& machine_first_fault() {
    return machine.first_fault;
}

} // namespace emu
