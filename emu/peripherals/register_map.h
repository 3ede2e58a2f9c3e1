// The peripheral registers of the emulated chip by name: the ones the
// register log names (emu/register_log.h) and the SVD file describes for an
// IDE's register view (emu/svd/svd.cpp), with their width, access, the
// effect a read has on the chip, and their named fields.
#pragma once

#include <cstdint>

#include "board/stm32/regs.h"

namespace chip_model {

enum class Access { ReadWrite, ReadOnly, WriteOnly };

// What a read does beyond returning the value, in the SVD's words:
// "modifyExternal" when it changes the state of the chip (a data register
// whose read clears a flag or takes a frame), "" for none.
struct RegisterInfo {
    uint32_t address;
    const char* name;
    unsigned bits = 32;
    Access access = Access::ReadWrite;
    const char* read_action = "";
    uint32_t reset_mask = 0xFFFFFFFF; // the bits a reset defines (not a pin's level)
};

#define REG(reg, ...)                                                                              \
    RegisterInfo {                                                                                 \
        reg, #reg, __VA_ARGS__                                                                     \
    }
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
    REG(TIM1_CCMR1),
    REG(TIM1_CCER),
    REG(TIM1_PSC),
    REG(TIM1_ARR),
    REG(TIM1_CCR1),
    REG(TIM1_BDTR),
    REG(TIM3_CR1),
    REG(TIM3_CCMR2),
    REG(TIM3_CCER),
    REG(TIM3_PSC),
    REG(TIM3_ARR),
    REG(TIM3_CCR3),
    REG(TIM3_CCR4),
    REG(TIM16_CR1),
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
};
#undef REG

// The named fields of those registers: a register's name, the field's, its
// bits.
struct FieldInfo {
    uint32_t address;
    const char* name;
    uint32_t mask;
};

#define FIELD(reg, field)                                                                          \
    FieldInfo {                                                                                    \
        reg, #field, reg##_##field                                                                 \
    }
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
    FIELD(SYST_CSR, TICKINT),       FIELD(SYST_CSR, CLKSOURCE),
};
#undef FIELD

// A register's value after reset as the models start it (REGISTER_RESETS;
// SPI1's status: its transmit buffer empty).
constexpr uint32_t reset_value(uint32_t address) {
    if (address == SPI1_SR) return SPI_SR_TXE;
    for (const RegisterReset& reset : REGISTER_RESETS)
        if (reset.address == address) return reset.value;
    return 0;
}

} // namespace chip_model
