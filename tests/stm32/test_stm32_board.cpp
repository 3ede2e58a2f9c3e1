// The register-level board against the model register file: the registers
// each set-up routine leaves, the order it writes them in, and the register
// effect of each board operation.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "board/board.h"
#include "board/stm32/regs.h"
#include "target/cortex_m0.h"
#include "tests/stm32/register_model.h"

using regmodel::log;
using regmodel::peek;
using regmodel::poke;
using regmodel::writes;

namespace {

// What each clock gives the clock-derived settings.
#if CORE_CLOCK_HZ == 52000000
constexpr uint32_t kTimerPsc = 519;
// The reload value is one less than the period: 5,200,000 cycles at 52 MHz are 100 ms, the same as
// 4,800,000 at 48 MHz.
constexpr uint32_t kTickLoad = 5199999;
// Core cycles for one unit of delay_us. 84 at 52 MHz and 78 at 48 MHz both take about 1.6 us, so
// the unit hardly depends on the clock.
constexpr uint32_t kDelayUnit = 84;
#elif CORE_CLOCK_HZ == 48000000
// The prescaler divides by one more than its value: 48 MHz / 480 is 100 kHz, as is 52 MHz / 520.
constexpr uint32_t kTimerPsc = 479;
constexpr uint32_t kTickLoad = 4799999;
constexpr uint32_t kDelayUnit = 78;
#else
#error "no expectations for this clock"
#endif

// Joins all recorded breaches, so a failing comparison with the empty string prints every one of
// them.
std::string breaches() {
    std::string out;
    for (auto& b : regmodel::breaches) out += b + "; ";
    return out;
}

// Each test starts from a reset chip and ends with a check that no chip rule was broken, so a test
// need not look for breaches itself. A reset() in the middle of a test empties the list too, and
// the final check then covers what came after it.
class Stm32Board : public ::testing::Test {
protected:
    void SetUp() override { regmodel::reset(); }
    void TearDown() override { EXPECT_EQ(breaches(), ""); }

