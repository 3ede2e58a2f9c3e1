// The exit statuses of psu-sim and psu-emu, the same for both, and the stop
// of a run whose output has failed.
#pragma once

#include <string>

namespace sim {

constexpr int kExitOk = 0;           // the run went through
constexpr int kExitExpectFailed = 1; // an `expect` did not hold
// A malformed script or option, an input refused before the run, or a step
// that cannot be carried out.
constexpr int kExitBadInput = 2;
constexpr int kExitOutputFailed = 3; // an output file could not be opened, written or closed

// The name the runners' messages start with: "psu-sim" unless the program
// sets its own.
const char* program_name();
void set_program_name(const char* name);

// An output of the running unit could not be written (a file, with the
// reason, in `message`). The first failure is kept, and the run stops at
// the firmware's next board operation with kExitOutputFailed; the runner
// prints it. Safe to call from the models and from bench events.
void fail_output(const std::string& message);

// The kept failure since the bench's last reset; empty while there is none.
const std::string& output_failure();

} // namespace sim
