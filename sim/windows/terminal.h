// The interactive front end of psu-sim: the unit in a terminal, in real time.
//
// The pieces that do not need a terminal (the key hold, the picture of the
// LCD, the generator's readout) are here for the tests.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "sim/host/chip.h"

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

// A terminal's key presses turned into holds of a device key. A terminal
// tells only of presses and of its auto-repeat, never of a release, so:
// - a lone press is held until the firmware has read it once (one step);
// - presses of the same key closer than `repeat_gap` continue one hold, from
//   the first press to the last plus `repeat_gap`, rounded up to whole key
//   scans, so that a hold of a second gives ten steps as on the unit;
// - a press of another key ends the hold at once.
// Times are virtual, in core cycles.
class KeyHold {
public:
    KeyHold(uint64_t repeat_gap, uint64_t scan_period);

    void press(int code, uint64_t now);
    void read(int code, uint64_t now); // the firmware read the keys as `code`
    void release();
    void set_repeat_gap(uint64_t gap) { gap_ = gap; }

    int held(uint64_t now); // the code held at `now` (ends an expired hold)
    // When the hold ends by itself; UINT64_MAX while it waits for a read.
    uint64_t release_at() const;

private:
    uint64_t gap_, scan_;
    int code_ = 0;
    bool down_ = false;     // the key is held now
    bool repeated_ = false; // more than one press: a timed hold
    bool read_ = false;     // the firmware has seen it
    uint64_t first_ = 0, last_ = 0, end_ = 0;
};

// The generator as the pin PA6 shows it.
struct GeneratorReadout {
    bool on = false;     // the timer drives the pin
    bool steady = false; // compare at 0 or past the period: a constant level
    bool level = false;  // that level
    double hz = 0;
    double duty_pct = 0; // share of the period the pin is high
};
GeneratorReadout generator_readout(const Chip& c);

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
double next_load_step(double ohms, int direction); // the neighbouring E24 value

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
