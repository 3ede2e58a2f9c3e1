// The control mode: the unit driven a command at a time by another program
// (the Python bench), in virtual time. Each line on standard input is a line
// of the script language; each gets one reply on standard output, a line of
// JSON:
//   {"status":"ok","line":"wait 1s","printed":[...],"messages":[...],
//    "time":1.0,"state":{"Uset":{"value":5,"unit":"V"},...}}
// status is "ok", "failed" (a check of the line did not hold: its messages
// say which) or "error" (the line was refused, or failed as it ran: "error"
// holds the runner's message). Virtual time stands still between lines; the
// end of the input ends the run as the end of a script does.
//
// `unit new [--eeprom FILE] [--seed N] [--vcd FILE]` ends the unit's run
// where it stands, as the end of a script does, and starts a new unit, as a
// new run of the program with those options would: at time 0, from
// power-on. Its reply comes from the new unit and adds "ended", the exit
// status the old unit's run ended with.
#pragma once

#include <functional>

#include "sim/ground/status.h"
#include "sim/unit/bench_setup.h"

namespace sim {

// How the program starts a unit and ends one.
struct ControlUnits {
    std::function<Status(const UnitStart& start)> start;
    // The exit status of a unit's run that ended with `status` (its outputs
    // closed, the program's own checks made).
    std::function<int(int status)> ended;
};

// Runs the unit on the lines of standard input; returns the exit status as
// a script's run does (of the last unit).
int run_control(const ControlUnits& units);

} // namespace sim
