// The reset path: clocks to their reset state, the globals given their
// initial values, then main. The firmware's globals are all initialised by
// constants, so there are no static constructors to run (the link fails
// when a global needs one). Built with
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
}

void Reset_Handler() {
    SystemInit();
    const uint32_t* src = _sidata;
    for (uint32_t* dst = _sdata; dst < _edata;) *dst++ = *src++;
    for (uint32_t* dst = _sbss; dst < _ebss;) *dst++ = 0;
    main();
    for (;;) __asm__ volatile("");
}
