// The calibrated cost of each kind of board operation, in core cycles, in
// the order of sim::CostKind. Written by tools/calibrate-costs from the chip
// image under emulation; `tools/calibrate-costs --write` regenerates it and
// the test cost_table_current fails when it is stale.
#pragma once

#include <cstdint>

namespace sim {

// calibrate-costs: begin
constexpr uint64_t kCalibratedCosts[] = {
    12,   // op
    12,   // keys
    12,   // save_line
    18,   // frame
    12,   // bus_line
    12,   // bus_read
    0,    // adc
    0,    // delay_call
    3420, // set_up
};
// calibrate-costs: end

} // namespace sim
