// Small-font text, big digits and decimal numbers.
//
// Small-font cells are 6 columns wide and one page tall (16 to a page); big
// digit cells 11 columns wide and two pages tall. A text is placed by the page
// and the left-most column of its first cell; mode 0 draws normal, any other
// mode inverted.
#pragma once

#include <stdint.h>

// The one buffer every number is formatted into just before it is drawn.
extern char text[16];

// Windows-1251 text in the small font; the 17th, 33rd, ... character starts
// the next page at column 0.
void LcdPutLine(const char* data, uint8_t line, uint8_t clm, uint8_t mode);
// Normal (not inverted) text: the call that most of the screens make.
void put_text(const char* data, uint8_t line, uint8_t clm);
// Digits "0" to "9" in big digits, anything else a blank cell; no wrap.
void LcdBigLine(const char* data, uint8_t line, uint8_t clm, uint8_t mode);
// Decimal text of n into s (12 characters with the terminator at most).
void itoa(int n, char* s);
// Reverses a zero-terminated text in place.
void reverse(char* s);

// Right-aligned number fields: a screen draws the field's template first,
// then the number so that its last character lands in the cell at column
// `last_cell`. The character count comes from comparing the value with 9, 99,
// 999, ... (at most cells - 1 comparisons); a negative value is placed like
// one digit, so its sign and further digits run past the last cell.
uint8_t field_column(int value, uint8_t last_cell, uint8_t cell_width, int cells);
void put_small_field(int value, uint8_t line, uint8_t last_cell, int cells);
void put_big_field(int value, uint8_t line, uint8_t last_cell, int cells);
