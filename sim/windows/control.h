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
#pragma once

namespace sim {

// Runs the unit on the lines of standard input; returns the exit status as
// a script's run does.
int run_control();

} // namespace sim
