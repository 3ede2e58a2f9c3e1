// The two fonts, read-only tables in flash.
#pragma once

// Small font: 159 glyphs of 6 column bytes, left to right, bit 0 the top
// pixel. Rows 0-94 are ASCII 0x20-0x7E, rows 95-126 the Cyrillic capitals
// (Windows-1251 0xC0-0xDF), rows 127-158 the small letters (0xE0-0xFF).
// Glyphs are 5 x 7 in pixel rows 1-7 of the cell: bodies in rows 1-6,
// descenders and tails in row 7, row 0 empty except for the breve of Й. Only
// the first five bytes are sent; the sixth is 0 in every glyph.
extern const unsigned char lcd_chars[159][6];

// Big digits 0-9: 11 columns of the upper page, then 11 of the lower page,
// each byte stored with the top pixel of its page in bit 7 (bit-reversed
// before it is sent). Digits are 10 columns wide, the eleventh is empty.
extern const unsigned char lcd_big[10][22];
