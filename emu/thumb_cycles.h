// What the Cortex-M0 spends on its instructions, in core cycles, as the
// emulator charges the virtual clock: data processing 1, a load or store 2,
// a multiple transfer 1 + N, a branch 3 (a BL 4), a conditional branch 3
// taken and 1 not taken. Fetch wait states are not counted.
#pragma once

#include <cstddef>
#include <cstdint>

namespace emu {

// One instruction from its first half-word; `width` is its size in bytes.
struct InsnCost {
    uint32_t cycles = 1; // for a conditional branch: the not-taken cost
    uint32_t width = 2;
    bool conditional = false; // a conditional branch: 2 more when taken
};
InsnCost thumb_cost(uint16_t first);

constexpr uint32_t kTakenExtra = 2; // a conditional branch taken

// A block of straight-line code (what the emulator translates at a time):
// the cost of its instructions up to its end, and whether it ends in a
// conditional branch, whose cost depends on where the code goes on.
struct BlockCost {
    uint32_t cycles = 0; // with an ending conditional branch counted not taken
    uint32_t instructions = 0;
    bool ends_conditional = false;
    bool stores = false; // a store of any kind (STR*, STM, PUSH) among its instructions
};
BlockCost thumb_block_cost(const uint8_t* code, size_t size);

} // namespace emu
