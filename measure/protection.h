// Trip protection, the charge counter and thermal control.
#pragma once

#include <stdint.h>

extern volatile int g_sw;    // protection mode: 0 current limit, 1 trip (set on its screen)
extern volatile int out_old; // output state taken at the start of a trip
extern int therm;            // temperature, 0.1 degC
extern int32_t Cmem;         // delivered charge, mA s

// First step of every pass: in trip protection, a fresh current sample
// within 20 mA of the setpoint cuts the output for a second.
void trip_check();

// Once a second: the averaged current of the last second into Cmem.
void charge_counter();

// Once a second: the temperature, the thermostat and the overheat cut-off.
void thermal_control();
