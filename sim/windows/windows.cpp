/*
 * Turns command-line text into UnitOptions, picks web page or terminal, and gives windows one
 * start-up sequence in which the first failure skips the later steps.
 */
#include "sim/windows/windows.h"

#include "sim/unit/unit.h"
#include "sim/windows/terminal.h"
#include "sim/windows/web/web.h"

namespace sim {

int run_real_time(const RealTimeOptions& options) {
    UnitOptions unit;
    // Empty text skips the parse, so unit.speed keeps its initial value.
    if (!options.speed.empty() && !parse_speed(options.speed, unit.speed))
        return tell(bad_input("--speed: expected " + kSpeed.expected()));
    unit.eeprom = options.eeprom.empty() ? default_eeprom_path() : options.eeprom;
    if (options.web.empty()) return run_interactive(unit);
    return run_web({unit, options.web, options.any_address});
}

int start_window(const UnitOptions& options, const WindowStart& window) {
    if (!options.eeprom.empty()) {
        if (Status refused = Unit::open_eeprom(options.eeprom); !refused.ok()) return tell(refused);
    }
    Status ended = window.open();
    if (!ended.ok()) Unit::close_eeprom();
    if (ended.ok()) ended = Unit::commit_eeprom();
    if (ended.ok()) ended = window.run(options);
    // Reached even when open() failed, so a window's close must cope with being only partly
    // opened.
    window.close();
    return tell(ended);
}

} // namespace sim
