#include "tests/stm32/register_model.h"

#include <cstdio>
#include <map>

#include "board/stm32/regs.h"

namespace regmodel {

std::vector<Access> log;
std::vector<std::string> breaches;
std::vector<uint16_t> spi_frames;
uint16_t adc_input[19];
int ready_reads = 2;
bool refuse_next_aden = false;

namespace {

constexpr uint32_t kCrystalHz = 26000000; // the board's crystal
constexpr uint32_t kHsiHz = 8000000;

std::map<uint32_t, uint32_t> regs;

// A ready bit on its way: it shows after `reads_left` reads of its register.
struct Pending {
    uint32_t addr, bits;
    int reads_left;
    bool clear; // the bits clear instead (ADCAL, ADSTART)
};
std::vector<Pending> pending;
int spi_busy_reads = 0;

bool in_timer(uint32_t addr) {
    for (uint32_t base : {TIM1_BASE, TIM3_BASE, TIM16_BASE})
        if (addr >= base && addr < base + 0x400) return true;
    return false;
}

void breach(const std::string& what) {
    breaches.push_back(what);
}

void later(uint32_t addr, uint32_t bits, bool clear = false) {
    pending.push_back({addr, bits, ready_reads, clear});
}

uint32_t& at(uint32_t addr) {
    return regs[addr];
}

bool rising(uint32_t old, uint32_t now, uint32_t bits) {
    return (old & bits) == 0 && (now & bits) != 0;
}

void write_rcc_cr(uint32_t old, uint32_t& v) {
    v = (v & ~(RCC_CR_HSIRDY | RCC_CR_HSERDY | RCC_CR_PLLRDY)) |
        (old & (RCC_CR_HSIRDY | RCC_CR_HSERDY | RCC_CR_PLLRDY));
    if (rising(old, v, RCC_CR_HSEON)) later(RCC_CR, RCC_CR_HSERDY);
    if (rising(old, v, RCC_CR_PLLON)) {
        if ((at(RCC_CFGR) & RCC_CFGR_PLLSRC) && !(old & RCC_CR_HSERDY))
            breach("PLL started on a crystal that is not ready");
        later(RCC_CR, RCC_CR_PLLRDY);
    }
    if (rising(old, v, RCC_CR_HSION)) later(RCC_CR, RCC_CR_HSIRDY);
    uint32_t sws = at(RCC_CFGR) & RCC_CFGR_SWS_MASK;
    if (!(v & RCC_CR_PLLON)) {
        if (sws == RCC_CFGR_SWS_PLL) breach("PLL stopped while it clocks the system");
        v &= ~RCC_CR_PLLRDY;
    }
    if (!(v & RCC_CR_HSEON)) {
        if ((old & RCC_CR_HSEON) && (v & RCC_CR_PLLON) && (at(RCC_CFGR) & RCC_CFGR_PLLSRC))
            breach("crystal stopped while the PLL runs on it");
        v &= ~RCC_CR_HSERDY;
    }
    if ((old & RCC_CR_HSEON) && ((old ^ v) & RCC_CR_HSEBYP))
        breach("HSEBYP changed while the crystal oscillator is on");
}

void write_rcc_cfgr(uint32_t old, uint32_t& v) {
    uint32_t pll_fields = RCC_CFGR_PLLSRC | RCC_CFGR_PLLXTPRE | RCC_CFGR_PLLMUL_MASK;
    if ((at(RCC_CR) & RCC_CR_PLLON) && ((old ^ v) & pll_fields))
        breach("PLL settings changed while the PLL runs");
    uint32_t sw = v & RCC_CFGR_SW_MASK;
    if (sw != (old & RCC_CFGR_SW_MASK)) {
        if (sw == RCC_CFGR_SW_PLL) {
            if (!(at(RCC_CR) & RCC_CR_PLLRDY)) breach("system clock switched to an unready PLL");
            bool crystal = v & RCC_CFGR_PLLSRC;
            uint32_t mul = ((v & RCC_CFGR_PLLMUL_MASK) >> RCC_CFGR_PLLMUL_SHIFT) + 2;
            uint32_t prediv = (at(RCC_CFGR2) & RCC_CFGR2_PREDIV_MASK) + 1;
            uint32_t hz = (crystal ? kCrystalHz / prediv : kHsiHz / 2) * mul;
            if (hz > 24000000 && (at(FLASH_ACR) & FLASH_ACR_LATENCY_MASK) == 0)
                breach("system clock above 24 MHz with no flash wait state");
        }
        if (sw == 0 && !(at(RCC_CR) & RCC_CR_HSIRDY))
            breach("system clock switched to HSI unready");
    }
    // The switch status follows at once.
    v = (v & ~RCC_CFGR_SWS_MASK) | (sw << 2);
}

void write_adc_cr(uint32_t old, uint32_t& v) {
    uint32_t kept = v;
    v = old; // ADC CR bits are set by software and cleared by the hardware
    if ((kept & ADC_CR_ADCAL) && !(old & ADC_CR_ADCAL)) {
        if (old & ADC_CR_ADEN) breach("calibration started with the ADC enabled");
        v |= ADC_CR_ADCAL;
        later(ADC_CR, ADC_CR_ADCAL, true);
    }
    if ((kept & ADC_CR_ADEN) && !(old & ADC_CR_ADEN)) {
        if (!(at(RCC_CR2) & RCC_CR2_HSI14RDY)) breach("ADC enabled without its clock");
        if (old & ADC_CR_ADCAL) breach("ADC enabled during calibration");
        if (refuse_next_aden) {
            refuse_next_aden = false;
        } else {
            v |= ADC_CR_ADEN;
            at(ADC_ISR) |= ADC_ISR_ADRDY;
        }
    }
    if (kept & ADC_CR_ADSTP) v &= ~ADC_CR_ADSTART; // stopped at once; ADSTP reads 0
    if ((kept & ADC_CR_ADSTART) && !(old & ADC_CR_ADSTART)) {
        if (!(v & ADC_CR_ADEN)) {
            breach("conversion started with the ADC disabled");
            return;
        }
        uint32_t sel = at(ADC_CHSELR);
        unsigned ch = 0;
        while (ch < 19 && !(sel & (1u << ch))) ++ch;
        if (ch == 19) {
            breach("conversion started with no channel selected");
            return;
        }
        at(ADC_DR) = adc_input[ch];
        v |= ADC_CR_ADSTART;
        later(ADC_ISR, ADC_ISR_EOC); // and ADSTART clears with it
    }
}

void write_bsrr(uint32_t base, uint32_t v) {
    uint32_t& odr = at(base + GPIO_ODR);
    odr = (odr & ~(v >> 16)) | (v & 0xFFFF);
}

void on_read(uint32_t addr) {
    for (auto it = pending.begin(); it != pending.end();) {
        if (it->addr == addr && --it->reads_left <= 0) {
            if (it->clear)
                at(addr) &= ~it->bits;
            else
                at(addr) |= it->bits;
            if (addr == ADC_ISR && it->bits == ADC_ISR_EOC) at(ADC_CR) &= ~ADC_CR_ADSTART;
            it = pending.erase(it);
        } else {
            ++it;
        }
    }
}

} // namespace

void reset() {
    regs.clear();
    pending.clear();
    log.clear();
    breaches.clear();
    spi_frames.clear();
    for (auto& a : adc_input) a = 0;
    ready_reads = 2;
    refuse_next_aden = false;
    spi_busy_reads = 0;
    for (const RegisterReset& r : REGISTER_RESETS) at(r.address) = r.value;
    at(GPIOA_IDR) = 0xFFFF; // every input pulled high
    at(GPIOB_IDR) = 0xFFFF;
    at(SPI1_SR) = SPI_SR_TXE;
}

uint32_t peek(uint32_t addr) {
    auto it = regs.find(addr);
    return it == regs.end() ? 0 : it->second;
}

void poke(uint32_t addr, uint32_t value) {
    regs[addr] = value;
}

std::vector<uint32_t> writes(uint32_t addr) {
    std::vector<uint32_t> out;
    for (const Access& a : log)
        if (a.kind == 'W' && a.addr == addr) out.push_back(a.value);
    return out;
}

std::string name(uint32_t addr) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08x", addr);
    return buf;
}

} // namespace regmodel

