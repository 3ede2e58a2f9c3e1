// The lockstep check (PSU_EMU_LOCKSTEP=1 in the environment): the project's
// own ARMv6-M core (thumb_core.h) runs beside the emulator, one instruction
// behind it. Before each instruction the emulator executes, the own core
// executes the one before, on a RAM of its own and the peripheral values the
// emulator's accesses got, and the two must agree on every register, the
// flags, the bytes stored, the peripheral accesses, the cycles of each block
// and where each block ends. Whatever the machine itself changes between two
// runs of the emulator (an exception's frame, the busy wait, a power-on) is
// copied over before the next. The first disagreements are told on stderr,
// and a summary at exit.
#include <unicorn/unicorn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "emu/machine_core.h"
#include "emu/thumb_core.h"
#include "emu/thumb_cycles.h"

namespace emu {
namespace core {
namespace {

struct Transfer {
    uint32_t address, size, value;
    bool write;
};

struct Lockstep {
    ThumbState own;
    std::vector<uint8_t> ram = std::vector<uint8_t>(kRamSize, 0);
    ThumbBus bus;
    std::vector<Transfer> transfers; // the emulator's peripheral accesses in the last instruction
    size_t transfer_at = 0;
    bool transfers_agree = true;
    bool pending = false; // the emulator has executed the instruction at own.r[15]
    // the current block: where it began, its size, its cycles as the machine
    // charged them and as the own core counted them
    uint32_t block_at = 0, block_size = 0;
    uint64_t block_charged = 0, block_counted = 0;
    bool block_open = false, block_ended = false;
    uint32_t ended_at = 0, ended_after = 0;
    uint64_t instructions = 0, unchecked = 0, blocks = 0, mismatches = 0;
    uc_hook hook = 0;
};

Lockstep lock;

constexpr int kRegIds[18] = {UC_ARM_REG_R0,   UC_ARM_REG_R1,     UC_ARM_REG_R2,  UC_ARM_REG_R3,
                             UC_ARM_REG_R4,   UC_ARM_REG_R5,     UC_ARM_REG_R6,  UC_ARM_REG_R7,
                             UC_ARM_REG_R8,   UC_ARM_REG_R9,     UC_ARM_REG_R10, UC_ARM_REG_R11,
                             UC_ARM_REG_R12,  UC_ARM_REG_SP,     UC_ARM_REG_LR,  UC_ARM_REG_PC,
                             UC_ARM_REG_XPSR, UC_ARM_REG_PRIMASK};

void emulator_registers(uint32_t (&regs)[18]) {
    void* values[18];
    for (int k = 0; k < 18; ++k) values[k] = &regs[k];
    uc_reg_read_batch(machine.uc, const_cast<int*>(kRegIds), values, 18);
}

void mismatch(const std::string& what) {
    if (lock.mismatches++ < 10) std::fprintf(stderr, "psu-emu: lockstep: %s\n", what.c_str());
}

bool bus_read(void*, uint32_t address, unsigned size, uint32_t& value) {
    for (auto [base, page] : {std::pair{kDebugUnitPage, &machine.debug_unit_page},
                              std::pair{kSystemPage, &machine.system_page}})
        if (address - base < kPageSize && kPageSize - (address - base) >= size) {
            value = 0;
            for (unsigned k = 0; k < size; ++k)
                value |= uint32_t((*page)[address - base + k]) << (8 * k);
            return true;
        }
    if (lock.transfer_at >= lock.transfers.size()) {
        lock.transfers_agree = false;
        return true; // the emulator made no such access: told below
    }
    const Transfer& t = lock.transfers[lock.transfer_at++];
    if (t.write || t.address != address || t.size != size) lock.transfers_agree = false;
    value = t.value;
    return true;
}

bool bus_write(void*, uint32_t address, unsigned size, uint32_t value) {
    if (lock.transfer_at >= lock.transfers.size()) {
        lock.transfers_agree = false;
        return true;
    }
    const Transfer& t = lock.transfers[lock.transfer_at++];
    uint32_t mask = size >= 4 ? ~0u : (1u << (8 * size)) - 1;
    if (!t.write || t.address != address || t.size != size || (t.value & mask) != (value & mask))
        lock.transfers_agree = false;
    return true;
}

// The own core takes the emulator's state: registers, flags and the RAM.
void copy_from_emulator(uint32_t pc) {
    uint32_t regs[18];
    emulator_registers(regs);
    regs[15] = pc;
    for (int k = 0; k < 16; ++k) lock.own.r[k] = regs[k];
    lock.own.set_flags(regs[16]);
    lock.own.primask = regs[17] & 1;
    lock.own.t = true; // the emulator keeps the Thumb state apart; a fetch without it faults
    lock.ram = machine.ram;
    lock.pending = false;
    lock.transfers.clear();
    lock.block_open = false; // a block begun before is not the own core's to count
}

// The own core executes the instruction the emulator has; both must agree,
// and the own core must go on at `next`, where the emulator goes on (its pc
// register is brought up to date only where it leaves its code).
void step_behind(bool emulator_finished_it, uint32_t next) {
    uint32_t pc = lock.own.r[15];
    std::vector<uint8_t> ram_before = lock.ram;
    lock.transfer_at = 0;
    lock.transfers_agree = true;
    ThumbStep step = thumb_step(lock.own, lock.bus);
    lock.pending = false;
    char at[16];
    std::snprintf(at, sizeof at, "0x%08x", pc);
    if (step.outcome != ThumbOutcome::Done) {
        if (emulator_finished_it && step.outcome != ThumbOutcome::SystemAccess)
            mismatch(std::string("the emulator executed the instruction at ") + at +
                     ", the own core did not (outcome " + std::to_string(int(step.outcome)) + ")");
        ++lock.unchecked;
        copy_from_emulator(next);
        lock.block_open = false;
        return;
    }
    ++lock.instructions;
    lock.block_counted += step.cycles;
    if (step.ends_block && !lock.block_ended) {
        lock.block_ended = true;
        lock.ended_at = pc;
        lock.ended_after = pc + step.width;
    }
    if (!lock.transfers_agree || lock.transfer_at != lock.transfers.size())
        mismatch(std::string("the peripheral accesses of the instruction at ") + at + " differ");
    lock.transfers.clear();
    if (!emulator_finished_it) return;
    uint32_t regs[18];
    emulator_registers(regs);
    regs[15] = next;
    for (int k = 0; k < 16; ++k)
        if (regs[k] != lock.own.r[k]) {
            char what[120];
            std::snprintf(what, sizeof what,
                          "after the instruction at %s r%d is 0x%08x, the own core has 0x%08x", at,
                          k, regs[k], lock.own.r[k]);
            mismatch(what);
            copy_from_emulator(next);
            return;
        }
    if ((regs[16] & 0xF1000000) != (lock.own.xpsr() & 0xF1000000) ||
        (regs[17] & 1) != lock.own.primask) {
        char what[120];
        std::snprintf(what, sizeof what,
                      "after the instruction at %s xPSR is 0x%08x, the own core has 0x%08x", at,
                      regs[16], lock.own.xpsr());
        mismatch(what);
        copy_from_emulator(next);
        return;
    }
    for (uint32_t k = 0; k < kRamSize; ++k)
        if (lock.ram[k] != ram_before[k] || machine.ram[k] != lock.ram[k]) {
            if (machine.ram[k] == lock.ram[k]) continue;
            char what[120];
            std::snprintf(
                what, sizeof what,
                "after the instruction at %s RAM 0x%08x holds 0x%02x, the own core's 0x%02x", at,
                kRam + k, machine.ram[k], lock.ram[k]);
            mismatch(what);
            copy_from_emulator(next);
            return;
        }
}

// A block of the emulator is over: its cycles and its end as the own core saw them.
void close_block(uint64_t extra) {
    if (!lock.block_open) return;
    lock.block_open = false;
    ++lock.blocks;
    uint64_t charged = lock.block_charged + extra;
    char what[160];
    if (charged != lock.block_counted) {
        std::snprintf(what, sizeof what,
                      "the block at 0x%08x (%u bytes) was charged %llu cycles, the own core "
                      "counted %llu",
                      lock.block_at, lock.block_size, (unsigned long long)charged,
                      (unsigned long long)lock.block_counted);
        mismatch(what);
    }
    uint32_t last = lock.block_at + lock.block_size;
    bool page_end = (last & 0x3FF) == 0 || (last & 0x3FF) == 0x3FE;
    if (!lock.block_ended && !page_end) {
        std::snprintf(what, sizeof what,
                      "the block at 0x%08x ends after %u bytes, where the own core goes on",
                      lock.block_at, lock.block_size);
        mismatch(what);
    } else if (lock.block_ended && lock.ended_after != last) {
        std::snprintf(what, sizeof what,
                      "the block at 0x%08x goes on past 0x%08x, where the own core ends it",
                      lock.block_at, lock.ended_at);
        mismatch(what);
    }
}

void on_lockstep_code(uc_engine*, uint64_t address, uint32_t, void*) {
    if (lock.pending) step_behind(true, uint32_t(address));
    if (lock.own.r[15] != uint32_t(address)) copy_from_emulator(uint32_t(address));
    lock.pending = true;
}

void report() {
    std::fprintf(stderr,
                 "psu-emu: lockstep: %llu instructions and %llu blocks compared, %llu left to "
                 "the machine, %llu disagreements\n",
                 (unsigned long long)lock.instructions, (unsigned long long)lock.blocks,
                 (unsigned long long)lock.unchecked, (unsigned long long)lock.mismatches);
    if (lock.mismatches) std::_Exit(3);
}

} // namespace

void lockstep_load() {
    const char* wanted = std::getenv("PSU_EMU_LOCKSTEP");
    if (!wanted || std::strcmp(wanted, "1") != 0) return;
    machine.lockstep = true;
    lock.bus.flash = machine.flash.data();
    lock.bus.flash_size = kFlashSize;
    lock.bus.ram = lock.ram.data();
    lock.bus.ram_size = kRamSize;
    lock.bus.read = bus_read;
    lock.bus.write = bus_write;
    uc_hook_add(machine.uc, &lock.hook, UC_HOOK_CODE, reinterpret_cast<void*>(on_lockstep_code),
                nullptr, 1, 0);
    std::atexit(report);
}

void lockstep_before_run() {
    copy_from_emulator(reg(UC_ARM_REG_PC));
    lock.block_open = false;
}

void lockstep_after_run(uc_err err) {
    // the last instruction ran unless it faulted
    if (lock.pending) step_behind(err == UC_ERR_OK, reg(UC_ARM_REG_PC));
    lock.block_open = false;
}

void lockstep_transfer(uint32_t address, unsigned size, uint32_t value, bool write) {
    lock.transfers.push_back({address, size, value, write});
}

void lockstep_block(uint32_t address, uint32_t size, uint64_t cycles, uint64_t extra) {
    if (lock.pending) step_behind(true, address);
    close_block(extra);
    uint32_t offset = address - kFlash < kFlashSize ? address - kFlash : address;
    if (offset < kFlashSize) {
        ThumbBlock own = thumb_block(&machine.flash[offset], address, kFlashSize - offset);
        if (own.own && own.size != size) {
            char what[120];
            std::snprintf(what, sizeof what,
                          "the emulator's block at 0x%08x has %u bytes, the own core's %u", address,
                          size, own.size);
            mismatch(what);
        }
    }
    if (lock.own.r[15] != address) copy_from_emulator(address);
    lock.block_at = address;
    lock.block_size = size;
    lock.block_charged = cycles;
    lock.block_counted = 0;
    lock.block_open = true;
    lock.block_ended = false;
}

} // namespace core
} // namespace emu
