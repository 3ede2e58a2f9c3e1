/*
 * Keeps the screen number and cursors that the screens share, starting on the voltage screen, and
 * carries out screen changes and bar drawing.
 */
#include "screens/screens.h"

#include "board/board.h"
#include "core/keys.h"
#include "core/scratch.h"
#include "display/lcd.h"

int reg = 1;
volatile int m_ptr = 1;
volatile int g_ptr = 1;

void change_screen(int to) {
    reg = to;
    key = 0;
    lcd_clear();
    delay_us(500000);
}

void common_exit() {
    change_screen(REG_MENU);
}

void draw_bar(int clm, int columns) {
    lcd_gotoxy(uint8_t(clm), 4);
    for (i = 0; i < columns; i++) lcd_send_data(i < temp ? 0x7C : 0x00);
}
