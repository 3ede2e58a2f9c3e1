// The analogue power stage and the heatsink as the bench models them.
#pragma once

namespace sim {

struct PowerReadout {
    int vout_mv = 0;        // voltage at the output terminals
    int iout_ma = 0;        // current into the load
    bool cc_mode = false;   // regulating in constant current
    double heatsink_c = 25; // heatsink temperature
    bool fan_on = false;    // the thermostat output runs the fan
    bool load_open = true;  // no load connected
    double load_ohms = 0;   // the load, when connected
};

PowerReadout power_readout();

void set_load_ohms(double ohms);
void set_load_open();
void force_heatsink(double celsius);
void release_heatsink(); // back to the thermal model

} // namespace sim
