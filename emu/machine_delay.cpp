// The busy wait of delay_us, the one routine that runs from RAM: its passes
// counted in one step, or its instructions one by one for a debugger.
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
        machine.delay_instructions += 2 * done; // SUBS and BHI a pass
        set_reg(UC_ARM_REG_R0, budget - uint32_t(4 * done));
        set_reg(UC_ARM_REG_PC, machine.delay_at); // the tick returns into the loop
        return;
    }
    sim::charge(cycles);
    machine.delay_instructions += 2 * passes + 1; // and the BX at the end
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

} // namespace core

} // namespace emu
