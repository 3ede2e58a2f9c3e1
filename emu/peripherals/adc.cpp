// The ADC of the emulated chip. Its control bits are set by software and
// cleared by the hardware: calibration ends at once, ADEN takes at once, a
// conversion samples its channel when it starts and ends one conversion
// time later.
#include "board/stm32/regs.h"
#include "emu/peripherals/blocks.h"
#include "emu/peripherals/chip_rules.h"
#include "emu/peripherals/peripherals.h"
#include "sim/host/chip.h"
#include "sim/host/clock.h"
#include "sim/host/snapshot.h"

namespace emu {
namespace {

// One conversion: 252 cycles of the 14 MHz ADC clock.
constexpr uint64_t kAdcCycles = 252ull * CORE_CLOCK_HZ / 14000000;

struct Conversion {
    bool running = false;
    uint64_t ends_at = 0;
    uint32_t result = 0;
    uint64_t unsteady = 0; // conversions of an input that moves with time
};
Conversion adc;

// The conversion under way in a snapshot.
void save_adc(sim::SnapshotWriter& w) {
    w.value(uint8_t(adc.running));
    w.value(adc.ends_at);
    w.value(adc.result);
    w.value(adc.unsteady);
}

void load_adc(sim::SnapshotReader& r) {
    adc.running = r.value<uint8_t>() != 0;
    adc.ends_at = r.value<uint64_t>();
    adc.result = r.value<uint32_t>();
    adc.unsteady = r.value<uint64_t>();
}

const bool kept = sim::keep_in_snapshots({"ADC", save_adc, load_adc});

void start_conversion(int channel) {
    int forced = channel < 3 ? sim::inputs.adc_forced[channel] : -1;
    int count = forced >= 0 ? forced : channel < 3 ? sim::adc_model_count(channel) : 0;
    if (forced < 0 && channel < 3 && !sim::adc_model_steady(channel)) ++adc.unsteady;
    adc.result = uint32_t(count) & 0xFFF;
    adc.running = true;
    adc.ends_at = sim::now() + kAdcCycles;
}

} // namespace

void adc_progress() {
    if (!adc.running || sim::now() < adc.ends_at) return;
    adc.running = false;
    registers.at(ADC_DR) = adc.result;
    registers.at(ADC_ISR) |= ADC_ISR_EOC;
    registers.at(ADC_CR) &= ~ADC_CR_ADSTART;
}

void adc_cr_written(uint32_t old, uint32_t value) {
    chip_model::check_adc_cr(registers, old, value, report_breach);
    uint32_t now_cr = old & ~ADC_CR_ADCAL;
    if ((value & ADC_CR_ADEN) && (registers.at(RCC_CR2) & RCC_CR2_HSI14RDY)) {
        now_cr |= ADC_CR_ADEN;
        registers.at(ADC_ISR) |= ADC_ISR_ADRDY;
        sim::chip.adc_ready = true;
    }
    if (value & ADC_CR_ADDIS) {
        now_cr &= ~(ADC_CR_ADEN | ADC_CR_ADSTART);
        adc.running = false;
    }
    if (value & ADC_CR_ADSTP) {
        now_cr &= ~ADC_CR_ADSTART;
        adc.running = false;
    }
    if ((value & ADC_CR_ADSTART) && !(old & ADC_CR_ADSTART)) {
        int channel =
            chip_model::conversion_channel(registers, now_cr & ADC_CR_ADEN, report_breach);
        if (channel >= 0) {
            start_conversion(channel);
            now_cr |= ADC_CR_ADSTART;
        }
    }
    registers.at(ADC_CR) = now_cr;
}

void adc_chselr_written() {
    chip_model::check_channel_change(adc_converting(), report_breach);
}

bool adc_converting() {
    return adc.running && sim::now() < adc.ends_at;
}

uint64_t adc_conversion_end() {
    return adc.running ? adc.ends_at : UINT64_MAX;
}

void adc_reset() {
    adc = Conversion{};
}

AdcState adc_state() {
    return {registers.at(ADC_CR),  registers.at(ADC_CHSELR),
            registers.at(ADC_ISR), registers.at(ADC_DR),
            adc.running,           adc.result,
            adc.unsteady};
}

} // namespace emu
