/*
 * Satisfies the display interface with empty bodies, so callers link but nothing is drawn: itoa
 * leaves its buffer untouched and field_column answers 0.
 */
#include "display/lcd.h"
#include "display/text.h"
char text[16];
void LcdPutLine(const char*, uint8_t, uint8_t, uint8_t) {}
void LcdBigLine(const char*, uint8_t, uint8_t, uint8_t) {}
void itoa(int, char*) {}
void reverse(char*) {}
uint8_t field_column(int, uint8_t, uint8_t, int) {
    return 0;
}
void put_small_field(int, uint8_t, uint8_t, int) {}
void put_big_field(int, uint8_t, uint8_t, int) {}
void lcd_send_command(int) {}
void lcd_send_data(int) {}
void lcd_init() {}
void lcd_gotoxy(uint8_t, uint8_t) {}
void lcd_clear() {}
