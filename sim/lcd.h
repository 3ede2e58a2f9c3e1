// The LCD module's controller as the bench models it: it takes the 9-bit
// frames of the link and holds the display memory.
#pragma once

#include <cstdint>

namespace sim {

constexpr int kLcdColumns = 96;
constexpr int kLcdPages = 9;
constexpr int kLcdRows = kLcdPages * 8; // 72 pixel rows

// The display memory byte of (page, column); bit 0 is the top pixel.
uint8_t lcd_byte(int page, int column);

// Whether the pixel at column x (0-95), row y (0-71, top first) is lit.
bool lcd_pixel(int x, int y);

} // namespace sim
