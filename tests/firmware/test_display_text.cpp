// Text in the small font, big digits, decimal numbers and number fields.
#include <climits>
#include <cstring>
#include <string>

#include "display/cp1251.h"
#include "display/fonts.h"
#include "display/text.h"
#include "tests/fixtures/display_fixture.h"

using Text = DisplayTest;

TEST_F(Text, SmallCharacterNormalAndInverted) {
    EXPECT_EQ(frames_of([] { LcdPutLine("A", 0, 0, 0); }),
              commands({0xB0, 0x00, 0x10}) + data({0x7C, 0x12, 0x12, 0x12, 0x7C, 0x00}));
    EXPECT_EQ(frames_of([] { LcdPutLine("A", 0, 0, 1); }),
              commands({0xB0, 0x00, 0x10}) + data({0x83, 0xED, 0xED, 0xED, 0x83, 0xFF}));
    // an inverted space is a solid block: the menu marker
    EXPECT_EQ(frames_of([] { LcdPutLine(" ", 3, 12, 7); }),
              commands({0xB3, 0x0C, 0x10}) + data({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(frames_of([] { LcdPutLine("", 3, 7, 0); }), commands({0xB3, 0x07, 0x10}));
}

TEST_F(Text, GlyphLookup) {
    struct Case {
        const char* text;
        Frames glyph; // the six data frames drawn
    };
    for (const Case& c : {
             // small letters draw the capitals' glyphs
             Case{TXT("а"), data({0x78, 0x14, 0x12, 0x14, 0x78, 0x00})},
             Case{TXT("я"), data({0x4C, 0x52, 0x32, 0x12, 0x7E, 0x00})},
             Case{"0", data({0x3C, 0x62, 0x5A, 0x46, 0x3C, 0x00})},
             // a capital would land on the ASCII rows: 0xC0 draws "_"
             Case{"\xC0", data({0x00, 0x1C, 0x1C, 0x1C, 0x00, 0x00})},
             // bytes without a glyph draw a blank cell
             Case{"\x01", data({0, 0, 0, 0, 0, 0})},
             Case{"\x1F", data({0, 0, 0, 0, 0, 0})},
             Case{"\x80", data({0, 0, 0, 0, 0, 0})},
         }) {
        Frames f = frames_of([&] { LcdPutLine(c.text, 0, 0, 0); });
        EXPECT_EQ(Frames(f.begin() + 3, f.end()), c.glyph) << int(uint8_t(c.text[0]));
    }
}

TEST_F(Text, SeventeenthCharacterStartsTheNextPageAtColumnZero) {
    for (uint8_t start : {0, 12}) {
        Frames f = frames_of([&] { LcdPutLine("ABCDEFGHIJKLMNOPQ", 2, start, 0); });
        ASSERT_EQ(f.size(), 3u + 16 * 6 + 3 + 6) << int(start);
        EXPECT_EQ(Frames(f.begin(), f.begin() + 3),
                  commands({0xB2, uint16_t(start & 0x0F), uint16_t(0x10 | (start >> 4))}));
        EXPECT_EQ(Frames(f.begin() + 99, f.begin() + 102), commands({0xB3, 0x00, 0x10}));
    }
    // on the screen: Q at the start of page 3
    EXPECT_EQ(sim::lcd_byte(3, 0), lcd_chars['Q' - 0x20][0]);
    EXPECT_EQ(sim::lcd_byte(3, 1), lcd_chars['Q' - 0x20][1]);
}

TEST_F(Text, BigDigits) {
    EXPECT_EQ(frames_of([] { LcdBigLine("1", 0, 36, 0); }),
              commands({0xB0, 0x04, 0x12}) +
                  data({0x00, 0x00, 0x18, 0x18, 0x1C, 0xFE, 0xFE, 0xFE, 0x00, 0x00, 0x00}) +
                  commands({0xB1, 0x04, 0x12}) +
                  data({0x00, 0x00, 0x00, 0x00, 0x00, 0x7F, 0x7F, 0x7F, 0x00, 0x00, 0x00}));
    // a space (or any other byte) is a blank cell; the next cell is 11 columns on
    Frames blank = data({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    EXPECT_EQ(frames_of([] { LcdBigLine(" -", 2, 0, 0); }),
              commands({0xB2, 0x00, 0x10}) + blank + commands({0xB3, 0x00, 0x10}) + blank +
                  commands({0xB2, 0x0B, 0x10}) + blank + commands({0xB3, 0x0B, 0x10}) + blank);
    // inverted, every byte is complemented
    Frames f = frames_of([] { LcdBigLine("1", 0, 36, 1); });
    ASSERT_EQ(f.size(), 28u);
    EXPECT_EQ(f[3 + 4], 0x1E3);   // ~0x1C
    EXPECT_EQ(f[17 + 10], 0x1FF); // the empty eleventh column, lit
}

TEST_F(Text, Itoa) {
    struct Case {
        int n;
        const char* text;
    };
    for (Case c : {Case{0, "0"}, Case{-45, "-45"}, Case{2001, "2001"}, Case{-7, "-7"},
                   Case{10, "10"}, Case{INT_MAX, "2147483647"}, Case{INT_MIN, "-2147483648"}}) {
        char s[16];
        std::memset(s, 'x', sizeof s);
        itoa(c.n, s);
        EXPECT_STREQ(s, c.text);
    }
}

TEST_F(Text, Reverse) {
    struct Case {
        const char* in;
        const char* out;
    };
    for (Case c : {Case{"ab", "ba"}, Case{"", ""}, Case{"x", "x"}, Case{"abc", "cba"}}) {
        char s[8];
        std::strcpy(s, c.in);
        reverse(s);
        EXPECT_STREQ(s, c.out);
    }
}

TEST_F(Text, FieldColumnRightAlignsByDigitCount) {
    struct Case {
        int value;
        uint8_t last_cell, width;
        int cells;
        int column;
    };
    for (Case c : {
             Case{5, 24, 6, 2, 24},          // a hundredths digit next to the template's 0
             Case{9, 24, 6, 2, 24},          //
             Case{10, 24, 6, 2, 18},         //
             Case{123, 24, 6, 2, 18},        // longer than its field: runs past the last cell
             Case{-7, 24, 6, 3, 24},         // a negative value is placed like one digit
             Case{99999, 70, 6, 5, 46},      // the mAh field
             Case{100000, 70, 6, 6, 40},     //
             Case{20, 47, 11, 2, 36},        // big digits
             Case{999, 75, 11, 3, 53},       //
             Case{INT_MAX, 95, 1, 12, 86},   // ten digits at most, no overflow
             Case{5, 0, 6, 1, 0},            // one cell: no comparison
             Case{99, 6, 6, 2, 0},           //
             Case{100, 6, 6, 3, uint8_t(-6)} // 8-bit column, as the chip computes it
         }) {
        EXPECT_EQ(field_column(c.value, c.last_cell, c.width, c.cells), c.column)
            << c.value << " in " << c.cells << " cells";
    }
}

TEST_F(Text, NumberFieldsDrawThroughTheSharedBuffer) {
    Frames f = frames_of([] { put_small_field(5, 1, 24, 2); });
    EXPECT_STREQ(text, "5");
    EXPECT_EQ(Frames(f.begin(), f.begin() + 3), commands({0xB1, 0x08, 0x11})); // column 24
    EXPECT_EQ(f.size(), 3u + 6);

    f = frames_of([] { put_big_field(123, 2, 75, 3); });
    EXPECT_STREQ(text, "123");
    ASSERT_EQ(f.size(), 3u * 28);
    EXPECT_EQ(Frames(f.begin(), f.begin() + 3), commands({0xB2, 0x05, 0x13}));       // column 53
    EXPECT_EQ(Frames(f.begin() + 56, f.begin() + 59), commands({0xB2, 0x0B, 0x14})); // 75
}
