// The register-level board: each operation is the register access of the
// chip, in the order the set-up needs.
#include "board/board.h"

#include "board/stm32/clock.h"
#include "board/stm32/delay.h"
#include "board/stm32/pins.h"
#include "board/stm32/regs.h"

namespace {

// ---- Pins -------------------------------------------------------------------

uint32_t field2(unsigned pin, uint32_t value) {
    // For registers with two bits a pin: pin 10 with value 1 gives 1 << 20.
    return value << (2 * pin);
}

static_assert(PIN_INPUT == MODE_INPUT && PIN_OUTPUT == MODE_OUTPUT &&
                  PIN_ALTERNATE == MODE_ALTERNATE && PIN_ANALOG == MODE_ANALOG,
              "a pin's mode as the mode register holds it");

// A pin's set-up steps as the port's register writes.
struct PinRegisters {
    uint32_t port;
    unsigned pin;

    explicit PinRegisters(const PinSetUp& set_up)
        : port(on_port_b(set_up) ? GPIOB_BASE : GPIOA_BASE), pin(pin_number(set_up)) {}
    void clear_mode() { reg_clear(port + GPIO_MODER, field2(pin, 3)); }
    void open_drain() { reg_set(port + GPIO_OTYPER, bit(pin)); }
    // One write to BSRR changes this pin alone, with no read of the port first, so an interrupt
    // that drives another pin in between loses nothing.
    void latch(bool high) { reg_write(port + GPIO_BSRR, high ? bsrr_set(pin) : bsrr_reset(pin)); }
    // This only sets bits, so clear_mode must come first: output (1) set over an alternate
    // function (2) would give 3, analogue.
    void set_mode(unsigned mode) { reg_set(port + GPIO_MODER, field2(pin, mode)); }
    void push_pull_fast() {
        reg_clear(port + GPIO_OTYPER, bit(pin));
        reg_set(port + GPIO_OSPEEDR, field2(pin, SPEED_HIGH));
    }
    // Four bits a pin, eight pins a register: pin 7 is at shift 28 of AFRL, pin 8 at shift 0 of
    // AFRH.
    void alternate(uint8_t af) {
        uint32_t afr = port + (pin < 8 ? GPIO_AFRL : GPIO_AFRH);
        unsigned shift = 4 * (pin % 8);
        reg_modify(afr, 0xFu << shift, uint32_t(af) << shift);
    }
    void pull_up() { reg_modify(port + GPIO_PUPDR, field2(pin, 3), field2(pin, PULL_UP)); }
};

// ---- Timers -----------------------------------------------------------------

// Clock division 1, period preloaded.
void timer_base(uint32_t base) {
    reg_clear(base + TIM_CR1, TIM_CR1_CKD_MASK);
    reg_set(base + TIM_CR1, TIM_CR1_ARPE);
}

// The counter registers hold 16 bits; the upper half is kept at 0.
void timer_write(uint32_t addr, int value) {
    reg_write(addr, uint32_t(value) & TIM_16BIT);
}

// Returns once at least one of the bits reads 1. There is no time limit, so whatever raises the
// flag must have been started before the call.
void wait_set(uint32_t addr, uint32_t bits) {
    while ((reg_read(addr) & bits) == 0) {}
}

} // namespace

// ---- Set-up -----------------------------------------------------------------

void init_clock() {
    // The PLL takes its source and factor only while it is off, so both are settled before PLLON.
    // Without the crystal its input is HSI / 2: for 48 MHz the factor is 48 / 4 = 12, written as
    // 10.
    if (CLOCK_FROM_CRYSTAL) {
        reg_set(reg_at(RCC_BASE, RCC_CR), RCC_CR_HSEON);
        wait_set(reg_at(RCC_BASE, RCC_CR), RCC_CR_HSERDY);
        reg_set(reg_at(RCC_BASE, RCC_CFGR), RCC_CFGR_PLLSRC);
    }
    // SystemInit left the factor at 2, which the crystal needs.
    if (PLL_FACTOR != 2)
        reg_modify(reg_at(RCC_BASE, RCC_CFGR), RCC_CFGR_PLLMUL_MASK,
                   (PLL_FACTOR - 2) << RCC_CFGR_PLLMUL_SHIFT);
    reg_set(reg_at(RCC_BASE, RCC_CR), RCC_CR_PLLON);
    wait_set(reg_at(RCC_BASE, RCC_CR), RCC_CR_PLLRDY);
    // The flash takes its wait state before the fast clock arrives.
    reg_modify(FLASH_ACR, FLASH_ACR_LATENCY_MASK, FLASH_WAIT_STATES | FLASH_ACR_PRFTBE);
    // The switch to the PLL waits until the new latency reads back; at 52 MHz the flash cannot
    // deliver instructions without the wait state.
    while ((reg_read(FLASH_ACR) & FLASH_ACR_LATENCY_MASK) != FLASH_WAIT_STATES) {}
    reg_set(reg_at(RCC_BASE, RCC_CFGR), RCC_CFGR_SW_PLL);
}

