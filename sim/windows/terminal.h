// The interactive front end of psu-sim: the unit in a terminal, in real time.
//
// The pieces that do not need a terminal (the picture of the LCD, the side
// panel's text) are here for the tests.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace sim {

// A speed option's value: a number from 0.01 to 1000.
bool parse_speed(const std::string& text, double& speed);

// Runs the unit in the terminal until the user quits; returns the exit status.
struct UnitOptions;
int run_interactive(const UnitOptions& options);

// $XDG_DATA_HOME/psu-sim/eeprom.bin, or ~/.local/share/psu-sim/eeprom.bin;
// empty when neither is known.
std::string default_eeprom_path();

// A picture of the LCD in the current folder, named by the time: where the
// terminal's screenshot key writes it.
std::string screenshot_path();

// The LCD as rows of terminal text, at a scale of `cell_w` x `cell_h` pixels a
// character: 2 x 4 in braille, 1 x 2 in half blocks, or 1 x 1 drawn as two full
// blocks. A set pixel is a dark dot, drawn in the foreground.
enum class LcdScale { Braille, HalfBlock, FullBlock };
using PixelFn = std::function<bool(int x, int y)>;
std::vector<std::u32string> lcd_rows(LcdScale scale, const PixelFn& pixel);
int lcd_text_columns(LcdScale scale);
int lcd_text_rows(LcdScale scale);

// Text of the side panel.
std::string format_frequency(double hz);
std::string format_ohms(double ohms);

// `text` cut into lines of at most `width` characters (UTF-8), at spaces
// where there are any, else anywhere.
std::vector<std::string> wrap_text(const std::string& text, int width);

// The panel's account of the screen on show, `width` characters wide: its
// name and what each key does on it (the web page's legend), then the LCD's
// text as the firmware's fonts read it, each line followed by its English
// where that differs.
// The legend comes first, then the line kLcdTextHeading and the text.
std::vector<std::string> screen_panel_lines(int reg, int width);
inline constexpr const char* kLcdTextHeading = "on the LCD:";

} // namespace sim
