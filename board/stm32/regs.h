// Registers of the STM32F030K6 and of its Cortex-M0 core that this board
// uses: addresses and bit positions from the chip's documented register map.
// Registers are reached through reg_read() and reg_write(); a host build of
// the board (PSU_REGISTER_MODEL) links them to a model register file.
#pragma once

#include <stdint.h>

#ifdef PSU_REGISTER_MODEL
// The host build links a model register file that defines these.
uint32_t reg_read(uint32_t addr);
void reg_write(uint32_t addr, uint32_t value);
uint16_t reg_read16(uint32_t addr);
void reg_write16(uint32_t addr, uint16_t value);
#else
inline uint32_t reg_read(uint32_t addr) {
    return *reinterpret_cast<volatile uint32_t*>(addr);
}
inline void reg_write(uint32_t addr, uint32_t value) {
    *reinterpret_cast<volatile uint32_t*>(addr) = value;
}
// The SPI registers are reached by half-words: a half-word write of the data
// register is one frame of up to 16 bits.
inline uint16_t reg_read16(uint32_t addr) {
    return *reinterpret_cast<volatile uint16_t*>(addr);
}
inline void reg_write16(uint32_t addr, uint16_t value) {
    *reinterpret_cast<volatile uint16_t*>(addr) = value;
}
#endif

// Read-modify-write: "set" and "clear" of named bits, and a field written
// within its register.
inline void reg_set(uint32_t addr, uint32_t bits) {
    reg_write(addr, reg_read(addr) | bits);
}
inline void reg_clear(uint32_t addr, uint32_t bits) {
    reg_write(addr, reg_read(addr) & ~bits);
}
inline void reg_modify(uint32_t addr, uint32_t field, uint32_t value) {
    reg_write(addr, (reg_read(addr) & ~field) | value);
}
inline void reg_set16(uint32_t addr, uint16_t bits) {
    reg_write16(addr, uint16_t(reg_read16(addr) | bits));
}

// A peripheral's base address in a register that the compiler does not see
// through: its registers are then reached as offsets from that register, not
// each through a constant of its own in the literal pool.
inline uint32_t in_register(uint32_t base) {
    __asm__("" : "+r"(base));
    return base;
}

// A register of the peripheral at base, reached from the base in a register:
// the registers of a peripheral used together share one constant.
inline uint32_t reg_at(uint32_t base, uint32_t addr) {
    return in_register(base) + (addr - base);
}

constexpr uint32_t bit(unsigned n) {
    return 1u << n;
}

// ---- Flash interface --------------------------------------------------------
constexpr uint32_t FLASH_BASE_R = 0x40022000;
constexpr uint32_t FLASH_ACR = FLASH_BASE_R + 0x00;
constexpr uint32_t FLASH_ACR_LATENCY_MASK = 0x7; // wait states, bits 2:0
constexpr uint32_t FLASH_ACR_PRFTBE = bit(4);    // prefetch buffer enable
constexpr uint32_t FLASH_ACR_PRFTBS = bit(5);    // prefetch buffer status

// ---- RCC --------------------------------------------------------------------
constexpr uint32_t RCC_BASE = 0x40021000;
constexpr uint32_t RCC_CR = RCC_BASE + 0x00;
constexpr uint32_t RCC_CFGR = RCC_BASE + 0x04;
constexpr uint32_t RCC_CIR = RCC_BASE + 0x08;
constexpr uint32_t RCC_AHBENR = RCC_BASE + 0x14;
constexpr uint32_t RCC_APB2ENR = RCC_BASE + 0x18;
constexpr uint32_t RCC_APB1ENR = RCC_BASE + 0x1C;
constexpr uint32_t RCC_CFGR2 = RCC_BASE + 0x2C;
constexpr uint32_t RCC_CFGR3 = RCC_BASE + 0x30;
constexpr uint32_t RCC_CR2 = RCC_BASE + 0x34;

