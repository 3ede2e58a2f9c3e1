// Exception entry and return as the Cortex-M0 makes them: the frame, the
// vector, EXC_RETURN, and the exception number the core is in.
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
    // the Thumb bit as the core holds it, always set (the emulator's copy
    // of it follows the last write of the pc)
    frame[7] = (frame[7] & ~(kXpsrRealigned | kIpsrMask)) | kXpsrThumb | active_exception() |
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

} // namespace core

} // namespace emu
