// The emulated chip's memory map: flash and its alias, RAM reached through
// the bench, the peripherals' windows, the accesses outside the map kept for
// the fault they raise, and memory as a debugger sees it.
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

// The RAM through the bench, from power-up to the main loop: the emulator
// calls back for each access. An access is a byte, a half-word or a word,
// each copied by its own size.
uint32_t ram_value(uint64_t offset, unsigned size) {
    const uint8_t* at = &machine.ram[offset];
    if (size == 4)
        return uint32_t(at[0]) | uint32_t(at[1]) << 8 | uint32_t(at[2]) << 16 |
               uint32_t(at[3]) << 24;
    if (size == 2) return uint32_t(at[0]) | uint32_t(at[1]) << 8;
    return at[0];
}

// An access told to the debugger: the instruction after it asks whether
// the core stops there.
void tell_access(uint32_t address, unsigned size, bool write) {
    machine.access_told = true;
    machine.debug.memory_access(address, size, write);
}

uint64_t on_ram_read(uc_engine*, uint64_t offset, unsigned size, void*) {
    if (machine.debugging) tell_access(kRam + uint32_t(offset), size, false);
    return ram_value(offset, size);
}

void on_ram_write(uc_engine*, uint64_t offset, unsigned size, uint64_t value, void*) {
    if (machine.debugging) tell_access(kRam + uint32_t(offset), size, true);
    uint32_t v = uint32_t(value);
    if (size < 4) v &= (1u << (8 * size)) - 1;
    for (unsigned k = 0; k < size; ++k) machine.ram[offset + k] = uint8_t(v >> (8 * k));
}

// Then the RAM is mapped directly (machine.ram, without execute: no code is
// translated from it, so its stores take no check for self-modifying
// code). Its accesses reach no callback, but while a debugger watches
// memory, when those of the kinds it watches are hooked for it (a hook of
// reads sends every load of the core down the emulator's slow path, one of
// writes every store). An image that runs code from the RAM (beyond the busy
// wait, which is counted without running) has it mapped directly and
// executable from its first fetch there on.
uc_err map_ram(bool direct) {
    direct = direct || machine.ram_runs_code;
    bool executable = machine.ram_runs_code;
    if (machine.ram_direct == direct && machine.ram_mapped_executable == executable &&
        machine.ram_mapped)
        return UC_ERR_OK;
    if (machine.ram_mapped) uc_mem_unmap(machine.uc, kRam, kRamSize);
    machine.ram_mapped = true;
    machine.ram_direct = direct;
    machine.ram_mapped_executable = executable;
    if (direct)
        return uc_mem_map_ptr(machine.uc, kRam, kRamSize,
                              UC_PROT_READ | UC_PROT_WRITE | (executable ? UC_PROT_EXEC : 0),
                              machine.ram.data());
    return uc_mmio_map(machine.uc, kRam, kRamSize, on_ram_read, nullptr, on_ram_write, nullptr);
}

void on_ram_access(uc_engine*, uc_mem_type type, uint64_t address, int size, int64_t, void*) {
    if (!machine.ram_direct) return; // the callbacks above told it
    tell_access(uint32_t(address), unsigned(size), type == UC_MEM_WRITE);
}

// The hooks of the watched bytes in the RAM: an access is hooked by where it
// starts, so the range begins up to a word before them.
void watch_ram(const std::vector<WatchedMemory>& memory) {
    for (uc_hook hook : machine.ram_hooks) uc_hook_del(machine.uc, hook);
    machine.ram_hooks.clear();
    for (const WatchedMemory& w : memory) {
        uint64_t begin = std::max<uint64_t>(w.address, kRam + 3) - 3;
        uint64_t end = std::min<uint64_t>(uint64_t(w.address) + w.length, kRam + kRamSize) - 1;
        int kinds = (w.reads ? UC_HOOK_MEM_READ : 0) | (w.writes ? UC_HOOK_MEM_WRITE : 0);
        if (end < kRam || begin > end || kinds == 0) continue;
        uc_hook hook;
        if (uc_hook_add(machine.uc, &hook, kinds, reinterpret_cast<void*>(on_ram_access), nullptr,
                        begin, end) == UC_ERR_OK)
            machine.ram_hooks.push_back(hook);
    }
}

