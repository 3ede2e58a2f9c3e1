// The LCD link: frame encoding, addressing, start-up and clearing.
#include "display/lcd.h"
#include "tests/fixtures/display_fixture.h"

using LcdLink = DisplayTest;

TEST_F(LcdLink, GotoxyKeepsSevenColumnAndFourPageBits) {
    struct Case {
        uint8_t x, y;
        Frames expected;
    };
    // The page goes out as 0xB0 plus four bits, then the column as its low half and as 0x10 plus
    // its high half. Column 95 is 0x5F, which gives 0x0F and 0x15.
    for (const Case& c : {
             Case{0, 0, commands({0xB0, 0x00, 0x10})}, Case{95, 8, commands({0xB8, 0x0F, 0x15})},
             Case{23, 4, commands({0xB4, 0x07, 0x11})},
             Case{130, 2, commands({0xB2, 0x02, 0x10})}, // column 130 addresses column 2
             Case{5, 17, commands({0xB1, 0x05, 0x10})},  // page 17 addresses page 1
         }) {
        EXPECT_EQ(frames_of([&] { lcd_gotoxy(c.x, c.y); }), c.expected)
            << "column " << int(c.x) << " page " << int(c.y);
    }
    // and the controller takes them as meant
    lcd_gotoxy(130, 2);
    // The byte shows where the address really landed; lcd_byte takes the page before the column.
    lcd_send_data(0x5A);
    EXPECT_EQ(sim::lcd_byte(2, 2), 0x5A);
}

TEST_F(LcdLink, OnlyTheLowEightBitsOfAByteGoOut) {
    // Bit 8 of a frame marks data, so higher bits of the argument must be cut off first. Otherwise
    // the command 0x1E2 below would go out as data.
    EXPECT_EQ(frames_of([] { lcd_send_data(~0x3C); }), Frames{0x1C3});
    EXPECT_EQ(frames_of([] { lcd_send_data(0x2A5); }), Frames{0x1A5});
    EXPECT_EQ(frames_of([] { lcd_send_command(0x1E2); }), Frames{0x0E2});
}

TEST_F(LcdLink, StartUpSequence) {
    // The last three frames set page 0 and column 0, with the high half of the column first,
    // unlike lcd_gotoxy.
    EXPECT_EQ(frames_of(lcd_init),
              commands({0xE2, 0x3D, 0x01, 0xE1, 0x40, 0x2F, 0xAF, 0xA4, 0xB0, 0x10, 0x00}));
    EXPECT_EQ(sim::lcd_status().unknown_commands, 0u);
    EXPECT_EQ(sim::lcd_status().page, 0);
    EXPECT_EQ(sim::lcd_status().column, 0);
}

TEST_F(LcdLink, ClearIsOneRunOver868Frames) {
    // every byte of the memory lit first, so that the clear must reach each
    lcd_gotoxy(0, 0);
    // One address is enough for all 864 bytes because the controller moves on by itself, from
    // column to column and then to the next page.
    for (int k = 0; k < 96 * 9; ++k) lcd_send_data(0xFF);
    for (int page = 0; page < 9; ++page)
        for (int column = 0; column < 96; ++column)
            ASSERT_EQ(sim::lcd_byte(page, column), 0xFF) << page << "," << column;

    Frames f = frames_of(lcd_clear);
    // Three address frames and 865 data frames, one more than the memory holds.
    ASSERT_EQ(f.size(), 868u);
    EXPECT_EQ(Frames(f.begin(), f.begin() + 3), commands({0xB0, 0x00, 0x10}));
    EXPECT_EQ(Frames(f.begin() + 3, f.end()), Frames(865, 0x100));
    EXPECT_EQ(sim::lcd_screen_text().find('#'), std::string::npos);
}
