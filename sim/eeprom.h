// The settings EEPROM as the bench models it: a serial EEPROM on the two
// open-drain bus lines.
#pragma once

#include <cstdint>

namespace sim {

// Completed write cycles since the bench started.
uint32_t eeprom_write_cycles();

// Whether the device is in a write cycle (a bench indicator of activity).
bool eeprom_busy();

} // namespace sim
