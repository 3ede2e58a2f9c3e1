/*
 * Holds the emulated peripherals' registers as a map of words and translates between them and the
 * bench. Accesses enter through peripheral_read and peripheral_write, which widen them to the
 * aligned word; read_word and write_word then apply the registers' side effects and pass pins,
 * timers and display frames on to the bench. The ADC and SPI keep an end time that is compared
 * with the virtual clock on access, while the SysTick schedules a bench event that re-arms itself.
 * peripherals_reset loads the reset values and has to run before the firmware's first access. The
 * last functions tell the caller which accesses may be repeated without running them, and when the
 * next tick is due.
 */
#include "emu/peripherals.h"

#include <unordered_map>

#include "board/stm32/pins.h"
#include "board/stm32/regs.h"
#include "sim/host/bench.h"
#include "sim/host/chip.h"
#include "sim/host/clock.h"
#include "sim/host/firmware_process.h"
#include "sim/outputs/vcd.h"

namespace emu {
namespace {

using sim::chip;

// One conversion: 252 cycles of the 14 MHz ADC clock.
constexpr uint64_t kAdcCycles = 252ull * CORE_CLOCK_HZ / 14000000;
// One 9-bit frame at PCLK / 2.
constexpr uint64_t kFrameCycles = 18;

// Keyed by word-aligned address. A register without an entry reads as 0, because at() creates it
// zeroed.
std::unordered_map<uint32_t, uint32_t> regs;

struct Conversion {
    bool running = false;
    uint64_t ends_at = 0;
    uint32_t result = 0;
    uint64_t unsteady = 0; // conversions of an input that moves with time
};
Conversion adc;
uint64_t spi_busy_until = 0;
bool keys_sampled = false; // GPIOB IDR read: the key levels held for the GPIOA IDR read
int key_sample = 0;

// pending is a flag, not a count: two expiries before systick_taken leave one interrupt to take,
// while raised counts both.
struct Tick {
    bool on = false;
    bool pending = false;
    uint64_t raised = 0;
    uint64_t period = 0;
    uint64_t next_at = 0;
    sim::EventId event = 0;
} tick;

uint32_t& at(uint32_t addr) {
    return regs[addr];
}

bool in_timer(uint32_t addr) {
    for (uint32_t base : {TIM1_BASE, TIM3_BASE, TIM16_BASE})
        if (addr >= base && addr < base + 0x400) return true;
    return false;
}

// ---- SysTick ----------------------------------------------------------------

void tick_stop() {
    // Cancelling the event breaks the chain that tick_arm keeps going. A tick raised but not yet
    // taken is dropped as well; raised keeps its count.
    if (tick.on) sim::cancel(tick.event);
    tick.on = false;
    tick.pending = false;
}

// next_at advances from the previous due time, not from the current one, so that a callback run
// late does not shift later ticks. It must move before the call that arms the next event.
void tick_arm() {
    tick.event = sim::schedule(tick.next_at, [] {
        tick.pending = true;
        ++tick.raised;
        tick.next_at += tick.period;
        tick_arm();
    });
}

void write_systick_csr(uint32_t v) {
    bool run = (v & SYST_CSR_ENABLE) && (v & SYST_CSR_TICKINT);
    // Writing the same run state again does not restart the count, so a new reload value takes
    // effect at the next change from off to on.
    if (run == tick.on) return;
    tick_stop();
    chip.systick_reload = 0;
    if (!run) return;
    tick.on = true;
    // The counter passes through zero, hence the extra cycle: a reload of 47999 gives a tick each
    // 48000 cycles.
    tick.period = uint64_t(at(SYST_RVR) & SYST_RVR_MAX) + 1;
    tick.next_at = sim::now() + tick.period;
    chip.systick_reload = uint32_t(tick.period);
    tick_arm();
}

uint32_t systick_value() {
    // At or past the due time the subtraction below would wrap, so the value stays 0 until the
    // event has moved next_at. With a period of 48000 the counter reads 47999 right after the
    // start and 0 one cycle before the tick.
    if (!tick.on || tick.next_at <= sim::now()) return 0;
    return uint32_t(tick.next_at - sim::now() - 1);
}

// ---- GPIO -------------------------------------------------------------------

unsigned mode_of(uint32_t moder, unsigned pin) {
    return (moder >> (2 * pin)) & 3;
}

// The pins of port A that the bench sees, from its mode, latch and
// alternate-function registers.
void port_a_changed() {
    uint32_t moder = at(GPIOA_MODER), odr = at(GPIOA_ODR);
    auto driven_high = [&](unsigned pin) {
        return mode_of(moder, pin) == MODE_OUTPUT && (odr & bit(pin));
    };
    bool out_switch = driven_high(PIN_OUT_SWITCH), therm_out = driven_high(PIN_THERMOSTAT);
    if (out_switch != chip.out_switch || therm_out != chip.therm_out) {
        // Called while chip still holds the old levels, so it has to stay ahead of the two
        // assignments.
        sim::power_outputs_changing();
        chip.out_switch = out_switch;
        chip.therm_out = therm_out;
    }
    // The clock line counts as pulled low just when the pin is an output with its latch at 0; as
    // an input, or latched high, it is released. For SDA the latch and the direction are passed on
    // separately.
    bool scl = !(mode_of(moder, PIN_SCL) == MODE_OUTPUT && !(odr & bit(PIN_SCL)));
    bool sda_latch = odr & bit(PIN_SDA);
    bool sda_output = mode_of(moder, PIN_SDA) == MODE_OUTPUT;
    if (scl != chip.scl_latch || sda_latch != chip.sda_latch || sda_output != chip.sda_output) {
        chip.scl_latch = scl;
        chip.sda_latch = sda_latch;
        chip.sda_output = sda_output;
        sim::bus_changed();
    }
    chip.pa6_af = uint8_t((at(GPIOA_AFRL) >> (4 * PIN_GENERATOR)) & 0xF);
    sim::vcd_update();
}

// Keys read low while held (the wiring in board/stm32/pins.h).
uint32_t port_b_input() {
    // The sample is kept for the port A read that follows, so that both halves of a key read
    // describe the same moment even if a key changes between them.
    key_sample = sim::keys_on_the_pins();
    keys_sampled = true;
    return 0xFFFF & ~port_b_keys_low(key_sample);
}

uint32_t port_a_input() {
    int keys = sim::keys_on_the_pins();
    if (keys_sampled) keys = key_sample;
    uint32_t v = 0xFFFF & ~port_a_keys_low(keys);
    if (!sim::inputs.save_line) v &= ~bit(PIN_SAVE_LINE);
    if (!sim::scl_line()) v &= ~bit(PIN_SCL);
    if (!sim::sda_line()) v &= ~bit(PIN_SDA);
    // The two ports read one after the other are one key read of the
    // firmware; the bench hears of it once both are in.
    if (keys_sampled) {
        keys_sampled = false;
        sim::keys_read(key_sample);
        sim::vcd_update(); // a tap's key goes up where the firmware has read it
    }
    return v;
}

// ---- Timers -----------------------------------------------------------------

void timer_written(uint32_t addr, uint32_t v) {
    uint16_t h = uint16_t(v);
    switch (addr) {
    case TIM1_CR1:
        chip.tim1_ready = v & TIM_CR1_CEN;
        break;
    case TIM1_PSC:
        chip.tim1_psc = h;
        break;
    case TIM1_ARR:
        chip.tim1_arr = h;
        break;
    case TIM1_CCR1:
        chip.tim1_ccr1 = h;
        break;
    case TIM1_BDTR:
        sim::set_beeper_output(v & TIM_BDTR_MOE);
        break;
    case TIM3_CR1:
        chip.tim3_ready = v & TIM_CR1_CEN;
        break;
    case TIM3_ARR:
        chip.tim3_arr = h;
        break;
    case TIM3_CCR3:
    case TIM3_CCR4:
        // Told before the new compare value is stored, as in port_a_changed.
        sim::power_outputs_changing();
        (addr == TIM3_CCR3 ? chip.iref : chip.uref) = h;
        break;
    case TIM16_CR1:
        chip.tim16_ready = v & TIM_CR1_CEN;
        break;
    case TIM16_PSC:
        chip.gen_psc = h;
        break;
    case TIM16_ARR:
        chip.gen_arr = h;
        break;
    case TIM16_CCR1:
        chip.gen_ccr = h;
        break;
    case TIM16_BDTR:
        chip.gen_moe = v & TIM_BDTR_MOE;
        break;
    default:
        break;
    }
    sim::vcd_update();
}

// ---- ADC --------------------------------------------------------------------

void adc_progress() {
    // No event marks the end of a conversion: the result and flags reach the registers when ISR,
    // CR or DR is read at or after ends_at.
    if (!adc.running || sim::now() < adc.ends_at) return;
    adc.running = false;
    at(ADC_DR) = adc.result;
    at(ADC_ISR) |= ADC_ISR_EOC;
    at(ADC_CR) &= ~ADC_CR_ADSTART;
}

// The control bits are set by software and cleared by the hardware:
// calibration ends at once, ADEN takes at once, a conversion samples its
// channel when it starts and ends one conversion time later.
void write_adc_cr(uint32_t old, uint32_t v) {
    // Starts from the old value, so bits written as 0 clear nothing. The steps below work on
    // now_cr in order: one write with both ADEN and ADSTART can start a conversion, while ADDIS in
    // the same write prevents it.
    uint32_t now_cr = old & ~ADC_CR_ADCAL;
    if ((v & ADC_CR_ADEN) && (at(RCC_CR2) & RCC_CR2_HSI14RDY)) {
        now_cr |= ADC_CR_ADEN;
        at(ADC_ISR) |= ADC_ISR_ADRDY;
        chip.adc_ready = true;
    }
    if (v & ADC_CR_ADDIS) {
        now_cr &= ~(ADC_CR_ADEN | ADC_CR_ADSTART);
        adc.running = false;
    }
    if (v & ADC_CR_ADSTP) {
        now_cr &= ~ADC_CR_ADSTART;
        adc.running = false;
    }
    if ((v & ADC_CR_ADSTART) && !(old & ADC_CR_ADSTART) && (now_cr & ADC_CR_ADEN)) {
        uint32_t sel = at(ADC_CHSELR);
        // The lowest selected channel is the one converted: a selection of 0b110 gives channel 1.
        // With none of the 19 selected, nothing starts.
        int ch = 0;
        while (ch < 19 && !(sel & bit(unsigned(ch)))) ++ch;
        if (ch < 19) {
            // A forced count of 0 or more replaces the model's; a negative one means not forced.
            // Channels from 3 up convert to 0.
            int forced = ch < 3 ? sim::inputs.adc_forced[ch] : -1;
            int count = forced >= 0 ? forced : ch < 3 ? sim::adc_model_count(ch) : 0;
            if (forced < 0 && ch < 3 && !sim::adc_model_steady(ch)) ++adc.unsteady;
            adc.result = uint32_t(count) & 0xFFF;
            adc.running = true;
            adc.ends_at = sim::now() + kAdcCycles;
            now_cr |= ADC_CR_ADSTART;
        }
    }
    at(ADC_CR) = now_cr;
}

// ---- Registers --------------------------------------------------------------

uint32_t read_word(uint32_t addr) {
    switch (addr) {
    case GPIOA_IDR:
        return port_a_input();
    case GPIOB_IDR:
        return port_b_input();
    case GPIOA_BSRR:
    case GPIOB_BSRR:
        return 0; // write only
    case SPI1_SR:
        return SPI_SR_TXE | (sim::now() < spi_busy_until ? SPI_SR_BSY : 0);
    case ADC_ISR:
    case ADC_CR:
        adc_progress();
        return at(addr);
    case ADC_DR:
        adc_progress();
        // Reading the data acknowledges the conversion, so the flag is cleared after adc_progress
        // may have just set it.
        at(ADC_ISR) &= ~ADC_ISR_EOC;
        return at(ADC_DR);
    case SYST_CVR:
        return systick_value();
    default:
        return at(addr);
    }
}

void write_word(uint32_t addr, uint32_t old, uint32_t v) {
    if (in_timer(addr)) v &= TIM_16BIT;
    switch (addr) {
    case RCC_CR: {
        // Each oscillator and the PLL are ready as soon as they are on.
        uint32_t ready = RCC_CR_HSIRDY | RCC_CR_HSERDY | RCC_CR_PLLRDY;
        v &= ~ready;
        if (v & RCC_CR_HSION) v |= RCC_CR_HSIRDY;
        if (v & RCC_CR_HSEON) v |= RCC_CR_HSERDY;
        if (v & RCC_CR_PLLON) v |= RCC_CR_PLLRDY;
        break;
    }
    case RCC_CFGR:
        // The status field copies the requested clock source at once, so a loop waiting for the
        // switch ends at its first read. A request of 2 puts 8 in the status bits.
        v = (v & ~RCC_CFGR_SWS_MASK) | ((v & RCC_CFGR_SW_MASK) << 2);
        chip.clock_pll = (v & RCC_CFGR_SW_MASK) == RCC_CFGR_SW_PLL;
        break;
    case RCC_CR2:
        v = (v & ~RCC_CR2_HSI14RDY) | ((v & RCC_CR2_HSI14ON) ? RCC_CR2_HSI14RDY : 0);
        break;
    case RCC_CIR:
        v &= ~RCC_CIR_CLEARS;
        break;
    case RCC_AHBENR:
        chip.gpio_ready = (v & RCC_AHBENR_IOPAEN) && (v & RCC_AHBENR_IOPBEN);
        break;
    case GPIOA_BSRR:
    case GPIOB_BSRR: {
        // Set wins over reset when a pin has both bits. With an output register of 5, writing
        // 0x00010002 clears pin 0 and sets pin 1, giving 6.
        uint32_t& odr = at(addr - GPIO_BSRR + GPIO_ODR);
        odr = (odr & ~(v >> 16)) | (v & 0xFFFF);
        if (addr == GPIOA_BSRR) port_a_changed();
        return;
    }
    case GPIOA_IDR:
    case GPIOB_IDR:
        return; // read only
    case SPI1_CR1:
        chip.spi_ready = v & SPI_CR1_SPE;
        break;
    case SPI1_DR: {
        // The size field holds the frame length less one: 8 means 9 bits, so the mask is 0x1FF.
        // The busy time is the same for any length.
        unsigned bits = ((at(SPI1_CR2) >> 8) & 0xF) + 1;
        if (at(SPI1_CR1) & SPI_CR1_SPE) sim::lcd_frame(uint16_t(v & ((1u << bits) - 1)));
        spi_busy_until = sim::now() + kFrameCycles;
        return;
    }
    case ADC_CR:
        write_adc_cr(old, v);
        return;
    case ADC_ISR:
        at(addr) = old & ~v; // flags clear by writing 1
        return;
    case SYST_CSR:
        at(addr) = v;
        write_systick_csr(v);
        return;
    case SYST_CVR:
        at(addr) = 0; // any write clears the counter
        return;
    default:
        break;
    }
    at(addr) = v;
    // Both calls come after the store, since port_a_changed reads its registers back from the map.
    if (addr == GPIOA_MODER || addr == GPIOA_ODR || addr == GPIOA_AFRL) port_a_changed();
    if (in_timer(addr)) timer_written(addr, v);
}

const bool registered = [] {
    sim::on_bench_reset([] {
        // Cleared first so that tick_stop, called in peripherals_reset, finds the tick off and
        // cancels no event id from before the bench reset. This also zeroes raised, which a chip
        // reset alone keeps.
        tick = Tick{};
        peripherals_reset();
    });
    sim::on_power_switch([](bool on) {
        if (!on) tick_stop();
    });
    return true;
}();

} // namespace

void peripherals_reset() {
    tick_stop();
    regs.clear();
    adc = Conversion{};
    spi_busy_until = 0;
    keys_sampled = false;
    for (const RegisterReset& r : REGISTER_RESETS) at(r.address) = r.value;
    // Comes last, so that the bench sees the pins as the reset values leave them.
    port_a_changed();
}

uint32_t peripheral_read(uint32_t addr, unsigned size) {
    unsigned shift = (addr & 3) * 8;
    // The whole word is read with its side effects even for one byte: a byte read of the ADC data
    // also clears EOC. An access must stay within its word, as bytes past the end are not fetched
    // from the next one.
    uint32_t v = read_word(addr & ~3u) >> shift;
    return size >= 4 ? v : v & ((1u << (8 * size)) - 1);
}

void peripheral_write(uint32_t addr, unsigned size, uint32_t value) {
    uint32_t word = addr & ~3u;
    unsigned shift = (addr & 3) * 8;
    uint32_t mask = size >= 4 ? ~0u : ((1u << (8 * size)) - 1) << shift;
    // These registers trigger actions, so the bytes outside a narrow write must count as 0. A
    // 16-bit write of 4 to the upper half of BSRR becomes 0x00040000 and resets pin 2 alone.
    uint32_t old = word == GPIOA_BSRR || word == GPIOB_BSRR || word == SPI1_DR ? 0 : at(word);
    write_word(word, old, (old & ~mask) | ((value << shift) & mask));
}

// Whether an access may occur in a pass that the idle skip repeats. For the ADC registers this is
// just half the condition: adc_state must also be the same after the pass.
bool steady_access(uint32_t addr, bool write) {
    switch (addr & ~3u) {
    case GPIOA_IDR:
        return !write && !keys_sampled; // a key read's second half tells the bench
    case ADC_CR:
        return true;
    case ADC_CHSELR:
        return write;
    case ADC_ISR:
    case ADC_DR:
        return !write;
    default:
        return false;
    }
}

// Leaves out ends_at, so conversions with equal results at different times give the same state.
// The unsteady count differs whenever a moving input was converted, even if the result happens to
// match.
AdcState adc_state() {
    return {at(ADC_CR),  at(ADC_CHSELR), at(ADC_ISR), at(ADC_DR),
            adc.running, adc.result,     adc.unsteady};
}

// The time up to which repeated reads of a register give the same value: UINT64_MAX when no time
// of its own ends that, 0 when reads may not be skipped at all.
uint64_t steady_until(uint32_t addr) {
    switch (addr & ~3u) {
    case GPIOA_IDR:
        return keys_sampled ? 0 : UINT64_MAX; // the inputs change with bench events
    case ADC_ISR:
    case ADC_CR:
        return adc.running ? adc.ends_at : UINT64_MAX;
    case SPI1_SR:
        return sim::now() < spi_busy_until ? spi_busy_until : UINT64_MAX;
    default:
        return 0;
    }
}

bool systick_pending() {
    return tick.pending;
}

void systick_taken() {
    tick.pending = false;
}

uint64_t systick_next_at() {
    return tick.on ? tick.next_at : UINT64_MAX;
}

uint64_t systick_raised() {
    return tick.raised;
}

} // namespace emu
