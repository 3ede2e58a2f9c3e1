// The LCD controller model and the runner's display commands.
#include <png.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <sstream>

#include "display/lcd.h"
#include "sim/host/observers.h"
#include "tests/fixtures/display_fixture.h"

using LcdModel = DisplayTest;

namespace {

int count_of(const std::string& s, char c) {
    int n = 0;
    for (char x : s) n += x == c;
    return n;
}

std::vector<std::string> lines_of(const std::string& s) {
    std::vector<std::string> lines;
    std::istringstream in(s);
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}

// The write position's moves, whether the frames go the whole way (the
// frame log on) or take the short path of a link that nothing observes.
void expect_column_advance_and_continuation() {
    lcd_gotoxy(94, 0);
    for (int b : {0x01, 0x02, 0x03}) lcd_send_data(b);
    EXPECT_EQ(sim::lcd_byte(0, 94), 0x01);
    EXPECT_EQ(sim::lcd_byte(0, 95), 0x02);
    EXPECT_EQ(sim::lcd_byte(1, 0), 0x03); // on at column 0 of the next page
    lcd_gotoxy(95, 8);
    lcd_send_data(0x04);
    lcd_send_data(0x05);
    EXPECT_EQ(sim::lcd_byte(8, 95), 0x04);
    EXPECT_EQ(sim::lcd_byte(0, 0), 0x05); // past the last page: page 0
    EXPECT_EQ(sim::lcd_status().column, 1);

    // beyond the memory a byte is lost, and writing goes on at the next page
    lcd_gotoxy(100, 3);
    lcd_send_data(0x06);
    lcd_send_data(0x07);
    EXPECT_EQ(sim::lcd_byte(4, 0), 0x07);
    lcd_gotoxy(3, 12);
    lcd_send_data(0x08);
    EXPECT_EQ(count_of(sim::lcd_screen_text(), '#'), 1 + 1 + 2 + 1 + 2 + 3);
}

} // namespace

TEST_F(LcdModel, ColumnAdvanceAndContinuation) {
    expect_column_advance_and_continuation();
}

using UnobservedLcdModel = BenchTest;

TEST_F(UnobservedLcdModel, ColumnAdvanceAndContinuation) {
    ASSERT_EQ(sim::g_observers, 0);
    expect_column_advance_and_continuation();
}

TEST_F(LcdModel, UnknownCommandsAreRecordedNotFatal) {
    lcd_gotoxy(10, 1);
    for (int b : {0xA5, 0x18, 0x41, 0xE2, 0xA6})
        lcd_send_command(b); // 0xE2 belongs to the start-up set
    lcd_send_data(0x81);
    sim::LcdStatus s = sim::lcd_status();
    EXPECT_EQ(s.unknown_commands, 4u);
    EXPECT_EQ(s.last_unknown, (std::vector<uint8_t>{0xA5, 0x18, 0x41, 0xA6}));
    EXPECT_EQ(sim::lcd_byte(1, 10), 0x81); // addressing unharmed
    for (int k = 0; k < 20; ++k) lcd_send_command(0xC0 + k);
    s = sim::lcd_status();
    EXPECT_EQ(s.unknown_commands, 24u);
    ASSERT_EQ(s.last_unknown.size(), sim::kLcdUnknownKept);
    EXPECT_EQ(s.last_unknown.back(), 0xD3);
}

TEST_F(LcdModel, PrintFramesSinceTheLastPrintOrPowerOn) {
    std::string out = run_script_ok("wait 50ms\nprint frames\nprint frames\n");
    std::vector<std::string> lines = lines_of(out);
    // lcd_init (11 frames) and lcd_clear (868), 16 to a line
    ASSERT_EQ(lines.size(), (11u + 868 + 15) / 16);
    EXPECT_EQ(lines[0], "0E2 03D 001 0E1 040 02F 0AF 0A4 0B0 010 000 0B0 000 010 100 100");
    // the last line holds the last 15 zero bytes; the second print had nothing new
    EXPECT_EQ(lines.back(), "100 100 100 100 100 100 100 100 100 100 100 100 100 100 100");

    // a power cycle starts a fresh log
    out = run_script_ok("wait 50ms\npower off\nwait 10ms\npower on\nwait 50ms\nprint frames\n");
    EXPECT_EQ(lines_of(out).size(), lines.size());
    EXPECT_EQ(lines_of(out)[0], lines[0]);
}

TEST_F(LcdModel, PowerOffLosesTheMemory) {
    std::string out = run_script_ok("wait 500ms\nprint screen\npower off\nprint screen\n");
    std::vector<std::string> lines = lines_of(out);
    ASSERT_EQ(lines.size(), 2u * 72);
    for (const std::string& l : lines) EXPECT_EQ(l.size(), 96u);
    std::string on, off;
    for (size_t k = 0; k < 72; ++k) on += lines[k], off += lines[72 + k];
    EXPECT_GT(count_of(on, '#'), 100) << "the screen drawn after the first tick";
    EXPECT_EQ(count_of(off, '#'), 0);
    EXPECT_EQ(count_of(off, '.'), 96 * 72);
}

TEST_F(LcdModel, PrintLcdShowsThePositionAndTheUnknownCommands) {
    // the clearing run of 865 bytes ends one byte into page 0
    EXPECT_EQ(run_script_ok("wait 50ms\nprint lcd\n"), "lcd page=0 column=1 unknown=0\n");
}

TEST_F(LcdModel, PngOfTheScreen) {
    std::filesystem::path path =
        std::filesystem::temp_directory_path() / ("psu_lcd_" + std::to_string(getpid()) + ".png");
    run_script_ok("wait 500ms\npng " + path.string() + "\n");
    png_image img{};
    img.version = PNG_IMAGE_VERSION;
    ASSERT_TRUE(png_image_begin_read_from_file(&img, path.c_str())) << path;
    img.format = PNG_FORMAT_RGB;
    std::vector<uint8_t> rgb(PNG_IMAGE_SIZE(img));
    ASSERT_TRUE(png_image_finish_read(&img, nullptr, rgb.data(), 0, nullptr));
    std::filesystem::remove(path);
    // 6 picture pixels per display pixel and a border of 3 display pixels
    ASSERT_EQ(img.width, 6u * (96 + 6));
    ASSERT_EQ(img.height, 6u * (72 + 6));
    auto brightness = [&](int x, int y) {
        size_t k = 3 * (size_t(y) * img.width + size_t(x));
        return rgb[k] + rgb[k + 1] + rgb[k + 2];
    };
    int lit = 0, dark = 0;
    for (int y = 0; y < 72; ++y)
        for (int x = 0; x < 96; ++x) {
            int b = brightness(18 + 6 * x + 2, 18 + 6 * y + 2); // inside the pixel
            if (sim::lcd_pixel(x, y)) {
                EXPECT_LT(b, 200) << x << "," << y;
                ++lit;
            } else {
                EXPECT_GT(b, 400) << x << "," << y;
                ++dark;
            }
        }
    EXPECT_GT(lit, 100);
    EXPECT_GT(dark, 100);
}

TEST_F(LcdModel, MalformedDisplayCommands) {
    for (const char* script : {"print screen now\n", "print frames 3\n", "png\n",
                               "png /nonexistent-dir/x.png\n", "png a.png b.png\n"}) {
        std::string out, error;
        EXPECT_EQ(sim::run_script_text(script, out, &error), 2) << script;
        EXPECT_NE(error.find("line 1: "), std::string::npos) << error;
    }
}
