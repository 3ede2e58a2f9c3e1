// Stand-ins for the device models until they are built: a display that
// takes frames, no device on the bus, an analogue front end at rest.
#include "sim/chip.h"

namespace sim {

void lcd_frame(uint16_t) {}
void bus_changed() {}
bool eeprom_pulls_sda() {
    return false;
}

int adc_model_count(int channel) {
    switch (channel) {
    case 1:
        return 688; // no current
    case 2:
        return 2100; // 25.0 degC
    default:
        return 0;
    }
}

} // namespace sim