constexpr uint32_t RCC_CR_HSION = bit(0);
constexpr uint32_t RCC_CR_HSIRDY = bit(1);
constexpr uint32_t RCC_CR_HSEON = bit(16);
constexpr uint32_t RCC_CR_HSERDY = bit(17);
constexpr uint32_t RCC_CR_HSEBYP = bit(18);
constexpr uint32_t RCC_CR_CSSON = bit(19);
constexpr uint32_t RCC_CR_PLLON = bit(24);
constexpr uint32_t RCC_CR_PLLRDY = bit(25);

constexpr uint32_t RCC_CFGR_SW_MASK = 0x3; // system clock switch, bits 1:0
constexpr uint32_t RCC_CFGR_SW_PLL = 0x2;
constexpr uint32_t RCC_CFGR_SWS_MASK = 0x3u << 2;  // switch status
constexpr uint32_t RCC_CFGR_SWS_PLL = 0x2u << 2;   // switch status: PLL
constexpr uint32_t RCC_CFGR_HPRE_MASK = 0xFu << 4; // AHB prescaler
constexpr uint32_t RCC_CFGR_PPRE_MASK = 0x7u << 8; // APB prescaler
constexpr uint32_t RCC_CFGR_PLLSRC = bit(16);      // 1: HSE / PREDIV, 0: HSI / 2
constexpr uint32_t RCC_CFGR_PLLXTPRE = bit(17);    // PREDIV bit 0 mirror
constexpr uint32_t RCC_CFGR_PLLMUL_SHIFT = 18;     // PLLMUL, bits 21:18: factor - 2
constexpr uint32_t RCC_CFGR_PLLMUL_MASK = 0xFu << RCC_CFGR_PLLMUL_SHIFT;
constexpr uint32_t RCC_CFGR_MCO_MASK = 0xFu << 24; // clock output select
constexpr uint32_t RCC_CFGR_MCOPRE_MASK = 0x7u << 28;
constexpr uint32_t RCC_CFGR_PLLNODIV = bit(31);

// Interrupt enables (bits 12:8) and flag clears (bits 23:16) of the clocks.
constexpr uint32_t RCC_CIR_ENABLES = 0x7Fu << 8;
constexpr uint32_t RCC_CIR_CLEARS = 0xFFu << 16;

constexpr uint32_t RCC_CFGR2_PREDIV_MASK = 0xF; // HSE divider - 1

constexpr uint32_t RCC_AHBENR_IOPAEN = bit(17);
constexpr uint32_t RCC_AHBENR_IOPBEN = bit(18);

constexpr uint32_t RCC_APB2ENR_ADCEN = bit(9);
constexpr uint32_t RCC_APB2ENR_TIM1EN = bit(11);
constexpr uint32_t RCC_APB2ENR_SPI1EN = bit(12);
constexpr uint32_t RCC_APB2ENR_TIM16EN = bit(17);

constexpr uint32_t RCC_APB1ENR_TIM3EN = bit(1);

constexpr uint32_t RCC_CR2_HSI14ON = bit(0);
constexpr uint32_t RCC_CR2_HSI14RDY = bit(1);

// ---- GPIO -------------------------------------------------------------------
constexpr uint32_t GPIOA_BASE = 0x48000000;
constexpr uint32_t GPIOB_BASE = 0x48000400;
constexpr uint32_t GPIO_MODER = 0x00;
constexpr uint32_t GPIO_OTYPER = 0x04;
constexpr uint32_t GPIO_OSPEEDR = 0x08;
constexpr uint32_t GPIO_PUPDR = 0x0C;
constexpr uint32_t GPIO_IDR = 0x10;
constexpr uint32_t GPIO_ODR = 0x14;
constexpr uint32_t GPIO_BSRR = 0x18;
constexpr uint32_t GPIO_AFRL = 0x20;
constexpr uint32_t GPIO_AFRH = 0x24;

