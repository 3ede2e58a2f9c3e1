// Stand-in until the controller model is built: a display that keeps nothing.
#include "sim/lcd.h"

#include "sim/chip.h"

namespace sim {

void lcd_frame(uint16_t) {}
uint8_t lcd_byte(int, int) {
    return 0;
}
bool lcd_pixel(int, int) {
    return false;
}

} // namespace sim
