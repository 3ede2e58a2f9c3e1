// The 100 ms timebase: the tick flag, the second flag and the ring index.
#pragma once

extern volatile int Dsec_fl; // a tick has come since the tick work last started
extern volatile int sec_fl;  // the ring index has wrapped since the per-second work last started
extern volatile int ptr;     // slot of the sample rings for the current tick, 0-9

extern "C" void SysTick_Handler();
