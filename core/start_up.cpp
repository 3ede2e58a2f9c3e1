#include "board/board.h"
#include "core/main_loop.h"
#include "storage/settings.h"

void start_up() {
    init_clock();
    init_gpio();
    init_spi();
    // display set-up and clear
    init_tim1();
    init_tim3();
    init_tim16();
    init_adc();
    load_const();
    restore_record();
    SysTick_Config(TICK_RELOAD);
    gen_main_output();
    // start-up references
    // info screen when only Enter is held
}

int main() {
    start_up();
    for (;;) main_loop_pass();
}
