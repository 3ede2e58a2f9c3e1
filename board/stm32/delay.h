// The busy wait under delay_us: a loop that runs from RAM, where every
// instruction fetch takes no wait state, so that its cycle count is known
// whatever the flash settings and the compiler do.
#pragma once

#include <stdint.h>

// Waits `cycles` core cycles, rounded up to a multiple of 4, plus the call.
// Called from flash: a long call reaches it in RAM.
#ifdef __arm__
extern "C" __attribute__((long_call)) void delay_cycles(uint32_t cycles);
#else
extern "C" void delay_cycles(uint32_t cycles);
#endif
