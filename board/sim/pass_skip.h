// The substitute board's side of the idle skip (sim/host/passes.h): it knows
// which of its operations are steady reads and where a pass starts.
#pragma once

namespace sim {

// A board operation other than a steady read: the pass cannot repeat itself
// unseen.
inline bool board_pass_busy = true;
inline void board_busy() {
    board_pass_busy = true;
}

// The save-line read, once in every pass: the pass that ends here is
// compared with the one before it, and the whole passes that would repeat it
// before the next bench event are charged at once.
void board_pass_start();

} // namespace sim
