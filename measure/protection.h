// Trip protection, the charge counter and thermal control.
#pragma once

#include <stdint.h>

extern volatile int out_old; // output state taken at the start of a trip
extern int therm;            // temperature, 0.1 degC
extern int32_t Cmem;         // delivered charge, mA s
