// The reset path: clocks to their reset state, the globals given their
// initial values, the static constructors, then main. Built with
// -fno-tree-loop-distribute-patterns: the copy loops must not become calls
// of memcpy or memset.
#include <stdint.h>

#include "target/cortex_m0.h"

int main();

extern "C" {
// From the linker script.
extern uint32_t _sidata[]; // load address of the initialised data in flash
extern uint32_t _sdata[], _edata[];
extern uint32_t _sbss[], _ebss[];
extern void (*const __preinit_array_start[])();
extern void (*const __preinit_array_end[])();
extern void (*const __init_array_start[])();
extern void (*const __init_array_end[])();
}

void Reset_Handler() {
    SystemInit();
    const uint32_t* src = _sidata;
    for (uint32_t* dst = _sdata; dst < _edata;) *dst++ = *src++;
    for (uint32_t* dst = _sbss; dst < _ebss;) *dst++ = 0;
    for (auto f = __preinit_array_start; f < __preinit_array_end; ++f) (*f)();
    for (auto f = __init_array_start; f < __init_array_end; ++f) (*f)();
    main();
    for (;;) __asm__ volatile("");
}
