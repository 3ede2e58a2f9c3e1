// How the LCD looks in every picture of it: the PNG writer's pictures and
// the web page's canvas, which the server hands this table as a script.
#pragma once

#include <array>
#include <string>

namespace sim {

struct LcdLook {
    std::array<int, 3> glass_top, glass_bottom; // RGB, the glass shading down the picture
    std::array<int, 3> ink;                     // RGB of a lit dot
    double shadow_shade;                        // the glass under a dot's shadow
    double ground_shade;                        // the ground of a character cell
    int border_dots;                            // glass around the display, in dot pitches
    int pitch_per_gap;  // the gap between dots: this part of their pitch (at least 1)
    int dot_per_shadow; // a dot's shadow falls this part of its size down and right (at least 1)
};

// Greenish-grey glass on which lit pixels are dark squares with a small gap
// between them, each casting a faint shadow down and to the right.
inline constexpr LcdLook kLcdLook{
    {184, 194, 166}, {170, 182, 154}, {38, 46, 40}, 0.86, 0.93, 3, 6, 5};

// The look and the display's size as the page's script takes them:
// `const LCD_LOOK = {...};`.
std::string lcd_look_script();

} // namespace sim
