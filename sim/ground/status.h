// The exit statuses of psu-sim and psu-emu, the same for both, and the one
// way the bench reports an error (a status with its message).
#pragma once

#include <string>

namespace sim {

constexpr int kExitOk = 0;           // the run went through
constexpr int kExitExpectFailed = 1; // an `expect` did not hold
// A malformed script or option, an input refused before the run, or a step
// that cannot be carried out.
constexpr int kExitBadInput = 2;
constexpr int kExitOutputFailed = 3; // an output file could not be opened, written or closed
// The firmware faulted: a HardFault or a locked-up core under emulation.
constexpr int kExitFirmwareFault = 4;

// The outcome of something that can fail: an exit status, and the message
// that says why when it is not kExitOk.
struct Status {
    int code = kExitOk;
    std::string message;
    bool ok() const { return code == kExitOk; }
};

// A failure with its status; bad_input() for kExitBadInput.
Status failure(int code, std::string message);
Status bad_input(std::string message);

// Tells a failed status on standard error after the program's name
// ("psu-emu: MESSAGE"); returns its code.
int tell(const Status& status);

// The name the runners' messages start with: "psu-sim" unless the program
// sets its own.
const char* program_name();
void set_program_name(const char* name);

} // namespace sim
