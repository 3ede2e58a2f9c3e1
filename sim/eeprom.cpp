// Stand-in until the device model is built: nothing on the bus.
#include "sim/eeprom.h"

#include "sim/chip.h"

namespace sim {

void bus_changed() {}
bool eeprom_pulls_sda() {
    return false;
}
uint32_t eeprom_write_cycles() {
    return 0;
}
bool eeprom_busy() {
    return false;
}

} // namespace sim
