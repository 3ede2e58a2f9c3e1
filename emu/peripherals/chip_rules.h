// The chip's rules for its clocks, its ADC and SPI1, as both models of the
// chip apply them: what a write of a control register leaves in it, and the
// breaches of the rules (a PLL changed while it runs, a switch to a clock
// that is not ready, a fast clock without the flash wait state, an ADC
// enabled without its clock, ...), each told to the model's report.
#pragma once

#include <cstdint>

#include "emu/peripherals/register_file.h"

namespace chip_model {

using BreachReport = void (*)(const char* rule);

// RCC_CR written: the value it keeps. Its ready bits are the hardware's:
// kept from before and cleared with their oscillator; `starting` gets the
// ready bits of what this write starts, each to be set once it has settled.
uint32_t rcc_cr_written(const RegisterFile& regs, uint32_t old, uint32_t value, uint32_t& starting,
                        BreachReport report);
// RCC_CFGR written: the switch status follows the switch at once.
uint32_t rcc_cfgr_written(const RegisterFile& regs, uint32_t old, uint32_t value,
                          BreachReport report);
// RCC_CR2 written: the 14 MHz oscillator's ready bit as in RCC_CR.
uint32_t rcc_cr2_written(uint32_t old, uint32_t value, uint32_t& starting);

// ADC_CR written with `value` over `old`: the rules of calibration and
// enabling (a start is checked by conversion_channel).
void check_adc_cr(const RegisterFile& regs, uint32_t old, uint32_t value, BreachReport report);
// The channel a conversion started now samples: the lowest selected, or -1
// (reported) with the ADC disabled or no channel selected.
int conversion_channel(const RegisterFile& regs, bool enabled, BreachReport report);
constexpr int kAdcChannels = 19;
void check_channel_change(bool converting, BreachReport report);

// The timers' registers hold their low 16 bits.
bool in_timer(uint32_t addr);
// A port's output latch after a write of its BSRR: bit n sets pin n, bit
// n + 16 resets it (set wins).
constexpr uint32_t odr_after_bsrr(uint32_t odr, uint32_t bsrr) {
    return (odr & ~(bsrr >> 16)) | (bsrr & 0xFFFF);
}

// A frame written to SPI1's data register.
void check_spi_frame(const RegisterFile& regs, bool busy, BreachReport report);

} // namespace chip_model