uint64_t on_mmio_read(uc_engine*, uint64_t offset, unsigned size, void* base) {
    return peripheral_access_read(uint32_t(reinterpret_cast<uintptr_t>(base) + offset), size);
}

// A read of a peripheral register by the firmware, under either core.
uint32_t peripheral_access_read(uint32_t addr, unsigned size) {
    ++machine.block_reads;
    machine.block_read_addr = addr;
    if (!steady_access(addr, false)) disturb();
    if (machine.debugging) tell_access(addr, size, false);
    uint32_t value = peripheral_read(addr, size);
    if (machine.lockstep) lockstep_transfer(addr, size, value, false);
    if (register_log_wanted()) register_log_access(reg(UC_ARM_REG_PC), addr, size, value, false);
    return value;
}

// A port's set/reset registers (BSRR, and BRR, which the firmware does not
// use) change its output register: a watchpoint on that register sees the write.
constexpr uint32_t kGpioBrr = 0x28;

void tell_peripheral_write(uint32_t addr, unsigned size) {
    tell_access(addr, size, true);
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
    peripheral_access_write(uint32_t(reinterpret_cast<uintptr_t>(base) + offset), size,
                            uint32_t(value));
}

// A write of a peripheral register by the firmware, under either core.
void peripheral_access_write(uint32_t addr, unsigned size, uint32_t value) {
    if (machine.lockstep) lockstep_transfer(addr, size, uint32_t(value), true);
    if (sim::halt_pending()) return; // the unit has stopped for the bench
    ++machine.block_writes;
    if (!steady_access(addr, true)) disturb();
    if (machine.debugging) tell_peripheral_write(addr, size);
    if (register_log_wanted()) register_log_access(reg(UC_ARM_REG_PC), addr, size, value, true);
    peripheral_write(addr, size, value);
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

bool in_window(uint32_t address) {
    return chip_model::in_peripheral_window(address);
}

// Peripheral registers by whole words where the access allows, as the core
// reads them; bytes elsewhere.
unsigned access_size(uint32_t address, size_t left) {
    return (address & 3) == 0 && left >= 4 ? 4 : 1;
}

} // namespace core

using namespace core;

uint8_t machine_byte(uint32_t address) {
    if (address - kRam < kRamSize) return machine.ram[address - kRam];
    if (address - kFlash < kFlashSize) return machine.flash[address - kFlash];
    return 0;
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
            code_changed = code_changed || machine.ram_runs_code;
        } else if (a - kFlash < kFlashSize || a < kFlashSize) {
            machine.flash[a & (kFlashSize - 1)] = bytes[done++];
            code_changed = true;
        } else if (in_window(a)) {
            unsigned size = access_size(a, n - done);
            uint32_t v = 0;
            for (unsigned k = 0; k < size; ++k) v |= uint32_t(bytes[done++]) << (8 * k);
            peripheral_debug_write(a, size, v);
        } else {
            break;
        }
    }
    if (code_changed) {
        // new code: the emulator's translations and the block costs go
        std::fill(machine.flash_blocks.begin(), machine.flash_blocks.end(), CachedBlock{});
        std::fill(machine.ram_blocks.begin(), machine.ram_blocks.end(), CachedBlock{});
        uc_ctl_remove_cache(machine.uc, kFlash, kFlash + kFlashSize);
        uc_ctl_remove_cache(machine.uc, 0, kFlashSize);
        uc_ctl_remove_cache(machine.uc, kRam, kRam + kRamSize);
        own_core_forget_code();
    }
    return done;
}

} // namespace emu
