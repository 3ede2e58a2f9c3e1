// The LCD link and the controller's commands.
#pragma once

#include <stdint.h>

void lcd_send_command(int data);
void lcd_send_data(int data);
void lcd_init();
void lcd_gotoxy(uint8_t x, uint8_t y);
void lcd_clear();
