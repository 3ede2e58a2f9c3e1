// The unit in a web browser: psu-sim --web [ADDR:]PORT serves one page that
// shows the LCD, the keys, the bench and live plots, and drives the running
// unit (sim/unit/unit.h) in real time. Several tabs may watch the same unit.
#pragma once

#include <string>

#include "sim/unit/unit.h"

namespace sim {

struct WebOptions {
    UnitOptions unit;
    std::string listen;       // "[ADDR:]PORT"
    bool any_address = false; // beyond loopback (sim/ground/listen_address.h)
};

// Serves the page and runs the unit until SIGINT, SIGTERM or SIGHUP; returns
// the exit status (with a message when it cannot start).
int run_web(const WebOptions& options);

} // namespace sim
