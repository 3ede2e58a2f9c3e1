// Inside the emulated chip's peripherals: the register file they share and
// each block's part of a register access. A block's handler is called for
// the word addresses of its own registers only.
#pragma once

#include <cstdint>

#include "emu/peripherals/register_file.h"

namespace emu {

extern chip_model::RegisterFile registers;

// A breach of the chip's rules by the image, told once per rule.
void report_breach(const char* rule);

// RCC: oscillators ready as soon as they are on, the clock switch.
void rcc_written(uint32_t addr, uint32_t old, uint32_t value);

// GPIO: the pins of port A the bench sees, the key and bus inputs.
void port_a_changed();
void gpio_bsrr_written(uint32_t addr, uint32_t value);
uint32_t port_a_input();
uint32_t port_b_input();
uint32_t port_a_seen(); // the same levels, for a debugger: no key read
uint32_t port_b_seen();
bool key_read_half_done(); // port B read, port A not yet
void gpio_reset();

// Timers: their 16-bit registers and output stages, as the bench sees them.
void timer_written(uint32_t addr, uint32_t value);
// A timer's counter, counting up at the core's clock over its prescaler
// while the timer is on; what a write of `addr` does to it is taken first.
uint32_t timer_counter(uint32_t cnt_addr);
void timer_before_write(uint32_t addr, uint32_t value);
void timers_reset();

// SPI1: frames to the LCD, busy while one is on the wire.
uint32_t spi_status();
void spi_frame_written(uint32_t value);
uint64_t spi_busy_until();
void spi_reset();

// ADC: conversions of the bench's inputs, timed in cycles.
void adc_progress();
void adc_cr_written(uint32_t old, uint32_t value);
void adc_chselr_written();
bool adc_converting();
uint64_t adc_conversion_end();
void adc_reset();

// SysTick: the exception raised every reload + 1 cycles.
void systick_csr_written(uint32_t value);
uint32_t systick_value();
void systick_reset();

} // namespace emu
