// The length of the main loop's passes as the bench sees them: from one
// pass's start to the next, in core cycles. The longest pass on a screen is
// its longest tick work (and per-second work) plus the checks of a pass.
#pragma once

#include <cstdint>

namespace sim {

// A pass of the main loop begins now (each host knows where its passes
// start: the substitute board at the save-line read, the emulated chip at
// the entry of the loop's pass).
void pass_started();

// Passes that the host ran in one step up to now, each as long as the one
// before them: the next pass starts now.
void passes_skipped();

// The longest pass since the last reset (power-on, or the last read).
uint64_t longest_pass_cycles();
void reset_passes();

} // namespace sim