void init_gpio() {
    // A port ignores register writes until its clock is on, so this precedes the pin steps; the
    // other set-up routines start the same way.
    reg_set(reg_at(RCC_BASE, RCC_AHBENR), RCC_AHBENR_IOPAEN | RCC_AHBENR_IOPBEN);
    for (const PinSetUp& set_up : pin_set_up) take_pin_set_up_steps<PinRegisters>(set_up);
}

void init_spi() {
    reg_set(reg_at(RCC_BASE, RCC_APB2ENR), RCC_APB2ENR_SPI1EN);
    // The select input is handled by software and held high before MSTR is set. A low select would
    // count as a mode fault, and the hardware would drop master mode again.
    reg_set16(reg_at(SPI1_BASE, SPI1_CR1), SPI_CR1_SSM);
    reg_set16(reg_at(SPI1_BASE, SPI1_CR1), SPI_CR1_SSI);
    reg_set16(reg_at(SPI1_BASE, SPI1_CR1), SPI_CR1_MSTR);
    // The frame size is set while the SPI is still disabled. The ninth bit, 0x100, marks a frame
    // as data; clear, it is a command.
    reg_write16(reg_at(SPI1_BASE, SPI1_CR2), SPI_CR2_DS_9BIT);
    reg_set16(reg_at(SPI1_BASE, SPI1_CR1), SPI_CR1_SPE);
}

void init_tim1() {
    reg_set(reg_at(RCC_BASE, RCC_APB2ENR), RCC_APB2ENR_TIM1EN);
    uint32_t tim = in_register(TIM1_BASE);
    timer_base(tim);
    reg_modify(tim + TIM_CCMR1, TIM_CCMR_OC1M_MASK, TIM_CCMR_OC1M_PWM1);
    reg_set(tim + TIM_CCMR1, TIM_CCMR_OC1PE);
    reg_set(tim + TIM_CCER, TIM_CCER_CC1E);
    // At 52 MHz the prescaler is 519, for 100 kHz; 100 counts a period make 1 kHz, and a compare
    // of 50 makes half of it high. The pin stays silent until beeper() sets MOE.
    reg_write(tim + TIM_PSC, TIMER_100KHZ_PSC);
    reg_write(tim + TIM_ARR, 99);
    reg_write(tim + TIM_CCR1, 50);
    reg_set(tim + TIM_CR1, TIM_CR1_CEN);
}

void init_tim3() {
    reg_set(reg_at(RCC_BASE, RCC_APB1ENR), RCC_APB1ENR_TIM3EN);
    uint32_t tim = in_register(TIM3_BASE);
    timer_base(tim);
    reg_set(tim + TIM_CCMR2, TIM_CCMR2_OC3_PWM1_PRELOAD);
    reg_set(tim + TIM_CCMR2, TIM_CCMR2_OC4_PWM1_PRELOAD);
    reg_set(tim + TIM_CCER, TIM_CCER_CC3E | TIM_CCER_CC4E);
    // 3000 counts a period at any clock: the reference formulas count in them.
    reg_write(tim + TIM_PSC, 0);
    // At 52 MHz the period is 3000 / 52 MHz, about 58 us. The references start at 1500 / 3000 = 50
    // % for the current and 600 / 3000 = 20 % for the voltage.
    reg_write(tim + TIM_ARR, 2999);
    reg_write(tim + TIM_CCR3, 1500);
    reg_write(tim + TIM_CCR4, 600);
    reg_set(tim + TIM_CR1, TIM_CR1_CEN);
}

