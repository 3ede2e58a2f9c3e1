/*
 * Draws the protection settings and acts on one key per tick. The cursor g_ptr is kept apart from
 * the mode g_sw, so moving it changes nothing in force until Enter copies it over.
 */
#include "screens/protection_screen.h"

#include "board/board.h"
#include "core/keys.h"
#include "display/cp1251.h"
#include "display/text.h"
#include "measure/protection.h"
#include "output/setpoints.h"
#include "screens/screens.h"
#include "storage/settings.h"

namespace {

void protection_screen_draw() {
    for (int line = 1; line <= 2; ++line)
        LcdPutLine(TXT(" "), uint8_t(line), 5, line == g_ptr ? 1 : 0);
    put_text(TXT("уст пост ток"), 1, 15);
    put_text(TXT("уст триг защ"), 2, 15);
    put_text(TXT("<-сброс заряда->"), 3, 0);
    put_text(TXT("вкючался     раз"), 4, 0);
    // Column 54 leaves room for four digits before the closing word.
    itoa(PowOn, text);
    put_text(text, 4, 54);
}

// The mode under the cursor takes effect only as the screen is left.
void protection_screen_keys() {
    if (key == KEY_UP) {
        g_ptr = 1;
    } else if (key == KEY_DOWN) {
        g_ptr = 2;
    } else if (key == KEY_STEP_UP || key == KEY_STEP_DOWN) {
        Cmem = 0;
    } else if (key == KEY_ENTER) {
        g_sw = g_ptr - 1;
        common_exit();
    } else if (key == KEY_OUTPUT) {
        output_off();
        save_const();
        beep(100);
        delay_us(400000);
    }
}

} // namespace

void protection_screen_tick() {
    protection_screen_draw();
    protection_screen_keys();
}
