#include "screens/screens.h"

#include "board/board.h"
#include "core/keys.h"
#include "display/lcd.h"

int reg = 1;
volatile int m_ptr = 1;
volatile int g_ptr = 1;
volatile int g_sw = 0;

void common_exit() {
    reg = REG_MENU;
    key = 0;
    lcd_clear();
    delay_us(500000);
}
