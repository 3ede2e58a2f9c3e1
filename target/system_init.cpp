// SystemInit: the clock system back to its reset configuration, whatever ran
// before (a debugger reset leaves the chip as the program had set it): the
// internal 8 MHz oscillator on and in use, the crystal oscillator and the PLL
// off, PLL factor 2 and input divider 1, bus prescalers 1, HSI14 off, no
// clock interrupts. It runs before the globals exist and uses none.
#include "board/stm32/regs.h"
#include "target/cortex_m0.h"

void SystemInit() {
    reg_set(reg_at(RCC_BASE, RCC_CR), RCC_CR_HSION);
    while ((reg_read(reg_at(RCC_BASE, RCC_CR)) & RCC_CR_HSIRDY) == 0) {}
    // HSI as the system clock, prescalers 1, no clock output.
    reg_clear(reg_at(RCC_BASE, RCC_CFGR), RCC_CFGR_SW_MASK | RCC_CFGR_HPRE_MASK |
                                              RCC_CFGR_PPRE_MASK | RCC_CFGR_MCO_MASK |
                                              RCC_CFGR_MCOPRE_MASK | RCC_CFGR_PLLNODIV);
    while ((reg_read(reg_at(RCC_BASE, RCC_CFGR)) & RCC_CFGR_SWS_MASK) != 0) {}
    // The PLL must be stopped before its settings change.
    reg_clear(reg_at(RCC_BASE, RCC_CR), RCC_CR_HSEON | RCC_CR_CSSON | RCC_CR_PLLON);
    while (reg_read(reg_at(RCC_BASE, RCC_CR)) & RCC_CR_PLLRDY) {}
    reg_clear(reg_at(RCC_BASE, RCC_CR), RCC_CR_HSEBYP);
    reg_clear(reg_at(RCC_BASE, RCC_CFGR),
              RCC_CFGR_PLLSRC | RCC_CFGR_PLLXTPRE | RCC_CFGR_PLLMUL_MASK);
    reg_clear(reg_at(RCC_BASE, RCC_CFGR2), RCC_CFGR2_PREDIV_MASK);
    reg_write(reg_at(RCC_BASE, RCC_CFGR3), 0);
    reg_clear(reg_at(RCC_BASE, RCC_CR2), RCC_CR2_HSI14ON);
    reg_write(reg_at(RCC_BASE, RCC_CIR), RCC_CIR_CLEARS);
}
