// The peripheral registers of the emulated chip by name: the ones the
// register log names (emu/register_log.h) and the SVD file describes for an
// IDE's register view (emu/svd/svd.cpp), with their width, access, the
// effect a read has on the chip, and their named fields.
#pragma once

#include <cstdint>

#include "board/stm32/regs.h"

namespace chip_model {

// What a register view may offer, not a rule the storage keeps: RegisterFile::at() hands out a
// writable word for any address in a window, whichever of these the map gives it.
enum class Access { ReadWrite, ReadOnly, WriteOnly };

// The blocks of the part the bench does nothing with, and the core's debug
// registers: they read as the chip has them after reset, and keep what is
// written (the firmware's own registers are in board/stm32/regs.h).
constexpr uint32_t TIM1_CNT = TIM1_BASE + TIM_CNT; // the counters, in virtual time
// The word kept here is the count at the last write that changed the timer's course, not the
// running one: timer_counter() works that out from the cycles since. The file alone shows an old
// count while the timer is on.
constexpr uint32_t TIM3_CNT = TIM3_BASE + TIM_CNT;
constexpr uint32_t TIM16_CNT = TIM16_BASE + TIM_CNT;
constexpr uint32_t TIM_EGR = 0x14; // reads as 0: UG starts an update event
// With this bit timer_before_write() sets the count to 0 and puts the written prescaler in force
// at once, without waiting for an overflow. An EGR write without it only brings the kept count and
// prescaler up to date.
constexpr uint32_t TIM_EGR_UG = 1u << 0;
// A timer's base must have its low 10 bits clear, as timers.cpp masks them off to find the timer:
// 0x40002024 (TIM14_CNT) & ~0x3FF gives 0x40002000. timer_of() falls back to the last entry of
// kTimerBases when none matches, so a timer added here needs an entry there before it can count.
constexpr uint32_t TIM14_BASE = 0x40002000;
constexpr uint32_t TIM14_CR1 = TIM14_BASE + 0x00;
constexpr uint32_t TIM14_DIER = TIM14_BASE + 0x0C;
constexpr uint32_t TIM14_SR = TIM14_BASE + 0x10;
constexpr uint32_t TIM14_EGR = TIM14_BASE + TIM_EGR;
constexpr uint32_t TIM14_CCMR1 = TIM14_BASE + 0x18;
constexpr uint32_t TIM14_CCER = TIM14_BASE + 0x20;
constexpr uint32_t TIM14_CNT = TIM14_BASE + 0x24;
constexpr uint32_t TIM14_PSC = TIM14_BASE + 0x28;
constexpr uint32_t TIM14_ARR = TIM14_BASE + 0x2C;
constexpr uint32_t TIM14_CCR1 = TIM14_BASE + 0x34;
constexpr uint32_t RTC_BASE = 0x40002800; // its calendar stands at its reset values
constexpr uint32_t RTC_TR = RTC_BASE + 0x00;
constexpr uint32_t RTC_DR = RTC_BASE + 0x04;
constexpr uint32_t RTC_CR = RTC_BASE + 0x08;
constexpr uint32_t RTC_ISR = RTC_BASE + 0x0C;
constexpr uint32_t RTC_PRER = RTC_BASE + 0x10;
constexpr uint32_t RTC_ALRMAR = RTC_BASE + 0x1C;
constexpr uint32_t RTC_WPR = RTC_BASE + 0x24;
constexpr uint32_t RTC_SSR = RTC_BASE + 0x28;
constexpr uint32_t RTC_SHIFTR = RTC_BASE + 0x2C;
constexpr uint32_t RTC_TSTR = RTC_BASE + 0x30;
constexpr uint32_t RTC_TSDR = RTC_BASE + 0x34;
constexpr uint32_t RTC_TSSSR = RTC_BASE + 0x38;
constexpr uint32_t RTC_CALR = RTC_BASE + 0x3C;
constexpr uint32_t RTC_TAFCR = RTC_BASE + 0x40;
constexpr uint32_t RTC_ALRMASSR = RTC_BASE + 0x44;
constexpr uint32_t RTC_BKP0R = RTC_BASE + 0x50;
constexpr uint32_t RTC_BKP1R = RTC_BASE + 0x54;
constexpr uint32_t RTC_BKP2R = RTC_BASE + 0x58;
constexpr uint32_t RTC_BKP3R = RTC_BASE + 0x5C;
constexpr uint32_t RTC_BKP4R = RTC_BASE + 0x60;
// WWDG shares its 4 KB page with TIM14 and RTC. Page 0x40002 is slot 1 of the windows, so
// RegisterFile keeps this word at 1 * 1024 + (0xC00 >> 2) = 1792; IWDG's page is the next slot and
// starts at word 2048.
constexpr uint32_t WWDG_CR = 0x40002C00;
constexpr uint32_t WWDG_CFR = 0x40002C04;
constexpr uint32_t WWDG_SR = 0x40002C08;
constexpr uint32_t IWDG_KR = 0x40003000;
constexpr uint32_t IWDG_PR = 0x40003004;
constexpr uint32_t IWDG_RLR = 0x40003008;
constexpr uint32_t IWDG_SR = 0x4000300C;
constexpr uint32_t IWDG_WINR = 0x40003010;
constexpr uint32_t I2C1_CR1 = 0x40005400;
constexpr uint32_t I2C1_CR2 = 0x40005404;
constexpr uint32_t I2C1_OAR1 = 0x40005408;
constexpr uint32_t I2C1_OAR2 = 0x4000540C;
constexpr uint32_t I2C1_TIMINGR = 0x40005410;
constexpr uint32_t I2C1_TIMEOUTR = 0x40005414;
constexpr uint32_t I2C1_ISR = 0x40005418;
constexpr uint32_t PWR_CR = 0x40007000;
constexpr uint32_t PWR_CSR = 0x40007004;
constexpr uint32_t SYSCFG_CFGR1 = 0x40010000;
constexpr uint32_t SYSCFG_EXTICR1 = 0x40010008;
constexpr uint32_t SYSCFG_EXTICR2 = 0x4001000C;
constexpr uint32_t SYSCFG_EXTICR3 = 0x40010010;
constexpr uint32_t SYSCFG_EXTICR4 = 0x40010014;
constexpr uint32_t SYSCFG_CFGR2 = 0x40010018;
constexpr uint32_t EXTI_BASE = 0x40010400;
constexpr uint32_t EXTI_IMR = EXTI_BASE + 0x00;
constexpr uint32_t EXTI_EMR = EXTI_BASE + 0x04;
constexpr uint32_t EXTI_RTSR = EXTI_BASE + 0x08;
constexpr uint32_t EXTI_FTSR = EXTI_BASE + 0x0C;
constexpr uint32_t EXTI_SWIER = EXTI_BASE + 0x10;
constexpr uint32_t EXTI_PR = EXTI_BASE + 0x14;
constexpr uint32_t USART1_CR1 = 0x40013800;
constexpr uint32_t USART1_CR2 = 0x40013804;
constexpr uint32_t USART1_CR3 = 0x40013808;
constexpr uint32_t USART1_BRR = 0x4001380C;
constexpr uint32_t USART1_ISR = 0x4001381C;
// Like TIM14 this timer counts in virtual time once CEN is set in CR1, but timer_written() has no
// case for its addresses, so its settings never reach the bench's chip state.
constexpr uint32_t TIM17_BASE = 0x40014800;
constexpr uint32_t TIM17_CR1 = TIM17_BASE + 0x00;
constexpr uint32_t TIM17_CR2 = TIM17_BASE + 0x04;
constexpr uint32_t TIM17_DIER = TIM17_BASE + 0x0C;
constexpr uint32_t TIM17_SR = TIM17_BASE + 0x10;
constexpr uint32_t TIM17_EGR = TIM17_BASE + TIM_EGR;
constexpr uint32_t TIM17_CCMR1 = TIM17_BASE + 0x18;
constexpr uint32_t TIM17_CCER = TIM17_BASE + 0x20;
constexpr uint32_t TIM17_CNT = TIM17_BASE + 0x24;
constexpr uint32_t TIM17_PSC = TIM17_BASE + 0x28;
constexpr uint32_t TIM17_ARR = TIM17_BASE + 0x2C;
constexpr uint32_t TIM17_CCR1 = TIM17_BASE + 0x34;
constexpr uint32_t TIM17_BDTR = TIM17_BASE + 0x44;
constexpr uint32_t DMA_ISR = 0x40020000;
constexpr uint32_t DMA_CCR1 = 0x40020008;
constexpr uint32_t DMA_CNDTR1 = 0x4002000C;
constexpr uint32_t DMA_CPAR1 = 0x40020010;
constexpr uint32_t DMA_CMAR1 = 0x40020014;
constexpr uint32_t CRC_DR = 0x40023000;
constexpr uint32_t CRC_IDR = 0x40023004;
constexpr uint32_t CRC_CR = 0x40023008;
constexpr uint32_t CRC_INIT = 0x40023010;
constexpr uint32_t GPIOC_BASE = 0x48000800;
constexpr uint32_t GPIOC_MODER = GPIOC_BASE + 0x00;
constexpr uint32_t GPIOC_OTYPER = GPIOC_BASE + 0x04;
constexpr uint32_t GPIOC_OSPEEDR = GPIOC_BASE + 0x08;
constexpr uint32_t GPIOC_PUPDR = GPIOC_BASE + 0x0C;
constexpr uint32_t GPIOC_IDR = GPIOC_BASE + 0x10;
constexpr uint32_t GPIOC_ODR = GPIOC_BASE + 0x14;
constexpr uint32_t GPIOC_AFRL = GPIOC_BASE + 0x20;
constexpr uint32_t GPIOC_AFRH = GPIOC_BASE + 0x24;
constexpr uint32_t GPIOD_BASE = 0x48000C00;
constexpr uint32_t GPIOD_MODER = GPIOD_BASE + 0x00;
constexpr uint32_t GPIOD_OTYPER = GPIOD_BASE + 0x04;
constexpr uint32_t GPIOD_OSPEEDR = GPIOD_BASE + 0x08;
constexpr uint32_t GPIOD_PUPDR = GPIOD_BASE + 0x0C;
constexpr uint32_t GPIOD_IDR = GPIOD_BASE + 0x10;
constexpr uint32_t GPIOD_ODR = GPIOD_BASE + 0x14;
constexpr uint32_t GPIOD_AFRL = GPIOD_BASE + 0x20;
constexpr uint32_t GPIOD_AFRH = GPIOD_BASE + 0x24;
constexpr uint32_t GPIOF_BASE = 0x48001400;
constexpr uint32_t GPIOF_MODER = GPIOF_BASE + 0x00;
constexpr uint32_t GPIOF_OTYPER = GPIOF_BASE + 0x04;
constexpr uint32_t GPIOF_OSPEEDR = GPIOF_BASE + 0x08;
constexpr uint32_t GPIOF_PUPDR = GPIOF_BASE + 0x0C;
constexpr uint32_t GPIOF_IDR = GPIOF_BASE + 0x10;
constexpr uint32_t GPIOF_ODR = GPIOF_BASE + 0x14;
constexpr uint32_t GPIOF_AFRL = GPIOF_BASE + 0x20;
constexpr uint32_t GPIOF_AFRH = GPIOF_BASE + 0x24;
constexpr uint32_t DWT_CTRL = 0xE0001000; // two comparators
constexpr uint32_t DWT_PCSR = 0xE000101C;
constexpr uint32_t DWT_COMP0 = 0xE0001020;
constexpr uint32_t DWT_MASK0 = 0xE0001024;
constexpr uint32_t DWT_FUNCTION0 = 0xE0001028;
constexpr uint32_t DWT_COMP1 = 0xE0001030;
constexpr uint32_t DWT_MASK1 = 0xE0001034;
constexpr uint32_t DWT_FUNCTION1 = 0xE0001038;
constexpr uint32_t BPU_CTRL = 0xE0002000; // four breakpoint comparators
constexpr uint32_t BPU_COMP0 = 0xE0002008;
constexpr uint32_t BPU_COMP1 = 0xE000200C;
constexpr uint32_t BPU_COMP2 = 0xE0002010;
constexpr uint32_t BPU_COMP3 = 0xE0002014;
constexpr uint32_t SCB_DHCSR = 0xE000EDF0;
// The names matter to the tables below: FIELD pastes the register, an underscore and the field, so
// renaming one of these four bits means changing its kFieldMap entry too.
constexpr uint32_t SCB_DHCSR_C_DEBUGEN = 1u << 0;
constexpr uint32_t SCB_DHCSR_C_HALT = 1u << 1;
constexpr uint32_t SCB_DHCSR_S_REGRDY = 1u << 16;
constexpr uint32_t SCB_DHCSR_S_HALT = 1u << 17;
// The key as a plain 16-bit number, not in place: shifted up by 16 and joined with C_HALT and
// C_DEBUGEN it makes the word 0xA05F0003.
constexpr uint32_t SCB_DHCSR_KEY = 0xA05F; // a write's upper half, or it is ignored
constexpr uint32_t SCB_DEMCR = 0xE000EDFC;

// RegisterFile::reset() writes these after REGISTER_RESETS, so the last entry for an address wins
// there, while reset_value() returns the first it finds. An address must therefore stand once in
// the two tables together, or the file and the register view would disagree. It must also lie in a
// peripheral window, since at() drops a value written outside them. Only nonzero values need an
// entry: both sides take 0 for the rest.
constexpr RegisterReset kIdleBlockResets[] = {
    {TIM14_ARR, 0xFFFF},  {WWDG_CR, 0x7F},        {WWDG_CFR, 0x7F},         {IWDG_RLR, 0x0FFF},
    {IWDG_WINR, 0x0FFF},  {I2C1_ISR, 0x00000001}, {USART1_ISR, 0x020000C0}, {TIM17_ARR, 0xFFFF},
    {CRC_DR, 0xFFFFFFFF}, {CRC_INIT, 0xFFFFFFFF}, {DWT_CTRL, 0x20000000},   {BPU_CTRL, 0x40},
    {RTC_DR, 0x00002101}, {RTC_ISR, 0x00000007},  {RTC_PRER, 0x007F00FF},
};

// What a read does beyond returning the value, in the SVD's words:
// "modifyExternal" when it changes the state of the chip (a data register
// whose read clears a flag or takes a frame), "" for none.
struct RegisterInfo {
    uint32_t address;
    const char* name;
    // The register's width for the view; RegisterFile gives it a full 32-bit word even where this
    // is 16, as for SPI1.
    unsigned bits = 32;
    Access access = Access::ReadWrite;
    // A viewer that polls registers has to heed this: reading SPI1_DR or ADC_DR for display would
    // take a frame or clear a flag that the firmware is waiting for.
    const char* read_action = "";
    // A set bit means reset_value() can be relied on for that bit. GPIOA_IDR has 0xFFFF0000: the
    // low 16 bits follow the pins, the upper 16 are defined. 0 means that a reset defines none of
    // the register. As the last member it can be given only after the three before it, which is
    // why those entries spell out the defaults.
    uint32_t reset_mask = 0xFFFFFFFF; // the bits a reset defines (not a pin's level)
};

// The stringized argument is the register's name exactly as the constant is spelled, so the two
// cannot drift apart. What an entry leaves out keeps the member's default: REG(SPI1_CR1, 16) is 16
// bits, ReadWrite, no read action and a full reset mask. With no further arguments the comma left
// at the end is allowed in a braced list.
#define REG(reg, ...)                                                                              \
    RegisterInfo {                                                                                 \
        reg, #reg, __VA_ARGS__                                                                     \
    }
// The entries are grouped by block and not sorted by address (GPIOA comes before TIM14), so a
// lookup has to compare addresses and cannot search by halves. Leaving a register out takes away
// its name and not its storage: timer_before_write() handles EGR of TIM1, TIM3 and TIM16 too,
// though only TIM14 and TIM17 have an EGR entry.
constexpr RegisterInfo kRegisterMap[] = {
    REG(FLASH_ACR),
    REG(RCC_CR),
    REG(RCC_CFGR),
    REG(RCC_CIR),
    REG(RCC_AHBENR),
    REG(RCC_APB2ENR),
    REG(RCC_APB1ENR),
    REG(RCC_CFGR2),
    REG(RCC_CFGR3),
    REG(RCC_CR2),
    REG(GPIOA_MODER),
    REG(GPIOA_OTYPER),
    REG(GPIOA_OSPEEDR),
    REG(GPIOA_PUPDR),
    REG(GPIOA_IDR, 32, Access::ReadOnly, "", 0xFFFF0000),
    REG(GPIOA_ODR),
    REG(GPIOA_BSRR, 32, Access::WriteOnly),
    REG(GPIOA_AFRL),
    REG(GPIOA_AFRH),
    REG(GPIOB_MODER),
    REG(GPIOB_OTYPER),
    REG(GPIOB_OSPEEDR),
    REG(GPIOB_PUPDR),
    REG(GPIOB_IDR, 32, Access::ReadOnly, "", 0xFFFF0000),
    REG(GPIOB_ODR),
    REG(GPIOB_BSRR, 32, Access::WriteOnly),
    REG(GPIOB_AFRL),
    REG(GPIOB_AFRH),
    REG(SPI1_CR1, 16),
    REG(SPI1_CR2, 16),
    REG(SPI1_SR, 16, Access::ReadOnly),
    REG(SPI1_DR, 16, Access::ReadWrite, "modifyExternal"), // a read takes the received frame
    REG(TIM1_CR1),
    REG(TIM1_CNT),
    REG(TIM1_CCMR1),
    REG(TIM1_CCER),
    REG(TIM1_PSC),
    REG(TIM1_ARR),
    REG(TIM1_CCR1),
    REG(TIM1_BDTR),
    REG(TIM3_CR1),
    REG(TIM3_CNT),
    REG(TIM3_CCMR2),
    REG(TIM3_CCER),
    REG(TIM3_PSC),
    REG(TIM3_ARR),
    REG(TIM3_CCR3),
    REG(TIM3_CCR4),
    REG(TIM16_CR1),
    REG(TIM16_CNT),
    REG(TIM16_CR2),
    REG(TIM16_CCMR1),
    REG(TIM16_CCER),
    REG(TIM16_PSC),
    REG(TIM16_ARR),
    REG(TIM16_CCR1),
    REG(TIM16_BDTR),
    REG(ADC_ISR),
    REG(ADC_CR),
    REG(ADC_CFGR1),
    REG(ADC_CFGR2),
    REG(ADC_SMPR),
    REG(ADC_CHSELR),
    REG(ADC_DR, 32, Access::ReadOnly, "modifyExternal"), // a read clears ADC_ISR's EOC
    REG(SYST_CSR),
    REG(SYST_RVR),
    REG(SYST_CVR),
    REG(SCB_SHPR2),
    REG(SCB_SHPR3),
    REG(NVIC_IPR0),
    REG(SCB_DHCSR, 32, Access::ReadWrite, "", 0), // the debugger's view, not a reset's
    REG(SCB_DEMCR),
    REG(TIM14_CR1),
    REG(TIM14_DIER),
    REG(TIM14_SR),
    REG(TIM14_EGR, 32, Access::WriteOnly),
    REG(TIM14_CCMR1),
    REG(TIM14_CCER),
    REG(TIM14_CNT),
    REG(TIM14_PSC),
    REG(TIM14_ARR),
    REG(TIM14_CCR1),
    REG(RTC_TR),
    REG(RTC_DR),
    REG(RTC_CR),
    REG(RTC_ISR),
    REG(RTC_PRER),
    REG(RTC_ALRMAR),
    REG(RTC_WPR, 32, Access::WriteOnly),
    REG(RTC_SSR, 32, Access::ReadOnly),
    REG(RTC_SHIFTR, 32, Access::WriteOnly),
    REG(RTC_TSTR, 32, Access::ReadOnly),
    REG(RTC_TSDR, 32, Access::ReadOnly),
    REG(RTC_TSSSR, 32, Access::ReadOnly),
    REG(RTC_CALR),
    REG(RTC_TAFCR),
    REG(RTC_ALRMASSR),
    REG(RTC_BKP0R),
    REG(RTC_BKP1R),
    REG(RTC_BKP2R),
    REG(RTC_BKP3R),
    REG(RTC_BKP4R),
    REG(WWDG_CR),
    REG(WWDG_CFR),
    REG(WWDG_SR),
    REG(IWDG_KR, 32, Access::WriteOnly),
    REG(IWDG_PR),
    REG(IWDG_RLR),
    REG(IWDG_SR, 32, Access::ReadOnly),
    REG(IWDG_WINR),
    REG(I2C1_CR1),
    REG(I2C1_CR2),
    REG(I2C1_OAR1),
    REG(I2C1_OAR2),
    REG(I2C1_TIMINGR),
    REG(I2C1_TIMEOUTR),
    REG(I2C1_ISR),
    REG(PWR_CR),
    REG(PWR_CSR),
    REG(SYSCFG_CFGR1),
    REG(SYSCFG_EXTICR1),
    REG(SYSCFG_EXTICR2),
    REG(SYSCFG_EXTICR3),
    REG(SYSCFG_EXTICR4),
    REG(SYSCFG_CFGR2),
    // the bits of the internal lines (16 and up) are the part's own
    REG(EXTI_IMR, 32, Access::ReadWrite, "", 0x0000FFFF),
    REG(EXTI_EMR),
    REG(EXTI_RTSR),
    REG(EXTI_FTSR),
    REG(EXTI_SWIER),
    REG(EXTI_PR),
    REG(USART1_CR1),
    REG(USART1_CR2),
    REG(USART1_CR3),
    REG(USART1_BRR),
    REG(USART1_ISR, 32, Access::ReadOnly),
    REG(TIM17_CR1),
    REG(TIM17_CR2),
    REG(TIM17_DIER),
    REG(TIM17_SR),
    REG(TIM17_EGR, 32, Access::WriteOnly),
    REG(TIM17_CCMR1),
    REG(TIM17_CCER),
    REG(TIM17_CNT),
    REG(TIM17_PSC),
    REG(TIM17_ARR),
    REG(TIM17_CCR1),
    REG(TIM17_BDTR),
    REG(DMA_ISR, 32, Access::ReadOnly),
    REG(DMA_CCR1),
    REG(DMA_CNDTR1),
    REG(DMA_CPAR1),
    REG(DMA_CMAR1),
    REG(CRC_DR),
    REG(CRC_IDR),
    REG(CRC_CR),
    REG(CRC_INIT),
    REG(GPIOC_MODER),
    REG(GPIOC_OTYPER),
    REG(GPIOC_OSPEEDR),
    REG(GPIOC_PUPDR),
    REG(GPIOC_IDR, 32, Access::ReadOnly, "", 0xFFFF0000),
    REG(GPIOC_ODR),
    REG(GPIOC_AFRL),
    REG(GPIOC_AFRH),
    REG(GPIOD_MODER),
    REG(GPIOD_OTYPER),
    REG(GPIOD_OSPEEDR),
    REG(GPIOD_PUPDR),
    REG(GPIOD_IDR, 32, Access::ReadOnly, "", 0xFFFF0000),
    REG(GPIOD_ODR),
    REG(GPIOD_AFRL),
    REG(GPIOD_AFRH),
    REG(GPIOF_MODER),
    REG(GPIOF_OTYPER),
    REG(GPIOF_OSPEEDR),
    REG(GPIOF_PUPDR),
    REG(GPIOF_IDR, 32, Access::ReadOnly, "", 0xFFFF0000),
    REG(GPIOF_ODR),
    REG(GPIOF_AFRL),
    REG(GPIOF_AFRH),
    REG(DWT_CTRL),
    REG(DWT_PCSR, 32, Access::ReadOnly),
    REG(DWT_COMP0, 32, Access::ReadWrite, "", 0),
    REG(DWT_MASK0, 32, Access::ReadWrite, "", 0),
    REG(DWT_FUNCTION0),
    REG(DWT_COMP1, 32, Access::ReadWrite, "", 0),
    REG(DWT_MASK1, 32, Access::ReadWrite, "", 0),
    REG(DWT_FUNCTION1),
    REG(BPU_CTRL),
    REG(BPU_COMP0, 32, Access::ReadWrite, "", 0),
    REG(BPU_COMP1, 32, Access::ReadWrite, "", 0),
    REG(BPU_COMP2, 32, Access::ReadWrite, "", 0),
    REG(BPU_COMP3, 32, Access::ReadWrite, "", 0),
};
#undef REG

// The named fields of those registers: a register's name, the field's, its
// bits.
struct FieldInfo {
    uint32_t address;
    // The field as spelled in the constant, so a suffix stays: LATENCY_MASK, not LATENCY.
    const char* name;
    // The bits in place, not shifted down. Position and width have to be worked out from it:
    // S_HALT is 1 << 17 = 0x20000, so its lowest bit is 17 and its width 1.
    uint32_t mask;
};

// FIELD(SCB_DHCSR, S_HALT) becomes {SCB_DHCSR, "S_HALT", SCB_DHCSR_S_HALT}. The mask's name is
// pasted together, so a field without a constant of that exact name does not compile.
#define FIELD(reg, field)                                                                          \
    FieldInfo {                                                                                    \
        reg, #field, reg##_##field                                                                 \
    }
// A field belongs to its register by address, and each register used here also has an entry in
// kRegisterMap. The reverse does not hold: TIM1_CR1, for one, has no fields, so whoever joins the
// tables must accept an empty list.
constexpr FieldInfo kFieldMap[] = {
    FIELD(FLASH_ACR, LATENCY_MASK), FIELD(FLASH_ACR, PRFTBE),     FIELD(FLASH_ACR, PRFTBS),
    FIELD(RCC_CR, HSION),           FIELD(RCC_CR, HSIRDY),        FIELD(RCC_CR, HSEON),
    FIELD(RCC_CR, HSERDY),          FIELD(RCC_CR, HSEBYP),        FIELD(RCC_CR, CSSON),
    FIELD(RCC_CR, PLLON),           FIELD(RCC_CR, PLLRDY),        FIELD(RCC_CFGR, SW_MASK),
    FIELD(RCC_CFGR, SWS_MASK),      FIELD(RCC_CFGR, HPRE_MASK),   FIELD(RCC_CFGR, PPRE_MASK),
    FIELD(RCC_CFGR, PLLSRC),        FIELD(RCC_CFGR, PLLXTPRE),    FIELD(RCC_CFGR, PLLMUL_MASK),
    FIELD(RCC_CFGR, MCO_MASK),      FIELD(RCC_CFGR, MCOPRE_MASK), FIELD(RCC_CFGR, PLLNODIV),
    FIELD(RCC_CIR, ENABLES),        FIELD(RCC_CIR, CLEARS),       FIELD(RCC_CFGR2, PREDIV_MASK),
    FIELD(RCC_AHBENR, IOPAEN),      FIELD(RCC_AHBENR, IOPBEN),    FIELD(RCC_APB2ENR, ADCEN),
    FIELD(RCC_APB2ENR, TIM1EN),     FIELD(RCC_APB2ENR, SPI1EN),   FIELD(RCC_APB2ENR, TIM16EN),
    FIELD(RCC_APB1ENR, TIM3EN),     FIELD(RCC_CR2, HSI14ON),      FIELD(RCC_CR2, HSI14RDY),
    FIELD(ADC_ISR, ADRDY),          FIELD(ADC_ISR, EOC),          FIELD(ADC_CR, ADEN),
    FIELD(ADC_CR, ADDIS),           FIELD(ADC_CR, ADSTART),       FIELD(ADC_CR, ADSTP),
    FIELD(ADC_CR, ADCAL),           FIELD(ADC_CFGR1, AUTOFF),     FIELD(SYST_CSR, ENABLE),
    FIELD(SYST_CSR, TICKINT),       FIELD(SYST_CSR, CLKSOURCE),   FIELD(SCB_DHCSR, C_DEBUGEN),
    FIELD(SCB_DHCSR, C_HALT),       FIELD(SCB_DHCSR, S_REGRDY),   FIELD(SCB_DHCSR, S_HALT),
};
#undef FIELD

// A register's value after reset as the models start it (REGISTER_RESETS;
// SPI1's status: its transmit buffer empty).
constexpr uint32_t reset_value(uint32_t address) {
    // Checked before the tables, so it wins over them. It matches what spi_status() gives after
    // spi_reset(): with busy_until at 0 the link is never busy, and TXE stands alone.
    if (address == SPI1_SR) return SPI_SR_TXE;
    for (const RegisterReset& reset : REGISTER_RESETS)
        if (reset.address == address) return reset.value;
    // Reached only for an address the first table lacks. IWDG_RLR, found here, gives 0x0FFF.
    for (const RegisterReset& reset : kIdleBlockResets)
        if (reset.address == address) return reset.value;
    // The same 0 that RegisterFile::reset() fills in before its tables. An address that is no
    // register gives 0 as well, and the comparison is exact: TIM14_ARR + 1 gives 0 here, while the
    // file would round it down to TIM14_ARR's word.
    return 0;
}

} // namespace chip_model
