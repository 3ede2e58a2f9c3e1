/*
 * Stands in for the chip's registers when the board code runs on the host: the reg_* functions and
 * delay_cycles at the end log each access and then act on one shared register file. Writes go
 * through the chip's rules, which may record a breach, and may queue a ready bit; reads count the
 * queued bits down and let them show. Time therefore passes only with reads, and a loop that polls
 * a different register does not bring a bit closer. All state is global, so reset() has to come
 * before each independent run.
 */
#include "tests/stm32/register_model.h"

#include <cstdio>

#include "board/stm32/regs.h"
#include "emu/peripherals/chip_rules.h"
#include "emu/peripherals/register_file.h"

namespace regmodel {

std::vector<Access> log;
std::vector<std::string> breaches;
std::vector<uint16_t> spi_frames;
uint16_t adc_input[19];
int ready_reads = 2;
bool refuse_next_aden = false;

namespace {

chip_model::RegisterFile regs;

// A ready bit on its way: it shows after `reads_left` reads of its register.
struct Pending {
    // Counted down only by reads of `addr`, whatever other registers are read meanwhile.
    uint32_t addr, bits;
    int reads_left;
    bool clear; // the bits clear instead (ADCAL, ADSTART)
};
std::vector<Pending> pending;
int spi_busy_reads = 0;

void breach(const char* what) {
    breaches.push_back(what);
}

// With ready_reads at 2 the first read still shows the old state and the second the new one, since
// the count is taken before the value.
void later(uint32_t addr, uint32_t bits, bool clear = false) {
    pending.push_back({addr, bits, ready_reads, clear});
}

// Each ready bit a write starts, on its way.
void later_each(uint32_t addr, uint32_t bits) {
    // Each bit gets its own entry; the loop ends when the shift pushes the bit out and leaves 0.
    for (uint32_t bit = 1; bit != 0; bit <<= 1)
        if (bits & bit) later(addr, bit);
}

uint32_t& at(uint32_t addr) {
    return regs.at(addr);
}

// `v` comes in as the written value and leaves as what the register is to hold; reg_write stores
// it afterwards.
void write_adc_cr(uint32_t old, uint32_t& v) {
    uint32_t kept = v;
    // Starting from the old value makes a written 0 harmless: writing ADSTART alone leaves ADEN
    // set.
    v = old; // ADC CR bits are set by software and cleared by the hardware
    chip_model::check_adc_cr(regs, old, kept, breach);
    if ((kept & ADC_CR_ADCAL) && !(old & ADC_CR_ADCAL)) {
        v |= ADC_CR_ADCAL;
        later(ADC_CR, ADC_CR_ADCAL, true);
    }
    if ((kept & ADC_CR_ADEN) && !(old & ADC_CR_ADEN)) {
        // A refused ADEN sets neither ADEN nor ADRDY, so the board has to write it again. The
        // refusal is used up by one attempt.
        if (refuse_next_aden) {
            refuse_next_aden = false;
        } else {
            v |= ADC_CR_ADEN;
            at(ADC_ISR) |= ADC_ISR_ADRDY;
        }
    }
    if (kept & ADC_CR_ADSTP) v &= ~ADC_CR_ADSTART; // stopped at once; ADSTP reads 0
    if ((kept & ADC_CR_ADSTART) && !(old & ADC_CR_ADSTART)) {
        int channel = chip_model::conversion_channel(regs, v & ADC_CR_ADEN, breach);
        if (channel < 0) return;
        // The result is taken when the conversion starts, so a change of adc_input after that
        // reaches only the next one.
        at(ADC_DR) = adc_input[channel];
        v |= ADC_CR_ADSTART;
        later(ADC_ISR, ADC_ISR_EOC); // and ADSTART clears with it
    }
}

void write_bsrr(uint32_t base, uint32_t v) {
    uint32_t& odr = at(base + GPIO_ODR);
    odr = chip_model::odr_after_bsrr(odr, v);
}

void on_read(uint32_t addr) {
    for (auto it = pending.begin(); it != pending.end();) {
        if (it->addr == addr && --it->reads_left <= 0) {
            if (it->clear)
                at(addr) &= ~it->bits;
            else
                at(addr) |= it->bits;
            // The end of conversion is seen in ADC_ISR, but the start bit it clears is in another
            // register.
            if (addr == ADC_ISR && it->bits == ADC_ISR_EOC) at(ADC_CR) &= ~ADC_CR_ADSTART;
            it = pending.erase(it);
        } else {
            ++it;
        }
    }
}

} // namespace

void reset() {
    regs.reset();
    // Ready bits still on their way would otherwise show up in the next run.
    pending.clear();
    log.clear();
    breaches.clear();
    spi_frames.clear();
    for (auto& a : adc_input) a = 0;
    ready_reads = 2;
    refuse_next_aden = false;
    spi_busy_reads = 0;
    at(GPIOA_IDR) = 0xFFFF; // every input pulled high
    at(GPIOB_IDR) = 0xFFFF;
    // The transmit-empty flag stays set: sending a frame does not touch it, and only BSY tells
    // that the link is occupied.
    at(SPI1_SR) = SPI_SR_TXE;
}

uint32_t peek(uint32_t addr) {
    return regs.peek(addr);
}

void poke(uint32_t addr, uint32_t value) {
    regs.at(addr) = value;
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
    // Counting first lets the read that completes the wait already return the ready bit.
    on_read(addr);
    uint32_t v = peek(addr);
    if (addr == GPIOA_BSRR || addr == GPIOB_BSRR) v = 0; // write only
    // Cleared after the value is taken, so the flag is gone from the next status read on.
    if (addr == ADC_DR) at(ADC_ISR) &= ~ADC_ISR_EOC;
    log.push_back({'R', addr, v});
    return v;
}

void reg_write(uint32_t addr, uint32_t value) {
    // The raw value is logged, before any masking, so writes() shows what the board code wrote and
    // peek() what the register kept.
    log.push_back({'W', addr, value});
    uint32_t old = peek(addr);
    uint32_t v = value;
    if (chip_model::in_timer(addr)) v &= TIM_16BIT;
    switch (addr) {
    case RCC_CR: {
        uint32_t starting;
        v = chip_model::rcc_cr_written(regs, old, v, starting, breach);
        later_each(RCC_CR, starting);
        break;
    }
    case RCC_CFGR:
        v = chip_model::rcc_cfgr_written(regs, old, v, breach);
        break;
    case RCC_CR2: {
        uint32_t starting;
        v = chip_model::rcc_cr2_written(old, v, starting);
        later_each(RCC_CR2, starting);
        break;
    }
    case RCC_CIR:
        v &= ~RCC_CIR_CLEARS;
        break; // the clear bits read 0
    case ADC_CR:
        write_adc_cr(old, v);
        break;
    case ADC_CHSELR:
        chip_model::check_channel_change(at(ADC_CR) & ADC_CR_ADSTART, breach);
        break;
    case GPIOA_BSRR:
    case GPIOB_BSRR:
        // Subtracting the offset gives the port's base, from which the output latch is found; the
        // set/reset register itself keeps 0.
        write_bsrr(addr - GPIO_BSRR, value);
        v = 0;
        break;
    case GPIOA_IDR:
    case GPIOB_IDR:
        // The write stays in the log but changes no level; pins move only through poke().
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
        // BSY is made up on each read from the counter: with a count of 3, three reads show busy
        // and the fourth shows free.
        v = (v & ~SPI_SR_BSY) | (spi_busy_reads > 0 ? SPI_SR_BSY : 0);
        if (spi_busy_reads > 0) --spi_busy_reads;
    }
    log.push_back({'R', addr, v});
    return uint16_t(v);
}

void reg_write16(uint32_t addr, uint16_t value) {
    log.push_back({'W', addr, value});
    if (addr == SPI1_DR) {
        chip_model::check_spi_frame(regs, spi_busy_reads > 0, breach);
        // Bits 8 to 11 hold the frame size less one: 0x0800 means 9 bits, so a written 0x3FF is
        // recorded as 0x1FF.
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
