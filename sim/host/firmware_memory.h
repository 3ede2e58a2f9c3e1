// The firmware's globals, every variable it writes, as the build found them
// in the firmware's archive (cmake/firmware_memory.py): where each lies and
// how many bytes it holds. Power-on puts them back to their initial image and
// the idle skip compares them; nothing of the firmware is moved or renamed
// for it, so it holds on every linker.
#pragma once

#include <cstddef>

namespace sim {

struct FirmwareVariable {
    unsigned char* at;
    size_t size;
};

extern const FirmwareVariable kFirmwareVariables[];
extern const size_t kFirmwareVariableCount;

} // namespace sim
