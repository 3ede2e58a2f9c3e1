// The unit in real time in one of its windows, as psu-sim and psu-emu start it
// from their command lines.
#pragma once

#include <string>

namespace sim {

struct RealTimeOptions {
    std::string speed;        // as given; empty for real time
    std::string eeprom;       // empty for the default file
    std::string web;          // [ADDR:]PORT of the web page; empty for the terminal
    bool any_address = false; // the web page beyond loopback (sim/cli/listen_address.h)
};

// Runs the unit in the web page or the terminal; returns the exit status.
int run_real_time(const RealTimeOptions& options);

} // namespace sim
