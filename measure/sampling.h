// Sampling of output voltage, output current and temperature into ten-slot
// rings with running sums, and the calibrated values derived from them.
#pragma once

extern int Us[10], Is[10], Ts[10]; // raw samples of ADC channels 0, 1, 2
extern int Umes, Imes, Tmes;       // running sums of the three rings
extern int bar;                    // current of the latest sample, mA, never below 0
extern int Ku, Ki, Ki0;            // calibration: voltage scale, current scale, current zero

// Once per tick: one conversion of each channel into the slot of `ptr`.
void sampling_step();

// Derived values. Division truncates, ">> 10" is an arithmetic shift.
int averaged_voltage();    // 10 mV
int averaged_current();    // mA, 0 below the zero offset
int sample_current(int s); // mA of one channel-1 sample, clamped at 0 (the bar)
int trip_current(int s);   // mA of one channel-1 sample, not clamped
int load_resistance();     // ohms; 9999 when no current flows
int current_flows();       // the averaged count lies above the zero offset
int charge_increment();    // mA s added per second while current flows
int temperature();         // 0.1 degC from the temperature sum
