// Core functions of the Cortex-M0 and the chip's start-up entry points.
#pragma once

#include <stdint.h>

// Exception numbers as the priority registers count them: core exceptions
// below 0, the chip's interrupts from 0.
constexpr int SVCall_IRQn = -5;
constexpr int PendSV_IRQn = -2;
constexpr int SysTick_IRQn = -1;

// Priority 0 (highest) to 3 (lowest) of an exception or interrupt.
void NVIC_SetPriority(int irqn, uint32_t priority);

extern "C" {
void SystemInit();
[[noreturn]] void Reset_Handler();
[[noreturn]] void Default_Handler();
}
