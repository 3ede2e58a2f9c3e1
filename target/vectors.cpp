// The vector table at the start of flash: the initial stack pointer, the
// reset entry, the core exceptions and the chip's 32 interrupt vectors.
// SysTick_Handler is the one that works; every other one stops in
// Default_Handler, with the outputs as they were.
#include "board/board.h"
#include "target/cortex_m0.h"

extern "C" uint32_t _estack[]; // top of RAM, from the linker script

void Default_Handler() {
    for (;;) __asm__ volatile("");
}

namespace {

union Vector {
    void (*handler)();
    void* stack_top;
};

constexpr Vector D{.handler = Default_Handler};
constexpr Vector RESERVED{.handler = nullptr};

} // namespace

extern "C" __attribute__((section(".isr_vector"), used)) const Vector vector_table[16 + 32] = {
    {.stack_top = _estack},
    {.handler = Reset_Handler},
    D,        // NMI
    D,        // HardFault
    RESERVED, // 4-10: not on the M0
    RESERVED,
    RESERVED,
    RESERVED,
    RESERVED,
    RESERVED,
    RESERVED,
    D,        // SVCall
    RESERVED, // 12-13: not on the M0
    RESERVED,
    D, // PendSV
    {.handler = SysTick_Handler},
    // Interrupts 0-31 of the chip; none is enabled.
    D,
    D,
    D,
    D,
    D,
    D,
    D,
    D,
    D,
    D,
    D,
    D,
    D,
    D,
    D,
    D, //
    D,
    D,
    D,
    D,
    D,
    D,
    D,
    D,
    D,
    D,
    D,
    D,
    D,
    D,
    D,
    D, //
};
