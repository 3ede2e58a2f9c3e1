// The chip's fixed identities as the core and a debugger read them: the
// core's CPUID, the debug unit's IDCODE, and in system memory the factory
// unique ID and the flash size.
#pragma once

#include <cstdint>

namespace emu {

constexpr uint32_t kCpuidAddress = 0xE000ED00;
constexpr uint32_t kCpuidCortexM0 = 0x410CC200; // ARM, Cortex-M0, r0p0

// The debug unit's page, read-only here: DBGMCU_IDCODE at its offset 0x800.
constexpr uint32_t kDebugUnitPage = 0x40015000;
constexpr uint32_t kIdcodeAddress = 0x40015800;
constexpr uint32_t kIdcodeF030x6 = 0x10006444; // revision 1.0, device 0x444

// The page of system memory that holds the unique ID (96 bits) and the
// flash size in KB (16 bits).
constexpr uint32_t kSystemPage = 0x1FFFF000;
constexpr uint32_t kUniqueIdAddress = 0x1FFFF7AC;
constexpr uint32_t kFlashSizeAddress = 0x1FFFF7CC;

constexpr uint32_t kPageSize = 0x1000;

// The two read-only pages as the chip holds them.
void fill_debug_unit_page(uint8_t* page);
void fill_system_page(uint8_t* page);

} // namespace emu
