/*
 * Maps a screen number to a title and a list of key and effect pairs, built afresh on each call
 * from fixed text. Numbers 0 to 5 have a full legend and others get a bare title. The side panel
 * shows the pairs in the order listed here and translates the key names into the terminal's own
 * keys, so those names must stay exactly as they are spelled.
 */
#include "sim/windows/screen_legend.h"

namespace sim {

ScreenLegend screen_legend(int reg) {
    using Keys = std::vector<std::pair<std::string, std::string>>;
    // Wording shared by several screens. Cases 0 and 3 spell out their own Output text, because
    // there the key only switches the output off.
    const std::string to_menu = "back to the menu";
    const std::string out_toggle = "output on or off, and save the settings";
    const std::string gen_toggle = "generator on or off, and save the settings";
    switch (reg) {
    case 0:
        return {"Menu: choose a screen",
                Keys{{"Up", "cursor up a line (wraps)"},
                     {"Down", "cursor down a line (wraps)"},
                     {"Enter", "open the screen under the cursor"},
                     {"Step-up", "nothing"},
                     {"Step-down", "nothing"},
                     {"Output", "output off (if on), and save the settings"}}};
    case 1:
        return {"Voltage source: set the output voltage", Keys{{"Up", "voltage +0.01 V"},
                                                               {"Down", "voltage -0.01 V"},
                                                               {"Step-up", "voltage +1.00 V"},
                                                               {"Step-down", "voltage -1.00 V"},
                                                               {"Enter", to_menu},
                                                               {"Output", out_toggle}}};
    case 2:
        return {"Current source: set the current limit", Keys{{"Up", "current +1 mA"},
                                                              {"Down", "current -1 mA"},
                                                              {"Step-up", "current +100 mA"},
                                                              {"Step-down", "current -100 mA"},
                                                              {"Enter", to_menu},
                                                              {"Output", out_toggle}}};
    case 3:
        return {"Protection: current limit or trip",
                Keys{{"Up", "cursor to current limit"},
                     {"Down", "cursor to trip (cut the output above the setting)"},
                     {"Step-up", "reset the charge counter (mAh)"},
                     {"Step-down", "reset the charge counter (mAh)"},
                     {"Enter", "take the mode under the cursor, back to the menu"},
                     {"Output", "output off (if on), and save the settings"}}};
    case 4:
        // The step grows with the frequency: by this rule it is 4 Hz at 3000 Hz, 1 Hz plus 3 Hz
        // for the three thousands.
        return {"Generator frequency",
                Keys{{"Up", "frequency + one step (1 Hz, and 1 Hz more per 1000 Hz set)"},
                     {"Down", "frequency - one step"},
                     {"Step-up", "frequency + 100 steps"},
                     {"Step-down", "frequency - 100 steps"},
                     {"Enter", to_menu},
                     {"Output", gen_toggle}}};
    case 5:
        // Unlike in cases 1, 2 and 4, Up and Down set fixed values here, and the step keys move
        // the value by 1 %, Step-up downwards.
        return {"Generator duty", Keys{{"Up", "duty 100 %"},
                                       {"Down", "duty 50 %"},
                                       {"Step-up", "duty -1 %"},
                                       {"Step-down", "duty +1 %"},
                                       {"Enter", to_menu},
                                       {"Output", gen_toggle}}};
    default:
        // An unknown number still gives a usable legend: 7 becomes "Screen 7" with an empty key
        // list, so a caller that loops over the keys shows just the title.
        return {"Screen " + std::to_string(reg), {}};
    }
}

} // namespace sim
