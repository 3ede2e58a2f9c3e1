#include "screens/generator_screens.h"

#include "board/board.h"
#include "core/keys.h"
#include "core/scratch.h"
#include "display/cp1251.h"
#include "display/lcd.h"
#include "display/text.h"
#include "output/generator.h"
#include "screens/screens.h"

namespace {

// The setpoint in Hz and the actual frequency with its tenths.
void frequency_fields_draw() {
    put_text(TXT("       гц"), 1, 30);
    put_small_field(Fset, 1, 60, 6);
    LcdBigLine(TXT("      "), 3, 0, 0);
    LcdBigLine(TXT(" "), 3, 72, 0);
    put_big_field(Fout / 10, 3, 55, 6);
    put_text(TXT("_"), 4, 66);
    put_text(TXT("гц"), 4, 83);
    itoa(Fout % 10, text);
    LcdBigLine(text, 3, 72, 0);
}

void duty_line_draw() {
    put_text(TXT("скважность     %"), 6, 0);
    put_small_field(duty, 6, 78, 3);
}

// Half a column per percent; a restored duty above 100 fills the bar.
void duty_bar_draw() {
    temp = duty >> 1;
    draw_bar(23, 50);
}

void duty_screen_draw() {
    LcdBigLine(TXT("   "), 1, 29, 0);
    put_big_field(duty, 1, 51, 3);
    put_text(TXT("%"), 2, 65);
    put_text(TXT("|"), 4, 18);
    put_text(TXT("|"), 4, 73);
    duty_bar_draw();
    generator_state_line();
}

// Unlike the common exit, the display is cleared before the screen number
// changes.
void frequency_screen_exit() {
    lcd_clear();
    reg = REG_MENU;
    key = 0;
    delay_us(500000);
}

} // namespace

void frequency_screen_tick() {
    timebase_computation();
    frequency_fields_draw();
    timer_update();
    generator_state_line();
    duty_line_draw();
    frequency_step();
    if (key == KEY_ENTER)
        frequency_screen_exit();
    else
        frequency_keys();
}

void duty_screen_tick() {
    duty_screen_draw();
    if (key == KEY_ENTER)
        common_exit();
    else
        duty_keys();
    compare_update();
}
