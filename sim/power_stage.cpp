// Stand-in until the power-stage model is built: an output at rest.
#include "sim/power_stage.h"

#include "sim/chip.h"

namespace sim {

int adc_model_count(int channel) {
    switch (channel) {
    case 1: return 688;  // no current
    case 2: return 2100; // 25.0 degC
    default: return 0;
    }
}

PowerReadout power_readout() { return {}; }
void set_load_ohms(double) {}
void set_load_open() {}
void force_heatsink(double) {}
void release_heatsink() {}

} // namespace sim
