// The LCD module's controller as the bench models it: it takes the 9-bit
// frames of the link and holds the display memory.
//
// Commands it knows: page (0xB0-0xBF), low and high part of the column
// (0x00-0x0F, 0x10-0x17), and the set-up commands of the firmware's start-up
// sequence (0xE2, 0x3D, 0xE1, 0x40, 0x2F, 0xAF, 0xA4), which it accepts and
// otherwise ignores. Any other command is counted and kept among the last
// few, never fatal. After each data byte the column advances; past column 95
// writing goes on at column 0 of the next page, and past page 8 at page 0.
// A byte addressed beyond the memory (column 96-127, page 9-15) is lost.
//
// The memory and the write position reset with the bench and with the power
// (the module loses its memory: it comes up blank); the frame log restarts
// at power-on.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sim {

constexpr int kLcdColumns = 96;
constexpr int kLcdPages = 9;
constexpr int kLcdRows = kLcdPages * 8; // 72 pixel rows

// The display memory byte of (page, column); bit 0 is the top pixel.
uint8_t lcd_byte(int page, int column);

// Whether the pixel at column x (0-95), row y (0-71, top first) is lit.
bool lcd_pixel(int x, int y);

// The frames taken since power-on or since the last lcd_take_frames(),
// oldest first. The log keeps at most kLcdFrameLogLimit frames; beyond that
// the oldest go, counted in lcd_frames_dropped() until the next take.
// Frames are logged only once something has asked for them (a script that
// prints frames, at its parsing; the first take), and from then on for the
// rest of the run: without a log a frame costs the host little.
constexpr size_t kLcdFrameLogLimit = size_t(1) << 22;
const std::vector<uint16_t>& lcd_frames();
std::vector<uint16_t> lcd_take_frames();
uint64_t lcd_frames_dropped();
void lcd_log_frames(); // keep the frames from now on

// The controller's write position and its record of unknown commands.
struct LcdStatus {
    int page = 0;
    int column = 0;
    uint64_t unknown_commands = 0;
    std::vector<uint8_t> last_unknown; // oldest first, at most kLcdUnknownKept
};
constexpr size_t kLcdUnknownKept = 8;
LcdStatus lcd_status();

// The module's supply: off loses the memory (the log of the run stays
// readable), on starts blank with a fresh log and record.
void lcd_power(bool on);

// The memory as 72 lines of 96 characters, '#' lit, '.' dark, top row first.
std::string lcd_screen_text();

// Frames as three-digit upper-case hex numbers, 16 a line.
std::string lcd_frames_text(const std::vector<uint16_t>& frames);

} // namespace sim
