// The analogue power stage and the heatsink as the bench models them.
#pragma once

#include <cstdint>

namespace sim {

struct PowerReadout {
    int vout_mv = 0;        // voltage at the output terminals
    int iout_ma = 0;        // current into the load
    bool cc_mode = false;   // regulating in constant current
    double heatsink_c = 25; // heatsink temperature
    bool fan_on = false;    // the thermostat output runs the fan
    bool load_open = true;  // no load connected
    double load_ohms = 0;   // the load, when connected; the last one while open
    bool heatsink_forced = false;
};

PowerReadout power_readout();

// What a probe on the bench sees, without stepping the thermal model: the
// output now, and the heatsink's course from its last step on, good until
// what heats or cools it next changes: settle + (from - settle) * e^(-t/tau).
struct PowerProbe {
    int vout_mv = 0;
    int iout_ma = 0;
    uint64_t course_start = 0; // cycle of the heatsink's last step
    double start_c = 25;       // its temperature then
    double settle_c = 25;      // where it is heading
    double tau_cycles = 0;     // time constant; 0 while the temperature is forced
};
PowerProbe power_probe();

void set_load_ohms(double ohms);
void set_load_open();
void force_heatsink(double celsius);
void release_heatsink(); // back to the thermal model

// The neighbouring E24 value of a load, up or down, from 0.1 ohm to 100 kohm.
double next_load_step(double ohms, int direction);

} // namespace sim
