// What the substitute board charges the virtual clock for each kind of board
// operation: the chip's time for the operation itself together with the
// firmware's own code around it (the call, the loop that feeds it, the
// arithmetic between two operations), so that a pass, a save and a load take
// about as long as on the chip. The table in force is the calibrated one
// (board/sim/cost_table.h, written by tools/figures/calibrate-costs from the chip
// image under emulation); `psu-sim --costs` replaces entries of it.
#pragma once

#include <cstdint>
#include <string>

namespace sim {

enum CostKind {
    kCostOp,        // a register operation: a reference, the switches, the generator
    kCostKeys,      // the key scan, once a tick
    kCostSaveLine,  // the save-line check, once a pass
    kCostFrame,     // a 9-bit LCD frame of data: a column of pixels from a font
    kCostRepeat,    // a data frame equal to the one before: a fill (clearing, bars, blank cells)
    kCostCommand,   // a 9-bit LCD frame of a command (the cursor's moves)
    kCostBusLine,   // a level or the direction of an EEPROM bus line
    kCostBusRead,   // a read of the data line
    kCostAdc,       // a conversion's code, beside the conversion itself
    kCostDelayCall, // a busy wait's call, beside its units
    kCostSetUp,     // the set-up routines together, at power-up
    kCostKinds
};

extern uint64_t cost_cycles[kCostKinds];

// The name of a kind in --costs and in the calibration's table.
const char* cost_name(int kind);

// Replaces entries from "name=cycles[,name=cycles...]"; false with a message
// on a malformed list.
bool set_costs(const std::string& list, std::string& error);

} // namespace sim
