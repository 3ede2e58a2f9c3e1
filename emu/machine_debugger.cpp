// A debugger on the emulated core (machine.h, emu/gdb/server.h): where it
// looks before an instruction, its stops, the core's registers by its
// numbers.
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

// An attached debugger looks at its client now and then; a stop it asks for
// comes in front of this block, which does not run.
bool debugger_stops_block(uc_engine* uc, uint32_t address, uint32_t instructions) {
    if (machine.stop_at != UINT64_MAX) [[unlikely]] {
        // a debugger goes to an instruction of this block, or has passed it
        if (machine_position() + instructions > machine.stop_at) {
            machine.block_at = address;
            machine.block_size = 0;
            machine.block_stopped = machine.debug_stop = true;
            uc_emu_stop(uc);
            return true;
        }
    }
    if (--machine.poll_countdown != 0) return false;
    machine.poll_countdown = kPollBlocks;
    if (!machine.debug.poll()) return false;
    machine.block_at = address;
    machine.block_size = 0; // nothing of it was charged
    machine.block_stopped = machine.debug_stop = true;
    uc_emu_stop(uc);
    return true;
}

bool breakpoint_at(uint32_t address) {
    return std::binary_search(machine.breakpoints.begin(), machine.breakpoints.end(), address);
}

// With a debugger: the core stops in front of an instruction it asks for.
// A block its own hook stopped does not run; its instructions come again.
// While memory is watched every instruction is hooked, but the debugger is
// asked only after an access it was told of, or at a breakpoint.
void on_code(uc_engine* uc, uint64_t address, uint32_t, void*) {
    if (machine.block_stopped || machine.debug_stop) return;
    if (!machine.stepping && !machine.access_told &&
        (machine.breakpoints.empty() || !breakpoint_at(uint32_t(address))))
        return;
    machine.access_told = false;
    if (machine.debug.stop_before(uint32_t(address))) {
        machine.debug_stop = true;
        uc_emu_stop(uc);
    }
}

// The core stopped for the debugger in front of `pc`: held until it lets go.
void debug_halt(uint32_t pc) {
    machine.debug_stop = false;
    give_back_rest_of_block(pc);
    debug_unit_halted(true);
    machine.halt_pc = pc;
    machine.in_halt = true;
    machine.debug.halted(false);
    machine.in_halt = false;
    debug_unit_halted(false);
    if (std::exchange(machine.state_set, false)) return; // the core goes on as a snapshot left it
    disturb();
    // a stop at the head came after its pass began: going on from there
    // begins no new one, and the stop keeps this pass out of the idle skip
    machine.head_taken = pc == machine.loop_head && reg(UC_ARM_REG_PC) == pc;
}

constexpr int kCoreRegIds[kDebugRegisters] = {
    UC_ARM_REG_R0,     UC_ARM_REG_R1,   UC_ARM_REG_R2,  UC_ARM_REG_R3,  UC_ARM_REG_R4,
    UC_ARM_REG_R5,     UC_ARM_REG_R6,   UC_ARM_REG_R7,  UC_ARM_REG_R8,  UC_ARM_REG_R9,
    UC_ARM_REG_R10,    UC_ARM_REG_R11,  UC_ARM_REG_R12, UC_ARM_REG_SP,  UC_ARM_REG_LR,
    UC_ARM_REG_PC,     UC_ARM_REG_XPSR, UC_ARM_REG_MSP, UC_ARM_REG_PSP, UC_ARM_REG_PRIMASK,
    UC_ARM_REG_CONTROL};

} // namespace core

using namespace core;

void machine_attach_debugger(DebugHooks hooks) {
    machine.debug = std::move(hooks);
    machine.debugging = true;
    debug_unit_attached(true);
}

void machine_debugger_stop_soon() {
    machine.poll_countdown = 1;
}

bool machine_debugger_released_core() {
    return debug_unit_take_resume();
}

void machine_watch_code(bool every_instruction, const std::vector<uint32_t>& addresses,
                        const std::vector<WatchedMemory>& memory) {
    for (uc_hook hook : machine.code_hooks) uc_hook_del(machine.uc, hook);
    machine.code_hooks.clear();
    auto add = [](uint64_t begin, uint64_t end) {
        uc_hook hook;
        if (uc_hook_add(machine.uc, &hook, UC_HOOK_CODE, reinterpret_cast<void*>(on_code), nullptr,
                        begin, end) == UC_ERR_OK)
            machine.code_hooks.push_back(hook);
    };
    machine.stepping = every_instruction;
    machine.access_told = false;
    machine.breakpoints = addresses;
    std::sort(machine.breakpoints.begin(), machine.breakpoints.end());
    if (every_instruction || !memory.empty())
        add(1, 0);
    else
        for (uint32_t address : addresses) add(address, address + 1);
    watch_ram(memory);
    machine.delay_watched = std::any_of(addresses.begin(), addresses.end(), in_busy_wait);
    // translated code carries its hooks: it is translated again
    uc_ctl_remove_cache(machine.uc, kFlash, kFlash + kFlashSize);
    uc_ctl_remove_cache(machine.uc, 0, kFlashSize);
    if (machine.ram_runs_code) uc_ctl_remove_cache(machine.uc, kRam, kRam + kRamSize);
}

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

} // namespace emu
