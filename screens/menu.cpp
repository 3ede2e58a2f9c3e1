/*
 * Moves a cursor through a fixed list and opens the screen whose number equals the cursor. The
 * cursor m_ptr is shared state, so the menu reopens on the item last used.
 */
#include "screens/menu.h"

#include "board/board.h"
#include "core/keys.h"
#include "display/cp1251.h"
#include "display/lcd.h"
#include "display/text.h"
#include "output/setpoints.h"
#include "screens/screens.h"
#include "storage/settings.h"

namespace {

constexpr int kItems = 5;
// The order is bound to REG_VOLTAGE to REG_DUTY, 1 to 5: the cursor value goes to change_screen as
// it is.
const char* const kItemNames[kItems] = {TXT("источник напр"), TXT("источник тока"),
                                        TXT("установ защиты"), TXT("генератор част"),
                                        TXT("установ скважн")};

void enter_screen() {
    change_screen(m_ptr);
}

} // namespace

void menu_keys() {
    if (key == KEY_UP) {
        m_ptr = m_ptr - 1;
        // Up from item 1 wraps to 5, which keeps m_ptr a valid screen number.
        if (m_ptr < 1) m_ptr = kItems;
    } else if (key == KEY_DOWN) {
        m_ptr = m_ptr + 1;
        if (m_ptr > kItems) m_ptr = 1;
    } else if (key == KEY_ENTER) {
        enter_screen();
    } else if (key == KEY_OUTPUT) {
        output_off();
        save_const();
        beep(100);
    }
}

void menu_draw() {
    for (int line = 1; line <= kItems; ++line) {
        LcdPutLine(TXT(" "), uint8_t(line), 0, line == m_ptr ? 1 : 0);
        delay_us(20000);
    }
    for (int line = 1; line <= kItems; ++line) put_text(kItemNames[line - 1], uint8_t(line), 10);
}
