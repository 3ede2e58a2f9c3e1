// The calibrated cost of each kind of board operation, in core cycles, in
// the order of sim::CostKind. Written by tools/figures/calibrate-costs from the chip
// image under emulation; `tools/figures/calibrate-costs --write` regenerates it and
// the test cost_table_current fails when it is stale.
#pragma once

#include <cstdint>

namespace sim {

// calibrate-costs: begin
constexpr uint64_t kCalibratedCosts[] = {
    4,    // op
    4,    // keys
    59,   // save_line
    59,   // frame
    20,   // repeat
    284,  // command
    21,   // bus_line
    32,   // bus_read
    0,    // adc
    0,    // delay_call
    7917, // set_up
};
// calibrate-costs: end

} // namespace sim
