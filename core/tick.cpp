#include "core/tick.h"

volatile int Dsec_fl = 0;
volatile int sec_fl = 0;
volatile int ptr = 0;

// The only interrupt that works: it raises the flags and moves the ring
// index, and touches nothing else.
extern "C" void SysTick_Handler() {
    Dsec_fl = 1;
    ptr = ptr + 1;
    if (ptr > 9) {
        ptr = 0;
        sec_fl = 1;
    }
}
