// The exit statuses of psu-sim and psu-emu, the same for both.
#pragma once

namespace sim {

constexpr int kExitOk = 0;           // the run went through
constexpr int kExitExpectFailed = 1; // an `expect` did not hold
constexpr int kExitBadInput = 2; // a malformed script or option, or an input refused before the run
constexpr int kExitOutputFailed = 3; // an output file could not be opened, written or closed

} // namespace sim
