// What each screen of the unit is and what each key does on it, in English:
// the legend that the windows show beside the LCD.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace sim {

struct ScreenLegend {
    std::string name;
    std::vector<std::pair<std::string, std::string>> keys; // key, effect
};

// The legend of the screen the firmware's `reg` names.
ScreenLegend screen_legend(int reg);

} // namespace sim
