/*
 * Works out what a write leaves in the clock control registers and checks clock, ADC and SPI1
 * accesses against the chip's rules. The functions keep no state: they peek at the other
 * registers, tell a breach to the caller's report and leave the storing to the caller. They
 * compare old with new, so they have to run before the new value is stored. A breach in a clock
 * register write is only told; the value returned is the same as without it.
 */
#include "emu/peripherals/chip_rules.h"

#include <initializer_list>

#include "board/stm32/regs.h"

namespace chip_model {
namespace {

constexpr uint32_t kCrystalHz = 26000000; // the board's crystal
constexpr uint32_t kHsiHz = 8000000;
constexpr uint32_t kRccReady = RCC_CR_HSIRDY | RCC_CR_HSERDY | RCC_CR_PLLRDY;

bool rising(uint32_t old, uint32_t now, uint32_t bits) {
    return (old & bits) == 0 && (now & bits) != 0;
}

// Takes cfgr as an argument because the write being checked is not in the register file yet. The
// fields hold the factor less 2 and the divider less 1: on HSI a PLLMUL field of 4 gives 4 MHz * 6
// = 24 MHz, which still passes the wait state check; a field of 5 gives 28 MHz and needs one.
uint32_t pll_output_hz(const RegisterFile& regs, uint32_t cfgr) {
    bool crystal = cfgr & RCC_CFGR_PLLSRC;
    uint32_t mul = ((cfgr & RCC_CFGR_PLLMUL_MASK) >> RCC_CFGR_PLLMUL_SHIFT) + 2;
    uint32_t prediv = (regs.peek(RCC_CFGR2) & RCC_CFGR2_PREDIV_MASK) + 1;
    return (crystal ? kCrystalHz / prediv : kHsiHz / 2) * mul;
}

void check_clock_switch(const RegisterFile& regs, uint32_t sw, uint32_t cfgr, BreachReport report) {
    uint32_t cr = regs.peek(RCC_CR);
    if (sw == RCC_CFGR_SW_PLL) {
        if (!(cr & RCC_CR_PLLRDY)) report("system clock switched to an unready PLL");
        if (pll_output_hz(regs, cfgr) > 24000000 &&
            (regs.peek(FLASH_ACR) & FLASH_ACR_LATENCY_MASK) == 0)
            report("system clock above 24 MHz with no flash wait state");
    }
    if (sw == 0 && !(cr & RCC_CR_HSIRDY)) report("system clock switched to HSI unready");
}

} // namespace

uint32_t rcc_cr_written(const RegisterFile& regs, uint32_t old, uint32_t value, uint32_t& starting,
                        BreachReport report) {
    // Ready bits in the written value are ignored, so a read-modify-write by the image can neither
    // set nor clear them.
    uint32_t v = (value & ~kRccReady) | (old & kRccReady);
    uint32_t cfgr = regs.peek(RCC_CFGR);
    starting = 0;
    if (rising(old, v, RCC_CR_HSEON)) starting |= RCC_CR_HSERDY;
    if (rising(old, v, RCC_CR_PLLON)) {
        // Tests the old ready bit: one write that turns on both the crystal and the PLL is a
        // breach, as the crystal has had no time to settle.
        if ((cfgr & RCC_CFGR_PLLSRC) && !(old & RCC_CR_HSERDY))
            report("PLL started on a crystal that is not ready");
        starting |= RCC_CR_PLLRDY;
    }
    if (rising(old, v, RCC_CR_HSION)) starting |= RCC_CR_HSIRDY;
    if (!(v & RCC_CR_PLLON)) {
        if ((cfgr & RCC_CFGR_SWS_MASK) == RCC_CFGR_SWS_PLL)
            report("PLL stopped while it clocks the system");
        v &= ~RCC_CR_PLLRDY;
    }
    if (!(v & RCC_CR_HSEON)) {
        // Looks at the PLL bit as this write leaves it, so stopping the crystal and the PLL
        // together is no breach.
        if ((old & RCC_CR_HSEON) && (v & RCC_CR_PLLON) && (cfgr & RCC_CFGR_PLLSRC))
            report("crystal stopped while the PLL runs on it");
        v &= ~RCC_CR_HSERDY;
    }
    if (!(v & RCC_CR_HSION)) v &= ~RCC_CR_HSIRDY;
    // Setting HSEBYP in the same write that turns the oscillator on is allowed, since only the old
    // HSEON counts.
    if ((old & RCC_CR_HSEON) && ((old ^ v) & RCC_CR_HSEBYP))
        report("HSEBYP changed while the crystal oscillator is on");
    return v;
}

uint32_t rcc_cfgr_written(const RegisterFile& regs, uint32_t old, uint32_t value,
                          BreachReport report) {
    uint32_t pll_fields = RCC_CFGR_PLLSRC | RCC_CFGR_PLLXTPRE | RCC_CFGR_PLLMUL_MASK;
    if ((regs.peek(RCC_CR) & RCC_CR_PLLON) && ((old ^ value) & pll_fields))
        report("PLL settings changed while the PLL runs");
    uint32_t sw = value & RCC_CFGR_SW_MASK;
    // Checked only when the field changes; rewriting CFGR with the same switch tells nothing.
    if (sw != (old & RCC_CFGR_SW_MASK)) check_clock_switch(regs, sw, value, report);
    // The status field lies two bits above the switch: a switch of 2 reads back as 8.
    return (value & ~RCC_CFGR_SWS_MASK) | (sw << 2);
}

uint32_t rcc_cr2_written(uint32_t old, uint32_t value, uint32_t& starting) {
    starting = rising(old, value, RCC_CR2_HSI14ON) ? RCC_CR2_HSI14RDY : 0;
    uint32_t v = (value & ~RCC_CR2_HSI14RDY) | (old & RCC_CR2_HSI14RDY);
    if (!(v & RCC_CR2_HSI14ON)) v &= ~RCC_CR2_HSI14RDY;
    return v;
}

void check_adc_cr(const RegisterFile& regs, uint32_t old, uint32_t value, BreachReport report) {
    // Both checks here look for a bit going from 0 to 1, so writing it again while it is set is no
    // new start.
    if ((value & ADC_CR_ADCAL) && !(old & ADC_CR_ADCAL) && (old & ADC_CR_ADEN))
        report("calibration started with the ADC enabled");
    if ((value & ADC_CR_ADEN) && !(old & ADC_CR_ADEN)) {
        if (!(regs.peek(RCC_CR2) & RCC_CR2_HSI14RDY)) report("ADC enabled without its clock");
        if (old & ADC_CR_ADCAL) report("ADC enabled during calibration");
    }
}

int conversion_channel(const RegisterFile& regs, bool enabled, BreachReport report) {
    if (!enabled) {
        report("conversion started with the ADC disabled");
        return -1;
    }
    uint32_t selected = regs.peek(ADC_CHSELR);
    // With CHSELR at 0x220, channels 5 and 9 are selected and 5 is returned.
    for (int channel = 0; channel < kAdcChannels; ++channel)
        if (selected & (1u << channel)) return channel;
    report("conversion started with no channel selected");
    return -1;
}

void check_channel_change(bool converting, BreachReport report) {
    if (converting) report("channel changed during a conversion");
}

bool in_timer(uint32_t addr) {
    for (uint32_t base : {TIM1_BASE, TIM3_BASE, TIM16_BASE})
        if (addr >= base && addr < base + 0x400) return true;
    return false;
}

void check_spi_frame(const RegisterFile& regs, bool busy, BreachReport report) {
    if (!(regs.peek(SPI1_CR1) & SPI_CR1_SPE)) report("frame written with SPI1 disabled");
    if (busy) report("frame written while SPI1 is busy");
}

} // namespace chip_model
