// The LCD link and the controller's commands. Every byte goes out as one
// 9-bit frame: bit 8 set for display data, clear for a command.
#pragma once

#include <stdint.h>

// Display memory: 96 columns x 9 pages of 8 pixel rows; bit 0 of a data byte
// is the top pixel of its page.
constexpr int LCD_COLUMNS = 96;
constexpr int LCD_PAGES = 9;

void lcd_send_command(int data);
// Only the low 8 bits count: callers pass complemented bytes in an int.
void lcd_send_data(int data);
// The controller's start-up sequence, ending at page 0, column 0.
void lcd_init();
// Write position: column x (7 bits kept), page y (4 bits kept).
void lcd_gotoxy(uint8_t x, uint8_t y);
// Zeros the whole display memory in one run; the position is left wherever
// the controller's counter ends.
void lcd_clear();
