// TIM1 (the beeper), TIM3 (the references) and TIM16 (the generator) of the
// emulated chip, as the bench sees them: their settings and output stages.
#include "board/stm32/regs.h"
#include "emu/peripherals/blocks.h"
#include "sim/host/chip.h"
#include "sim/host/signals.h"

namespace emu {

using sim::chip;

void timer_written(uint32_t addr, uint32_t value) {
    uint16_t half = uint16_t(value);
    switch (addr) {
    case TIM1_CR1:
        chip.tim1_ready = value & TIM_CR1_CEN;
        break;
    case TIM1_PSC:
        chip.tim1_psc = half;
        break;
    case TIM1_ARR:
        chip.tim1_arr = half;
        break;
    case TIM1_CCR1:
        chip.tim1_ccr1 = half;
        break;
    case TIM1_BDTR:
        sim::set_beeper_output(value & TIM_BDTR_MOE);
        break;
    case TIM3_CR1:
        chip.tim3_ready = value & TIM_CR1_CEN;
        break;
    case TIM3_ARR:
        chip.tim3_arr = half;
        break;
    case TIM3_CCR3:
    case TIM3_CCR4:
        sim::power_outputs_changing();
        (addr == TIM3_CCR3 ? chip.iref : chip.uref) = half;
        break;
    case TIM16_CR1:
        chip.tim16_ready = value & TIM_CR1_CEN;
        break;
    case TIM16_PSC:
        chip.gen_psc = half;
        break;
    case TIM16_ARR:
        chip.gen_arr = half;
        break;
    case TIM16_CCR1:
        chip.gen_ccr = half;
        break;
    case TIM16_BDTR:
        chip.gen_moe = value & TIM_BDTR_MOE;
        break;
    default:
        break;
    }
    sim::pins_changed.raise();
}

} // namespace emu
