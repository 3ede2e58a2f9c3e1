/*
 * Turns kLcdLook and the display's size into a JavaScript constant, so the page's canvas and the
 * PNG writer draw from the same numbers. Colours become three-element arrays; the shades and
 * divisors are streamed as plain numbers.
 */
#include "sim/outputs/lcd_look.h"

#include <sstream>

#include "sim/models/lcd_controller.h"

namespace sim {
namespace {

std::string rgb(const std::array<int, 3>& c) {
    return "[" + std::to_string(c[0]) + ", " + std::to_string(c[1]) + ", " + std::to_string(c[2]) +
           "]";
}

} // namespace

std::string lcd_look_script() {
    const LcdLook& l = kLcdLook;
    std::ostringstream js;
    // The keys written here are what the page's script reads, so renaming one changes both sides;
    // ground_shade is not passed on.
    js << "// The LCD's look, from the bench's one table of it (sim/outputs/lcd_look.h).\n"
       << "\"use strict\";\n"
       << "const LCD_LOOK = Object.freeze({\n"
       << "  columns: " << kLcdColumns << ", rows: " << kLcdRows << ",\n"
       << "  glassTop: " << rgb(l.glass_top) << ", glassBottom: " << rgb(l.glass_bottom)
       << ", ink: " << rgb(l.ink) << ",\n"
       << "  shadowShade: " << l.shadow_shade << ", borderDots: " << l.border_dots
       << ", pitchPerGap: " << l.pitch_per_gap << ", dotPerShadow: " << l.dot_per_shadow
       << ",\n});\n";
    return js.str();
}

} // namespace sim
