// Reading the LCD's memory back as text, with the firmware's own fonts: the
// small font's cells (6 columns, one page) and the big digits (11 columns,
// two pages), drawn normal or inverted at any column.
#pragma once

#include <string>
#include <vector>

namespace sim {

// The display's glyph rows of a UTF-8 text: ASCII 0x20-0x7E and the Cyrillic
// letters, small or capital alike (the display shows the small letters with
// the capitals' glyphs). False, with the character in `bad`, for a text the
// display cannot show.
bool lcd_glyph_rows(const std::string& utf8, std::vector<int>& rows, std::string& bad);

// The leftmost column where `rows` are drawn on `page` in the small font,
// normal or inverted, or -1. Digits, spaces and points also match big
// digits whose upper half is on `page` (the point a small "_" below a blank
// cell, as the screens draw it).
int lcd_find_text(const std::vector<int>& rows, int page);

// What a page shows, decoded in the small font: runs of blank columns
// become spaces, inverted text is put in [brackets], lit columns that are
// no glyph become a single shaded block (U+2592). Cyrillic letters come out small.
std::string lcd_page_text(int page);
// The big digits whose upper half is on `page`, blanks as spaces; "" when
// there are none.
std::string lcd_big_digits(int page);

// What the screen shows, page by page: the small text and the big digits
// of each page that shows either.
struct LcdTextLine {
    int page = 0;
    std::string small, big;
};
std::vector<LcdTextLine> lcd_text_lines();

// A decoded line in English: the screens' words and abbreviations
// translated, numbers, marks and brackets kept where they stand.
std::string lcd_text_in_english(const std::string& decoded);

} // namespace sim