    // Position in the log of the first access that matches, or -1.
    template <typename Match> int find(Match match, int from = 0) const {
        // Positions in the log serve as times. A miss gives -1, which compares as earlier than any
        // position; hence the checks for at least 0 beside some of the order checks.
        for (size_t k = size_t(from); k < log.size(); ++k)
            if (match(log[k])) return int(k);
        return -1;
    }
    int write_to(uint32_t addr, int from = 0) const {
        return find([&](auto& a) { return a.kind == 'W' && a.addr == addr; }, from);
    }
    // All of `bits` must be set in the written value; further bits may be set as well.
    int write_with(uint32_t addr, uint32_t bits, int from = 0) const {
        return find(
            [&](auto& a) { return a.kind == 'W' && a.addr == addr && (a.value & bits) == bits; },
            from);
    }
    // Finds the read at which the board code could first see the bits, which is the end of a wait
    // for them.
    int read_showing(uint32_t addr, uint32_t bits, int from = 0) const {
        return find(
            [&](auto& a) { return a.kind == 'R' && a.addr == addr && (a.value & bits) == bits; },
            from);
    }
    int last_write_in(uint32_t base) const {
        int last = -1;
        // A peripheral's registers lie within 0x400 bytes of its base.
        for (size_t k = 0; k < log.size(); ++k)
            if (log[k].kind == 'W' && log[k].addr >= base && log[k].addr < base + 0x400)
                last = int(k);
        return last;
    }
};

// Takes a register's value, not its address.
uint32_t field(uint32_t reg, unsigned pin, unsigned width) {
    return (reg >> (pin * width)) & ((1u << width) - 1);
}

// ---- Clock ------------------------------------------------------------------

TEST_F(Stm32Board, InitClockStartsThePllWithTheFlashWaitStateBeforeTheSwitch) {
    regmodel::ready_reads = 5; // the waits must really wait
    init_clock();
    uint32_t cfgr = peek(RCC_CFGR);
    EXPECT_EQ(cfgr & RCC_CFGR_SW_MASK, RCC_CFGR_SW_PLL);
    EXPECT_EQ(peek(FLASH_ACR) & FLASH_ACR_LATENCY_MASK, 1u);
    EXPECT_TRUE(peek(FLASH_ACR) & FLASH_ACR_PRFTBE);
    EXPECT_TRUE(peek(RCC_CR) & RCC_CR_PLLRDY);
#if CORE_CLOCK_HZ == 52000000
    // 26 MHz crystal, PREDIV 1, PLL x2 (PLLMUL 0000).
    EXPECT_TRUE(peek(RCC_CR) & RCC_CR_HSEON);
    EXPECT_TRUE(cfgr & RCC_CFGR_PLLSRC);
    EXPECT_EQ(cfgr & RCC_CFGR_PLLMUL_MASK, 0u);
    int hse_ready = read_showing(RCC_CR, RCC_CR_HSERDY);
    ASSERT_GE(hse_ready, 0);
    // The PLL may take the crystal as its source only once the crystal is ready, and must be
    // started only after the source is chosen.
    EXPECT_GT(write_with(RCC_CFGR, RCC_CFGR_PLLSRC), hse_ready);
    EXPECT_GT(write_with(RCC_CR, RCC_CR_PLLON), write_with(RCC_CFGR, RCC_CFGR_PLLSRC));
#else
    // HSI / 2 = 4 MHz, PLL x12 (PLLMUL 1010); the crystal stays off.
    EXPECT_FALSE(peek(RCC_CR) & RCC_CR_HSEON);
    EXPECT_FALSE(cfgr & RCC_CFGR_PLLSRC);
    EXPECT_EQ((cfgr & RCC_CFGR_PLLMUL_MASK) >> RCC_CFGR_PLLMUL_SHIFT, 10u);
#endif
    int pll_ready = read_showing(RCC_CR, RCC_CR_PLLRDY);
    int wait_state = write_to(FLASH_ACR);
    int switch_at = write_with(RCC_CFGR, RCC_CFGR_SW_PLL);
    ASSERT_GE(pll_ready, 0);
    // The wait state has to be in place before the switch, because the flash cannot keep up with
    // the fast clock without it.
    EXPECT_LT(pll_ready, wait_state);
    EXPECT_LT(wait_state, switch_at);
    // The switch is the last access: no wait for the switch status.
    EXPECT_EQ(switch_at, int(log.size()) - 1);
}

TEST_F(Stm32Board, SystemInitReturnsARunningClockSystemToItsResetState) {
    init_clock();
    init_adc();
    // Fields that init_clock() leaves alone are filled by hand, so SystemInit() must really clear
    // them and cannot pass because they were 0 anyway.
    poke(RCC_CFGR, peek(RCC_CFGR) | RCC_CFGR_HPRE_MASK | RCC_CFGR_PPRE_MASK | RCC_CFGR_MCO_MASK);
    poke(RCC_CFGR2, 3);
    poke(RCC_CIR, RCC_CIR_ENABLES);
    log.clear();
    SystemInit();
    // The mask leaves out bits 8 to 15, the factory calibration. 0x83 is HSI on (1), HSI ready (2)
    // and the middle trim value 16 in bits 3 to 7 (0x80).
    EXPECT_EQ(peek(RCC_CR) & 0xFFFF00FF, 0x83u) << "HSI on and ready, trim kept, all else off";
    EXPECT_EQ(peek(RCC_CFGR), 0u);
    EXPECT_EQ(peek(RCC_CFGR2), 0u);
    EXPECT_EQ(peek(RCC_CR2) & RCC_CR2_HSI14ON, 0u);
    EXPECT_EQ(peek(RCC_CIR), 0u);
    // and from a true reset it changes nothing
    regmodel::reset();
    SystemInit();
    EXPECT_EQ(peek(RCC_CR), 0x83u);
    EXPECT_EQ(peek(RCC_CFGR), 0u);
}

// ---- Pins -------------------------------------------------------------------

struct PinSetting {
    const char* name;
    uint32_t port;
    unsigned pin;
    uint32_t mode;  // MODER field
    int otype;      // OTYPER bit, -1 reset value (0)
    uint32_t speed; // OSPEEDR field
    uint32_t pull;  // PUPDR field
    uint32_t af;    // alternate-function field
    int level;      // ODR bit, -1 not set
};

constexpr uint32_t A = GPIOA_BASE, B = GPIOB_BASE;

// The pin map as init_gpio leaves it; PA13/PA14 (debug) and PB2 as reset.
const PinSetting kPinMap[] = {
    {"PA0", A, 0, MODE_ANALOG, 0, 0, 0, 0, -1},
    {"PA1", A, 1, MODE_ANALOG, 0, 0, 0, 0, -1},
    {"PA2", A, 2, MODE_ANALOG, 0, 0, 0, 0, -1},
    {"PA3", A, 3, MODE_INPUT, 0, 0, 0, 0, -1},
    {"PA4", A, 4, MODE_OUTPUT, 0, 3, 0, 0, 0},
    {"PA5", A, 5, MODE_ALTERNATE, 0, 3, 0, 0, -1},
    {"PA6", A, 6, MODE_ALTERNATE, 0, 3, 0, 0, -1},
    {"PA7", A, 7, MODE_ALTERNATE, 0, 3, 0, 0, -1},
    {"PA8", A, 8, MODE_ALTERNATE, 0, 3, 0, 2, -1},
    {"PA9", A, 9, MODE_OUTPUT, 1, 0, 0, 0, 1},
    {"PA10", A, 10, MODE_OUTPUT, 1, 0, 0, 0, 1},
    {"PA11", A, 11, MODE_INPUT, 0, 0, 0, 0, -1},
    {"PA12", A, 12, MODE_OUTPUT, 0, 3, 0, 0, 0},
    {"PA13", A, 13, MODE_ALTERNATE, 0, 3, 1, 0, -1},
    {"PA14", A, 14, MODE_ALTERNATE, 0, 0, 2, 0, -1},
    {"PA15", A, 15, MODE_INPUT, 0, 0, 1, 0, -1},
    {"PB0", B, 0, MODE_ALTERNATE, 0, 3, 0, 1, -1},
    {"PB1", B, 1, MODE_ALTERNATE, 0, 3, 0, 1, -1},
    {"PB2", B, 2, MODE_INPUT, 0, 0, 0, 0, -1},
    {"PB3", B, 3, MODE_INPUT, 0, 0, 1, 0, -1},
    {"PB4", B, 4, MODE_INPUT, 0, 0, 1, 0, -1},
    {"PB5", B, 5, MODE_INPUT, 0, 0, 1, 0, -1},
    {"PB6", B, 6, MODE_INPUT, 0, 0, 1, 0, -1},
    {"PB7", B, 7, MODE_INPUT, 0, 0, 1, 0, -1},
};

void expect_pin_map() {
    for (const PinSetting& p : kPinMap) {
        SCOPED_TRACE(p.name);
        EXPECT_EQ(field(peek(p.port + GPIO_MODER), p.pin, 2), p.mode);
        EXPECT_EQ(field(peek(p.port + GPIO_OTYPER), p.pin, 1), uint32_t(p.otype));
        EXPECT_EQ(field(peek(p.port + GPIO_OSPEEDR), p.pin, 2), p.speed);
        EXPECT_EQ(field(peek(p.port + GPIO_PUPDR), p.pin, 2), p.pull);
        uint32_t afr = peek(p.port + (p.pin < 8 ? GPIO_AFRL : GPIO_AFRH));
        EXPECT_EQ(field(afr, p.pin % 8, 4), p.af);
        // A negative level means that the output latch is not checked for this pin.
        if (p.level >= 0) {
            EXPECT_EQ(field(peek(p.port + GPIO_ODR), p.pin, 1), uint32_t(p.level));
        }
    }
}

TEST_F(Stm32Board, InitGpioLeavesThePinMap) {
    init_gpio();
    // 0x14 is the register's reset value, which the enabling write must keep.
    EXPECT_EQ(peek(RCC_AHBENR), 0x14u | RCC_AHBENR_IOPAEN | RCC_AHBENR_IOPBEN);
    // Position 1 leaves room for a single access before it, the read of a read-modify-write.
    EXPECT_EQ(write_to(RCC_AHBENR), 1) << "the port clocks come first";
    expect_pin_map();
}

TEST_F(Stm32Board, InitGpioClearsEachModeBeforeSettingIt) {
    // Every configured pin starts in a mode it must not keep.
    poke(GPIOA_MODER, 0x28000000 | 0xC3FFFFFF);
    // PB0 to PB7 start as analogue, mode 3, except PB2, which the set-up must leave alone. A mode
    // merely ORed in would stay 3.
    poke(GPIOB_MODER, 0x0000FFFF & ~0x30u);
    init_gpio();
    expect_pin_map();
}

// The pin a GPIO write changes, numbered PA0-PA15 then PB0-PB15; -1 for none.
int changed_pin(uint32_t addr, uint32_t before, uint32_t after) {
    // Ports are 0x400 bytes apart, so the low ten bits of the address are the register's offset.
    uint32_t base = addr & ~0x3FFu, reg = addr - base;
    int port = base == GPIOA_BASE ? 0 : 16;
    // The set/reset register is judged by the value written, not by a difference. Its low half
    // sets pins and its high half clears them: bit 25 is pin 9. The value must not be 0, for which
    // the bit search is undefined.
    if (reg == GPIO_BSRR)
        return port + (after & 0xFFFF ? __builtin_ctz(after) : __builtin_ctz(after) - 16);
    uint32_t diff = before ^ after;
    if (diff == 0) return -1;
    // The lowest changed bit decides; dividing it by the field width gives the pin, so bit 18 of
    // the mode register is pin 9.
    unsigned bit_no = unsigned(__builtin_ctz(diff));
    if (reg == GPIO_OTYPER) return port + int(bit_no);
    if (reg == GPIO_AFRL) return port + int(bit_no / 4);
    if (reg == GPIO_AFRH) return port + 8 + int(bit_no / 4);
    return port + int(bit_no / 2); // MODER, OSPEEDR, PUPDR
}

TEST_F(Stm32Board, InitGpioGoesPinByPinAndNeverDrivesTheBusHigh) {
    poke(GPIOA_MODER, 0x28000000 | 0x003C0000); // PA9, PA10 analogue: the clear shows
    std::map<uint32_t, uint32_t> value;
    // A copy of each port's registers, from the mode to the alternate functions, taken before the
    // set-up. Replaying the log against it shows what each write changed.
    for (uint32_t addr = GPIOA_BASE; addr < GPIOA_BASE + 0x28; addr += 4) value[addr] = peek(addr);
    for (uint32_t addr = GPIOB_BASE; addr < GPIOB_BASE + 0x28; addr += 4) value[addr] = peek(addr);
    init_gpio();

    std::vector<int> pins;
    std::vector<std::string> bus; // the steps of PA9 and PA10
    uint32_t moder = value[GPIOA_MODER], otyper = value[GPIOA_OTYPER];
    for (const auto& a : log) {
        if (a.kind != 'W' || !value.count(a.addr)) continue;
        int pin = changed_pin(a.addr, value[a.addr], a.value);
        // A write that leaves its register as it was belongs to no pin and is not counted.
        if (pin >= 0) pins.push_back(pin);
        // Brought up to date before the check below, which must see the state right after this
        // write.
        if (a.addr == GPIOA_MODER) moder = a.value;
        if (a.addr == GPIOA_OTYPER) otyper = a.value;
        for (unsigned p : {9u, 10u}) {
            if (pin != int(p)) continue;
            uint32_t reg = a.addr - GPIOA_BASE;
            if (reg == GPIO_MODER) bus.push_back("mode " + std::to_string(field(moder, p, 2)));
            if (reg == GPIO_OTYPER) bus.push_back("otype " + std::to_string(field(otyper, p, 1)));
            if (reg == GPIO_BSRR) bus.push_back(a.value == bit(p) ? "high" : "low");
            // Looked at after each write that changes this pin, so a short push-pull moment in the
            // middle of the set-up is caught, although the final registers would not show it.
            if (field(moder, p, 2) == MODE_OUTPUT) {
                EXPECT_EQ(field(otyper, p, 1), 1u) << "PA" << p << " push-pull while an output";
            }
        }
        // The set/reset registers read as 0, so their copies stay as they were.
        if (a.addr != GPIOA_BSRR && a.addr != GPIOB_BSRR) value[a.addr] = a.value;
    }
    // Several writes in a row for one pin are fine; going back to an earlier pin is not. Port B
    // counts from 16, so it comes after all of port A.
    EXPECT_TRUE(std::is_sorted(pins.begin(), pins.end()));
    // the latch high before the line becomes an output: from reset it is
    // low, and an output first would put a start and a stop on the bus
    std::vector<std::string> each_line = {"mode 0", "otype 1", "high", "mode 1"};
    // PA9 goes through all its steps before PA10 starts.
    std::vector<std::string> both = each_line;
    both.insert(both.end(), each_line.begin(), each_line.end());
    EXPECT_EQ(bus, both);
}

// ---- SPI1 -------------------------------------------------------------------

TEST_F(Stm32Board, InitSpiMakesANineBitMaster) {
    init_spi();
    // The bits come one at a time for a reason: with software slave select, SSI must be high
    // before MSTR is set, or the peripheral sees itself deselected and drops out of master mode.
    // SPE comes last.
    EXPECT_EQ(writes(SPI1_CR1),
              (std::vector<uint32_t>{SPI_CR1_SSM, SPI_CR1_SSM | SPI_CR1_SSI,
                                     SPI_CR1_SSM | SPI_CR1_SSI | SPI_CR1_MSTR,
                                     SPI_CR1_SSM | SPI_CR1_SSI | SPI_CR1_MSTR | SPI_CR1_SPE}));
    // The size field holds the number of bits less one: 8 in bits 8 to 11 means nine.
    EXPECT_EQ(writes(SPI1_CR2), std::vector<uint32_t>{0x0800});
    EXPECT_LT(write_with(RCC_APB2ENR, RCC_APB2ENR_SPI1EN), write_to(SPI1_CR1));
    EXPECT_LT(write_to(SPI1_CR2), write_with(SPI1_CR1, SPI_CR1_SPE));
}

TEST_F(Stm32Board, SpiSend9WaitsWhileBusyAndSendsNineBits) {
    init_spi();
    regmodel::ready_reads = 3;
    // 0x3FF has a tenth bit, which must not reach the link: it arrives as 0x1FF.
    for (int frame : {0x1FF, 0x0A5, 0x3FF, 0x100}) spi_send9(frame);
    EXPECT_EQ(regmodel::spi_frames, (std::vector<uint16_t>{0x1FF, 0x0A5, 0x1FF, 0x100}));
    // (the model records a frame written while busy as a breach)
}

// ---- Timers -----------------------------------------------------------------

struct TimerSetting {
    const char* name;
    uint32_t base, enable_reg, enable_bit;
    uint32_t ccmr_reg, ccmr, ccer, psc, ccr_reg, ccr;
    // The values written to the mode register in turn, where `ccmr` is the one it ends with.
    std::vector<uint32_t> ccmr_writes;
};

TEST_F(Stm32Board, TimersRunWithTheirSettings) {
    // 0x68 is PWM mode 1 (0x60) with compare preload (0x08). TIM3 has this for channels 3 and 4,
    // one in each byte, and 0x1100 enables both. A compare value of 50 out of 100 counts, or 1500
    // out of 3000, is half the period.
    const TimerSetting timers[] = {
        {"TIM1",
         TIM1_BASE,
         RCC_APB2ENR,
         RCC_APB2ENR_TIM1EN,
         TIM1_CCMR1,
         0x68,
         TIM_CCER_CC1E,
         kTimerPsc,
         TIM1_CCR1,
         50,
         {0x60, 0x68}},
        {"TIM3",
         TIM3_BASE,
         RCC_APB1ENR,
         RCC_APB1ENR_TIM3EN,
         TIM3_CCMR2,
         0x6868,
         0x1100,
         0,
         TIM3_CCR3,
         1500,
         {0x68, 0x6868}},
        {"TIM16",
         TIM16_BASE,
         RCC_APB2ENR,
         RCC_APB2ENR_TIM16EN,
         TIM16_CCMR1,
         0x68,
         TIM_CCER_CC1E,
         kTimerPsc,
         TIM16_CCR1,
         50,
         {0x68}},
    };
    for (const TimerSetting& t : timers) {
        SCOPED_TRACE(t.name);
        // Empties the log as well, so the writes found below come from this timer's set-up alone.
        regmodel::reset();
        poke(t.base + TIM_CR1, TIM_CR1_CKD_MASK); // the clock division must be cleared
        // Set in every round, though only init_tim16() is expected to clear it, as the last check
        // of the loop shows.
        poke(TIM16_CR2, TIM_CR2_OIS1);
        if (t.base == TIM1_BASE) init_tim1();
        if (t.base == TIM3_BASE) init_tim3();
        if (t.base == TIM16_BASE) init_tim16();
        EXPECT_EQ(peek(t.base + TIM_CR1), TIM_CR1_ARPE | TIM_CR1_CEN);
        EXPECT_EQ(writes(t.ccmr_reg), t.ccmr_writes);
        EXPECT_EQ(peek(t.ccmr_reg), t.ccmr);
        EXPECT_EQ(peek(t.base + TIM_CCER), t.ccer);
        // A single write, so the two outputs of TIM3 are enabled together.
        EXPECT_EQ(writes(t.base + TIM_CCER).size(), 1u);
        EXPECT_EQ(peek(t.base + TIM_PSC), t.psc);
        // The period is one more than the reload value: 3000 counts for TIM3 and 100 for the
        // others, which at 100 kHz is 1 ms.
        EXPECT_EQ(peek(t.base + TIM_ARR), t.base == TIM3_BASE ? 2999u : 99u);
        EXPECT_EQ(peek(t.ccr_reg), t.ccr);
        EXPECT_EQ(peek(t.base + TIM_BDTR), 0u) << "main output off: silent";
        EXPECT_TRUE(peek(t.enable_reg) & t.enable_bit);
        EXPECT_LT(write_with(t.enable_reg, t.enable_bit), write_to(t.base + TIM_CR1));
        // The first write with the enable bit is also the last write to the timer, so nothing is
        // set while it counts.
        EXPECT_EQ(last_write_in(t.base), write_with(t.base + TIM_CR1, TIM_CR1_CEN))
            << "the counter starts last";
        if (t.base == TIM3_BASE) {
            // 600 of 3000 counts, a fifth of the period.
            EXPECT_EQ(peek(TIM3_CCR4), 600u);
        }
        if (t.base == TIM16_BASE) {
            EXPECT_EQ(peek(TIM16_CR2), 0u);
        }
    }
}

// ---- ADC --------------------------------------------------------------------

TEST_F(Stm32Board, InitAdcCalibratesBeforeEnabling) {
    regmodel::ready_reads = 4;
    regmodel::refuse_next_aden = true; // set too soon after the calibration
    init_adc();
    int clock = write_with(RCC_APB2ENR, RCC_APB2ENR_ADCEN);
    int hsi14 = write_with(RCC_CR2, RCC_CR2_HSI14ON);
    int hsi14_ready = read_showing(RCC_CR2, RCC_CR2_HSI14RDY);
    int cal = write_with(ADC_CR, ADC_CR_ADCAL);
    // Searched from the start of the calibration on, because earlier reads show the bit clear too.
    int cal_done =
        find([](auto& a) { return a.kind == 'R' && a.addr == ADC_CR && !(a.value & ADC_CR_ADCAL); },
             cal);
    int autoff = write_to(ADC_CFGR1);
    int smpr = write_to(ADC_SMPR);
    // The first attempt, which the model refuses; the last check of the test shows that another
    // one followed.
    int enable = write_with(ADC_CR, ADC_CR_ADEN);
    std::vector<int> order = {clock, hsi14, hsi14_ready, cal, cal_done, autoff, smpr, enable};
    // Together with the check that `clock` was found, this proves that every step was: a missing
    // one would be -1 and break the order.
    EXPECT_TRUE(std::is_sorted(order.begin(), order.end()));
    EXPECT_GE(clock, 0);
    EXPECT_EQ(peek(ADC_CFGR1), ADC_CFGR1_AUTOFF);
    EXPECT_EQ(peek(ADC_SMPR), 7u);
    EXPECT_EQ(peek(ADC_CFGR2), 0u) << "converts on HSI14";
    EXPECT_EQ(peek(ADC_CR), ADC_CR_ADEN) << "enabled even though the first ADEN did not take";
}

TEST_F(Stm32Board, ReadAdcConvertsExactlyTheRequestedChannel) {
    init_adc();
    // A different value on each channel, so a conversion of the wrong one cannot pass.
    regmodel::adc_input[0] = 4095;
    regmodel::adc_input[1] = 1234;
    regmodel::adc_input[2] = 7;
    EXPECT_EQ(read_adc(0), 4095);
    EXPECT_EQ(read_adc(2), 7);
    EXPECT_EQ(read_adc(1), 1234);
    // One bit a channel, 1 << 1 for channel 1: the channels read before must not stay selected, or
    // the converter would scan several.
    EXPECT_EQ(peek(ADC_CHSELR), 2u);
    EXPECT_EQ(peek(ADC_ISR) & ADC_ISR_EOC, 0u) << "reading DR clears EOC";
    // Each conversion: stop, select, start, in this order.
    log.clear();
    read_adc(2);
    int stop = write_with(ADC_CR, ADC_CR_ADSTP);
    int select = write_to(ADC_CHSELR);
    int start = write_with(ADC_CR, ADC_CR_ADSTART);
    EXPECT_TRUE(stop >= 0 && stop < select && select < start);
    EXPECT_EQ(writes(ADC_CHSELR), std::vector<uint32_t>{4});
}

// ---- Core -------------------------------------------------------------------

TEST_F(Stm32Board, SysTickConfigStartsTheTickAtTheLowestPriority) {
    poke(SCB_SHPR3, 0x00AA0000); // PendSV's priority stays
    EXPECT_EQ(SysTick_Config(TICK_RELOAD), 0u);
    EXPECT_EQ(peek(SYST_RVR), kTickLoad);
    // Priority 3 sits in the top two bits of the highest byte: 3 << 6 = 0xC0.
    EXPECT_EQ(peek(SCB_SHPR3), 0xC0AA0000u);
    EXPECT_EQ(writes(SYST_CVR), std::vector<uint32_t>{0});
    // Counter on, interrupt on, and the core clock as the source.
    EXPECT_EQ(peek(SYST_CSR), 7u);
    std::vector<int> order = {write_to(SYST_RVR), write_to(SCB_SHPR3), write_to(SYST_CVR),
                              write_to(SYST_CSR)};
    // The reload value and the cleared counter come before the start, so the first period has its
    // full length.
    EXPECT_TRUE(std::is_sorted(order.begin(), order.end()));
    log.clear();
    // The reload value would be 0x1000000, one more than 24 bits hold. The call must report it and
    // leave every register alone.
    EXPECT_EQ(SysTick_Config(0x1000001), 1u) << "past 24 bits";
    EXPECT_TRUE(log.empty());
}

TEST_F(Stm32Board, NvicSetPriorityWritesTheTopBitsOfItsByte) {
    struct Case {
        int irqn;
        uint32_t addr, mask;
    };
    // Interrupts have four to a register: 5 is byte 1 of the second word, and 31 is byte 3 of the
    // word at offset 28. The negative numbers are core exceptions, whose priorities lie in the
    // system registers.
    for (Case c : {Case{SysTick_IRQn, SCB_SHPR3, 0xFF000000},
                   Case{PendSV_IRQn, SCB_SHPR3, 0xFF0000}, Case{SVCall_IRQn, SCB_SHPR2, 0xFF000000},
                   Case{5, NVIC_IPR0 + 4, 0xFF00}, Case{31, NVIC_IPR0 + 28, 0xFF000000}}) {
        SCOPED_TRACE(c.irqn);
        poke(c.addr, 0x11111111);
        NVIC_SetPriority(c.irqn, 2);
        // Priority 2 becomes 2 << 6 = 0x80. The byte's old 0x11 must be gone entirely and the
        // three neighbours must keep theirs.
        EXPECT_EQ(peek(c.addr), (0x11111111 & ~c.mask) | (0x80808080 & c.mask));
    }
}

// ---- Board operations -------------------------------------------------------

TEST_F(Stm32Board, ReadKeysGivesTheCodesOfTheLowPins) {
    struct Case {
        uint32_t a_idr, b_idr;
        int code;
    };
    // Pins are active low and the codes add up: PA15 gives 1 and PB7 gives 32, together 33. PB3 to
    // PB7 give 2, 4, 16 and 32 along with 8, which makes 63 with PA15.
    for (Case c : {Case{0xFFFF, 0xFFFF, 0}, Case{0xFFFF, 0xFFEF, 4}, Case{0x7FFF, 0xFF7F, 33},
                   Case{0x7FFF, 0xFF07, 63}, Case{0x7FFF, 0xFFFF, 1}, Case{0xFFFF, 0xFFF7, 2},
                   Case{0xFFFF, 0xFFDF, 8}, Case{0xFFFF, 0xFFBF, 16},
                   Case{0x8000, 0xFFF8, 0}}) { // other pins low: not keys
        poke(GPIOA_IDR, c.a_idr);
        poke(GPIOB_IDR, c.b_idr);
        EXPECT_EQ(read_keys(), c.code) << std::hex << c.a_idr << " " << c.b_idr;
    }
}

TEST_F(Stm32Board, ReadSaveLineAndSdaReadGiveTheirPinLevels) {
    // Only PA3 is high, then everything but PA3, so reading the wrong pin gives the opposite
    // answer.
    poke(GPIOA_IDR, 0x0008);
    EXPECT_EQ(read_save_line(), 1);
    EXPECT_EQ(sda_read(), 0);
    poke(GPIOA_IDR, 0xFFFF & ~0x0008u);
    EXPECT_EQ(read_save_line(), 0);
    EXPECT_EQ(sda_read(), 1);
    poke(GPIOA_IDR, 0x0400);
    EXPECT_EQ(sda_read(), 1);
}

TEST_F(Stm32Board, PinOperationsAreSingleBsrrWritesOfTheirPin) {
    init_gpio();
    // A pattern on the other pins, so that a disturbed neighbour shows; the four pins under test
    // (4, 9, 10, 12) start low.
    poke(GPIOA_ODR, 0xA5A5 & ~0x1610u);
    struct Case {
        void (*op)();
        uint32_t bsrr;
    };
    for (Case c :
         {Case{[] { set_out_switch(1); }, bit(4)}, Case{[] { set_out_switch(0); }, bit(20)},
          Case{[] { set_therm_out(1); }, bit(12)}, Case{[] { set_therm_out(0); }, bit(28)},
          Case{scl_high, bit(9)}, Case{scl_low, bit(25)}, Case{sda_high, bit(10)},
          Case{sda_low, bit(26)}}) {
        uint32_t odr = peek(GPIOA_ODR);
        log.clear();
        c.op();
        // One write and no read: changing the latch by read-modify-write could undo what an
        // interrupt did to another pin in between.
        ASSERT_EQ(log.size(), 1u);
        EXPECT_EQ(log[0].kind, 'W');
        EXPECT_EQ(log[0].addr, GPIOA_BSRR);
        EXPECT_EQ(log[0].value, c.bsrr);
        // The pin's mask, from whichever half of the value is in use: bit 25 becomes bit 9.
        uint32_t pin = c.bsrr & 0xFFFF ? c.bsrr : c.bsrr >> 16;
        EXPECT_EQ(peek(GPIOA_ODR) & ~pin, odr & ~pin) << "other pins as they were";
    }
}

TEST_F(Stm32Board, SdaDirectionTouchesOnlyPa10sMode) {
    init_gpio();
    uint32_t moder = peek(GPIOA_MODER);
    sda_to_input();
    // Bits 20 and 21 are the mode of pin 10, and input is 0.
    EXPECT_EQ(peek(GPIOA_MODER), moder & ~(3u << 20));
    sda_to_output();
    EXPECT_EQ(peek(GPIOA_MODER), moder);
    EXPECT_EQ(peek(GPIOA_OTYPER) & bit(10), bit(10)) << "still open drain";
}

TEST_F(Stm32Board, GenPinTouchesOnlyPa6sField) {
    poke(GPIOA_AFRL, 0x12045678 & ~0x0F000000u);
    gen_pin(1);
    // Called twice in each direction, because setting the same function again must replace the
    // field and not add to or toggle it.
    gen_pin(1);
    EXPECT_EQ(peek(GPIOA_AFRL), 0x15045678u) << "AF5 on PA6";
    gen_pin(0);
    EXPECT_EQ(peek(GPIOA_AFRL), 0x10045678u) << "AF0 on PA6";
    gen_pin(0);
    EXPECT_EQ(peek(GPIOA_AFRL), 0x10045678u);
}

TEST_F(Stm32Board, CompareAndTimebaseWritesKeepTheLow16Bits) {
    struct Case {
        int value;
        uint32_t reg;
    };
    // Past 16 bits the value wraps: 70000 is written as 4464, and -1 as 65535.
    for (int value : {0, 1500, 3000, 65535, 70000, -1}) {
        log.clear();
        set_uref(value);
        set_iref(value);
        gen_set_compare(value);
        for (uint32_t reg : {TIM3_CCR4, TIM3_CCR3, TIM16_CCR1}) {
            SCOPED_TRACE(regmodel::name(reg) + " " + std::to_string(value));
            ASSERT_EQ(writes(reg).size(), 1u);
            // The log holds values before the model cuts timer registers to 16 bits, so the
            // masking must be done by the board code.
            EXPECT_EQ(writes(reg)[0], uint32_t(value) & 0xFFFF) << "upper half kept 0";
        }
    }
    log.clear();
    gen_set_timebase(1, 103);
    EXPECT_EQ(writes(TIM16_PSC), std::vector<uint32_t>{0});
    // Both registers take one less than the count asked for: 1 and 103 become 0 and 102.
    EXPECT_EQ(writes(TIM16_ARR), std::vector<uint32_t>{102});
    EXPECT_LT(write_to(TIM16_PSC), write_to(TIM16_ARR));
    gen_set_timebase(65536, 65537);
    EXPECT_EQ(peek(TIM16_PSC), 65535u);
    // 65537 less one is 65536, whose low 16 bits are 0.
    EXPECT_EQ(peek(TIM16_ARR), 0u);
}

TEST_F(Stm32Board, MainOutputsSwitchOnlyMoe) {
    init_tim1();
    init_tim16();
    // A whole-register write would wipe these bits, so they show that only the main output bit is
    // changed.
    poke(TIM1_BDTR, 0x0C00); // other break and dead-time settings stay
    beeper(1);
    EXPECT_EQ(peek(TIM1_BDTR), 0x0C00u | TIM_BDTR_MOE);
    beeper(0);
    EXPECT_EQ(peek(TIM1_BDTR), 0x0C00u);
    gen_main_output();
    EXPECT_EQ(peek(TIM16_BDTR), TIM_BDTR_MOE);
}

// ---- delay_us -----------------------------------------------------------------

TEST_F(Stm32Board, DelayUsWaitsItsUnitInCoreCyclesOfThisClock) {
    // From no wait at all, which still makes one call with 0 cycles, to a million units:
    // 84,000,000 cycles at 52 MHz, well within 32 bits.
    for (unsigned long n : {0ul, 1ul, 1000ul, 1000000ul}) {
        log.clear();
        delay_us(n);
        // The wait is a single delay and touches no register.
        ASSERT_EQ(log.size(), 1u);
        EXPECT_EQ(log[0].kind, 'D');
        EXPECT_EQ(log[0].value, n * kDelayUnit);
    }
}

} // namespace