constexpr uint32_t GPIOA_MODER = GPIOA_BASE + GPIO_MODER;
constexpr uint32_t GPIOA_OTYPER = GPIOA_BASE + GPIO_OTYPER;
constexpr uint32_t GPIOA_OSPEEDR = GPIOA_BASE + GPIO_OSPEEDR;
constexpr uint32_t GPIOA_PUPDR = GPIOA_BASE + GPIO_PUPDR;
constexpr uint32_t GPIOA_IDR = GPIOA_BASE + GPIO_IDR;
constexpr uint32_t GPIOA_ODR = GPIOA_BASE + GPIO_ODR;
constexpr uint32_t GPIOA_BSRR = GPIOA_BASE + GPIO_BSRR;
constexpr uint32_t GPIOA_AFRL = GPIOA_BASE + GPIO_AFRL;
constexpr uint32_t GPIOA_AFRH = GPIOA_BASE + GPIO_AFRH;
constexpr uint32_t GPIOB_MODER = GPIOB_BASE + GPIO_MODER;
constexpr uint32_t GPIOB_OTYPER = GPIOB_BASE + GPIO_OTYPER;
constexpr uint32_t GPIOB_OSPEEDR = GPIOB_BASE + GPIO_OSPEEDR;
constexpr uint32_t GPIOB_PUPDR = GPIOB_BASE + GPIO_PUPDR;
constexpr uint32_t GPIOB_IDR = GPIOB_BASE + GPIO_IDR;
constexpr uint32_t GPIOB_ODR = GPIOB_BASE + GPIO_ODR;
constexpr uint32_t GPIOB_BSRR = GPIOB_BASE + GPIO_BSRR;
constexpr uint32_t GPIOB_AFRL = GPIOB_BASE + GPIO_AFRL;
constexpr uint32_t GPIOB_AFRH = GPIOB_BASE + GPIO_AFRH;

// MODER fields, two bits a pin.
constexpr uint32_t MODE_INPUT = 0;
constexpr uint32_t MODE_OUTPUT = 1;
constexpr uint32_t MODE_ALTERNATE = 2;
constexpr uint32_t MODE_ANALOG = 3;
// OSPEEDR fields: 11 is high speed.
constexpr uint32_t SPEED_HIGH = 3;
// PUPDR fields: 01 is pull-up.
constexpr uint32_t PULL_UP = 1;

// BSRR: bit n sets pin n, bit n + 16 resets it.
constexpr uint32_t bsrr_set(unsigned pin) {
    return bit(pin);
}
constexpr uint32_t bsrr_reset(unsigned pin) {
    return bit(pin + 16);
}

// ---- SPI1 (16-bit registers) ------------------------------------------------
constexpr uint32_t SPI1_BASE = 0x40013000;
constexpr uint32_t SPI1_CR1 = SPI1_BASE + 0x00;
constexpr uint32_t SPI1_CR2 = SPI1_BASE + 0x04;
constexpr uint32_t SPI1_SR = SPI1_BASE + 0x08;
constexpr uint32_t SPI1_DR = SPI1_BASE + 0x0C;

constexpr uint16_t SPI_CR1_CPHA = 1u << 0;
constexpr uint16_t SPI_CR1_CPOL = 1u << 1;
constexpr uint16_t SPI_CR1_MSTR = 1u << 2;
constexpr uint16_t SPI_CR1_BR_MASK = 7u << 3;
constexpr uint16_t SPI_CR1_SPE = 1u << 6;
constexpr uint16_t SPI_CR1_LSBFIRST = 1u << 7;
constexpr uint16_t SPI_CR1_SSI = 1u << 8;
constexpr uint16_t SPI_CR1_SSM = 1u << 9;
constexpr uint16_t SPI_CR2_DS_9BIT = 8u << 8; // DS = 1000: 9-bit frames
constexpr uint16_t SPI_SR_TXE = 1u << 1;
constexpr uint16_t SPI_SR_BSY = 1u << 7;

