// SysTick and the exception priorities of the core.
#include "target/cortex_m0.h"

#include "board/board.h"
#include "board/stm32/regs.h"

// The priority registers are reached by whole words only; each holds four
// priorities, one a byte, of which the core keeps the top two bits.
void NVIC_SetPriority(int irqn, uint32_t priority) {
    uint32_t value = (priority << (8 - NVIC_PRIO_BITS)) & 0xFF;
    uint32_t addr;
    unsigned byte;
    if (irqn < 0) {
        unsigned exception = unsigned(irqn + 16);   // SVCall 11, PendSV 14, SysTick 15
        addr = SCB_SHPR2 + 4 * (exception / 4 - 2); // SHPR2: 8-11, SHPR3: 12-15
        byte = exception % 4;
    } else {
        addr = NVIC_IPR0 + 4 * (unsigned(irqn) / 4);
        byte = unsigned(irqn) % 4;
    }
    reg_modify(addr, 0xFFu << (8 * byte), value << (8 * byte));
}

uint32_t SysTick_Config(uint32_t ticks) {
    if (ticks == 0 || ticks - 1 > SYST_RVR_MAX) return 1;
    reg_write(SYST_RVR, ticks - 1);
    NVIC_SetPriority(SysTick_IRQn, (1u << NVIC_PRIO_BITS) - 1);
    reg_write(SYST_CVR, 0);
    reg_write(SYST_CSR, SYST_CSR_CLKSOURCE | SYST_CSR_TICKINT | SYST_CSR_ENABLE);
    return 0;
}
