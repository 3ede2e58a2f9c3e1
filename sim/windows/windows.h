// The unit in real time in one of its windows, as psu-sim and psu-emu start it
// from their command lines, and the start-up every window shares.
#pragma once

#include <functional>
#include <string>

#include "sim/ground/status.h"
#include "sim/unit/unit.h"

namespace sim {

struct RealTimeOptions {
    std::string speed;        // as given; empty for real time
    std::string eeprom;       // empty for the default file
    std::string web;          // [ADDR:]PORT of the web page; empty for the terminal
    bool any_address = false; // the web page beyond loopback (sim/ground/listen_address.h)
};

// Runs the unit in the web page or the terminal; returns the exit status.
int run_real_time(const RealTimeOptions& options);

// A window's own part of its start-up.
struct WindowStart {
    std::function<Status()> open;                  // the terminal, a listening socket
    std::function<Status(const UnitOptions&)> run; // the unit in the window until it quits
    std::function<void()> close;                   // the window let go, before a failure is told
};

// The start-up every window shares: the EEPROM's file read and checked, the
// window opened, the blank file's new image put in place only once the unit
// can run (and dropped when the window cannot open), the unit run in the
// window, the window closed and the failure told. Returns the exit status.
int start_window(const UnitOptions& options, const WindowStart& window);

} // namespace sim
