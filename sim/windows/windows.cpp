#include "sim/windows/windows.h"

#include "sim/cli/exit_status.h"
#include "sim/windows/terminal.h"
#include "sim/windows/web/web.h"

namespace sim {

int run_real_time(const RealTimeOptions& options) {
    InteractiveOptions io;
    io.eeprom = options.eeprom;
    if (!options.speed.empty() && !parse_speed(options.speed, io.speed))
        return tell(bad_input("--speed: expected a number from 0.01 to 1000"));
    if (options.web.empty()) return run_interactive(io);
    WebOptions wo;
    wo.listen = options.web;
    wo.any_address = options.any_address;
    wo.unit.speed = io.speed;
    wo.unit.eeprom = io.eeprom.empty() ? default_eeprom_path() : io.eeprom;
    return run_web(wo);
}

} // namespace sim