void init_tim16() {
    reg_set(reg_at(RCC_BASE, RCC_APB2ENR), RCC_APB2ENR_TIM16EN);
    uint32_t tim = in_register(TIM16_BASE);
    timer_base(tim);
    reg_clear(tim + TIM_CR2, TIM_CR2_OIS1);
    reg_set(tim + TIM_CCMR1, TIM_CCMR_OC1M_PWM1 | TIM_CCMR_OC1PE);
    reg_set(tim + TIM_CCER, TIM_CCER_CC1E);
    reg_write(tim + TIM_PSC, TIMER_100KHZ_PSC);
    reg_write(tim + TIM_ARR, 99);
    reg_write(tim + TIM_CCR1, 50);
    reg_set(tim + TIM_CR1, TIM_CR1_CEN);
}

void init_adc() {
    reg_set(reg_at(RCC_BASE, RCC_APB2ENR), RCC_APB2ENR_ADCEN);
    // The ADC runs from its own 14 MHz oscillator, so a conversion of 252 cycles takes 18 us at
    // any core clock.
    reg_set(reg_at(RCC_BASE, RCC_CR2), RCC_CR2_HSI14ON);
    wait_set(reg_at(RCC_BASE, RCC_CR2), RCC_CR2_HSI14RDY);
    reg_set(reg_at(ADC_BASE, ADC_CR), ADC_CR_ADCAL);
    // The hardware clears ADCAL when calibration ends. Calibration needs the ADC disabled, hence
    // its place before ADEN.
    while (reg_read(reg_at(ADC_BASE, ADC_CR)) & ADC_CR_ADCAL) {}
    reg_set(reg_at(ADC_BASE, ADC_CFGR1), ADC_CFGR1_AUTOFF);
    reg_write(reg_at(ADC_BASE, ADC_SMPR), ADC_SMPR_239_5);
    // ADEN does not take within four ADC clocks of the end of calibration:
    // set it until it reads back.
    do {
        reg_set(reg_at(ADC_BASE, ADC_CR), ADC_CR_ADEN);
    } while ((reg_read(reg_at(ADC_BASE, ADC_CR)) & ADC_CR_ADEN) == 0);
}

// ---- Services ---------------------------------------------------------------