// ---- Timers TIM1, TIM3, TIM16 (16-bit counters) -----------------------------
constexpr uint32_t TIM1_BASE = 0x40012C00;
constexpr uint32_t TIM3_BASE = 0x40000400;
constexpr uint32_t TIM16_BASE = 0x40014400;
constexpr uint32_t TIM_CR1 = 0x00;
constexpr uint32_t TIM_CR2 = 0x04;
constexpr uint32_t TIM_CCMR1 = 0x18;
constexpr uint32_t TIM_CCMR2 = 0x1C;
constexpr uint32_t TIM_CCER = 0x20;
constexpr uint32_t TIM_CNT = 0x24;
constexpr uint32_t TIM_PSC = 0x28;
constexpr uint32_t TIM_ARR = 0x2C;
constexpr uint32_t TIM_CCR1 = 0x34;
constexpr uint32_t TIM_CCR3 = 0x3C;
constexpr uint32_t TIM_CCR4 = 0x40;
constexpr uint32_t TIM_BDTR = 0x44;

constexpr uint32_t TIM_CR1_CEN = bit(0);
constexpr uint32_t TIM_CR1_ARPE = bit(7);
constexpr uint32_t TIM_CR1_CKD_MASK = 3u << 8;
constexpr uint32_t TIM_CR2_OIS1 = bit(8);
constexpr uint32_t TIM_CCMR_OC1M_MASK = 7u << 4;
constexpr uint32_t TIM_CCMR_OC1M_PWM1 = 6u << 4; // 110: PWM mode 1
constexpr uint32_t TIM_CCMR_OC1PE = bit(3);
constexpr uint32_t TIM_CCMR2_OC3_PWM1_PRELOAD = 0x0068; // OC3M = 110, OC3PE
constexpr uint32_t TIM_CCMR2_OC4_PWM1_PRELOAD = 0x6800; // OC4M = 110, OC4PE
constexpr uint32_t TIM_CCER_CC1E = bit(0);
constexpr uint32_t TIM_CCER_CC3E = bit(8);
constexpr uint32_t TIM_CCER_CC4E = bit(12);
constexpr uint32_t TIM_BDTR_MOE = bit(15);
constexpr uint32_t TIM_16BIT = 0xFFFF; // the counter registers take the low 16 bits

constexpr uint32_t TIM1_CR1 = TIM1_BASE + TIM_CR1;
constexpr uint32_t TIM1_CCMR1 = TIM1_BASE + TIM_CCMR1;
constexpr uint32_t TIM1_CCER = TIM1_BASE + TIM_CCER;
constexpr uint32_t TIM1_PSC = TIM1_BASE + TIM_PSC;
constexpr uint32_t TIM1_ARR = TIM1_BASE + TIM_ARR;
constexpr uint32_t TIM1_CCR1 = TIM1_BASE + TIM_CCR1;
constexpr uint32_t TIM1_BDTR = TIM1_BASE + TIM_BDTR;

constexpr uint32_t TIM3_CR1 = TIM3_BASE + TIM_CR1;
constexpr uint32_t TIM3_CCMR2 = TIM3_BASE + TIM_CCMR2;
constexpr uint32_t TIM3_CCER = TIM3_BASE + TIM_CCER;
constexpr uint32_t TIM3_PSC = TIM3_BASE + TIM_PSC;
constexpr uint32_t TIM3_ARR = TIM3_BASE + TIM_ARR;
constexpr uint32_t TIM3_CCR3 = TIM3_BASE + TIM_CCR3;
constexpr uint32_t TIM3_CCR4 = TIM3_BASE + TIM_CCR4;

