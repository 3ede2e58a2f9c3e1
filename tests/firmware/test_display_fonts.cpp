// The two font tables: the rows the display relies on and the cell layout.
#include <gtest/gtest.h>

#include <initializer_list>

#include "display/fonts.h"

TEST(Fonts, TellingRowsOfTheSmallFont) {
    struct Case {
        int row;
        unsigned char bytes[5];
    };
    // A Latin row is the character code less 0x20: A is 0x41, so row 33. Cyrillic capitals start
    // at row 95 and small letters at row 127. Each byte is one column of pixels with bit 0 at the
    // top, so the 0x40 of the full stop is a dot in pixel row 6.
    for (const Case& c : {
             Case{0, {0x00, 0x00, 0x00, 0x00, 0x00}},   // space
             Case{14, {0x00, 0x00, 0x40, 0x00, 0x00}},  // .
             Case{16, {0x3C, 0x62, 0x5A, 0x46, 0x3C}},  // 0
             Case{33, {0x7C, 0x12, 0x12, 0x12, 0x7C}},  // A
             Case{63, {0x00, 0x1C, 0x1C, 0x1C, 0x00}},  // _ : the decimal point dot
             Case{92, {0x00, 0x00, 0xFE, 0x00, 0x00}},  // |
             Case{95, {0x78, 0x14, 0x12, 0x14, 0x78}},  // А
             Case{126, {0x4C, 0x52, 0x32, 0x12, 0x7E}}, // Я
             Case{127, {0x20, 0x54, 0x54, 0x78, 0x00}}, // а
         }) {
        for (int k = 0; k < 5; ++k)
            EXPECT_EQ(lcd_chars[c.row][k], c.bytes[k]) << "row " << c.row << " byte " << k;
    }
}

TEST(Fonts, SmallGlyphsKeepTheCellLayout) {
    constexpr int kBreve = 104; // Й
    // 159 rows are 95 for ASCII and 32 each for the Cyrillic capitals and small letters.
    for (int row = 0; row < 159; ++row) {
        EXPECT_EQ(lcd_chars[row][5], 0) << "row " << row << ": the spacing column is generated";
        int top = 0;
        // Combining the five columns leaves bit 0 set if the glyph touches the top pixel row
        // anywhere.
        for (int k = 0; k < 5; ++k) top |= lcd_chars[row][k] & 0x01;
        EXPECT_EQ(top != 0, row == kBreve) << "row " << row << ": pixel row 0";
    }
    // Bodies of digits and capitals stay in rows 1-6; only tails reach row 7.
    auto bottom_row_used = [](int row) {
        int bits = 0;
        for (int k = 0; k < 5; ++k) bits |= lcd_chars[row][k];
        return (bits & 0x80) != 0;
    };
    for (int row = 16; row <= 25; ++row) EXPECT_FALSE(bottom_row_used(row)) << "digit " << row;
    for (int row = 33; row <= 58; ++row)
        EXPECT_EQ(bottom_row_used(row), row == 'Q' - 0x20) << "Latin capital, row " << row;
    // The rows follow the alphabet without Ё, so Д, four letters after А, is row 99.
    for (int row = 95; row <= 126; ++row) {
        bool tail = row == 99 || row == 117 || row == 120; // Д Ц Щ
        EXPECT_EQ(bottom_row_used(row), tail) << "Cyrillic capital, row " << row;
    }
}

TEST(Fonts, BigDigitsLeaveTheirCellBorderEmpty) {
    // A digit takes 22 bytes, 11 columns for the upper page and then 11 for the lower; bytes 10
    // and 21 are the empty last columns.
    for (int d = 0; d < 10; ++d) {
        EXPECT_EQ(lcd_big[d][10], 0) << d;
        EXPECT_EQ(lcd_big[d][21], 0) << d;
        for (int k = 0; k < 10; ++k) {
            // Here bit 7 is the top pixel, the reverse of the small font.
            EXPECT_EQ(lcd_big[d][k] & 0x80, 0) << d << ": top row of the upper page";
            EXPECT_EQ(lcd_big[d][11 + k] & 0x01, 0) << d << ": bottom row of the lower page";
        }
    }
}