int read_adc(uint16_t chann) {
    // The channel selection may change only with no conversion running, so one that is still under
    // way is stopped first.
    reg_set(reg_at(ADC_BASE, ADC_CR), ADC_CR_ADSTP);
    // One bit for each channel: writing the whole register leaves a single channel selected, so
    // the next end of conversion belongs to it.
    reg_write(reg_at(ADC_BASE, ADC_CHSELR), bit(chann));
    reg_set(reg_at(ADC_BASE, ADC_CR), ADC_CR_ADSTART);
    wait_set(reg_at(ADC_BASE, ADC_ISR), ADC_ISR_EOC);
    // Reading the data register also clears EOC, so the next call waits for its own result.
    return int(reg_read(reg_at(ADC_BASE, ADC_DR)));
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wvolatile"
void delay_us(volatile unsigned long nTime) {
    // At 52 MHz an nTime of 1000 is 84000 cycles, about 1.6 ms. The product is kept in 32 bits, so
    // it wraps above about 51 million units.
    delay_cycles(uint32_t(nTime) * uint32_t(DELAY_UNIT_CYCLES));
}
#pragma GCC diagnostic pop

// ---- Board operations -------------------------------------------------------

int read_keys() {
    uint32_t port_b = reg_read(reg_at(GPIOB_BASE, GPIOB_IDR));
    uint32_t port_a = reg_read(reg_at(GPIOA_BASE, GPIOA_IDR));
    // A held key reads low and sets its bit: PB5 low gives 0x20 >> 2 = 8, and with Up held as well
    // the code is 9.
    return key_code_of(port_a, port_b);
}

int read_save_line() {
    // 1 while the supply is good, 0 once the line falls.
    return int((reg_read(reg_at(GPIOA_BASE, GPIOA_IDR)) & bit(PIN_SAVE_LINE)) >> PIN_SAVE_LINE);
}

void set_out_switch(int on) {
    reg_write(reg_at(GPIOA_BASE, GPIOA_BSRR),
              on ? bsrr_set(PIN_OUT_SWITCH) : bsrr_reset(PIN_OUT_SWITCH));
}

void set_uref(int count) {
    // The compare register is preloaded: a new count waits for the next period and does not cut
    // the running one short.
    timer_write(reg_at(TIM3_BASE, TIM3_CCR4), count);
}

void set_iref(int count) {
    timer_write(reg_at(TIM3_BASE, TIM3_CCR3), count);
}

void set_therm_out(int on) {
    reg_write(reg_at(GPIOA_BASE, GPIOA_BSRR),
              on ? bsrr_set(PIN_THERMOSTAT) : bsrr_reset(PIN_THERMOSTAT));
}

void beeper(int on) {
    // The timer keeps counting either way; MOE only connects its output to the pin.
    if (on)
        reg_set(reg_at(TIM1_BASE, TIM1_BDTR), TIM_BDTR_MOE);
    else
        reg_clear(reg_at(TIM1_BASE, TIM1_BDTR), TIM_BDTR_MOE);
}

void gen_set_timebase(int p, int q) {
    // p and q are the divisors themselves and the registers hold one less: p = 520 and q = 100 at
    // 52 MHz give 1 kHz.
    timer_write(reg_at(TIM16_BASE, TIM16_PSC), p - 1);
    timer_write(reg_at(TIM16_BASE, TIM16_ARR), q - 1);
}

void gen_set_compare(int count) {
    // The count is measured against q of gen_set_timebase, so a new q alone changes the duty: 50
    // is half of 100 but a quarter of 200.
    timer_write(reg_at(TIM16_BASE, TIM16_CCR1), count);
}

// AF5 in the generator pin's field of AFRL routes TIM16 CH1 to the pin, AF0
// leaves it to the listening SPI.
void gen_pin(int on) {
    // The field holds only 0 or 5, since init_gpio leaves it at its reset value, so setting or
    // clearing these bits is enough.
    constexpr uint32_t tim16 = uint32_t(AF_TIM16) << (4 * PIN_GENERATOR);
    static_assert(PIN_GENERATOR < 8, "the generator pin's field is in AFRL");
    if (on)
        reg_set(reg_at(GPIOA_BASE, GPIOA_AFRL), tim16);
    else
        reg_clear(reg_at(GPIOA_BASE, GPIOA_AFRL), tim16);
}

void gen_main_output() {
    // Nothing on this board clears MOE again; the generator is switched on and off at its pin by
    // gen_pin.
    reg_set(reg_at(TIM16_BASE, TIM16_BDTR), TIM_BDTR_MOE);
}

void spi_send9(int frame) {
    // The wait is for the frame before, so the call returns while its own frame is still being
    // shifted out.
    while (reg_read16(reg_at(SPI1_BASE, SPI1_SR)) & SPI_SR_BSY) {}
    reg_write16(reg_at(SPI1_BASE, SPI1_DR), uint16_t(frame));
}

void scl_high() {
    reg_write(reg_at(GPIOA_BASE, GPIOA_BSRR), bsrr_set(PIN_SCL));
}

void scl_low() {
    reg_write(reg_at(GPIOA_BASE, GPIOA_BSRR), bsrr_reset(PIN_SCL));
}

void sda_high() {
    // The pin is open drain: a 1 releases the line, which then rises unless the other end holds it
    // low.
    reg_write(reg_at(GPIOA_BASE, GPIOA_BSRR), bsrr_set(PIN_SDA));
}

void sda_low() {
    reg_write(reg_at(GPIOA_BASE, GPIOA_BSRR), bsrr_reset(PIN_SDA));
}

void sda_to_input() {
    reg_clear(reg_at(GPIOA_BASE, GPIOA_MODER), field2(PIN_SDA, 3));
}

void sda_to_output() {
    // This only sets bits, which is enough because the field holds either input (0) or output (1).
    reg_set(reg_at(GPIOA_BASE, GPIOA_MODER), field2(PIN_SDA, MODE_OUTPUT));
}

int sda_read() {
    // The input register gives the level on the line itself, not the latch, so it shows what the
    // other end drives.
    return (reg_read(reg_at(GPIOA_BASE, GPIOA_IDR)) & bit(PIN_SDA)) ? 1 : 0;
}