constexpr uint32_t TIM16_CR1 = TIM16_BASE + TIM_CR1;
constexpr uint32_t TIM16_CR2 = TIM16_BASE + TIM_CR2;
constexpr uint32_t TIM16_CCMR1 = TIM16_BASE + TIM_CCMR1;
constexpr uint32_t TIM16_CCER = TIM16_BASE + TIM_CCER;
constexpr uint32_t TIM16_PSC = TIM16_BASE + TIM_PSC;
constexpr uint32_t TIM16_ARR = TIM16_BASE + TIM_ARR;
constexpr uint32_t TIM16_CCR1 = TIM16_BASE + TIM_CCR1;
constexpr uint32_t TIM16_BDTR = TIM16_BASE + TIM_BDTR;

// ---- ADC --------------------------------------------------------------------
constexpr uint32_t ADC_BASE = 0x40012400;
constexpr uint32_t ADC_ISR = ADC_BASE + 0x00;
constexpr uint32_t ADC_CR = ADC_BASE + 0x08;
constexpr uint32_t ADC_CFGR1 = ADC_BASE + 0x0C;
constexpr uint32_t ADC_CFGR2 = ADC_BASE + 0x10;
constexpr uint32_t ADC_SMPR = ADC_BASE + 0x14;
constexpr uint32_t ADC_CHSELR = ADC_BASE + 0x28;
constexpr uint32_t ADC_DR = ADC_BASE + 0x40;

constexpr uint32_t ADC_ISR_ADRDY = bit(0);
constexpr uint32_t ADC_ISR_EOC = bit(2);
constexpr uint32_t ADC_CR_ADEN = bit(0);
constexpr uint32_t ADC_CR_ADDIS = bit(1);
constexpr uint32_t ADC_CR_ADSTART = bit(2);
constexpr uint32_t ADC_CR_ADSTP = bit(4);
constexpr uint32_t ADC_CR_ADCAL = bit(31);
constexpr uint32_t ADC_CFGR1_AUTOFF = bit(15);
constexpr uint32_t ADC_SMPR_239_5 = 0x7; // SMP = 111: 239.5 ADC clock cycles

// ---- Cortex-M0 core: SysTick and the system control block ---------------------
constexpr uint32_t SYST_CSR = 0xE000E010; // SysTick CTRL
constexpr uint32_t SYST_RVR = 0xE000E014; // SysTick LOAD
constexpr uint32_t SYST_CVR = 0xE000E018; // SysTick VAL
constexpr uint32_t SYST_CSR_ENABLE = bit(0);
constexpr uint32_t SYST_CSR_TICKINT = bit(1);
constexpr uint32_t SYST_CSR_CLKSOURCE = bit(2); // core clock
constexpr uint32_t SYST_RVR_MAX = 0x00FFFFFF;   // 24-bit reload

constexpr uint32_t SCB_SHPR2 = 0xE000ED1C; // SVCall priority, bits 31:24
constexpr uint32_t SCB_SHPR3 = 0xE000ED20; // PendSV bits 23:16, SysTick bits 31:24
constexpr uint32_t NVIC_IPR0 = 0xE000E400; // interrupt priorities, four a word
constexpr unsigned NVIC_PRIO_BITS = 2;     // the M0 keeps the top two bits of a priority

// ---- Reset values -----------------------------------------------------------
// The registers the board touches whose value after reset is not 0, as the
// models of the chip start them.
struct RegisterReset {
    uint32_t address, value;
};
constexpr RegisterReset REGISTER_RESETS[] = {
    {FLASH_ACR, 0x30},         // prefetch on, no wait state
    {RCC_CR, 0x83},            // HSI on and ready, trimmed to the middle
    {RCC_AHBENR, 0x14},        // SRAM and flash interface clocks
    {GPIOA_MODER, 0x28000000}, // PA13, PA14 on the debugger
    {GPIOA_OSPEEDR, 0x0C000000},
    {GPIOA_PUPDR, 0x24000000},
    {SPI1_CR2, 0x0700}, // 8-bit frames
    {TIM1_ARR, 0xFFFF},
    {TIM3_ARR, 0xFFFF},
    {TIM16_ARR, 0xFFFF},
};
