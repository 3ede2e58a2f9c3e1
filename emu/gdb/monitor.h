// The debugger's `monitor` commands: the monitor's own (`reset`: the chip's
// reset, the bench going on, the core held at its reset vector) and any line
// of the script language (`print state`, `load 10`, `tap enter`, `wait until
// reg=1 max 2s`), run by the script runner's own steps. What a line prints
// and what its steps say (a check that does not hold, a malformed line) is
// the client's. A line that lets time pass runs the unit until its steps are
// done.
#pragma once

#include <functional>
#include <string>

namespace emu {

// Starts a monitor line. Returns true when it is done at once; false when
// the unit must run for it: `finished` is called, from a bench event, once
// its last step is done.
bool monitor_start(const std::string& line, std::function<void()> finished);

// What the line has printed so far (taken: the next call starts empty).
std::string monitor_output();

bool monitor_running();
// Drops the rest of a running line (the debugger stopped the unit).
void monitor_cancel();

} // namespace emu
