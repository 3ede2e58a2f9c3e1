#include "board/board.h"
#include "core/info_screen.h"
#include "core/keys.h"
#include "core/main_loop.h"
#include "display/lcd.h"
#include "output/generator.h"
#include "output/setpoints.h"
#include "storage/settings.h"

void start_up() {
    init_clock();
    init_gpio();
    init_spi();
    lcd_init();
    lcd_clear();
    init_tim1();
    init_tim3();
    init_tim16();
    init_adc();
    load_const();
    restore_record();
    SysTick_Config(TICK_RELOAD);
    gen_main_output();
    startup_references();
    // The restored frequency and duty on the generator timer from power-up,
    // so that the duty screen's compare value matches the period it runs.
    generator_start();
    key = read_keys();
    if (key == KEY_ENTER) info_screen();
}

int main() {
    start_up();
    for (;;) main_loop_pass();
}
