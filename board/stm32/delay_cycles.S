@ The busy wait of delay_us. It runs from RAM (section .ramfunc, copied
@ there with the initialised data), where the core fetches without wait
@ states: each pass is SUBS (1 cycle) and a taken BHI (3 cycles), so the
@ loop lasts 4 cycles for every 4 of the budget in r0, and 0 returns at once.

    .syntax unified
    .cpu cortex-m0
    .thumb

    .section .ramfunc.delay_cycles, "ax", %progbits
    .balign 4
    .global delay_cycles
    .type delay_cycles, %function
delay_cycles:
1:  subs r0, r0, #4
    bhi 1b
    bx lr
    .size delay_cycles, . - delay_cycles
