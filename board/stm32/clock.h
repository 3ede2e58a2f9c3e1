// The clock plan. Every clock-derived setting of the board follows the one
// core clock constant CORE_CLOCK_HZ of board/board.h: 52 MHz from the 26 MHz
// crystal through the PLL (x2), or a multiple of 4 MHz up to 48 MHz from the
// internal 8 MHz oscillator (its PLL input is HSI / 2).
#pragma once

#include <stdint.h>

#include "board/board.h"

constexpr uint32_t HSE_HZ = 26000000; // the crystal
constexpr uint32_t HSI_HZ = 8000000;  // the internal oscillator

constexpr bool CLOCK_FROM_CRYSTAL = CORE_CLOCK_HZ == 2 * HSE_HZ;
constexpr uint32_t PLL_INPUT_HZ = CLOCK_FROM_CRYSTAL ? HSE_HZ : HSI_HZ / 2;
constexpr uint32_t PLL_FACTOR = CORE_CLOCK_HZ / PLL_INPUT_HZ;
static_assert(CLOCK_FROM_CRYSTAL ||
                  (CORE_CLOCK_HZ % PLL_INPUT_HZ == 0 && PLL_FACTOR >= 4 && PLL_FACTOR <= 12),
              "core clock: 52 MHz from the crystal, or 16-48 MHz in steps of 4 MHz from HSI");

// The flash needs one wait state above 24 MHz.
constexpr uint32_t FLASH_WAIT_STATES = CORE_CLOCK_HZ > 24000000 ? 1 : 0;

// TIM1 (beeper) and TIM16 (generator) count at 100 kHz after set-up.
static_assert(CORE_CLOCK_HZ % 100000 == 0, "the timers count at 100 kHz");
constexpr uint32_t TIMER_100KHZ_PSC = CORE_CLOCK_HZ / 100000 - 1;

// The SysTick reload is 24 bits wide.
static_assert(TICK_RELOAD - 1 <= 0xFFFFFF, "the 100 ms tick does not fit SysTick");