using namespace regmodel;

uint32_t reg_read(uint32_t addr) {
    on_read(addr);
    uint32_t v = peek(addr);
    if (addr == GPIOA_BSRR || addr == GPIOB_BSRR) v = 0; // write only
    if (addr == ADC_DR) at(ADC_ISR) &= ~ADC_ISR_EOC;
    log.push_back({'R', addr, v});
    return v;
}

void reg_write(uint32_t addr, uint32_t value) {
    log.push_back({'W', addr, value});
    uint32_t old = peek(addr);
    uint32_t v = value;
    if (in_timer(addr)) v &= 0xFFFF;
    switch (addr) {
    case RCC_CR:
        write_rcc_cr(old, v);
        break;
    case RCC_CFGR:
        write_rcc_cfgr(old, v);
        break;
    case RCC_CR2:
        if (rising(old, v, RCC_CR2_HSI14ON)) later(RCC_CR2, RCC_CR2_HSI14RDY);
        v = (v & ~RCC_CR2_HSI14RDY) | (old & RCC_CR2_HSI14RDY);
        if (!(v & RCC_CR2_HSI14ON)) v &= ~RCC_CR2_HSI14RDY;
        break;
    case RCC_CIR:
        v &= ~RCC_CIR_CLEARS;
        break; // the clear bits read 0
    case ADC_CR:
        write_adc_cr(old, v);
        break;
    case ADC_CHSELR:
        if (at(ADC_CR) & ADC_CR_ADSTART) breach("channel changed during a conversion");
        break;
    case GPIOA_BSRR:
    case GPIOB_BSRR:
        write_bsrr(addr - GPIO_BSRR, value);
        v = 0;
        break;
    case GPIOA_IDR:
    case GPIOB_IDR:
        return; // read only
    default:
        break;
    }
    at(addr) = v;
}

uint16_t reg_read16(uint32_t addr) {
    on_read(addr);
    uint32_t v = peek(addr);
    if (addr == SPI1_SR) {
        v = (v & ~SPI_SR_BSY) | (spi_busy_reads > 0 ? SPI_SR_BSY : 0);
        if (spi_busy_reads > 0) --spi_busy_reads;
    }
    log.push_back({'R', addr, v});
    return uint16_t(v);
}

void reg_write16(uint32_t addr, uint16_t value) {
    log.push_back({'W', addr, value});
    if (addr == SPI1_DR) {
        if (!(at(SPI1_CR1) & SPI_CR1_SPE)) breach("frame written with SPI1 disabled");
        if (spi_busy_reads > 0) breach("frame written while SPI1 is busy");
        unsigned bits = ((at(SPI1_CR2) >> 8) & 0xF) + 1;
        spi_frames.push_back(uint16_t(value & ((1u << bits) - 1)));
        spi_busy_reads = ready_reads;
        return;
    }
    at(addr) = value;
}

// The busy wait of the chip runs from RAM; here it is logged.
extern "C" void delay_cycles(uint32_t cycles) {
    log.push_back({'D', 0, cycles});
}
