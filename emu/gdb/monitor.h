// The debugger's `monitor` lines of the script language (`print state`,
// `print screen`, `load 10`, `tap enter`, `wait 1s`), run by the runner's
// own steps; a line that lets time pass runs the unit until its steps are
// done. The probe's own commands (reset, halt, ...) are the server's.
#pragma once

#include <functional>
#include <string>

namespace emu {

// Starts a monitor line: done at once, refused (its output says why), or
// running: the unit must run for it, and `finished` is called, from a bench
// event, once its last step is done.
enum class MonitorStart { Done, Refused, Running };
MonitorStart monitor_start(const std::string& line, std::function<void()> finished);

// What the line has printed so far (taken: the next call starts empty).
std::string monitor_output();

// Whether a check of the last line did not hold (its output says which).
bool monitor_failed();
bool monitor_running();
// Drops the rest of a running line (the debugger stopped the unit).
void monitor_cancel();

} // namespace emu
