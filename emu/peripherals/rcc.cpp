// RCC of the emulated chip: each oscillator and the PLL are ready as soon as
// they are on; the chip's clock rules are checked on every write.
#include <cstdio>
#include <set>
#include <string>

#include "board/stm32/regs.h"
#include "emu/peripherals/blocks.h"
#include "emu/peripherals/chip_rules.h"
#include "sim/ground/status.h"
#include "sim/host/chip.h"

namespace emu {

void report_breach(const char* rule) {
    static std::set<std::string> told;
    if (!told.insert(rule).second) return;
    std::fprintf(stderr, "%s: the image breaks a rule of the chip: %s\n", sim::program_name(),
                 rule);
}

void rcc_written(uint32_t addr, uint32_t old, uint32_t value) {
    uint32_t starting = 0;
    switch (addr) {
    case RCC_CR:
        value = chip_model::rcc_cr_written(registers, old, value, starting, report_breach);
        break;
    case RCC_CFGR:
        value = chip_model::rcc_cfgr_written(registers, old, value, report_breach);
        sim::chip.clock_pll = (value & RCC_CFGR_SW_MASK) == RCC_CFGR_SW_PLL;
        break;
    case RCC_CR2:
        value = chip_model::rcc_cr2_written(old, value, starting);
        break;
    case RCC_CIR:
        value &= ~RCC_CIR_CLEARS;
        break;
    case RCC_AHBENR:
        sim::chip.gpio_ready = (value & RCC_AHBENR_IOPAEN) && (value & RCC_AHBENR_IOPBEN);
        break;
    default:
        break;
    }
    registers.at(addr) = value | starting;
}

} // namespace emu
