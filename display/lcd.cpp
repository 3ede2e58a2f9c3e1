#include "display/lcd.h"

#include "board/board.h"

namespace {

constexpr int kDataFlag = 0x100;

// One more byte than the memory holds: the run ends past the last byte.
constexpr int kClearBytes = LCD_COLUMNS * LCD_PAGES + 1;

} // namespace

void lcd_send_command(int data) {
    spi_send9(data & 0xFF);
}

void lcd_send_data(int data) {
    spi_send9(kDataFlag | (data & 0xFF));
}

// The controller's set-up, then page 0, column 0 (high part of the column
// first).
const uint8_t kInitCommands[] = {0xE2, 0x3D, 0x01, 0xE1, 0x40, 0x2F, 0xAF, 0xA4, 0xB0, 0x10, 0x00};

void lcd_init() {
    for (uint8_t command : kInitCommands) lcd_send_command(command);
}

void lcd_gotoxy(uint8_t x, uint8_t y) {
    lcd_send_command(0xB0 | (y & 0x0F));
    lcd_send_command(0x00 | (x & 0x0F));
    lcd_send_command(0x10 | ((x >> 4) & 0x07));
}

void lcd_clear() {
    lcd_gotoxy(0, 0);
    for (int k = 0; k < kClearBytes; ++k) lcd_send_data(0x00);
}
