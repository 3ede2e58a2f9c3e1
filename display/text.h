// Small-font text, big digits and decimal numbers.
#pragma once

#include <stdint.h>

extern char text[16];

void LcdPutLine(const char* data, uint8_t line, uint8_t clm, uint8_t mode);
void LcdBigLine(const char* data, uint8_t line, uint8_t clm, uint8_t mode);
void itoa(int n, char* s);
void reverse(char* s);

uint8_t field_column(int value, uint8_t last_cell, uint8_t cell_width, int cells);
void put_small_field(int value, uint8_t line, uint8_t last_cell, int cells);
void put_big_field(int value, uint8_t line, uint8_t last_cell, int cells);
