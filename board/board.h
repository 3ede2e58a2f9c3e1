// The one door to the hardware. Everything above board/ reaches the chip only
// through these routines; two boards implement them (the register-level board
// for the chip, the substitute board for the host), chosen at link time.
#pragma once

#include <stdint.h>

// Core clock. Every clock-derived constant of the firmware follows it.
#ifndef CORE_CLOCK_HZ
#define CORE_CLOCK_HZ 52000000
#endif

// The 100 ms tick reload, in core cycles.
#define TICK_RELOAD (CORE_CLOCK_HZ / 10)

// One delay_us unit: 84 cycles of the 52 MHz clock (about 1.615 us); other
// clocks keep that length, rounded to whole cycles. Both boards charge it.
#define DELAY_UNIT_CYCLES ((84ull * CORE_CLOCK_HZ + 26000000) / 52000000)

// Set-up routines, called once at start-up in this order.
void init_clock();
void init_gpio();
void init_spi();
void init_tim1();
void init_tim3();
void init_tim16();
void init_adc();

// Core function: SysTick every `ticks` core cycles at the lowest priority.
uint32_t SysTick_Config(uint32_t ticks);

// The tick interrupt handler, provided by the firmware.
extern "C" void SysTick_Handler();

// Real-time services.
int read_adc(uint16_t chann);
// The counter is volatile so that every access of the wait loop is a real
// memory access; C++20 frowns on volatile parameters, the loop needs one.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wvolatile"
void delay_us(volatile unsigned long nTime);
#pragma GCC diagnostic pop

// Board operations.
int read_keys();
int read_save_line();
void set_out_switch(int on);
void set_uref(int count);
void set_iref(int count);
void set_therm_out(int on);
void beeper(int on);
void gen_set_timebase(int p, int q);
void gen_set_compare(int count);
void gen_pin(int on);
void gen_main_output();
void spi_send9(int frame);
void scl_high();
void scl_low();
void sda_high();
void sda_low();
void sda_to_input();
void sda_to_output();
int sda_read();
