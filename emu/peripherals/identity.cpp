#include "emu/peripherals/identity.h"

#include <cstring>

namespace emu {
namespace {

void put_word(uint8_t* at, uint32_t value) {
    for (int k = 0; k < 4; ++k) at[k] = uint8_t(value >> (8 * k));
}

// The wafer position, lot and wafer number of one unit: any chip has its
// own; this one is fixed so that runs repeat.
constexpr uint32_t kUniqueId[3] = {0x00220031, 0x3436470B, 0x20383157};

} // namespace

void fill_debug_unit_page(uint8_t* page) {
    std::memset(page, 0, kPageSize);
    put_word(page + (kIdcodeAddress - kDebugUnitPage), kIdcodeF030x6);
}

void fill_system_page(uint8_t* page) {
    std::memset(page, 0xFF, kPageSize);
    for (int k = 0; k < 3; ++k)
        put_word(page + (kUniqueIdAddress - kSystemPage) + 4 * k, kUniqueId[k]);
    uint8_t* size = page + (kFlashSizeAddress - kSystemPage);
    size[0] = 32; // KB
    size[1] = 0;
}

} // namespace emu
