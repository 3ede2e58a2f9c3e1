#include "sim/windows/windows.h"

#include <cstdio>

#include "sim/cli/exit_status.h"
#include "sim/windows/terminal.h"
#include "sim/windows/web/web.h"

namespace sim {

int run_real_time(const RealTimeOptions& options) {
    InteractiveOptions io;
    io.eeprom = options.eeprom;
    if (!options.speed.empty() && !parse_speed(options.speed, io.speed)) {
        std::fprintf(stderr, "%s: --speed: expected a number from 0.01 to 1000\n", program_name());
        return 2;
    }
    if (options.web.empty()) return run_interactive(io);
    WebOptions wo;
    wo.listen = options.web;
    wo.unit.speed = io.speed;
    wo.unit.eeprom = io.eeprom.empty() ? default_eeprom_path() : io.eeprom;
    return run_web(wo);
}

} // namespace sim
